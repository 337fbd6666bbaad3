#include "cli/export_formats.h"

#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "cli/cli.h"
#include "cli/record_json.h"
#include "cli/verdict_report.h"
#include "export/excel_exporter.h"
#include "export/history_export.h"
#include "export/record_csv.h"
#include "export/summary_texts.h"
#include "ops/messages.h"
#include "platform/replace_file.h"
#include "spreadsheet/application.h"

namespace cli {
namespace {

// An absolute path: the spreadsheet application saves where it is told, whatever its own
// working directory.
std::string Absolute(const std::string& path) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(path, ec);
    return ec ? path : absolute.string();
}

int WriteXls(ExportJob& job) {
    if (job.output == "-" && ::isatty(STDOUT_FILENO) == 1) {
        PrintError("export: a workbook is not for a terminal; give --output FILE or redirect");
        return kExitUsage;
    }
    const std::string path = job.output.empty()
                                 ? history::DefaultWorkbookPath(job.page.m_serialDigits)
                                 : Absolute(OutputPath(job.output));
    // The output rule's own reason for a refusal (a planted link), before the builder starts.
    const platform::OutputTarget target = platform::ExamineOutput(path);
    if (target.kind == platform::OutputTarget::Kind::Refused) {
        PrintError("Cannot write " +
                   (job.output == "-" ? std::string("to standard output") : path) + ": " +
                   target.reason);
        return kExitFailed;
    }
    (void)spreadsheet::RegisterSpreadsheetApplication();
    // The builder's own boxes, and the Automation gate's before it ends the program.
    BoxLines boxes(BoxLines::Mode::Immediate, stderr);
    history::ExcelExporter exporter;
    // A stream (standard output, a FIFO, a device) is written the whole workbook at once: no
    // temporary file anywhere.
    const int built = job.output.empty() ? exporter.BuildWorkbook(&job.page)
                                         : exporter.BuildWorkbook(&job.page, path);
    if (built != 0) {
        PrintError(ops::MessageOf(ops::ExportStatus::WorkbookFailed));
        return kExitFailed;
    }
    job.written = path;
    // A file is named; a stream (perhaps this very standard output) carries the workbook only.
    if (target.kind != platform::OutputTarget::Kind::Stream && !job.quiet) PrintOut(path);
    return kExitOk;
}

using PieceWriter = std::function<int(std::string_view)>;

// The pieces produce makes, written to the job's output as they come (standard output when none
// is named); a file replaced whole has its digest and size taken on the way.
int WritePieces(ExportJob& job, const std::function<int(const PieceWriter&)>& produce) {
    const std::string output = job.output.empty() ? "-" : job.output;
    archive::Sha256Stream sha256;
    std::string error;
    bool replaced = false;
    const bool written = WriteOutputPieces(
        output,
        [&](const PieceWriter& write) {
            const int failed = produce([&](std::string_view piece) {
                sha256.Add(piece);
                return write(piece);
            });
            if (failed == 0 && job.flushing) job.flushing();
            return failed;
        },
        error, &replaced);
    if (!written) {
        PrintError(error);
        return kExitFailed;
    }
    job.written = output == "-" ? output : Absolute(OutputPath(output));
    if (replaced) job.writtenFile = archive::WrittenFile{sha256.Finish(), sha256.Size()};
    return kExitOk;
}

int WriteCsv(ExportJob& job) {
    return WritePieces(job, [&job](const PieceWriter& write) {
        return history::WriteRecordCsv(job.record, job.zoneOffset, write);
    });
}

// Written as it is made: the samples are never held as JSON values.
int WriteJson(ExportJob& job) {
    Json after = Json::object();
    if (job.profile)
        after["verdict"] = VerdictJson(*job.profile, analysis::Judge(*job.profile, job.record),
                                       job.record, job.zoneOffset);
    return WritePieces(job, [&](const PieceWriter& write) {
        return WriteRecordJson(job.record, after, write, job.zoneOffset);
    });
}

}  // namespace

ExportFormat XlsExportFormat() {
    return {"xls",
            "the window's workbook, cell for cell (default; <serial>.xls where the window saves "
            "it: beside the program, or in ~/Documents/Vistrel when installed; unless --output "
            "is given)",
            WriteXls};
}

ExportFormat CsvExportFormat() {
    return {"csv",
            "RFC 4180, UTF-8, one sample a line: no,time,temperature_c and, for a "
            "temperature/humidity logger, humidity_rh (default: standard output)",
            WriteCsv};
}

ExportFormat JsonExportFormat() {
    return {"json",
            "settings, note, header with the logger's statistics, and the samples (default: "
            "standard output)",
            WriteJson};
}

}  // namespace cli
