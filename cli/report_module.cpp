// SPDX-License-Identifier: GPL-3.0-or-later
// The report module of vistrel-cli (vistrel-report.so): the graph window's PDF report, on Qt
// Gui, loaded only when a command writes a report.
#include "cli/report_module.h"

#include <malloc.h>

#include <QGuiApplication>
#include <memory>
#include <optional>

#include "viewer/pdf_report.h"
#include "viewer/report_model.h"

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

cli::ReportWritten Write(const device::DownloadedRecord& record,
                         const analysis::AlarmProfile* profile, const std::string& path,
                         const viewer::ReportProof& proof) {
    // The PDF writer allocates each page's buffers and compression state anew and frees them
    // at the page's end; by default glibc hands such blocks back to the kernel, and every page
    // faults them in again (some 5,800 faults in a report of 140 pages). The heap keeps them
    // instead: this process holds on to at most what a report needed.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 64 << 20);
    const GuiForReport gui;
    const auto chart = viewer::MakeChartRecord(
        std::make_shared<const device::DownloadedRecord>(record),
        profile ? std::make_shared<const analysis::AlarmProfile>(*profile) : nullptr);
    const viewer::ReportOutcome outcome = viewer::WriteReport(*chart, path, false, proof);
    cli::ReportWritten written;
    written.ok = outcome.ok;
    if (!outcome.ok)
        written.failure = viewer::ReportFailureText(outcome, viewer::RecordLanguage(record));
    return written;
}

constexpr cli::ReportModule kModule{sizeof(cli::ReportModule), &Write};

}  // namespace

extern "C" __attribute__((visibility("default"))) const void* VistrelReportModule() {
    return &kModule;
}
