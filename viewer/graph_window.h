// The graph window: the record's chart with the analysis beside it, the values under the
// pointer, a download of its own from the plugged logger (through the session, on a worker
// thread, no workbook), and the PDF report. Its texts follow the language it is given.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/profile_file.h"
#include "device/contract.h"
#include "device/download.h"
#include "device/settings_block.h"
#include "viewer/record_chart.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTextBrowser;
class QThread;
class QTimer;

namespace viewer {

class CArchiveWindow;

class CGraphWindow : public QWidget {
  public:
    explicit CGraphWindow(const device::DeviceApi& api, QWidget* parent = nullptr);
    ~CGraphWindow() override;

    void SetLanguage(device::Language language);
    device::Language Language() const { return m_language; }
    // Shows a record (the main window's last download, or one of its own), with its id in the
    // archive when known.
    void ShowRecord(std::shared_ptr<const device::DownloadedRecord> record,
                    std::optional<std::int64_t> archiveId = std::nullopt);
    std::shared_ptr<const ChartRecord> Record() const { return m_pRecord; }

    // The download button: the whole record from logger 0, on a worker thread.
    void OnDownload();
    bool Downloading() const { return m_pWorker != nullptr; }
    // Waits for a running download to end and takes its result (tests).
    void WaitForDownload();
    // The report button: <serial>.pdf in the workbook's folder.
    void OnSaveReport();
    // The workbook and CSV buttons: the record shown (just downloaded or opened from the
    // archive) as the window's workbook <serial>.xls, or as <serial>.csv, in the same folder.
    void OnSaveWorkbook();
    void OnSaveCsv();
    // The archive button: the list of archived records, any of which opens here.
    void OnShowArchive();
    // The sign button: asks for the meaning, a comment and the passphrase, then signs the
    // archived record shown (SignShown); enabled while the record shown is in the archive.
    void OnSign();
    // Signs the record shown with the user's key; the status line's text.
    std::string SignShown(const std::string& meaning, const std::string& comment,
                          const std::string& passphrase);
    // The profile list: judges the record shown by the profile of that name (as the list of
    // the user's and the system's folders and the presets holds it) and shows the verdict.
    void ChooseProfile(const std::string& name);
    // Reads the profiles' folders again into the list (the default profile chosen at first).
    void ReloadProfiles();

    // Where the report goes, ending in '/'; empty: the folder the workbooks are saved in
    // (beside the executable, or the user's documents folder under Vistrel/).
    std::string m_strReportFolder;
    device::DeviceApi m_api;
    // Called once a download of its own is in the archive (the shared archive's upload follows).
    std::function<void()> m_onArchived;
    // The offset of the logger's zone for a download of its own (the main window's choice),
    // against which the logger's clock is compared; not set or none: the zone is unknown.
    std::function<std::optional<std::int32_t>()> m_zoneOffset;

    RecordChartView* m_pChartView = nullptr;
    QTextBrowser* m_pAnalysis = nullptr;
    QPushButton* m_btnDownload = nullptr;
    QPushButton* m_btnSaveReport = nullptr;
    QPushButton* m_btnSaveWorkbook = nullptr;
    QPushButton* m_btnSaveCsv = nullptr;
    QPushButton* m_btnResetZoom = nullptr;
    QPushButton* m_btnArchive = nullptr;
    QPushButton* m_btnSign = nullptr;
    CArchiveWindow* m_pArchiveWindow = nullptr;  // made on first use, a child of this window
    // The verdict under the profile chosen, above the chart, and the list to choose it from.
    QLabel* m_labelVerdict = nullptr;
    QComboBox* m_comboProfile = nullptr;
    QLabel* m_labelPointer = nullptr;
    // What the record's times show of a wrong, set back or reset clock; hidden when nothing.
    QLabel* m_labelClock = nullptr;
    QLabel* m_labelStatus = nullptr;
    QProgressBar* m_progress = nullptr;

  protected:
    // The archive list belongs to this window: it goes when the window does.
    void hideEvent(QHideEvent* event) override;

  private:
    struct Job;
    void Relabel();
    std::string OutputFolder() const;
    void TellSaved(bool ok, const std::string& path, const std::string& reason);
    void ShowAnalysis();
    void Finish(const std::shared_ptr<Job>& job);
    // A file saved from the record shown, in the audit trail.
    void RecordSaved(std::string_view format, const std::string& path);

    device::Language m_language = device::Language::Chinese;
    std::shared_ptr<const ChartRecord> m_pRecord;
    std::optional<std::int64_t> m_archiveId;                   // the record shown, in the archive
    std::shared_ptr<const analysis::AlarmProfile> m_pProfile;  // none: the default one
    std::vector<analysis::ListedProfile> m_profiles;           // as the list shows them
    QThread* m_pWorker = nullptr;
    std::shared_ptr<Job> m_pJob;
    QTimer* m_pProgressTimer = nullptr;
};

// The analysis panel's text: the verdict's rules and excursions, then the report's rows, as
// HTML in language.
QString AnalysisHtml(const ChartRecord& record, device::Language language);

}  // namespace viewer
