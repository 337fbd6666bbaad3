#include "archive/sqlite.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <utility>

namespace archive::sqlite {

Status StatusOf(int code) {
    switch (code & 0xFF) {
        case SQLITE_OK:
        case SQLITE_ROW:
        case SQLITE_DONE:
            return Status::Ok;
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return Status::Locked;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
        case SQLITE_FORMAT:
            return Status::Damaged;
        case SQLITE_CANTOPEN:
        case SQLITE_READONLY:
        case SQLITE_PERM:
        case SQLITE_AUTH:
            return Status::Unavailable;
        default:
            return Status::Failed;
    }
}

Database::~Database() { Close(); }

Database::Database(Database&& other) noexcept
    : m_db(std::exchange(other.m_db, nullptr)), m_path(std::move(other.m_path)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        Close();
        m_db = std::exchange(other.m_db, nullptr);
        m_path = std::move(other.m_path);
    }
    return *this;
}

Error Database::Open(const std::string& path, bool create) {
    Close();
    m_path = path;
    // A new archive is readable by its owner only; SQLite gives its -wal and -shm files the
    // main file's mode. An empty file is an empty database.
    if (create) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) ::close(fd);
    }
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) |
                      SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Error error{StatusOf(rc), path + ": " + (m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc))};
        Close();
        return error;
    }
    sqlite3_extended_result_codes(m_db, 1);
    return {};
}

Error Database::OpenForReading(const std::string& path, ReadMode mode) {
    Close();
    m_path = path;
    // A URI file name: the path's own '%', '?' and '#' escaped.
    std::string uri = "file:";
    for (const char c : path) {
        if (c == '%' || c == '?' || c == '#') {
            static constexpr char kHex[] = "0123456789ABCDEF";
            uri += '%';
            uri += kHex[static_cast<unsigned char>(c) >> 4];
            uri += kHex[static_cast<unsigned char>(c) & 0xF];
        } else {
            uri += c;
        }
    }
    uri += mode == ReadMode::Immutable ? "?mode=ro&immutable=1" : "?mode=ro&readonly_shm=1";
    const int flags =
        SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
    const int rc = sqlite3_open_v2(uri.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        Error error{StatusOf(rc), path + ": " + (m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc))};
        Close();
        return error;
    }
    sqlite3_extended_result_codes(m_db, 1);
    // Belt and braces: a reader's close never merges the log into the file.
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    return {};
}

void Database::Close() {
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
}

void Database::SetBusyTimeout(int milliseconds) {
    if (m_db) sqlite3_busy_timeout(m_db, milliseconds);
}

void Database::SetCheckpointOnClose(bool on) {
    if (m_db) sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, on ? 0 : 1, nullptr);
}

Error Database::Exec(std::string_view sql) {
    if (!m_db) return {Status::Unavailable, "not open"};
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, &message);
    if (rc == SQLITE_OK) return {};
    Error error{StatusOf(rc), m_path + ": " + (message ? message : sqlite3_errstr(rc))};
    sqlite3_free(message);
    return error;
}

Error Database::QueryFirst(std::string_view sql,
                           const std::function<void(const Statement*)>& take) {
    Error error;
    Statement statement = Prepare(sql, error);
    if (!error.ok()) return error;
    switch (statement.Step()) {
        case Statement::StepResult::Row:
            take(&statement);
            return {};
        case Statement::StepResult::Done:
            take(nullptr);
            return {};
        case Statement::StepResult::Error:
            break;
    }
    return LastError(sql);
}

Error Database::QueryInt(std::string_view sql, std::int64_t& value) {
    return QueryFirst(sql, [&value](const Statement* row) { value = row ? row->Int(0) : 0; });
}

Error Database::QueryText(std::string_view sql, std::string& value) {
    return QueryFirst(sql, [&value](const Statement* row) { value = row ? row->Text(0) : ""; });
}

Error Database::ForEachRow(std::string_view sql, const std::function<void(const Statement&)>& row) {
    Error error;
    Statement statement = Prepare(sql, error);
    if (!error.ok()) return error;
    for (;;) {
        switch (statement.Step()) {
            case Statement::StepResult::Row:
                row(statement);
                continue;
            case Statement::StepResult::Done:
                return {};
            case Statement::StepResult::Error:
                return LastError(sql);
        }
    }
}

Statement Database::Prepare(std::string_view sql, Error& error) {
    error = {};
    if (!m_db) {
        error = {Status::Unavailable, "not open"};
        return {};
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        error = LastError(sql);
        return {};
    }
    return Statement(stmt, this);
}

std::int64_t Database::LastInsertId() const { return m_db ? sqlite3_last_insert_rowid(m_db) : 0; }

Error Database::LastError(std::string_view context) const {
    if (!m_db) return {Status::Unavailable, "not open"};
    const int rc = sqlite3_extended_errcode(m_db);
    std::string detail = m_path + ": " + sqlite3_errmsg(m_db);
    if (!context.empty()) detail += " (" + std::string(context.substr(0, 60)) + ")";
    const Status status = StatusOf(rc);
    return {status == Status::Ok ? Status::Failed : status, std::move(detail)};
}

Statement::~Statement() { sqlite3_finalize(m_stmt); }

Statement::Statement(Statement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr)),
      m_db(other.m_db),
      m_bindFailed(other.m_bindFailed) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        sqlite3_finalize(m_stmt);
        m_stmt = std::exchange(other.m_stmt, nullptr);
        m_db = other.m_db;
        m_bindFailed = other.m_bindFailed;
    }
    return *this;
}

Statement& Statement::Bind(int index, std::int64_t value) {
    if (!m_stmt || sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK) m_bindFailed = true;
    return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
    if (!m_stmt || sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8) != SQLITE_OK) {
        m_bindFailed = true;
    }
    return *this;
}

Statement& Statement::Bind(int index, std::span<const std::uint8_t> bytes) {
    // A zero-length blob, never a null: an empty series is still a series.
    static const std::uint8_t kEmpty = 0;
    const void* data = bytes.empty() ? &kEmpty : bytes.data();
    if (!m_stmt ||
        sqlite3_bind_blob64(m_stmt, index, data, bytes.size(), SQLITE_STATIC) != SQLITE_OK) {
        m_bindFailed = true;
    }
    return *this;
}

Statement& Statement::BindNull(int index) {
    if (!m_stmt || sqlite3_bind_null(m_stmt, index) != SQLITE_OK) m_bindFailed = true;
    return *this;
}

Statement::StepResult Statement::Step() {
    if (!m_stmt || m_bindFailed) return StepResult::Error;
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return StepResult::Row;
    if (rc == SQLITE_DONE) return StepResult::Done;
    return StepResult::Error;
}

Error Statement::Run(std::string_view context) {
    if (m_bindFailed) return {Status::Failed, "a parameter could not be bound"};
    for (;;) {
        switch (Step()) {
            case StepResult::Row:
                continue;
            case StepResult::Done:
                return {};
            case StepResult::Error:
                return m_db ? m_db->LastError(context) : Error{Status::Failed, "no statement"};
        }
    }
}

void Statement::Reset() {
    if (!m_stmt) return;
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
    m_bindFailed = false;
}

bool Statement::IsNull(int column) const {
    return !m_stmt || sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

std::int64_t Statement::Int(int column) const {
    return m_stmt ? sqlite3_column_int64(m_stmt, column) : 0;
}

std::string Statement::Text(int column) const {
    if (!m_stmt) return {};
    const auto* text = sqlite3_column_text(m_stmt, column);
    const int n = sqlite3_column_bytes(m_stmt, column);
    if (!text || n <= 0) return {};
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(n));
}

std::span<const std::uint8_t> Statement::Bytes(int column) const {
    if (!m_stmt) return {};
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_stmt, column));
    const int n = sqlite3_column_bytes(m_stmt, column);
    if (!data || n <= 0) return {};
    return {data, static_cast<std::size_t>(n)};
}

Transaction::~Transaction() {
    if (m_open) m_db.Exec("ROLLBACK");
}

Error Transaction::Begin() {
    Error error = m_db.Exec("BEGIN IMMEDIATE");
    m_open = error.ok();
    return error;
}

Error Transaction::Commit() {
    Error error = m_db.Exec("COMMIT");
    if (error.ok()) m_open = false;
    return error;
}

}  // namespace archive::sqlite
