// The BIFF8 writer on its own: the string table, the cell log, and the Workbook stream's
// records read back by the format's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "device/bytes.h"
#include "sample_books.h"
#include "spreadsheet/biff8_writer.h"
#include "spreadsheet/column_widths.h"
#include "spreadsheet/compound_file.h"
#include "xls_read.h"

namespace {

using device::ReadU16Le;
using device::ReadU32Le;
using xls_read::Record;

std::map<std::pair<std::uint32_t, std::uint32_t>, std::u16string> ExpectedCells(
    const samples::Sample& s) {
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::u16string> cells;
    for (const samples::Cell& c : s.cells) cells[{c.row, c.column}] = c.text;
    return cells;
}

const Record* Find(const std::vector<Record>& records, std::uint16_t type) {
    for (const Record& r : records) {
        if (r.type == type) return &r;
    }
    return nullptr;
}

// The records that make the SST, the SST first.
std::vector<Record> SstRecords(const std::vector<Record>& globals) {
    std::vector<Record> out;
    for (const Record& r : globals) {
        if (r.type == xls::record::kSst)
            out.push_back(r);
        else if (!out.empty() && r.type == xls::record::kContinue)
            out.push_back(r);
        else if (!out.empty())
            break;
    }
    return out;
}

// ---- The string table and the cells ------------------------------------------------------

TEST(SharedStrings, StoresEachTextOnceInItsNarrowestForm) {
    xls::SharedStrings s;
    EXPECT_EQ(s.Intern(u"21.5℃"), 0u);
    EXPECT_EQ(s.Intern(u"ÿ latin"), 1u);
    EXPECT_EQ(s.Intern(u"21.5℃"), 0u);
    EXPECT_EQ(s.Intern(u"\u0100"), 2u);
    EXPECT_EQ(s.Count(), 3u);
    EXPECT_TRUE(s.At(0).wide);
    EXPECT_EQ(s.At(0).chars, 5);
    EXPECT_EQ(s.At(0).bytes.size(), 10u);
    EXPECT_FALSE(s.At(1).wide);  // U+00FF still fits one byte
    EXPECT_EQ(s.At(1).bytes.size(), 7u);
    EXPECT_TRUE(s.At(2).wide);
    EXPECT_EQ(s.Text(0), u"21.5℃");
    EXPECT_EQ(s.Text(1), u"ÿ latin");
    // A surrogate pair counts two code units.
    EXPECT_EQ(s.At(s.Intern(u"\U0001F600")).chars, 2);

    EXPECT_EQ(s.Intern(u""), xls::SharedStrings::kNone);
    EXPECT_EQ(s.Intern(std::u16string(xls::kMaxCellChars + 1, u'x')), xls::SharedStrings::kNone);
    EXPECT_NE(s.Intern(std::u16string(xls::kMaxCellChars, u'x')), xls::SharedStrings::kNone);
}

TEST(SharedStrings, KeepsManyDistinctTextsApart) {
    xls::SharedStrings s;
    for (int i = 0; i < 100000; ++i)
        ASSERT_EQ(s.Intern(samples::Ascii(std::to_string(i))), std::uint32_t(i));
    for (int i = 0; i < 100000; i += 7)
        ASSERT_EQ(s.Intern(samples::Ascii(std::to_string(i))), std::uint32_t(i));
    EXPECT_EQ(s.Count(), 100000u);
}

TEST(Worksheet, LastWriteWinsAndCellsComeRowByRow) {
    xls::Workbook book;
    ASSERT_TRUE(book.SetText(5, 1, u"late"));
    ASSERT_TRUE(book.SetText(0, 3, u"first"));
    ASSERT_TRUE(book.SetText(5, 0, u"left"));
    ASSERT_TRUE(book.SetText(5, 1, u"later"));
    ASSERT_TRUE(book.SetText(2, 2, u"gone"));
    ASSERT_TRUE(book.SetText(2, 2, u""));  // an empty text empties the cell
    ASSERT_TRUE(book.ClearCell(9, 9));
    const xls::Worksheet& sheet = book.Sheet();
    ASSERT_EQ(sheet.CellCount(), 3u);
    const xls::SharedStrings& s = book.Strings();
    EXPECT_EQ(sheet.Cells()[0].row, 0u);
    EXPECT_EQ(s.Text(sheet.Cells()[0].string), u"first");
    EXPECT_EQ(sheet.Cells()[1].column, 0u);
    EXPECT_EQ(s.Text(sheet.Cells()[1].string), u"left");
    EXPECT_EQ(s.Text(sheet.Cells()[2].string), u"later");
}

TEST(Workbook, RefusesCellsOutsideTheSheetAndOverlongTexts) {
    xls::Workbook book;
    EXPECT_TRUE(book.SetText(xls::kMaxRows - 1, xls::kMaxColumns - 1, u"IV65536"));
    EXPECT_FALSE(book.SetText(xls::kMaxRows, 0, u"x"));
    EXPECT_FALSE(book.SetText(0, xls::kMaxColumns, u"x"));
    EXPECT_TRUE(book.SetText(0, 0, u"kept"));
    EXPECT_FALSE(book.SetText(0, 0, std::u16string(xls::kMaxCellChars + 1, u'y')));
    EXPECT_EQ(book.Sheet().CellCount(), 2u);
    EXPECT_EQ(book.Strings().Text(book.Sheet().Cells()[0].string), u"kept");

    EXPECT_FALSE(book.SetSheetName(u""));
    EXPECT_FALSE(book.SetSheetName(std::u16string(32, u's')));
    EXPECT_FALSE(book.SetSheetName(u"a/b"));
    EXPECT_TRUE(book.SetSheetName(u"记录"));
    EXPECT_EQ(book.SheetName(), u"记录");
}

// ---- The Workbook stream -------------------------------------------------------------------

TEST(WorkbookStream, SmallSheetHasTheRequiredRecordsAndReadsBack) {
    const samples::Sample sample = samples::SmallMixed();
    const std::vector<std::uint8_t> stream = xls::WorkbookStream(sample.Book());
    ASSERT_LT(stream.size(), 4096u);
    const auto sheet = xls_read::ReadStream(stream);
    ASSERT_TRUE(sheet.has_value());
    EXPECT_EQ(sheet->cells, ExpectedCells(sample));

    const std::vector<Record>& g = sheet->globals;
    EXPECT_EQ(ReadU16Le(g[0].body, 0), 0x0600);
    EXPECT_EQ(ReadU16Le(g[0].body, 2), 0x0005);
    ASSERT_NE(Find(g, 0x0042), nullptr);
    EXPECT_EQ(ReadU16Le(Find(g, 0x0042)->body, 0), 1200);  // CODEPAGE: UTF-16
    ASSERT_NE(Find(g, 0x003D), nullptr);                   // WINDOW1
    ASSERT_NE(Find(g, xls::record::kExtSst), nullptr);
    EXPECT_EQ(std::count_if(g.begin(), g.end(), [](const Record& r) { return r.type == 0x0031; }),
              4);
    std::size_t xfs = 0;
    for (const Record& r : g) {
        if (r.type != 0x00E0) continue;
        EXPECT_EQ(r.body.size(), 20u);
        ++xfs;
    }
    EXPECT_EQ(xfs, 16u);
    const Record* sst = Find(g, xls::record::kSst);
    ASSERT_NE(sst, nullptr);
    EXPECT_EQ(ReadU32Le(sst->body, 0), sample.cells.size());  // every cell refers to the table
    EXPECT_EQ(ReadU32Le(sst->body, 4), sample.cells.size());  // all texts differ

    // The sheet: DIMENSIONS bounds every cell, each ROW precedes its cells, XF 15 throughout.
    const std::vector<Record>& s = sheet->sheet;
    EXPECT_EQ(s.back().type, xls::record::kEof);
    ASSERT_NE(Find(s, xls::record::kWindow2), nullptr);
    const std::uint32_t want[4] = {0, 15, 0, 4};
    EXPECT_TRUE(std::equal(want, want + 4, sheet->dimensions));
    std::set<std::uint16_t> rowsSeen;
    for (const Record& r : s) {
        if (r.type == xls::record::kRow) rowsSeen.insert(ReadU16Le(r.body, 0));
        if (r.type != xls::record::kLabelSst) continue;
        EXPECT_TRUE(rowsSeen.count(ReadU16Le(r.body, 0)));
        EXPECT_EQ(ReadU16Le(r.body, 4), xls::kCellXf);
        EXPECT_LT(ReadU16Le(r.body, 0), sheet->dimensions[1]);
        EXPECT_LT(ReadU16Le(r.body, 2), sheet->dimensions[3]);
    }

    // In the file the stream is declared 4096 bytes, zero after its last EOF.
    const std::vector<std::uint8_t> file = xls::XlsBytes(sample.Book());
    const auto declared = xls_read::WorkbookStreamOf(file);
    ASSERT_TRUE(declared.has_value());
    ASSERT_EQ(declared->size(), 4096u);
    EXPECT_TRUE(std::equal(stream.begin(), stream.end(), declared->begin()));
    EXPECT_TRUE(std::all_of(declared->begin() + static_cast<std::ptrdiff_t>(stream.size()),
                            declared->end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(WorkbookStream, EmptySheetHasNoStringTable) {
    const xls::Workbook book;
    const std::vector<std::uint8_t> stream = xls::WorkbookStream(book);
    const auto sheet = xls_read::ReadStream(stream);
    ASSERT_TRUE(sheet.has_value());
    EXPECT_TRUE(sheet->cells.empty());
    EXPECT_EQ(Find(sheet->globals, xls::record::kSst), nullptr);
    const std::uint32_t zero[4] = {};
    EXPECT_TRUE(std::equal(zero, zero + 4, sheet->dimensions));
}

TEST(WorkbookStream, CornersOfTheSheet) {
    const samples::Sample sample = samples::Corners();
    const auto sheet = xls_read::ReadStream(xls::WorkbookStream(sample.Book()));
    ASSERT_TRUE(sheet.has_value());
    EXPECT_EQ(sheet->cells, ExpectedCells(sample));
    const std::uint32_t want[4] = {0, 65536, 0, 256};
    EXPECT_TRUE(std::equal(want, want + 4, sheet->dimensions));
}

// Where each crafted string falls, and what the next record then starts with.
struct BoundaryCase {
    const char* name;
    std::size_t sstBody;                  // bytes used of the first record
    std::vector<std::uint8_t> continues;  // the first CONTINUE's first bytes
};

TEST(WorkbookStream, StringsSplitOverContinueByTheRules) {
    const BoundaryCase cases[] = {
        {"latin1_crosses", 8224, {0x00, 'b', 'b'}},   // flag byte, then the rest
        {"utf16_crosses", 8223, {0x01, 0x2D, 0x4E}},  // even split, one byte unused
        {"surrogate_at_boundary", 8221, {0x01, 0x3D, 0xD8, 0x00, 0xDE}},  // the pair moved whole
        {"ends_exactly", 8224, {0x04, 0x00, 0x00, 'n'}},  // the next header, no flag
        {"header_two_left", 8222, {0x06, 0x00, 0x00, 'h'}},
        {"header_three_left", 8221, {0x06, 0x00, 0x00, 'h'}},
        {"wide_first_char", 8220, {0x07, 0x00, 0x01, 0x03, 0x21}},
        {"pair_first_char", 8218, {0x08, 0x00, 0x01, 0x3D, 0xD8, 0x00, 0xDE}},
    };
    const std::vector<samples::Sample> books = samples::BoundaryBooks();
    for (const BoundaryCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto it = std::find_if(books.begin(), books.end(),
                                     [&](const samples::Sample& s) { return s.name == c.name; });
        ASSERT_NE(it, books.end());
        const std::vector<std::uint8_t> stream = xls::WorkbookStream(it->Book());
        const auto sheet = xls_read::ReadStream(stream);
        ASSERT_TRUE(sheet.has_value());  // no split header, no half character
        EXPECT_EQ(sheet->cells, ExpectedCells(*it));
        const std::vector<Record> sst = SstRecords(sheet->globals);
        ASSERT_GE(sst.size(), 2u);
        EXPECT_EQ(sst[0].body.size(), c.sstBody);
        ASSERT_GE(sst[1].body.size(), c.continues.size());
        EXPECT_TRUE(std::equal(c.continues.begin(), c.continues.end(), sst[1].body.begin()));
    }
}

TEST(WorkbookStream, LongestTextsSpanSeveralRecords) {
    const std::vector<samples::Sample> books = samples::BoundaryBooks();
    const samples::Sample& sample = books.back();
    ASSERT_EQ(sample.name, "longest_texts");
    const auto sheet = xls_read::ReadStream(xls::WorkbookStream(sample.Book()));
    ASSERT_TRUE(sheet.has_value());
    EXPECT_EQ(sheet->cells, ExpectedCells(sample));
    const std::vector<Record> sst = SstRecords(sheet->globals);
    EXPECT_GE(sst.size(), 12u);  // 32767 + 65534 bytes of characters
    for (const Record& r : sst) EXPECT_LE(r.body.size(), xls::kMaxRecordBody);
}

TEST(WorkbookStream, ExportSizedSheetWithCorrectExtSst) {
    const samples::Sample sample = samples::ExportLayout();
    const std::vector<std::uint8_t> stream = xls::WorkbookStream(sample.Book());
    const auto sheet = xls_read::ReadStream(stream);
    ASSERT_TRUE(sheet.has_value());
    EXPECT_EQ(sheet->cells, ExpectedCells(sample));
    const std::uint32_t want[4] = {0, 32781, 0, 4};  // the last of the 32782 rows stays empty
    EXPECT_TRUE(std::equal(want, want + 4, sheet->dimensions));
    for (const Record& r : sheet->globals) EXPECT_LE(r.body.size(), xls::kMaxRecordBody);

    // EXTSST: one entry per bucket, naming its first string's header by stream offset and by
    // offset inside the record that holds it.
    const Record* ext = Find(sheet->globals, xls::record::kExtSst);
    ASSERT_NE(ext, nullptr);
    const std::uint32_t unique = static_cast<std::uint32_t>(sheet->strings.size());
    const std::uint16_t bucket = ReadU16Le(ext->body, 0);
    EXPECT_EQ(bucket, std::max<std::uint32_t>(unique / 128 + 1, 8));
    const std::size_t entries = (ext->body.size() - 2) / 8;
    ASSERT_EQ(entries, (unique + bucket - 1) / bucket);
    std::set<std::size_t> recordStarts;
    for (const Record& r : SstRecords(sheet->globals)) recordStarts.insert(r.offset);
    for (std::size_t k = 0; k < entries; ++k) {
        const std::uint32_t at = ReadU32Le(ext->body, 2 + 8 * k);
        const std::uint16_t inRecord = ReadU16Le(ext->body, 6 + 8 * k);
        const std::u16string& first = sheet->strings[k * bucket];
        ASSERT_LT(at + 3u, stream.size());
        EXPECT_EQ(ReadU16Le(stream, at), first.size()) << k;
        EXPECT_TRUE(recordStarts.count(at - inRecord)) << k;
    }

    // Above 4096 bytes the stream is declared with its exact size.
    const auto declared = xls_read::WorkbookStreamOf(xls::XlsBytes(sample.Book()));
    ASSERT_TRUE(declared.has_value());
    EXPECT_TRUE(*declared == stream);
}

}  // namespace

// ---- Column widths ----------------------------------------------------------------------

namespace {

TEST(ColumnWidths, WideCharactersCountTwoDigits) {
    struct Case {
        std::u16string_view text;
        std::uint32_t width;
    };
    const Case cases[] = {
        {u"", 0},
        {u"24/1/1 0:5:0", 12},
        {u"21.5℃", 6},  // ℃ is drawn full width
        {u"45.3%RH", 7},
        {u"重复性温湿度记录仪", 18},  // nine ideographs
        {u"0year0mon1day2hour3min4sec", 26},
        {u"Ｔ𠀀", 4},  // a full-width letter, and an ideograph beyond the BMP (surrogate pair)
        {u"café", 4},
    };
    for (const Case& c : cases) EXPECT_EQ(xls::DisplayWidth(c.text), c.width) << c.width;
}

TEST(ColumnWidths, EachColumnAsWideAsItsLongestTextAndTheCellsUnchanged) {
    xls::Workbook book;
    book.SetText(0, 0, u"设备信息表");
    book.SetText(1, 0, u"No.");
    book.SetText(1, 1, u"24/12/31 23:55:0");
    book.SetText(2, 1, u"24/1/1 0:5:0");
    book.SetText(3, 4, u"x");                       // short: the default width
    book.SetText(4, 6, std::u16string(300, u'a'));  // long: the format's limit
    book.SetText(5, 6, u"");                        // cleared cells do not count
    book.SetText(0, 9, u"gone");
    book.ClearCell(0, 9);
    const std::vector<xls::ColumnWidth> widths = xls::FitColumnWidths(book);
    ASSERT_EQ(widths.size(), 4u);
    EXPECT_EQ(widths[0].column, 0);
    EXPECT_EQ(widths[0].width, 11 * 256);  // five ideographs and a digit of margin
    EXPECT_EQ(widths[1].column, 1);
    EXPECT_EQ(widths[1].width, 17 * 256);
    EXPECT_EQ(widths[2].column, 4);
    EXPECT_EQ(widths[2].width, 8 * 256);
    EXPECT_EQ(widths[3].column, 6);
    EXPECT_EQ(widths[3].width, 255 * 256);

    // In the stream: DEFCOLWIDTH, then one COLINFO per column in order, before DIMENSIONS.
    const std::vector<std::uint8_t> stream =
        xls::WorkbookStream(book);  // the records point into it
    const auto sheet = xls_read::ReadStream(stream);
    ASSERT_TRUE(sheet.has_value());
    std::vector<std::uint16_t> order;
    std::vector<std::uint16_t> colinfo;
    for (const Record& r : sheet->sheet) {
        if (r.type == xls::record::kDefColWidth) {
            EXPECT_EQ(ReadU16Le(r.body, 0), 8);
        }
        if (r.type == xls::record::kDefColWidth || r.type == xls::record::kColInfo ||
            r.type == xls::record::kDimensions)
            order.push_back(r.type);
        if (r.type != xls::record::kColInfo) continue;
        ASSERT_EQ(r.body.size(), 12u);
        EXPECT_EQ(ReadU16Le(r.body, 0), ReadU16Le(r.body, 2));  // one column each
        colinfo.push_back(ReadU16Le(r.body, 0));
        colinfo.push_back(ReadU16Le(r.body, 4));
        EXPECT_EQ(ReadU16Le(r.body, 6), xls::kCellXf);
        EXPECT_EQ(ReadU16Le(r.body, 8), 0);  // not hidden, no outline
    }
    EXPECT_EQ(order, (std::vector<std::uint16_t>{xls::record::kDefColWidth, xls::record::kColInfo,
                                                 xls::record::kColInfo, xls::record::kColInfo,
                                                 xls::record::kColInfo, xls::record::kDimensions}));
    EXPECT_EQ(colinfo,
              (std::vector<std::uint16_t>{0, 11 * 256, 1, 17 * 256, 4, 8 * 256, 6, 255 * 256}));
    EXPECT_EQ(sheet->cells.size(), 6u);
}

}  // namespace
