#include "viewer/archive_window.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QDate>
#include <QDateEdit>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <charconv>
#include <filesystem>

#include "archive/sqlite_store.h"
#include "info/device_record.h"
#include "info/device_texts.h"
#include "viewer/chart_style.h"
#include "viewer/verdict_model.h"

namespace viewer {
namespace {

struct ListTexts {
    const char* windowTitle;
    const char* serialFilter;
    const char* since;
    const char* until;
    const char* refresh;
    const char* open;
    const char* columns[8];
    const char* records;  // "n records"
    const char* noArchive;
    const char* badSerial;
    const char* opened;
    const char* archived;
    const char* notArchived;
};

constexpr ListTexts kChinese{
    "记录档案",
    "序列号",
    "开始于",
    "截至",
    "刷新",
    "打开",
    {"序列号", "类型", "开始", "结束", "记录数", "超限次数", "判定", "下载时间"},
    "条记录",
    "还没有档案：",
    "序列号须为 1 至 8 位数字，或列表所示的 16 位十六进制",
    "已打开档案记录 ",
    "已存入档案，记录 ",
    "未存入档案：",
};

constexpr ListTexts kEnglish{
    "Record archive",
    "Serial",
    "Starting from",
    "Up to",
    "Refresh",
    "Open",
    {"Serial", "Type", "Start", "Stop", "Samples", "Excursions", "Verdict", "Downloaded"},
    "records",
    "No archive yet: ",
    "The serial is 1 to 8 digits, or 16 hex digits as the list shows it",
    "Opened archived record ",
    "Archived as record ",
    "Not archived: ",
};

const ListTexts& ListTextsFor(device::Language language) {
    return language == device::Language::English ? kEnglish : kChinese;
}

QString Utf8(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// "2023-05-07 08:30:00": the ISO form with a space, easier to read in a table.
std::string ListTime(const device::LoggerTime& t) {
    std::string text = archive::IsoLoggerTime(t);
    if (text.size() > 10) text[10] = ' ';
    return text;
}

// The verdict column: that of the logger's own limits, then the profile's named at the download:
// "ALARM", "PASS · vaccine-fridge-2-8 ALARM"; "-" when the archive keeps none for the record.
std::string VerdictCell(const archive::RecordSummary& s, device::Language language) {
    const VerdictTexts& v = VerdictTextsFor(language);
    std::string text = s.alarm ? (*s.alarm ? v.alarm : v.pass) : "-";
    if (s.profileVerdict) {
        text +=
            " · " + s.profileVerdict->profile + " " + (s.profileVerdict->alarm ? v.alarm : v.pass);
    }
    return text;
}

constexpr int kVerdictColumn = 6;

std::optional<device::LoggerTime> FromQDate(const QDate& date) {
    return archive::ParseIsoDate(date.toString(Qt::ISODate).toStdString());
}

}  // namespace

std::vector<std::string> ArchiveRowTexts(const archive::RecordSummary& s,
                                         device::Language language) {
    const char* languageText =
        language == device::Language::English ? info::kEnglish : info::kChinese;
    std::string downloaded = archive::IsoUtc(s.lastDownloaded);
    if (downloaded.size() > 10) downloaded[10] = ' ';
    return {
        archive::SerialTextOf(s),
        info::TypeName(s.type, languageText, info::DecodeVariant::PageRead),
        ListTime(s.startTime),
        ListTime(s.stopTime),
        std::to_string(s.sampleCount),
        s.excursions ? std::to_string(*s.excursions) : std::string("-"),
        VerdictCell(s, language),
        downloaded,
    };
}

std::string ArchiveStateText(const archive::PutResult& result, device::Language language) {
    const ListTexts& x = ListTextsFor(language);
    if (result.error.ok()) return x.archived + std::to_string(result.id);
    // The archive's own messages are English, as the command line gives them.
    return x.notArchived + result.error.Message();
}

std::string OpenedArchivedText(std::int64_t id, device::Language language) {
    return ListTextsFor(language).opened + std::to_string(id);
}

std::vector<std::string> ArchiveColumnTitles(device::Language language) {
    const ListTexts& x = ListTextsFor(language);
    return {std::begin(x.columns), std::end(x.columns)};
}

bool MakeArchiveFilter(const ArchiveFilterEntry& entry, device::Language language,
                       archive::ListFilter& filter, std::string& error) {
    filter = {};
    if (!entry.serial.empty()) {
        filter.serial = device::ParseSerialText(entry.serial);
        if (!filter.serial) {
            error = ListTextsFor(language).badSerial;
            return false;
        }
    }
    filter.since = entry.since;
    if (entry.until) {
        // The whole day given: up to the start of the next one.
        device::LoggerTime next = *entry.until;
        device::AddSeconds(next, 86400);
        filter.before = next;
    }
    return true;
}

class CArchiveWindow::Model : public QAbstractTableModel {
  public:
    explicit Model(CArchiveWindow& window) : QAbstractTableModel(&window), m_window(window) {}

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_window.m_records.size());
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(std::size(ListTexts{}.columns));
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid()) return {};
        const auto row = static_cast<std::size_t>(index.row());
        if (row >= m_window.m_records.size()) return {};
        // An alarm of the logger's limits in the verdict's red, as the graph window shows it.
        if (role == Qt::ForegroundRole && index.column() == kVerdictColumn &&
            m_window.m_records[row].alarm.value_or(false)) {
            return chart_style::kVerdictAlarm;
        }
        if (role != Qt::DisplayRole) return {};
        const auto texts = ArchiveRowTexts(m_window.m_records[row], m_window.m_language);
        return Utf8(texts[static_cast<std::size_t>(index.column())]);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
        const auto titles = ArchiveColumnTitles(m_window.m_language);
        if (section < 0 || static_cast<std::size_t>(section) >= titles.size()) return {};
        return Utf8(titles[static_cast<std::size_t>(section)]);
    }
    void Reset() {
        beginResetModel();
        endResetModel();
    }

  private:
    CArchiveWindow& m_window;
};

CArchiveWindow::CArchiveWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    m_editSerial = new QLineEdit(this);
    m_editSerial->setMaxLength(16);
    m_checkSince = new QCheckBox(this);
    m_dateSince = new QDateEdit(QDate::currentDate().addMonths(-1), this);
    m_dateSince->setCalendarPopup(true);
    m_dateSince->setDisplayFormat("yyyy-MM-dd");
    m_checkUntil = new QCheckBox(this);
    m_dateUntil = new QDateEdit(QDate::currentDate(), this);
    m_dateUntil->setCalendarPopup(true);
    m_dateUntil->setDisplayFormat("yyyy-MM-dd");
    m_btnRefresh = new QPushButton(this);
    m_btnOpen = new QPushButton(this);
    m_table = new QTableView(this);
    m_pModel = new Model(*this);
    m_table->setModel(m_pModel);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setVisible(false);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_labelStatus = new QLabel(this);
    // Archive messages and paths: shown as they are, never read as markup.
    m_labelStatus->setTextFormat(Qt::PlainText);
    m_labelStatus->setWordWrap(true);
    m_labelStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);

    auto* filters = new QHBoxLayout;
    auto* serialLabel = new QLabel(this);
    serialLabel->setObjectName("serialLabel");
    serialLabel->setTextFormat(Qt::PlainText);
    serialLabel->setBuddy(m_editSerial);
    filters->addWidget(serialLabel);
    filters->addWidget(m_editSerial);
    filters->addWidget(m_checkSince);
    filters->addWidget(m_dateSince);
    filters->addWidget(m_checkUntil);
    filters->addWidget(m_dateUntil);
    filters->addWidget(m_btnRefresh);
    filters->addStretch();
    filters->addWidget(m_btnOpen);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_table, 1);
    layout->addWidget(m_labelStatus);

    QObject::connect(m_btnRefresh, &QPushButton::clicked, this, [this] { Refresh(); });
    QObject::connect(m_editSerial, &QLineEdit::returnPressed, this, [this] { Refresh(); });
    QObject::connect(m_btnOpen, &QPushButton::clicked, this, [this] { OpenSelected(); });
    QObject::connect(m_table, &QTableView::activated, this,
                     [this](const QModelIndex& index) { OpenRow(index.row()); });

    resize(900, 480);
    Relabel();
}

CArchiveWindow::~CArchiveWindow() {
    // The model reads this window's rows: it goes before the window's own members do, and the
    // table (destroyed later with the other children) asks it nothing more.
    m_table->setModel(nullptr);
    delete m_pModel;
    m_pModel = nullptr;
}

void CArchiveWindow::SetLanguage(device::Language language) {
    if (language == m_language) return;
    m_language = language;
    Relabel();
}

void CArchiveWindow::Relabel() {
    const ListTexts& x = ListTextsFor(m_language);
    setWindowTitle(Utf8(x.windowTitle));
    setAccessibleName(Utf8(x.windowTitle));
    if (auto* label = findChild<QLabel*>("serialLabel")) label->setText(Utf8(x.serialFilter));
    m_editSerial->setAccessibleName(Utf8(x.serialFilter));
    m_checkSince->setText(Utf8(x.since));
    m_dateSince->setAccessibleName(Utf8(x.since));
    m_checkUntil->setText(Utf8(x.until));
    m_dateUntil->setAccessibleName(Utf8(x.until));
    m_btnRefresh->setText(Utf8(x.refresh));
    m_btnOpen->setText(Utf8(x.open));
    m_table->setAccessibleName(Utf8(x.windowTitle));
    m_pModel->Reset();
}

void CArchiveWindow::Refresh() {
    const ListTexts& x = ListTextsFor(m_language);
    ArchiveFilterEntry entry;
    entry.serial = m_editSerial->text().trimmed().toStdString();
    if (m_checkSince->isChecked()) entry.since = FromQDate(m_dateSince->date());
    if (m_checkUntil->isChecked()) entry.until = FromQDate(m_dateUntil->date());
    archive::ListFilter filter;
    std::string error;
    if (!MakeArchiveFilter(entry, m_language, filter, error)) {
        m_labelStatus->setText(Utf8(error));
        return;
    }
    m_records.clear();
    const std::string path =
        m_strArchivePath.empty() ? archive::DefaultArchivePath() : m_strArchivePath;
    archive::SqliteOptions options;
    options.readOnly = true;  // browsing never makes, migrates or changes the archive
    auto opened = archive::OpenSqliteStore(path, options);
    if (!opened.error.ok()) {
        m_pModel->Reset();
        const bool missing = opened.error.status == archive::Status::NoArchive;
        m_labelStatus->setText(missing ? Utf8(x.noArchive + path) : Utf8(opened.error.Message()));
        return;
    }
    auto list = opened.store->List(filter);
    if (!list.error.ok()) {
        m_pModel->Reset();
        m_labelStatus->setText(Utf8(list.error.Message()));
        return;
    }
    m_records = std::move(list.records);
    // An archive of an older schema keeps no verdicts: each record is judged as it is read.
    if (!opened.store->KeepsVerdicts()) {
        for (archive::RecordSummary& s : m_records) {
            const archive::GetResult got = opened.store->Get(s.id);
            if (got.error.ok())
                s.alarm = archive::LoggerLimitsAlarm(archive::ToDownloaded(got.record));
        }
    }
    m_pModel->Reset();
    m_table->resizeColumnsToContents();
    std::string status = std::to_string(m_records.size()) + " " + x.records;
    // Damage in the archive's log is said beside the count: some records may not be shown.
    for (const std::string& warning : opened.warnings) status += " · " + warning;
    m_labelStatus->setText(Utf8(status));
}

void CArchiveWindow::OpenSelected() {
    const QModelIndexList rows = m_table->selectionModel()->selectedRows();
    if (rows.isEmpty()) return;
    OpenRow(rows.front().row());
}

void CArchiveWindow::OpenRow(int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= m_records.size()) return;
    const std::int64_t id = m_records[static_cast<std::size_t>(row)].id;
    const std::string path =
        m_strArchivePath.empty() ? archive::DefaultArchivePath() : m_strArchivePath;
    archive::SqliteOptions options;
    options.readOnly = true;
    auto opened = archive::OpenSqliteStore(path, options);
    archive::GetResult got =
        opened.error.ok() ? opened.store->Get(id) : archive::GetResult{opened.error, {}};
    if (!got.error.ok()) {
        m_labelStatus->setText(Utf8(got.error.Message()));
        return;
    }
    m_labelStatus->setText(Utf8(OpenedArchivedText(id, m_language)));
    if (m_onOpen) {
        m_onOpen(
            std::make_shared<const device::DownloadedRecord>(archive::ToDownloaded(got.record)),
            id);
    }
}

}  // namespace viewer
