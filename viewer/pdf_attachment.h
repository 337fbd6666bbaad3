// SPDX-License-Identifier: GPL-3.0-or-later
// A file embedded in a finished PDF, and read back out of one. Qt's PDF writer cannot attach a
// file, so the report appends an incremental update of its own: the embedded file's stream, its
// Filespec dictionary, a names tree /EmbeddedFiles, and the catalog again with /Names and /AF,
// then a cross-reference section and a trailer whose /Prev names the one before. Nothing of the
// original bytes changes. The reader follows the cross-reference tables (classic ones, as this
// writer and Qt's write them) from the last trailer to each embedded file. Pure: no Qt.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace viewer {

struct PdfEmbeddedFile {
    std::string name;         // the file name a reader shows (ASCII)
    std::string mimeType;     // "application/json"
    std::string description;  // shown beside the name (ASCII)
    std::string bytes;
};

// Reads length bytes of the finished PDF from offset into out; false when it cannot.
using PdfRead = std::function<bool(std::uint64_t offset, std::size_t length, std::string& out)>;

struct PdfUpdate {
    std::string error;  // empty: bytes is the update to append at the PDF's end
    std::string bytes;
};

// The incremental update that embeds file in the PDF of size bytes that read gives.
PdfUpdate EmbeddedFileUpdate(std::uint64_t size, const PdfRead& read, const PdfEmbeddedFile& file);

struct PdfEmbeddedFiles {
    std::string error;  // the PDF's structure could not be followed
    std::vector<PdfEmbeddedFile> files;
};

// Every file of the document's /EmbeddedFiles names tree, uncompressed ones only (a compressed
// one is named in error).
PdfEmbeddedFiles ReadEmbeddedFiles(std::string_view pdf);

}  // namespace viewer
