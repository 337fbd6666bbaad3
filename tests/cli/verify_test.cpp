// SPDX-License-Identifier: GPL-3.0-or-later
// vistrel-cli verify REPORT.pdf: a signed report from the archive and an unarchived one from the
// logger verify on their own; an edited byte of the attachment, an edited figure or printed
// text, a removed or altered signature, an untrusted key and a PDF without its attachment each
// fail, named; the attachment is checked again with pdfdetach, hashlib and PyNaCl, and the PDF's
// structure with qpdf.
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "cli_test_support.h"
#include "viewer/pdf_attachment.h"

namespace {

using clitest::Cli;
using nlohmann::json;

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The report with its attachment changed by edit, in an update appended after the report's own
// (as anyone may append one).
std::string Reattached(const std::string& pdf, const std::function<void(json&)>& edit) {
    const viewer::PdfEmbeddedFiles files = viewer::ReadEmbeddedFiles(pdf);
    EXPECT_TRUE(files.error.empty()) << files.error;
    if (files.files.size() != 1) return pdf;
    viewer::PdfEmbeddedFile file = files.files.front();
    json j = json::parse(file.bytes);
    edit(j);
    file.bytes = j.dump();
    const auto read = [&pdf](std::uint64_t offset, std::size_t length, std::string& out) {
        out = pdf.substr(offset, length);
        return out.size() == length;
    };
    const viewer::PdfUpdate update = viewer::EmbeddedFileUpdate(pdf.size(), read, file);
    EXPECT_TRUE(update.error.empty()) << update.error;
    return pdf + update.bytes;
}

class VerifyTest : public clitest::CliTest {
  protected:
    void SetUp() override {
        CliTest::SetUp();
        ::setenv("XDG_CONFIG_HOME", m_config.Path().c_str(), 1);
        WriteAll(m_config.File("passphrase"), "correct horse\n");
    }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    // An English logger's record archived as 1, signed and its key trusted; its report.
    std::string SignedReport() {
        Plug(
            clitest::Logger(sim::LoggerType::RepetitiveTH, "20230001", 40, sim::Language::English));
        EXPECT_EQ(Cli({"export", "--format", "csv", "--output", m_data.File("a.csv")}).exitCode, 0);
        EXPECT_EQ(Cli({"keys", "new", "--name", "Dana Reviewer", "--passphrase-file",
                       m_config.File("passphrase")})
                      .exitCode,
                  0);
        const auto sign = Cli({"sign", "1", "--meaning", "approved", "--comment", "within limits",
                               "--passphrase-file", m_config.File("passphrase")});
        EXPECT_EQ(sign.exitCode, 0) << sign.err;
        const json key = clitest::ParseJson(Cli({"keys", "show", "--json"}).out);
        WriteAll(m_config.File("vistrel/trusted-keys"),
                 key["public_key"].get<std::string>() + " Dana Reviewer\n");
        const std::string pdf = m_data.File("signed.pdf");
        const auto made = Cli(
            {"archive", "export", "1", "--format", "pdf", "--time-zone", "cct", "--output", pdf});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        return pdf;
    }

    TempDir m_config;
};

TEST_F(VerifyTest, ASignedReportFromTheArchiveVerifiesOnItsOwnAndIndependently) {
    const std::string pdf = SignedReport();
    const auto verified = Cli({"verify", pdf});
    EXPECT_EQ(verified.exitCode, 0) << verified.out << verified.err;
    EXPECT_NE(verified.out.find(": valid\n"), std::string::npos) << verified.out;
    EXPECT_NE(verified.out.find("archive id 1"), std::string::npos) << verified.out;
    EXPECT_NE(verified.out.find("valid, trusted as Dana Reviewer"), std::string::npos)
        << verified.out;

    const json v = clitest::ParseJson(Cli({"verify", pdf, "--json"}).out);
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v["valid"], true);
    EXPECT_EQ(v["archive_id"], 1);
    EXPECT_EQ(v["serial"], "20230001");
    EXPECT_GT(v["figures_compared"].get<int>(), 30);
    ASSERT_EQ(v["signatures"].size(), 1u);
    EXPECT_EQ(v["signatures"][0]["trusted_as"], "Dana Reviewer");

    // The page prints the digest and the id, and the signature in UTC and in the logger's zone.
    const auto text = testing_support::RunProgram("/usr/bin/pdftotext", {"-layout", pdf, "-"});
    ASSERT_EQ(text.exitCode, 0);
    EXPECT_NE(text.out.find("Record SHA-256 " + v["sha256"].get<std::string>()), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("archive id 1"), std::string::npos);
    EXPECT_NE(text.out.find("approved"), std::string::npos);
    EXPECT_NE(text.out.find("+08:00"), std::string::npos) << text.out;

    // Independent readers: qpdf finds the structure sound, poppler lists the attachment, and
    // hashlib with PyNaCl check its digest, figures and signature.
    const auto qpdf = testing_support::RunProgram("/usr/bin/qpdf", {"--check", pdf});
    EXPECT_EQ(qpdf.exitCode, 0) << qpdf.out << qpdf.err;
    const auto listed = testing_support::RunProgram("/usr/bin/pdfdetach", {"-list", pdf});
    EXPECT_NE(listed.out.find("vistrel-record.json"), std::string::npos) << listed.out;
    const auto independent = testing_support::RunProgram(VISTREL_TEST_PYTHON3, {CHECK_REPORT, pdf});
    EXPECT_EQ(independent.exitCode, 0) << independent.out << independent.err;

    // Its key no longer trusted: valid, but not accepted.
    WriteAll(m_config.File("nobody"), "# no keys\n");
    const auto untrusted = Cli({"verify", pdf, "--trusted-keys", m_config.File("nobody")});
    EXPECT_EQ(untrusted.exitCode, 1);
    EXPECT_NE(untrusted.out.find("by a key no trusted keys file names"), std::string::npos)
        << untrusted.out;
}

TEST_F(VerifyTest, EachTamperingIsFoundAndNamed) {
    const std::string pdf = ReadAll(SignedReport());
    // A byte of the attachment's record edited where it lies in the file: the hex digit after
    // the temperature series' key.
    std::string edited = pdf;
    const std::size_t at = edited.find("\"temperature\": \"");
    ASSERT_NE(at, std::string::npos);
    char& digit = edited[at + 16];
    digit = digit == '0' ? '1' : '0';

    const struct {
        const char* name;
        std::string bytes;
        const char* named;
    } cases[] = {
        {"record byte", edited, "do not give the digest the report prints"},
        {"figure", Reattached(pdf, [](json& j) { j["figures"]["temperature"]["max"] = 99.9; }),
         "figures.temperature.max says 99.9"},
        {"printed text",
         Reattached(pdf,
                    [](json& j) {
                        for (json& row : j["printed"]["page1"])
                            if (row[1] == "Samples") row[2] = "41";
                    }),
         "printed.page1 \"Record: Samples\" says [\"Record\",\"Samples\",\"41\"]"},
        {"signature removed", Reattached(pdf, [](json& j) { j["signatures"] = json::array(); }),
         "printed.signatures lists 1, computed from its attachment 0"},
        {"signature altered",
         Reattached(pdf, [](json& j) { j["signatures"][0]["meaning"] = "rejected"; }),
         "is not valid"},
        {"no attachment", pdf.substr(0, pdf.find("%%EOF") + 6), "the PDF has no attachment"},
        {"not a PDF", "hello", "not a PDF"},
    };
    for (const auto& c : cases) {
        const std::string path = m_data.File("tampered.pdf");
        WriteAll(path, c.bytes);
        const auto verified = Cli({"verify", path});
        EXPECT_EQ(verified.exitCode, 1) << c.name;
        EXPECT_NE(verified.out.find("NOT valid"), std::string::npos) << c.name;
        EXPECT_NE(verified.out.find(c.named), std::string::npos) << c.name << "\n" << verified.out;
    }
    // The independent check finds the edited byte as well.
    WriteAll(m_data.File("edited.pdf"), edited);
    EXPECT_EQ(
        testing_support::RunProgram(VISTREL_TEST_PYTHON3, {CHECK_REPORT, m_data.File("edited.pdf")})
            .exitCode,
        1);
}

TEST_F(VerifyTest, AReportFromTheLoggerSaysWhetherTheArchiveHeldItAndUsageIsChecked) {
    Plug(clitest::Logger(sim::LoggerType::RepetitiveT, "00001234", 12, sim::Language::English));
    const std::string pdf = m_data.File("first.pdf");
    ASSERT_EQ(Cli({"export", "--format", "pdf", "--output", pdf}).exitCode, 0);
    // Made before the download went into the archive, with no signature.
    const json first = clitest::ParseJson(Cli({"verify", pdf, "--json"}).out);
    ASSERT_TRUE(first.is_object());
    EXPECT_EQ(first["valid"], true) << first.dump(1);
    EXPECT_TRUE(first["archive_id"].is_null());
    EXPECT_TRUE(first["signatures"].empty());
    const auto text = testing_support::RunProgram("/usr/bin/pdftotext", {"-layout", pdf, "-"});
    EXPECT_NE(text.out.find("No signatures"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("not in the archive when this report was made"), std::string::npos);
    // The same record again: the archive holds these bytes now.
    ASSERT_EQ(Cli({"export", "--format", "pdf", "--output", pdf}).exitCode, 0);
    EXPECT_EQ(clitest::ParseJson(Cli({"verify", pdf, "--json"}).out)["archive_id"], 1);

    EXPECT_EQ(Cli({"verify"}).exitCode, 2);
    EXPECT_EQ(Cli({"verify", pdf, "--bogus"}).exitCode, 2);
    const auto missing = Cli({"verify", m_data.File("missing.pdf")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("No such file"), std::string::npos) << missing.err;
}

}  // namespace
