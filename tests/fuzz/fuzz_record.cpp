// SPDX-License-Identifier: GPL-3.0-or-later
// Record decoding: arbitrary bytes as the settings block, the history header, the note and the
// series an archive or a logger may hand over, through every decoder and checker, the archive's
// own round trip and the CSV and JSON texts made of it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "archive/archive.h"
#include "cli/record_json.h"
#include "export/record_csv.h"
#include "info/device_texts.h"
#include "tests/fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const archive::ArchivedRecord archived = RecordFromBytes(bytes);

    (void)device::DecodeSettingsBlock(archived.settingsBytes);
    (void)device::DecodeHistoryHeader(archived.headerBytes);
    (void)info::NoteText(archived.noteBytes);
    (void)archive::ContentDigest(archived);
    if (!archive::CheckRecord(archived).empty()) return 0;
    // A consistent record: what the programs make of it.
    const device::DownloadedRecord record = archive::ToDownloaded(archived);
    (void)history::RecordCsv(record);
    (void)cli::JsonText(cli::RecordJson(record), -1);
    return 0;
}
