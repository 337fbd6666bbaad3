// SPDX-License-Identifier: GPL-3.0-or-later
// What verify reads from a file it is given: the PDF's cross-reference tables, catalog and names
// tree, each embedded file, and the record file's JSON checked in full; and the bytes taken as a
// record file themselves.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "viewer/pdf_attachment.h"
#include "viewer/report_proof.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    for (const viewer::PdfEmbeddedFile& file : viewer::ReadEmbeddedFiles(bytes).files)
        (void)viewer::CheckRecordFile(file.bytes, {});
    (void)viewer::CheckRecordFile(bytes, {});
    return 0;
}
