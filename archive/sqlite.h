// A small wrapper of SQLite's C interface: one connection, prepared statements with bound
// parameters, and a transaction that rolls back unless committed, each releasing what it holds
// on every path. Every outside value travels as a bound parameter, never inside the SQL text.
// Errors are values: SQLite's result code mapped onto the archive's statuses, with its message.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "archive/archive.h"

struct sqlite3;
struct sqlite3_stmt;

namespace archive::sqlite {

// The archive's status for an SQLite result code (primary or extended).
Status StatusOf(int code);

class Statement;

class Database {
  public:
    Database() = default;
    ~Database();
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    // Opens the file at path read-write; create makes it when missing. Nothing is read yet.
    Error Open(const std::string& path, bool create);
    // How a reader opens a file: never written, never created, never checkpointed.
    enum class ReadMode {
        SharedIndex,  // beside its log and index: both read, the index never written
        Immutable,    // a file without a log that nobody writes meanwhile: no locks, no index
    };
    Error OpenForReading(const std::string& path, ReadMode mode);
    void Close();
    bool IsOpen() const { return m_db != nullptr; }

    void SetBusyTimeout(int milliseconds);
    // Whether the last connection's close merges the log into the file (on by default).
    void SetCheckpointOnClose(bool on);
    // Runs statements without parameters or results.
    Error Exec(std::string_view sql);
    // Runs a statement without parameters and reads the first column of its first row as a
    // number or as text (PRAGMA user_version, PRAGMA journal_mode ...).
    Error QueryInt(std::string_view sql, std::int64_t& value);
    Error QueryText(std::string_view sql, std::string& value);
    // Runs a statement without parameters and hands each row to row.
    Error ForEachRow(std::string_view sql, const std::function<void(const Statement&)>& row);
    Statement Prepare(std::string_view sql, Error& error);
    std::int64_t LastInsertId() const;

    // The error of the last failing call on this connection, with context.
    Error LastError(std::string_view context) const;

  private:
    // Runs sql and hands take its first row, or nullptr when it has none.
    Error QueryFirst(std::string_view sql, const std::function<void(const Statement*)>& take);

    sqlite3* m_db = nullptr;
    std::string m_path;
};

// One prepared statement. Bind parameters from 1, Step through rows, read columns from 0.
class Statement {
  public:
    Statement() = default;
    ~Statement();
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool IsValid() const { return m_stmt != nullptr; }

    Statement& Bind(int index, std::int64_t value);
    Statement& Bind(int index, std::string_view text);
    Statement& Bind(int index, std::span<const std::uint8_t> bytes);
    Statement& BindNull(int index);

    enum class StepResult { Row, Done, Error };
    // The next row; Error leaves the reason in the connection's LastError. A statement that
    // failed to bind reports Error too.
    StepResult Step();
    // Steps to the end; the error of the first failing step.
    Error Run(std::string_view context);
    void Reset();

    bool IsNull(int column) const;
    std::int64_t Int(int column) const;
    std::string Text(int column) const;
    std::span<const std::uint8_t> Bytes(int column) const;

  private:
    friend class Database;
    Statement(sqlite3_stmt* stmt, const Database* db) : m_stmt(stmt), m_db(db) {}
    sqlite3_stmt* m_stmt = nullptr;
    const Database* m_db = nullptr;
    bool m_bindFailed = false;
};

// BEGIN IMMEDIATE (the write lock taken at once, so that two writers never deadlock half-way),
// rolled back by the destructor unless Commit succeeded.
class Transaction {
  public:
    explicit Transaction(Database& db) : m_db(db) {}
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    Error Begin();
    Error Commit();

  private:
    Database& m_db;
    bool m_open = false;
};

}  // namespace archive::sqlite
