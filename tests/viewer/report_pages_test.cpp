// SPDX-License-Identifier: GPL-3.0-or-later
// The PDF report as a reader sees it: every word poppler finds on the rendered pages lies inside
// the page's drawn area and inside the cell the report gave its text, every text is there whole,
// every sample is listed and drawn (pixels in its cell on a pdftoppm render), each sample page
// names the logger and the record, and samples beyond a limit carry a mark. Loggers of every
// kind: dry ice, Fahrenheit, humidity, the longest record, no record, a single sample, in both
// languages. The record's digest and archive id on every page, in a line of its own above the
// page number, the signatures on page 1, and the attachment that proves them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <QString>
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "archive/signature.h"
#include "tests/support/pdf_streams.h"
#include "tests/support/run_program.h"
#include "tests/support/sim_logger.h"
#include "tests/support/sim_record.h"
#include "tests/support/temp_dir.h"
#include "viewer/pdf_attachment.h"
#include "viewer/pdf_report.h"
#include "viewer/record_chart.h"
#include "viewer/report_model.h"

namespace {

using device::DeviceType;
using device::Language;

struct Logger {
    DeviceType type;
    Language language;
    std::optional<int> samples;  // none: the logger holds no record
    std::uint8_t unit = 0;
    std::optional<std::int16_t> high = std::nullopt;  // tenths; none: the type's defaults
    std::optional<std::int16_t> low = std::nullopt;
};

std::shared_ptr<const viewer::ChartRecord> Download(const Logger& l) {
    sim::LoggerOptions o;
    o.type = testing_support::SimType(l.type);
    o.language = testing_support::SimLanguage(l.language);
    o.samples = l.samples;
    o.serial = "20230042";
    o.unit = l.unit;
    o.intervalSeconds = 300;
    o.note = l.language == Language::Chinese ? "冷库 3 号" : "Cold store 3";
    o.tempHighTenths = l.high;
    o.tempLowTenths = l.low;
    auto record = std::make_shared<device::DownloadedRecord>();
    std::string error;
    EXPECT_TRUE(testing_support::DownloadSimulated(VISTREL_TEST_SCSI_DLL, o, *record, error))
        << error;
    return viewer::MakeChartRecord(record);
}

struct Word {
    double xMin, yMin, xMax, yMax;
    std::string text;
};

std::string Unescape(std::string s) {
    const std::pair<const char*, const char*> entities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [from, to] : entities) {
        for (std::size_t at; (at = s.find(from)) != std::string::npos;)
            s.replace(at, std::string(from).size(), to);
    }
    return s;
}

// The words of `pdftotext -bbox` by page (from 1), in points from the page's top left.
std::map<int, std::vector<Word>> Words(const std::string& pdf) {
    const std::string xml =
        testing_support::RunProgram("/usr/bin/pdftotext", {"-bbox", pdf, "-"}).out;
    std::map<int, std::vector<Word>> pages;
    int page = 0;
    std::size_t at = 0;
    const auto attribute = [&](const std::string& tag, const char* name) {
        const std::size_t p = tag.find(std::string(name) + "=\"");
        return std::stod(tag.substr(p + std::string(name).size() + 2));
    };
    while ((at = xml.find('<', at)) != std::string::npos) {
        const std::size_t end = xml.find('>', at);
        const std::string tag = xml.substr(at, end - at + 1);
        if (tag.rfind("<page ", 0) == 0) ++page;
        if (tag.rfind("<word ", 0) == 0) {
            const std::size_t close = xml.find("</word>", end);
            pages[page].push_back({attribute(tag, "xMin"), attribute(tag, "yMin"),
                                   attribute(tag, "xMax"), attribute(tag, "yMax"),
                                   Unescape(xml.substr(end + 1, close - end - 1))});
        }
        at = end;
    }
    return pages;
}

// The characters of a text without white space, sorted: the same for a text and for the words
// poppler finds in its cell, whatever their order.
std::u32string Letters(const std::string& text) {
    std::u32string letters;
    // The PDF's fonts may join "fi" and the like into one ligature, which the reader gives back
    // as that one character: compatibility decomposition splits it again.
    const QString plain = QString::fromStdString(text).normalized(QString::NormalizationForm_KC);
    for (const char32_t c : plain.toStdU32String()) {
        if (c == U' ' || c == U'\u3000' || c == U'\n') continue;
        letters += c;
    }
    std::sort(letters.begin(), letters.end());
    return letters;
}

constexpr double kSlack = 0.6;  // points: poppler's and Qt's glyph boxes differ a little

bool Inside(const Word& w, const viewer::ReportText& t) {
    return w.xMin >= t.left - kSlack && w.xMax <= t.right + kSlack && w.yMin >= t.top - kSlack &&
           w.yMax <= t.bottom + kSlack;
}

// Whether the cell's area on a gray render at 72 dpi holds ink: a text drawn, not clipped away.
bool Inked(const std::string& pdf, const viewer::ReportText& t, const TempDir& dir) {
    const std::string base = dir.File("cell");
    const int x = static_cast<int>(t.left), y = static_cast<int>(t.top);
    const int w = static_cast<int>(t.right - t.left) + 1,
              h = static_cast<int>(t.bottom - t.top) + 1;
    testing_support::RunProgram(
        "/usr/bin/pdftoppm",
        {"-gray", "-r", "72", "-f", std::to_string(t.page), "-l", std::to_string(t.page), "-x",
         std::to_string(x), "-y", std::to_string(y), "-W", std::to_string(w), "-H",
         std::to_string(h), "-singlefile", pdf, base});
    const std::string pgm = ReadFile(base + ".pgm");
    // "P5\n<w> <h>\n255\n" then the pixels.
    std::size_t at = 0;
    for (int fields = 0; fields < 4 && at < pgm.size(); ++at) {
        if (pgm[at] == '\n' || pgm[at] == ' ') ++fields;
    }
    return std::any_of(pgm.begin() + static_cast<std::ptrdiff_t>(std::min(at, pgm.size())),
                       pgm.end(), [](char c) { return static_cast<unsigned char>(c) < 128; });
}

struct Written {
    viewer::ReportOutcome outcome;
    std::map<int, std::vector<Word>> words;
};

// Writes the report and checks every word against the page and its cell, and every text whole.
Written WriteAndCheck(const viewer::ChartRecord& r, const std::string& pdf,
                      const viewer::ReportProof& proof = {}) {
    Written w;
    w.outcome = viewer::WriteReport(r, pdf, true, proof);
    EXPECT_TRUE(w.outcome.ok) << w.outcome.reason;
    w.words = Words(pdf);
    std::map<int, std::vector<const viewer::ReportText*>> texts;
    for (const viewer::ReportText& t : w.outcome.texts) {
        texts[t.page].push_back(&t);
        EXPECT_TRUE(
            t.left >= w.outcome.areaLeft - kSlack && t.right <= w.outcome.areaRight + kSlack &&
            t.top >= w.outcome.areaTop - kSlack && t.bottom <= w.outcome.areaBottom + kSlack)
            << "cell outside the page's area: " << t.text << " on page " << t.page;
    }
    std::map<const viewer::ReportText*, std::string> found;
    for (const auto& [page, words] : w.words) {
        for (const Word& word : words) {
            EXPECT_TRUE(word.xMin >= w.outcome.areaLeft - kSlack &&
                        word.xMax <= w.outcome.areaRight + kSlack &&
                        word.yMin >= w.outcome.areaTop - kSlack &&
                        word.yMax <= w.outcome.areaBottom + kSlack)
                << "outside the page's area: " << word.text << " on page " << page;
            // Its cell: the one whose rectangle holds the word's middle.
            const double cx = (word.xMin + word.xMax) / 2, cy = (word.yMin + word.yMax) / 2;
            const viewer::ReportText* cell = nullptr;
            for (const viewer::ReportText* t : texts[page]) {
                if (cx >= t->left && cx <= t->right && cy >= t->top && cy <= t->bottom) cell = t;
            }
            if (cell == nullptr) {
                ADD_FAILURE() << "a word in no cell: " << word.text << " on page " << page << " at "
                              << word.xMin << "," << word.yMin;
                continue;
            }
            EXPECT_TRUE(Inside(word, *cell))
                << "'" << word.text << "' runs out of its cell '" << cell->text << "' on page "
                << page << ": word " << word.xMin << "-" << word.xMax << " x " << word.yMin << "-"
                << word.yMax << ", cell " << cell->left << "-" << cell->right << " x " << cell->top
                << "-" << cell->bottom;
            found[cell] += word.text;
        }
    }
    for (const viewer::ReportText& t : w.outcome.texts) {
        EXPECT_EQ(Letters(found[&t]), Letters(t.text))
            << "not whole on page " << t.page << ": '" << t.text << "' reads '" << found[&t] << "'";
    }
    return w;
}

class ReportPages : public ::testing::Test {
  protected:
    TempDir dir;
};

// Loggers of every kind, both languages: nothing outside its cell, every sample listed once, in
// a cell that holds ink on the render, its page naming the logger and the record; values beyond
// a limit bold, coloured and marked.
TEST_F(ReportPages, EverySampleAndEveryTextInsideItsCell) {
    const Logger cases[] = {
        {DeviceType::RepetitiveTI, Language::Chinese, 600},                // dry ice, -80 °C
        {DeviceType::RepetitiveT, Language::English, 32767, 1, 410, 360},  // Fahrenheit, longest
        {DeviceType::RepetitiveTH, Language::Chinese, 3000, 0, 240, 220},  // humidity
        {DeviceType::RepetitiveTH, Language::English, 3000, 0, 240, 220},
        {DeviceType::Disposable, Language::English, 1},  // a single sample
    };
    for (const Logger& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "type " << static_cast<int>(c.type) << " language "
                     << static_cast<int>(c.language) << " samples " << *c.samples);
        const auto r = Download(c);
        const std::string pdf = dir.File("report.pdf");
        const Written w = WriteAndCheck(*r, pdf);
        const std::size_t n = r->temperature.size();
        ASSERT_EQ(n, static_cast<std::size_t>(*c.samples));

        // Each sample's number once, on a page after the first, in a cell with ink.
        std::vector<const viewer::ReportText*> numbers(n + 1, nullptr);
        const viewer::ReportModel m = viewer::MakeReportModel(*r->record, *r->analysis);
        std::size_t marks = 0, marked = 0;
        // A graph that page 1 had no room for has a page of its own, with numbers on its axes.
        std::set<int> graphPages;
        for (const viewer::ReportText& t : w.outcome.texts) {
            if (t.text == viewer::TextsFor(c.language).graphHeading) graphPages.insert(t.page);
        }
        // The graph is drawn, with its time axis, on page 1 or a page of its own.
        EXPECT_TRUE(std::any_of(w.outcome.texts.begin(), w.outcome.texts.end(),
                                [&](const viewer::ReportText& t) {
                                    return t.text == viewer::TextsFor(c.language).time &&
                                           (t.page == 1 || graphPages.count(t.page) > 0);
                                }))
            << "no graph";
        for (const viewer::ReportText& t : w.outcome.texts) {
            if (t.page < 2 || graphPages.count(t.page) > 0) continue;
            if (t.text == "▲" || t.text == "▼" || t.text == "▲▼") ++marks;
            const std::string digits = "0123456789";
            if (t.text.find_first_not_of(digits) != std::string::npos) continue;
            // Integers on a sample page are sample numbers ("n / N" is the page's number).
            const std::size_t k = std::stoul(t.text);
            ASSERT_TRUE(k >= 1 && k <= n) << t.text;
            EXPECT_EQ(numbers[k], nullptr) << "sample " << k << " twice";
            numbers[k] = &t;
        }
        for (std::size_t k = 1; k <= n; ++k) ASSERT_NE(numbers[k], nullptr) << "sample " << k;
        for (std::size_t i = 0; i < n; ++i) {
            const viewer::SampleCells cells = viewer::SampleRow(*r->record, *r->analysis, i);
            marked +=
                (cells.temperatureMarks.any() ? 1u : 0u) + (cells.humidityMarks.any() ? 1u : 0u);
        }
        EXPECT_EQ(marks, marked);
        if (c.high) {
            EXPECT_GT(marked, 0u);
        }
        // On the render: the first and the last sample of every column of the first sample page
        // and the very last sample (a cell clipped away holds no ink).
        std::vector<std::size_t> probe = {n};
        for (std::size_t k = 1; k <= n; ++k) {
            if (numbers[k]->page != numbers[1]->page) break;
            if (k == 1 || k == n || numbers[k + 1]->left != numbers[k]->left ||
                numbers[k - 1]->left != numbers[k]->left) {
                probe.push_back(k);
            }
        }
        for (const std::size_t k : probe)
            EXPECT_TRUE(Inked(pdf, *numbers[k], dir)) << "sample " << k;

        // Every sample page names the logger's serial and the record's start.
        for (int page = 2; page <= w.outcome.pages; ++page) {
            if (graphPages.count(page) > 0) continue;
            const bool named = std::any_of(
                w.outcome.texts.begin(), w.outcome.texts.end(), [&](const viewer::ReportText& t) {
                    return t.page == page && t.text.find("20230042") != std::string::npos &&
                           t.text.find(m.record.front().value) != std::string::npos;
                });
            EXPECT_TRUE(named) << "page " << page;
        }
    }
}

// The same record in both languages takes as many pages; a logger whose record holds no sample
// gets a report that says so, not a hint about buttons.
TEST_F(ReportPages, BothLanguagesAlikeAndALoggerWithoutARecord) {
    int pages[2] = {};
    for (const Language language : {Language::Chinese, Language::English}) {
        const auto r = Download({DeviceType::RepetitiveT, language, 20000, 1});
        pages[static_cast<int>(language)] = WriteAndCheck(*r, dir.File("t.pdf")).outcome.pages;
    }
    EXPECT_EQ(pages[0], pages[1]);

    for (const Language language : {Language::Chinese, Language::English}) {
        const auto r = Download({DeviceType::RepetitiveTH, language, 0});
        const std::string pdf = dir.File("none.pdf");
        const Written w = WriteAndCheck(*r, pdf);
        EXPECT_EQ(w.outcome.pages, 1);
        const viewer::Texts& x = viewer::TextsFor(language);
        const auto drawn = [&](const char* text) {
            return std::any_of(w.outcome.texts.begin(), w.outcome.texts.end(),
                               [&](const viewer::ReportText& t) { return t.text == text; });
        };
        EXPECT_TRUE(drawn(x.noSamples));
        EXPECT_FALSE(drawn(x.noRecord));
    }
}

// Every page's last line but the page number is the record's digest and archive id, inside the
// paper and clear of every other text; page 1 lists the signature in UTC and the logger's zone;
// the attachment checks out against the bytes and the key.
// Every stream of the report is deflated at zlib's fastest level, not the PDF writer's default
// (viewer/pdf_deflate.cpp), and the file's structure is sound.
TEST_F(ReportPages, StreamsAreDeflatedAtTheFastestLevel) {
    const auto r = Download({DeviceType::RepetitiveTH, Language::Chinese, 3000});
    const std::string pdf = dir.File("fast.pdf");
    const viewer::ReportOutcome outcome = viewer::WriteReport(*r, pdf);
    ASSERT_TRUE(outcome.ok) << outcome.reason;
    const std::vector<int> levels = DeflateLevels(ReadFile(pdf));
    // A content stream for each page, and the fonts'.
    EXPECT_GT(levels.size(), static_cast<std::size_t>(outcome.pages));
    EXPECT_EQ(std::count(levels.begin(), levels.end(), 0),
              static_cast<std::ptrdiff_t>(levels.size()));
    const auto qpdf = testing_support::RunProgram("/usr/bin/qpdf", {"--check", pdf});
    EXPECT_EQ(qpdf.exitCode, 0) << qpdf.out << qpdf.err;
}

// The Adler-32 that deflate checksums the pages with is the program's own (viewer/pdf_deflate.cpp)
// and gives zlib's values: the initial one for no buffer, and sums carried over zlib's
// 5552-byte blocks, for bytes of every value and for a text fed in pieces.
TEST(ReportChecksum, TheProgramsAdler32GivesZlibsValues) {
    Dl_info info{};
    void* const bound = dlsym(RTLD_DEFAULT, "adler32");
    ASSERT_NE(bound, nullptr);
    ASSERT_NE(dladdr(bound, &info), 0);
    EXPECT_EQ(std::string(info.dli_fname).find("libz"), std::string::npos)
        << "deflate would checksum with zlib's own: " << info.dli_fname;
    const auto reference = [](std::uint32_t adler, const std::string& bytes) {
        std::uint64_t a = adler & 0xFFFF;
        std::uint64_t b = adler >> 16;
        for (const char c : bytes) {
            a = (a + static_cast<unsigned char>(c)) % 65521;
            b = (b + a) % 65521;
        }
        return static_cast<std::uint32_t>(b << 16 | a);
    };
    std::string every;
    for (int i = 0; i < 70000; ++i) every += static_cast<char>((i * 7919) & 0xFF);
    for (const std::string& bytes :
         {std::string(), std::string("a"), std::string(5552, '\xFF'), std::string(5553, '\xFF'),
          std::string(100000, '\xFF'), every}) {
        const auto* data = reinterpret_cast<const Bytef*>(bytes.data());
        EXPECT_EQ(adler32(1, data, static_cast<uInt>(bytes.size())), reference(1, bytes))
            << bytes.size() << " bytes";
        // In pieces of 1000, each from the one before.
        uLong pieces = adler32(0, nullptr, 0);
        for (std::size_t at = 0; at < bytes.size(); at += 1000)
            pieces = adler32(pieces, data + at,
                             static_cast<uInt>(std::min<std::size_t>(1000, bytes.size() - at)));
        EXPECT_EQ(pieces, reference(1, bytes)) << bytes.size() << " bytes in pieces";
        EXPECT_EQ(adler32_z(7, data, bytes.size()), reference(7, bytes));
    }
}

TEST_F(ReportPages, DigestOnEveryPageSignaturesOnPageOneAndTheAttachmentVerifies) {
    const auto r = Download({DeviceType::RepetitiveTH, Language::English, 3000, 0, 240, 220});
    const std::string keys = dir.File("keys");
    const archive::KeyResult key = archive::CreateKeyPair("Dana Reviewer", "secret", keys);
    ASSERT_EQ(key.error, "");
    archive::SignedStatement statement;
    statement.recordSha256 = archive::RecordSha256(*r->record);
    statement.meaning = "approved";
    statement.at = 1798280102;  // 2026-12-26 10:15:02 UTC
    const archive::SignResult signed_ = archive::SignStatement(statement, "secret", keys);
    ASSERT_EQ(signed_.error, "");
    viewer::ReportProof proof;
    proof.archiveId = 42;
    proof.zoneOffset = "+08:00";
    proof.signatures = {signed_.signature};

    const std::string pdf = dir.File("proof.pdf");
    const Written w = WriteAndCheck(*r, pdf, proof);
    ASSERT_GT(w.outcome.pages, 2);
    const std::string digest = archive::Hex(statement.recordSha256);
    for (int page = 1; page <= w.outcome.pages; ++page) {
        SCOPED_TRACE(testing::Message() << "page " << page);
        const std::vector<Word>& words = w.words.at(page);
        const auto footer = std::find_if(words.begin(), words.end(),
                                         [&](const Word& word) { return word.text == digest; });
        ASSERT_NE(footer, words.end());
        EXPECT_TRUE(footer->xMin >= 0 && footer->xMax <= 595.3 && footer->yMax <= 841.9);
        bool id = false;
        for (const Word& word : words) {
            const bool onFooterLine = std::abs(word.yMin - footer->yMin) < 1;
            if (onFooterLine) {
                id = id || word.text == "42";
                continue;
            }
            // Above the line, or below it as the page number ("n / N").
            const bool above = word.yMax <= footer->yMin + kSlack;
            const bool pageNumber = word.yMin >= footer->yMax - kSlack &&
                                    word.text.find_first_not_of("0123456789/") == std::string::npos;
            EXPECT_TRUE(above || pageNumber) << "'" << word.text << "' meets the footer";
        }
        EXPECT_TRUE(id);
    }
    const auto drawn = [&](const std::string& text) {
        return std::any_of(w.outcome.texts.begin(), w.outcome.texts.end(),
                           [&](const viewer::ReportText& t) {
                               return t.page == 1 && t.text.find(text) != std::string::npos;
                           });
    };
    EXPECT_TRUE(drawn("Dana Reviewer, 2026-12-26 10:15:02 UTC (2026-12-26 18:15:02 +08:00), key " +
                      archive::Fingerprint(key.publicKey)));
    EXPECT_TRUE(drawn("approved"));

    const viewer::PdfEmbeddedFiles files = viewer::ReadEmbeddedFiles(ReadFile(pdf));
    ASSERT_EQ(files.error, "");
    ASSERT_EQ(files.files.size(), 1u);
    EXPECT_EQ(files.files[0].name, viewer::kRecordFileName);
    const viewer::RecordFileVerdict v =
        viewer::CheckRecordFile(files.files[0].bytes, {{key.publicKey, "Dana Reviewer", "test"}});
    EXPECT_TRUE(v.ok()) << (v.problems.empty() ? "" : v.problems.front());
    EXPECT_EQ(v.archiveId, 42);
    EXPECT_EQ(v.sha256, digest);
    EXPECT_GT(v.figures, 30u);
}

}  // namespace
