// vistrel-cli export --format pdf: the graph window's PDF report of the downloaded record.
#include <unistd.h>

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>

#include "cli/cli.h"
#include "cli/export_formats.h"
#include "platform/locations.h"
#include "viewer/pdf_report.h"
#include "viewer/report_model.h"

namespace cli {
namespace {

// The report's fonts and its PDF writer need a GUI application; the offscreen platform needs
// no display. It lives while the report is written and is gone (its font database with it)
// before the program ends.
class GuiForReport {
  public:
    GuiForReport() {
        if (QGuiApplication::instance() != nullptr) return;
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        m_application.emplace(m_argc, m_argv);
    }

  private:
    int m_argc = 1;
    char m_name[12] = "vistrel-cli";
    char* m_argv[2] = {m_name, nullptr};
    std::optional<QGuiApplication> m_application;
};

// Copies a file to standard output; false when it cannot be read or written whole.
bool CopyToStdout(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
        const auto n = static_cast<std::size_t>(in.gcount());
        if (std::fwrite(chunk, 1, n, stdout) != n) return false;
    }
    return std::fflush(stdout) == 0 && !in.bad();
}

int WritePdf(ExportJob& job) {
    if (job.output == "-" && ::isatty(STDOUT_FILENO) == 1) {
        PrintError("export: a PDF report is not for a terminal; give --output FILE or redirect");
        return kExitUsage;
    }
    const GuiForReport gui;
    const auto chart =
        viewer::MakeChartRecord(std::make_shared<const device::DownloadedRecord>(job.record));
    const device::Language language = viewer::RecordLanguage(job.record);

    std::string path = job.output;
    std::string temp;
    if (path.empty()) {
        path = viewer::ReportFileName(platform::OutputFolder(), job.record);
    } else if (path == "-") {
        std::error_code ec;
        temp = (std::filesystem::temp_directory_path(ec) / "vistrel-cli-XXXXXX.pdf").string();
        const int fd = ::mkstemps(temp.data(), 4);
        if (fd < 0) {
            PrintError("Cannot make a temporary file for the report");
            return kExitFailed;
        }
        ::close(fd);
        path = temp;
    }
    const viewer::ReportOutcome outcome = viewer::WriteReport(*chart, path);
    if (!outcome.ok) {
        if (!temp.empty()) ::unlink(temp.c_str());
        PrintError(viewer::ReportFailureText(outcome, language));
        return kExitFailed;
    }
    if (!temp.empty()) {
        const bool copied = CopyToStdout(temp);
        ::unlink(temp.c_str());
        if (!copied) {
            PrintError("Cannot write the report to standard output");
            return kExitFailed;
        }
        return kExitOk;
    }
    PrintOut(viewer::TextsFor(language).saved + path);
    return kExitOk;
}

}  // namespace

ExportFormat PdfExportFormat() {
    return {"pdf",
            "the graph window's A4 report: logger, record, limits, the logger's and the computed "
            "figures, excursions, the graph and every sample; by default <serial>.pdf where the "
            "workbooks go",
            WritePdf};
}

}  // namespace cli
