// vistrel-cli export --format pdf: the graph window's PDF report of the downloaded record.
#include <unistd.h>

#include <QGuiApplication>
#include <memory>
#include <optional>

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
        // Without a session (cron, a service, su) Qt says it picked a runtime folder of its own:
        // nothing a user of the command can act on, so it stays off standard error.
        s_previous = qInstallMessageHandler(&QuietAboutRuntimeFolder);
        viewer::MakeReportsReproducible();
        m_bQuieted = true;
        m_application.emplace(m_argc, m_argv);
    }
    ~GuiForReport() {
        m_application.reset();
        if (m_bQuieted) qInstallMessageHandler(s_previous);
    }
    GuiForReport(const GuiForReport&) = delete;
    GuiForReport& operator=(const GuiForReport&) = delete;

  private:
    static void QuietAboutRuntimeFolder(QtMsgType type, const QMessageLogContext& context,
                                        const QString& message) {
        if (message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR"))) return;
        if (s_previous != nullptr) s_previous(type, context, message);
    }

    static inline QtMessageHandler s_previous = nullptr;
    bool m_bQuieted = false;
    int m_argc = 1;
    char m_name[12] = "vistrel-cli";
    char* m_argv[2] = {m_name, nullptr};
    std::optional<QGuiApplication> m_application;
};

int WritePdf(ExportJob& job) {
    if (job.output == "-" && ::isatty(STDOUT_FILENO) == 1) {
        PrintError("export: a PDF report is not for a terminal; give --output FILE or redirect");
        return kExitUsage;
    }
    const GuiForReport gui;
    // Page 1 gives the verdict under --profile, or under the default profile.
    const auto chart = viewer::MakeChartRecord(
        std::make_shared<const device::DownloadedRecord>(job.record),
        job.profile ? std::make_shared<const analysis::AlarmProfile>(*job.profile) : nullptr);
    const device::Language language = viewer::RecordLanguage(job.record);

    // Drawn into memory and written by the output rule: standard output, a FIFO or a device as
    // a stream, a file replaced whole; no temporary file anywhere.
    const std::string path = job.output.empty()
                                 ? viewer::ReportFileName(platform::OutputFolder(), job.record)
                                 : OutputPath(job.output);
    const viewer::ReportOutcome outcome = viewer::WriteReport(*chart, path);
    if (!outcome.ok) {
        PrintError(viewer::ReportFailureText(outcome, language));
        return kExitFailed;
    }
    if (job.output != "-" && !job.quiet) PrintError(viewer::TextsFor(language).saved + path);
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
