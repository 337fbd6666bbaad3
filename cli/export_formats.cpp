#include "cli/export_formats.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "cli/cli.h"
#include "cli/record_json.h"
#include "cli/verdict_report.h"
#include "export/excel_exporter.h"
#include "export/history_export.h"
#include "export/record_csv.h"
#include "export/summary_texts.h"
#include "ops/messages.h"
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

// The bytes of a file, or false.
bool ReadFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

int WriteXls(ExportJob& job) {
    if (job.output == "-" && ::isatty(STDOUT_FILENO) == 1) {
        PrintError("export: a workbook is not for a terminal; give --output FILE or redirect");
        return kExitUsage;
    }
    (void)spreadsheet::RegisterSpreadsheetApplication();
    // The builder's own boxes, and the Automation gate's before it ends the program.
    BoxLines boxes(BoxLines::Mode::Immediate, stderr);
    history::ExcelExporter exporter;

    std::string path;
    std::string temp;
    int built = 0;
    if (job.output.empty()) {
        path = history::DefaultWorkbookPath(job.page.m_nSerial);
        built = exporter.BuildWorkbook(&job.page);
    } else if (job.output == "-") {
        std::error_code ec;
        temp = (std::filesystem::temp_directory_path(ec) / "vistrel-cli-XXXXXX.xls").string();
        const int fd = ::mkstemps(temp.data(), 4);
        if (fd < 0) {
            PrintError("Cannot make a temporary file for the workbook");
            return kExitFailed;
        }
        ::close(fd);
        path = temp;
        built = exporter.BuildWorkbook(&job.page, path);
    } else {
        path = Absolute(job.output);
        built = exporter.BuildWorkbook(&job.page, path);
    }
    if (built != 0) {
        if (!temp.empty()) ::unlink(temp.c_str());
        PrintError(ops::MessageOf(ops::ExportStatus::WorkbookFailed));
        return kExitFailed;
    }
    if (temp.empty()) {
        PrintOut(path);
        return kExitOk;
    }
    std::string bytes, error;
    const bool ok = ReadFile(temp, bytes) && WriteOutput("-", bytes, error);
    ::unlink(temp.c_str());
    if (!ok) {
        PrintError(error.empty() ? "Cannot read the workbook back" : error);
        return kExitFailed;
    }
    return kExitOk;
}

int WriteText(const ExportJob& job, const std::string& text) {
    std::string error;
    if (!WriteOutput(job.output.empty() ? "-" : job.output, text, error)) {
        PrintError(error);
        return kExitFailed;
    }
    return kExitOk;
}

int WriteCsv(ExportJob& job) { return WriteText(job, history::RecordCsv(job.record)); }

int WriteJson(ExportJob& job) {
    Json json = RecordJson(job.record);
    if (job.profile)
        json["verdict"] =
            VerdictJson(*job.profile, analysis::Judge(*job.profile, job.record), job.record);
    return WriteText(job, JsonText(json, -1) + "\n");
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
