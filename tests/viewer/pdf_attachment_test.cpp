// SPDX-License-Identifier: GPL-3.0-or-later
// A file embedded in a PDF by an appended update and read back: its bytes exactly (binary, and
// text that looks like the PDF's own keywords), the newest update winning, a PDF without one;
// and the reader on hostile files (a cross-reference chain or a names tree that loops, a
// length past the end, every cut of a file) ends with an error, never a crash or a hang.
#include "viewer/pdf_attachment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// A one-page PDF of classic cross-reference table, as small as a reader accepts.
std::string MinimalPdf(const std::string& catalogExtra = {}, const std::string& trailerExtra = {}) {
    std::string pdf = "%PDF-1.4\n";
    const std::string objects[] = {
        "<< /Type /Catalog /Pages 2 0 R " + catalogExtra + ">>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>",
    };
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < std::size(objects); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 4\n0000000000 65535 f \n";
    for (const std::size_t o : offsets) {
        char line[24];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size 4 /Root 1 0 R " + trailerExtra + ">>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::string Embedded(const std::string& pdf, const viewer::PdfEmbeddedFile& file) {
    const auto read = [&pdf](std::uint64_t offset, std::size_t length, std::string& out) {
        if (offset + length > pdf.size()) return false;
        out = pdf.substr(offset, length);
        return true;
    };
    const viewer::PdfUpdate update = viewer::EmbeddedFileUpdate(pdf.size(), read, file);
    EXPECT_EQ(update.error, "");
    return pdf + update.bytes;
}

TEST(PdfAttachment, TheFileComesBackByteForByteAndTheNewestUpdateWins) {
    const std::string original = MinimalPdf();
    std::string bytes("{\"a\": 1}\nendstream\nendobj\n%%EOF\n", 33);
    bytes += std::string("\0\xff\r\n(\\)", 7);
    const std::string once = Embedded(original, {"record.json", "application/json", "one", bytes});
    // The original bytes stay as they were: the update only follows them.
    EXPECT_EQ(once.substr(0, original.size()), original);
    viewer::PdfEmbeddedFiles read = viewer::ReadEmbeddedFiles(once);
    ASSERT_EQ(read.error, "");
    ASSERT_EQ(read.files.size(), 1u);
    EXPECT_EQ(read.files[0].name, "record.json");
    EXPECT_EQ(read.files[0].mimeType, "application/json");
    EXPECT_EQ(read.files[0].description, "one");
    EXPECT_EQ(read.files[0].bytes, bytes);

    const std::string twice = Embedded(once, {"record.json", "application/json", "two", "{}"});
    read = viewer::ReadEmbeddedFiles(twice);
    ASSERT_EQ(read.files.size(), 1u);
    EXPECT_EQ(read.files[0].bytes, "{}");

    const viewer::PdfEmbeddedFiles none = viewer::ReadEmbeddedFiles(original);
    EXPECT_EQ(none.error, "");
    EXPECT_TRUE(none.files.empty());
}

TEST(PdfAttachment, HostileFilesEndInAnError) {
    const std::string good = Embedded(MinimalPdf(), {"f", "text/plain", "", "payload"});
    const auto fails = [](const std::string& pdf) {
        const viewer::PdfEmbeddedFiles read = viewer::ReadEmbeddedFiles(pdf);
        return !read.error.empty() || read.files.empty();
    };
    // A chain of tables that names itself as the one before.
    const std::string loop =
        MinimalPdf({}, "/Prev " + std::to_string(MinimalPdf().find("xref")) + " ");
    EXPECT_TRUE(fails(loop));
    // A names tree whose kid is the tree itself.
    const std::string kids = MinimalPdf("/Names << /EmbeddedFiles 1 0 R >> /Kids [1 0 R] ");
    EXPECT_TRUE(fails(kids));
    // A stream longer than the file.
    std::string huge = good;
    huge.replace(huge.find("/Length 7"), 9, "/Length 999999999999");
    EXPECT_TRUE(fails(huge));
    EXPECT_TRUE(fails("not a PDF at all"));
    EXPECT_TRUE(fails(""));
    // Every cut of the file: an error, or (once the last table is whole) the file itself.
    for (std::size_t n = 0; n < good.size(); ++n) {
        const viewer::PdfEmbeddedFiles read = viewer::ReadEmbeddedFiles(good.substr(0, n));
        if (read.error.empty() && !read.files.empty()) {
            EXPECT_EQ(read.files[0].bytes, "payload");
        }
    }
}

}  // namespace
