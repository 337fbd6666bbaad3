// SPDX-License-Identifier: GPL-3.0-or-later
#include "viewer/graph_window.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTextBrowser>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <cstdio>
#include <span>

#include "analysis/clock_check.h"
#include "archive/sqlite_store.h"
#include "config/settings_file.h"
#include "device/logger_session.h"
#include "export/cell_map.h"
#include "export/excel_exporter.h"
#include "export/history_export.h"
#include "export/record_csv.h"
#include "ops/messages.h"
#include "platform/locations.h"
#include "platform/message_box.h"
#include "platform/replace_file.h"
#include "viewer/archive_window.h"
#include "viewer/archived_proof.h"
#include "viewer/clock_texts.h"
#include "viewer/pdf_report.h"
#include "viewer/report_model.h"
#include "viewer/verdict_model.h"

namespace viewer {
namespace {

QString Utf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
QString Utf8(const char* s) { return QString::fromUtf8(s); }

QString Html(const std::string& s) { return Utf8(s).toHtmlEscaped(); }

void AppendRows(QString& html, const char* heading, const std::vector<Row>& rows) {
    html += "<h3>" + Html(heading) + "</h3><table cellspacing='2'>";
    for (const Row& r : rows) {
        html += "<tr><td>" + Html(r.label) + "</td><td>" + Html(r.value) + "</td></tr>";
    }
    html += "</table>";
}

std::string DownloadFailureText(device::DownloadStatus status) {
    return std::string(history::ExportMessage(history::ExportStatusOf(status)));
}

}  // namespace

struct CGraphWindow::Job {
    device::DownloadedRecord record;
    device::DownloadStatus status = device::DownloadStatus::OpenFailed;
    archive::PutResult archived;  // a successful download is archived on the worker thread
    std::atomic<std::size_t> done{0};
    std::atomic<std::size_t> total{0};
};

// The verdict's rules as a table, then the excursions they count (the first hundred; the report
// lists every one).
void AppendVerdict(QString& html, const ChartRecord& r, device::Language language) {
    if (!r.verdict || !r.profile) return;
    const VerdictTexts& x = VerdictTextsFor(language);
    const VerdictModel v = MakeVerdictModel(*r.profile, *r.verdict, *r.record, language);
    html += "<h3>" + Html(x.heading) + "</h3><table cellspacing='2' border='0'><tr><th>" +
            Html(x.rule) + "</th><th>" + Html(x.allowed) + "</th><th>" + Html(x.counted) +
            "</th><th>" + Html(x.status) + "</th><th>" + Html(x.firstAlarm) + "</th></tr>";
    for (const VerdictRuleRow& row : v.rules) {
        const QString status =
            row.alarm ? "<b style='color:#a01010'>" + Html(row.status) + "</b>" : Html(row.status);
        html += "<tr><td>" + Html(row.rule) + "<br><small>" + Html(row.zone) + "</small></td><td>" +
                Html(row.allowed) + "</td><td>" + Html(row.counted) + "</td><td>" + status +
                "</td><td>" + Html(row.firstAlarm) + "</td></tr>";
    }
    html += "</table><p><b>" + Html(x.excursionsHeading) + "</b>: " +
            (v.excursions.empty() ? Html(x.noExcursions) : QString::number(v.excursions.size())) +
            "</p>";
    constexpr std::size_t kShown = 100;
    if (v.excursions.empty()) return;
    html += "<table cellspacing='2'><tr><th>" + Html(x.direction) + "</th><th>" + Html(x.start) +
            "</th><th>" + Html(x.end) + "</th><th>" + Html(x.duration) + "</th></tr>";
    for (std::size_t i = 0; i < v.excursions.size() && i < kShown; ++i) {
        const VerdictExcursionRow& e = v.excursions[i];
        html += "<tr><td>" + Html(e.direction) + "</td><td>" + Html(e.start) + "</td><td>" +
                Html(e.end) + "</td><td>" + Html(e.duration) + "</td></tr>";
    }
    html += "</table>";
    if (v.excursions.size() > kShown) html += "<p>…</p>";
}

QString AnalysisHtml(const ChartRecord& r, device::Language language) {
    const Texts& x = TextsFor(language);
    if (!r.record || !r.analysis) return "<p>" + Html(x.noRecord) + "</p>";
    const ReportModel m = MakeReportModel(*r.record, *r.analysis, language);
    QString html;
    AppendVerdict(html, r, language);
    AppendRows(html, x.loggerHeading, m.logger);
    AppendRows(html, x.recordHeading, m.record);
    AppendRows(html, x.limitsHeading, m.limits);
    html += "<h3>" + Html(x.statisticsHeading) + "</h3><table cellspacing='2'><tr><th></th><th>" +
            Html(x.byLogger) + "</th><th>" + Html(x.computed) + "</th><th>" + Html(x.firstReached) +
            "</th></tr>";
    for (const StatisticRow& s : m.statistics) {
        const QString computed = s.differs
                                     ? "<b>" + Html(s.computed) + " " + Html(x.differs) + "</b>"
                                     : Html(s.computed);
        html += "<tr><td>" + Html(s.label) + "</td><td>" + Html(s.logger) + "</td><td>" + computed +
                "</td><td>" + Html(s.firstReached) + "</td></tr>";
    }
    html += "</table>";
    if (m.anyDifference) html += "<p>" + Html(x.differsNote) + "</p>";
    html += "<h3>" + Html(x.excursionsHeading) + "</h3>";
    for (const ExcursionRow& e : m.excursions) {
        html += "<p><b>" + Html(e.label) + "</b><br>" + Html(x.count) + ": " + Html(e.count) +
                "<br>" + Html(x.totalDuration) + ": " + Html(e.total) + "<br>" + Html(x.longest) +
                ": " + Html(e.longest) + "<br>" + Html(x.firstStart) + ": " + Html(e.first) +
                "</p>";
    }
    AppendRows(html, x.inside, m.inside);
    return html;
}

CGraphWindow::CGraphWindow(const device::DeviceApi& api, QWidget* parent)
    : QWidget(parent, Qt::Window), m_api(api) {
    m_pChartView = new RecordChartView(this);
    m_pChartView->setMinimumSize(480, 320);
    m_pAnalysis = new QTextBrowser(this);
    m_pAnalysis->setMinimumWidth(300);
    m_btnDownload = new QPushButton(this);
    m_btnSaveReport = new QPushButton(this);
    m_btnSaveWorkbook = new QPushButton(this);
    m_btnSaveCsv = new QPushButton(this);
    m_btnResetZoom = new QPushButton(this);
    m_btnArchive = new QPushButton(this);
    m_btnSign = new QPushButton(this);
    m_labelVerdict = new QLabel(this);
    m_labelVerdict->setWordWrap(true);
    m_labelVerdict->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_comboProfile = new QComboBox(this);
    m_comboProfile->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_comboProfile->setMinimumContentsLength(24);
    m_labelPointer = new QLabel(this);
    m_labelPointer->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_labelStatus = new QLabel(this);
    m_labelStatus->setWordWrap(true);
    m_labelClock = new QLabel(this);
    m_labelClock->setWordWrap(true);
    m_labelClock->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_labelClock->setStyleSheet("QLabel { color: #8a4b00; font-weight: bold; }");
    m_labelClock->setVisible(false);
    // File names, profile texts, archive and server messages: shown as they are, never read
    // as markup.
    m_labelVerdict->setTextFormat(Qt::PlainText);
    m_labelPointer->setTextFormat(Qt::PlainText);
    m_labelStatus->setTextFormat(Qt::PlainText);
    m_labelClock->setTextFormat(Qt::PlainText);
    m_progress = new QProgressBar(this);
    m_progress->setVisible(false);
    m_progress->setRange(0, 100);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->addWidget(m_pChartView);
    // Beside the chart: the verdict's banner and the profile list above the analysis.
    auto* side = new QWidget(this);
    auto* sideLayout = new QVBoxLayout(side);
    sideLayout->setContentsMargins(0, 0, 0, 0);
    sideLayout->addWidget(m_labelVerdict);
    sideLayout->addWidget(m_comboProfile);
    sideLayout->addWidget(m_pAnalysis, 1);
    splitter->addWidget(side);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_btnDownload);
    buttons->addWidget(m_btnSaveReport);
    buttons->addWidget(m_btnSaveWorkbook);
    buttons->addWidget(m_btnSaveCsv);
    buttons->addWidget(m_btnResetZoom);
    buttons->addWidget(m_btnArchive);
    buttons->addWidget(m_btnSign);
    buttons->addWidget(m_progress, 1);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter, 1);
    layout->addWidget(m_labelClock);
    layout->addWidget(m_labelPointer);
    layout->addLayout(buttons);
    layout->addWidget(m_labelStatus);

    // Keyboard: Tab walks the profile list, chart, analysis, the buttons.
    QWidget::setTabOrder(m_comboProfile, m_pChartView);
    QWidget::setTabOrder(m_pChartView, m_pAnalysis);
    QWidget::setTabOrder(m_pAnalysis, m_btnDownload);
    QWidget::setTabOrder(m_btnDownload, m_btnSaveReport);
    QWidget::setTabOrder(m_btnSaveReport, m_btnSaveWorkbook);
    QWidget::setTabOrder(m_btnSaveWorkbook, m_btnSaveCsv);
    QWidget::setTabOrder(m_btnSaveCsv, m_btnResetZoom);
    QWidget::setTabOrder(m_btnResetZoom, m_btnArchive);
    QWidget::setTabOrder(m_btnArchive, m_btnSign);

    QObject::connect(m_btnDownload, &QPushButton::clicked, this, [this] { OnDownload(); });
    QObject::connect(m_btnSaveReport, &QPushButton::clicked, this, [this] { OnSaveReport(); });
    QObject::connect(m_btnSaveWorkbook, &QPushButton::clicked, this, [this] { OnSaveWorkbook(); });
    QObject::connect(m_btnSaveCsv, &QPushButton::clicked, this, [this] { OnSaveCsv(); });
    QObject::connect(m_btnArchive, &QPushButton::clicked, this, [this] { OnShowArchive(); });
    QObject::connect(m_btnSign, &QPushButton::clicked, this, [this] { OnSign(); });
    QObject::connect(m_btnResetZoom, &QPushButton::clicked, this,
                     [this] { m_pChartView->Reset(); });
    m_pChartView->m_onPointer = [this](const QString& text) { m_labelPointer->setText(text); };
    QObject::connect(m_comboProfile, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < m_profiles.size())
            ChooseProfile(m_profiles[static_cast<std::size_t>(index)].name);
    });

    m_pProgressTimer = new QTimer(this);
    m_pProgressTimer->setInterval(50);
    QObject::connect(m_pProgressTimer, &QTimer::timeout, this, [this] {
        if (!m_pJob) return;
        const std::size_t total = m_pJob->total;
        if (total > 0) m_progress->setValue(static_cast<int>(m_pJob->done * 100 / total));
    });

    resize(1100, 640);
    ReloadProfiles();
    m_pRecord = MakeChartRecord(nullptr, m_pProfile);
    Relabel();
    ShowAnalysis();
}

CGraphWindow::~CGraphWindow() {
    // A download in progress ends on its own; its result goes nowhere.
    if (m_pWorker) {
        m_pWorker->wait();
        delete m_pWorker;
        m_pWorker = nullptr;
    }
}

void CGraphWindow::SetLanguage(device::Language language) {
    if (language == m_language) return;
    m_language = language;
    Relabel();
    ShowAnalysis();
}

void CGraphWindow::Relabel() {
    const Texts& x = TextsFor(m_language);
    setWindowTitle(Utf8(x.windowTitle));
    setAccessibleName(Utf8(x.windowTitle));
    m_btnDownload->setText(Utf8(x.download));
    m_btnDownload->setAccessibleName(Utf8(x.download));
    m_btnSaveReport->setText(Utf8(x.saveReport));
    m_btnSaveReport->setAccessibleName(Utf8(x.saveReport));
    const bool english = m_language == device::Language::English;
    const char* workbookText = english ? "Save workbook" : "保存工作簿";
    const char* csvText = english ? "Save CSV" : "保存CSV";
    m_btnSaveWorkbook->setText(Utf8(workbookText));
    m_btnSaveWorkbook->setAccessibleName(Utf8(workbookText));
    m_btnSaveCsv->setText(Utf8(csvText));
    m_btnSaveCsv->setAccessibleName(Utf8(csvText));
    m_btnResetZoom->setText(Utf8(x.resetZoom));
    m_btnResetZoom->setAccessibleName(Utf8(x.resetZoom));
    m_pAnalysis->setAccessibleName(Utf8(x.analysisPanel));
    // The two lines are read by what they say (a label's name is its text); what they are is
    // their description. A name of their own would hide their text from a screen reader.
    m_labelPointer->setAccessibleDescription(Utf8(x.pointerValues));
    m_labelStatus->setAccessibleDescription(m_language == device::Language::English ? "Status"
                                                                                    : Utf8("状态"));
    m_labelClock->setAccessibleDescription(Utf8(ClockHeading(m_language)));
    m_progress->setAccessibleName(Utf8(x.downloading));
    const char* archiveText = m_language == device::Language::English ? "Archive" : "档案";
    m_btnArchive->setText(Utf8(archiveText));
    m_btnArchive->setAccessibleName(Utf8(archiveText));
    const char* signText = m_language == device::Language::English ? "Sign" : "签名";
    m_btnSign->setText(Utf8(signText));
    m_btnSign->setAccessibleName(Utf8(signText));
    if (m_pArchiveWindow) m_pArchiveWindow->SetLanguage(m_language);
    m_pChartView->SetLanguage(m_language);
    m_comboProfile->setAccessibleName(Utf8(VerdictTextsFor(m_language).profileList));
    m_comboProfile->setToolTip(Utf8(VerdictTextsFor(m_language).profile));
}

void CGraphWindow::ReloadProfiles() {
    m_profiles = analysis::ListProfiles(analysis::ProfileFolders());
    const std::string chosen = m_pProfile ? m_pProfile->name : analysis::kDefaultProfileName;
    m_comboProfile->clear();
    const VerdictTexts& x = VerdictTextsFor(m_language);
    for (std::size_t i = 0; i < m_profiles.size(); ++i) {
        const analysis::ListedProfile& l = m_profiles[i];
        const auto row = static_cast<int>(i);
        if (l.profile) {
            m_comboProfile->addItem(
                Utf8(l.profile->title == l.name ? l.name : l.profile->title + " (" + l.name + ")"));
            if (l.name == chosen) {
                m_comboProfile->setCurrentIndex(row);
                m_pProfile = std::make_shared<const analysis::AlarmProfile>(*l.profile);
            }
        } else {
            // A refused file stays in the list, greyed, with its file, line and reason.
            m_comboProfile->addItem(Utf8(l.name + " — " + x.refused + l.error->Message()));
            m_comboProfile->setItemData(row, Utf8(l.error->Message()), Qt::ToolTipRole);
            m_comboProfile->setItemData(row, 0, Qt::UserRole - 1);  // not selectable
        }
    }
    // The default profile's file refused: the built-in one judges.
    if (!m_pProfile)
        m_pProfile = std::make_shared<const analysis::AlarmProfile>(
            analysis::DefaultProfile(analysis::ProfileFolders()));
}

void CGraphWindow::ChooseProfile(const std::string& name) {
    for (std::size_t i = 0; i < m_profiles.size(); ++i) {
        if (m_profiles[i].name != name || !m_profiles[i].profile) continue;
        m_comboProfile->setCurrentIndex(static_cast<int>(i));
        m_pProfile = std::make_shared<const analysis::AlarmProfile>(*m_profiles[i].profile);
        ShowRecord(m_pRecord->record, m_archiveId);
        return;
    }
}

void CGraphWindow::ShowAnalysis() {
    m_pAnalysis->setHtml(AnalysisHtml(*m_pRecord, m_language));
    // The banner: PASS or ALARM with the profile's name, green or red; nothing without a record.
    const VerdictTexts& vx = VerdictTextsFor(m_language);
    if (m_pRecord->record && m_pRecord->verdict && m_pRecord->profile) {
        const VerdictModel v = MakeVerdictModel(*m_pRecord->profile, *m_pRecord->verdict,
                                                *m_pRecord->record, m_language);
        QString text = Utf8(v.banner);
        if (!v.firstAlarm.empty()) text += "    " + Utf8(vx.firstAlarm) + " " + Utf8(v.firstAlarm);
        m_labelVerdict->setText(text);
        m_labelVerdict->setStyleSheet(
            v.alarm ? "QLabel { background: #fde2e1; color: #a01010; font-weight: bold; padding: "
                      "6px; font-size: 15px; }"
                    : "QLabel { background: #dff2e1; color: #1b6e2a; font-weight: bold; padding: "
                      "6px; font-size: 15px; }");
    } else {
        m_labelVerdict->setText(QString());
        m_labelVerdict->setStyleSheet(QString());
    }
    m_labelVerdict->setAccessibleName(Utf8(vx.heading));
    m_labelVerdict->setAccessibleDescription(m_labelVerdict->text());
    const std::string clock =
        m_pRecord->record ? ClockWarningText(analysis::CheckClock(*m_pRecord->record), m_language)
                          : std::string();
    m_labelClock->setText(Utf8(clock));
    m_labelClock->setVisible(!clock.empty());
    m_btnSaveReport->setEnabled(m_pRecord->record != nullptr);
    m_btnSaveWorkbook->setEnabled(m_pRecord->record != nullptr);
    m_btnSaveCsv->setEnabled(m_pRecord->record != nullptr);
    m_btnSign->setEnabled(m_pRecord->record != nullptr && m_archiveId.has_value());
}

void CGraphWindow::ShowRecord(std::shared_ptr<const device::DownloadedRecord> record,
                              std::optional<std::int64_t> archiveId) {
    m_archiveId = archiveId;
    m_pRecord = MakeChartRecord(std::move(record), m_pProfile);
    m_pChartView->SetRecord(m_pRecord);
    m_labelPointer->clear();
    ShowAnalysis();
}

void CGraphWindow::OnDownload() {
    if (m_pWorker) return;
    const Texts& x = TextsFor(m_language);
    if (!m_api.bound()) {
        platform::ShowMessage(history::kNoLibraryMessage);
        return;
    }
    auto job = std::make_shared<Job>();
    m_pJob = job;
    const device::DeviceApi api = m_api;
    const std::optional<std::int32_t> zone = m_zoneOffset ? m_zoneOffset() : std::nullopt;
    m_pWorker = QThread::create([api, job, zone] {
        device::LoggerSession session(api);
        job->status = device::DownloadRecord(session, job->record,
                                             [&job](std::size_t done, std::size_t total) {
                                                 job->total = total;
                                                 job->done = done;
                                             });
        session.Close();
        if (job->record.clockReading) job->record.clockReading->zoneOffsetSeconds = zone;
        if (job->status == device::DownloadStatus::Ok) {
            job->archived = archive::ArchiveDownload(job->record);
        }
    });
    QObject::connect(m_pWorker, &QThread::finished, this, [this, job] { Finish(job); });
    m_btnDownload->setEnabled(false);
    m_progress->setValue(0);
    m_progress->setVisible(true);
    m_labelStatus->setText(Utf8(x.downloading));
    m_pProgressTimer->start();
    m_pWorker->start();
}

void CGraphWindow::WaitForDownload() {
    if (!m_pWorker) return;
    m_pWorker->wait();
    const std::shared_ptr<Job> job = m_pJob;
    Finish(job);
}

void CGraphWindow::Finish(const std::shared_ptr<Job>& job) {
    // Called once: by the finished signal, or by WaitForDownload before it arrives.
    if (!m_pWorker || job != m_pJob) return;
    m_pWorker->deleteLater();
    m_pWorker = nullptr;
    m_pJob.reset();
    m_pProgressTimer->stop();
    m_progress->setVisible(false);
    m_btnDownload->setEnabled(true);
    const Texts& x = TextsFor(m_language);
    if (job->status != device::DownloadStatus::Ok) {
        const std::string message = DownloadFailureText(job->status);
        m_labelStatus->setText(Utf8(x.downloadFailed) + Utf8(message));
        platform::ShowMessage(message);
        return;
    }
    // The archive's state in the status line, whichever way it went.
    m_labelStatus->setText(Utf8(ArchiveStateText(job->archived, m_language)));
    if (job->archived.error.ok() && m_onArchived) m_onArchived();
    ShowRecord(
        std::make_shared<const device::DownloadedRecord>(std::move(job->record)),
        job->archived.error.ok() ? std::optional<std::int64_t>(job->archived.id) : std::nullopt);
}

void CGraphWindow::OnShowArchive() {
    if (!m_pArchiveWindow) {
        m_pArchiveWindow = new CArchiveWindow(this);
        m_pArchiveWindow->SetLanguage(m_language);
        m_pArchiveWindow->m_onOpen = [this](std::shared_ptr<const device::DownloadedRecord> record,
                                            std::int64_t id) {
            ShowRecord(std::move(record), id);
            m_labelStatus->setText(Utf8(OpenedArchivedText(id, m_language)));
            raise();
            activateWindow();
        };
    }
    m_pArchiveWindow->Refresh();
    m_pArchiveWindow->show();
    m_pArchiveWindow->raise();
    m_pArchiveWindow->activateWindow();
}

std::string CGraphWindow::OutputFolder() const {
    return m_strReportFolder.empty() ? platform::OutputFolder() : m_strReportFolder;
}

void CGraphWindow::hideEvent(QHideEvent* event) {
    if (m_pArchiveWindow) m_pArchiveWindow->hide();
    QWidget::hideEvent(event);
}

void CGraphWindow::TellSaved(bool ok, const std::string& path, const std::string& reason) {
    if (ok) {
        // The workbook and the CSV are no report: the line says only that the file is there.
        m_labelStatus->setText(
            Utf8(m_language == device::Language::English ? "Saved: " : "已保存：") + Utf8(path));
        return;
    }
    const std::string text =
        (m_language == device::Language::English ? "Not saved: " : "保存失败：") + path +
        (reason.empty() ? std::string() : "\n" + reason);
    m_labelStatus->setText(Utf8(text));
    platform::ShowMessage(text);
}

void CGraphWindow::OnSaveWorkbook() {
    if (!m_pRecord->record) return;
    // The window's workbook, cell for cell, from the page record the export would leave.
    info::DeviceRecord page;
    history::StoreDownloadIntoPage(page, *m_pRecord->record, device::DownloadStatus::Ok);
    const std::string path = history::WorkbookFileName(OutputFolder(), page.m_serialDigits);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    history::ExcelExporter exporter;
    const int built = exporter.BuildWorkbook(&page, path);
    QApplication::restoreOverrideCursor();
    // A failure has shown the builder's own box already.
    if (built == 0) {
        RecordSaved("xls", path);
        TellSaved(true, path, {});
    } else {
        m_labelStatus->setText(
            Utf8(std::string(ops::MessageOf(ops::ExportStatus::WorkbookFailed))));
    }
}

void CGraphWindow::OnSaveCsv() {
    if (!m_pRecord->record) return;
    std::string path = ReportFileName(OutputFolder(), *m_pRecord->record);
    path.replace(path.size() - 4, 4, ".csv");
    const std::string csv = history::RecordCsv(*m_pRecord->record);
    std::string reason;
    const bool ok =
        platform::WriteOutputFile(
            path, std::span(reinterpret_cast<const std::uint8_t*>(csv.data()), csv.size()),
            reason) == 0;
    if (ok) RecordSaved("csv", path);
    TellSaved(ok, path, reason);
}

void CGraphWindow::OnSaveReport() {
    if (!m_pRecord->record) return;
    const std::string folder = OutputFolder();
    const std::string path = ReportFileName(folder, *m_pRecord->record);
    // A long record takes a moment: a busy cursor meanwhile, gone before any box.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The record's id and the signatures the archive holds over its bytes, in the logger's zone
    // as the settings file names it.
    ReportProof proof = ArchivedProof(*m_pRecord->record, m_archiveId);
    proof.zoneOffset = config::SettingsZoneOffset(config::SettingsPath());
    const ReportOutcome outcome = WriteReport(*m_pRecord, path, false, proof);
    QApplication::restoreOverrideCursor();
    const device::Language language = RecordLanguage(*m_pRecord->record);
    if (!outcome.ok) {
        const std::string text = ReportFailureText(outcome, language);
        m_labelStatus->setText(Utf8(text));
        platform::ShowMessage(text);
        return;
    }
    RecordSaved("pdf", path);
    m_labelStatus->setText(Utf8(TextsFor(m_language).saved) + Utf8(path));
}

void CGraphWindow::OnSign() {
    if (!m_pRecord->record || !m_archiveId) return;
    const bool english = m_language == device::Language::English;
    QDialog dialog(this);
    dialog.setWindowTitle(Utf8(english ? "Sign the record" : "签名记录"));
    auto* meaning = new QComboBox(&dialog);
    const char* const shown[3][2] = {
        {"已审核", "Reviewed"}, {"已批准", "Approved"}, {"已拒绝", "Rejected"}};
    for (std::size_t i = 0; i < archive::kSignatureMeanings.size(); ++i) {
        meaning->addItem(Utf8(shown[i][english ? 1 : 0]),
                         Utf8(std::string(archive::kSignatureMeanings[i])));
    }
    auto* comment = new QLineEdit(&dialog);
    auto* passphrase = new QLineEdit(&dialog);
    passphrase->setEchoMode(QLineEdit::Password);
    meaning->setAccessibleName(Utf8(english ? "Meaning" : "含义"));
    comment->setAccessibleName(Utf8(english ? "Comment" : "备注"));
    passphrase->setAccessibleName(Utf8(english ? "Passphrase" : "密码短语"));
    auto* form = new QFormLayout;
    form->addRow(meaning->accessibleName(), meaning);
    form->addRow(comment->accessibleName(), comment);
    form->addRow(passphrase->accessibleName(), passphrase);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    box->button(QDialogButtonBox::Ok)->setText(Utf8(english ? "Sign" : "签名"));
    box->button(QDialogButtonBox::Ok)->setAccessibleName(Utf8(english ? "Sign" : "签名"));
    box->button(QDialogButtonBox::Cancel)->setText(Utf8(english ? "Cancel" : "取消"));
    QObject::connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(box);
    if (dialog.exec() != QDialog::Accepted) return;
    const std::string text =
        SignShown(meaning->currentData().toString().toStdString(), comment->text().toStdString(),
                  passphrase->text().toStdString());
    passphrase->clear();
    m_labelStatus->setText(Utf8(text));
}

std::string CGraphWindow::SignShown(const std::string& meaning, const std::string& comment,
                                    const std::string& passphrase) {
    const bool english = m_language == device::Language::English;
    if (!m_archiveId)
        return english ? "Not signed: the record is not archived" : "未签名：记录未存档";
    std::int64_t seq = 0;
    const archive::SignResult signed_ =
        archive::SignArchivedRecord(*m_archiveId, meaning, comment, passphrase, {}, {}, &seq);
    if (!signed_.error.empty()) {
        return (english ? "Not signed: " : "未签名：") + signed_.error;
    }
    const archive::SignedStatement& st = signed_.signature.statement;
    return (english ? "Signed (" : "已签名（") + st.meaning + (english ? ") " : "）") + st.signer +
           " " + archive::Fingerprint(signed_.signature.publicKey) + " " + archive::IsoUtc(st.at) +
           (english ? ", entry " : "，条目 ") + std::to_string(seq);
}

void CGraphWindow::RecordSaved(std::string_view format, const std::string& path) {
    const archive::Error error = archive::RecordAudit(
        archive::FileWrittenEvent(format, path, *m_pRecord->record, m_archiveId));
    if (!error.ok())
        std::fprintf(stderr, "vistrel: not in the audit trail: %s\n", error.Message().c_str());
}

}  // namespace viewer
