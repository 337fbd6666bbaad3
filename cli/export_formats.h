// The formats of `vistrel-cli export`. Each one writes the record the command downloaded; a new
// format adds a function here, its own source file, and one line to ExportFormats()
// (cli/commands.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/alarm_profile.h"
#include "archive/audit.h"
#include "device/download.h"
#include "info/device_record.h"

namespace cli {

struct ExportJob {
    const device::DownloadedRecord& record;
    // The device information page's record as the window's export leaves it for the workbook.
    info::DeviceRecord& page;
    // --output: empty when not given (the format's own default), "-" for standard output.
    std::string output;
    // --profile: the alarm profile the record is judged by, when one was chosen.
    const analysis::AlarmProfile* profile = nullptr;
    // --quiet: the file written is not named.
    bool quiet = false;
    // Set by write: the path written to (a file, or a stream such as standard output's).
    std::string written = {};
    // Set by a write that replaced a file whole and hashed it as it wrote: the file's digest
    // and size, for its entry in the trail (otherwise the file is read back for them).
    std::optional<archive::WrittenFile> writtenFile = {};
    // The offset of the logger's zone that the CSV's and the JSON's times carry ("" unknown).
    std::string zoneOffset = {};
    // The record's id when it was read from an archive (sharedArchive: the server's), for the
    // report's proof.
    std::optional<std::int64_t> archiveId = {};
    bool sharedArchive = false;
    // Called by write, when given, once every byte of the output is handed over and before it
    // is flushed to the disk (a file) or closed (a stream); not called when the output failed.
    std::function<void()> flushing = {};
};

struct ExportFormat {
    std::string name;  // the value of --format
    std::string description;
    // Writes the job's output, prints its messages, returns the exit status.
    std::function<int(ExportJob&)> write;
};

// The workbook of the window's export, cell for cell; by default named as the window names it.
ExportFormat XlsExportFormat();
// RFC 4180 CSV, UTF-8: no,time,temperature_c[,humidity_rh]; standard output by default.
ExportFormat CsvExportFormat();
// The settings, the note, the header with the statistics, and the samples; standard output by
// default.
ExportFormat JsonExportFormat();
// The graph window's PDF report (cli/export_pdf.cpp); by default <serial>.pdf where the
// workbooks go.
ExportFormat PdfExportFormat();

// Every format, the default (xls) first.
std::vector<ExportFormat> ExportFormats();

}  // namespace cli
