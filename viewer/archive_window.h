// The archive's list in the graph window: every archived record (serial, type, start, stop,
// samples, excursions, its verdict, when it was downloaded), filtered by serial and by the start
// date, newest first. Opening one hands it to the graph window as if it had just been downloaded.
// Its texts follow the language it is given.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "device/download.h"
#include "device/settings_block.h"

class QAbstractTableModel;
class QCheckBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace viewer {

// The texts of one list row, in its columns' order.
std::vector<std::string> ArchiveRowTexts(const archive::RecordSummary& summary,
                                         device::Language language);
// The column headings, in language.
std::vector<std::string> ArchiveColumnTitles(device::Language language);

// What the filter fields hold, as a filter; an error text (in language) instead when the serial
// is not a number.
struct ArchiveFilterEntry {
    std::string serial;                       // "" for every serial
    std::optional<device::LoggerTime> since;  // start at or after
    std::optional<device::LoggerTime> until;  // start before the day after
};
bool MakeArchiveFilter(const ArchiveFilterEntry& entry, device::Language language,
                       archive::ListFilter& filter, std::string& error);

// The graph window's status line after its own download: archived as record N, or why not.
std::string ArchiveStateText(const archive::PutResult& result, device::Language language);
// The status line once an archived record is shown.
std::string OpenedArchivedText(std::int64_t id, device::Language language);

class CArchiveWindow : public QWidget {
  public:
    // Told of the record to show and its archive id.
    using OpenHook =
        std::function<void(std::shared_ptr<const device::DownloadedRecord>, std::int64_t id)>;

    explicit CArchiveWindow(QWidget* parent = nullptr);
    ~CArchiveWindow() override;

    void SetLanguage(device::Language language);
    // Lists the archive anew with the filter's fields; the status line tells how many records,
    // or why none could be read.
    void Refresh();
    // Opens the selected row (or the given one).
    void OpenSelected();
    void OpenRow(int row);
    std::size_t RowCount() const { return m_records.size(); }
    const std::vector<archive::RecordSummary>& Records() const { return m_records; }

    // The archive's file; empty: the default one.
    std::string m_strArchivePath;
    OpenHook m_onOpen;

    QLineEdit* m_editSerial = nullptr;
    QCheckBox* m_checkSince = nullptr;
    QDateEdit* m_dateSince = nullptr;
    QCheckBox* m_checkUntil = nullptr;
    QDateEdit* m_dateUntil = nullptr;
    QPushButton* m_btnRefresh = nullptr;
    QPushButton* m_btnOpen = nullptr;
    QTableView* m_table = nullptr;
    QLabel* m_labelStatus = nullptr;

  private:
    class Model;
    void Relabel();

    device::Language m_language = device::Language::Chinese;
    std::vector<archive::RecordSummary> m_records;
    Model* m_pModel = nullptr;
};

}  // namespace viewer
