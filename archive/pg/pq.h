// A small wrapper of libpq: one connection, queries with parameters, their results, and
// transactions, each releasing what it holds on every path. Every outside value travels as a
// parameter of the query, never inside its text. Errors are values: a failed connection or
// query carries the server's message and SQLSTATE. Every wait on the network has a deadline,
// so that no caller waits longer than the connection's timeout.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct pg_conn;
struct pg_result;

namespace archive::pq {

// The type OIDs of the columns our queries read, fixed by the server's catalogue.
inline constexpr unsigned kBoolOid = 16;
inline constexpr unsigned kByteaOid = 17;
inline constexpr unsigned kInt8Oid = 20;
inline constexpr unsigned kInt2Oid = 21;
inline constexpr unsigned kInt4Oid = 23;
inline constexpr unsigned kTextOid = 25;

// What a column must hold for the reader of a result: an integer (int2, int4 or int8), exactly
// int8 or bool, text, or bytes.
enum class ColumnKind { Integer, Int8, Bool, Text, Bytes };

// The parameters $1, $2, ... of one query, in order. Text goes as text, integers as int8 and
// bytes as bytea, all in binary form except text.
class Params {
  public:
    Params& Text(std::string_view value);
    Params& Int(std::int64_t value);
    Params& Bytes(std::span<const std::uint8_t> value);
    Params& Null();
    std::size_t size() const { return m_values.size(); }

  private:
    friend class Connection;
    struct Value {
        unsigned type = 0;  // the parameter's type OID; 0 lets the server infer it
        bool binary = false;
        bool null = false;
        std::string bytes;
    };
    std::vector<Value> m_values;
};

// One query's outcome: rows in binary form, or the error that ended it.
class Result {
  public:
    Result();
    ~Result();
    Result(Result&&) noexcept;
    Result& operator=(Result&&) noexcept;

    bool Ok() const { return m_ok; }
    // The server's or the library's message; "" when Ok.
    const std::string& Error() const { return m_error; }
    // The five-character SQLSTATE when the server gave one ("23505", "40001" ...).
    const std::string& SqlState() const { return m_sqlState; }

    int Rows() const;
    int Columns() const;
    // The column's type OID; 0 when there is no such column.
    unsigned Type(int column) const;
    // "" when the result has exactly these columns, else what differs ("3 columns where 2
    // belong", "column 1 (id) is of type 1700, not an integer"), for a schema error.
    std::string ShapeProblem(std::span<const ColumnKind> kinds) const;
    bool IsNull(int row, int column) const;
    // An integer column (int2, int4, int8 or bool); 0 when null or of another type.
    std::int64_t Int(int row, int column) const;
    // A text column's bytes (text, varchar, name ...); "" when null.
    std::string Text(int row, int column) const;
    // A bytea column's bytes, as stored; empty when null.
    std::span<const std::uint8_t> Bytes(int row, int column) const;
    // Rows that an INSERT, UPDATE or DELETE touched.
    std::int64_t Affected() const;

  private:
    friend class Connection;
    friend class Transaction;
    static Result Failure(std::string message, std::string sqlState = {});
    void Adopt(pg_result* result);
    pg_result* m_result = nullptr;
    int m_rows = 0;
    std::vector<unsigned> m_types;  // each column's type OID
    bool m_ok = false;
    std::string m_error;
    std::string m_sqlState;
};

class Connection {
  public:
    Connection();
    ~Connection();
    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;

    // Connects to conninfo (a URI or key=value words, as libpq reads them) within timeout,
    // which then bounds every query of this connection too. libpq finds a password itself
    // (~/.pgpass, PGPASSFILE, a service file). Ok() tells whether it is connected.
    // When interruptFd (a pipe's reading end) becomes readable, a wait on the server ends at
    // once with an error, so that an owner can stop a background upload without waiting.
    static Connection Open(const std::string& conninfo, std::chrono::milliseconds timeout,
                           int interruptFd = -1);

    bool Ok() const;
    // Why Open or the last query failed; "" otherwise.
    const std::string& Error() const { return m_error; }

    // One statement with its parameters.
    Result Exec(const std::string& sql, const Params& params = {});
    // Several statements of our own constant text (the schema), without parameters; the
    // result is the last statement's or the first error.
    Result ExecScript(const char* sql);

    void SetTimeout(std::chrono::milliseconds timeout) { m_timeout = timeout; }
    std::chrono::milliseconds Timeout() const { return m_timeout; }
    // A limit for everything this connection does from now on, however many queries a command
    // makes: a query that would end past it ends there, with an error that says so.
    void SetOverallLimit(std::chrono::milliseconds limit);
    // Whether the connection ended because the server did not answer in time (its own
    // timeout or the overall limit), rather than because it was lost or refused.
    bool TimedOut() const { return m_timedOut; }
    // Whether the overall limit has run out.
    bool OverallLimitPassed() const;
    // The server process serving this connection (for tests that end it).
    int BackendPid() const;

  private:
    Result Collect(std::chrono::steady_clock::time_point deadline);
    // Waits until the socket is readable (and writable, when asked); false on timeout or error.
    bool Wait(bool forWrite, std::chrono::steady_clock::time_point deadline);
    void Drop(const std::string& why);
    void DropUnanswered();
    bool Interrupted() const;
    std::string NoAnswer() const;

    // The deadline of one query begun now: its timeout, or the overall limit when sooner.
    std::chrono::steady_clock::time_point QueryDeadline();

    pg_conn* m_conn = nullptr;
    std::chrono::milliseconds m_timeout{5000};
    std::chrono::milliseconds m_overallLimit{0};  // 0: none
    std::chrono::steady_clock::time_point m_overallDeadline{};
    bool m_overallFirst = false;
    bool m_timedOut = false;  // the current query ends at the overall limit, not its own
    int m_interruptFd = -1;
    std::string m_error;
};

// BEGIN now, ROLLBACK when it goes out of scope uncommitted.
class Transaction {
  public:
    explicit Transaction(Connection& connection) : m_connection(connection) {}
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // isolation: "" for the server's default, or e.g. "ISOLATION LEVEL SERIALIZABLE".
    Result Begin(const char* mode = "");
    Result Commit();

  private:
    Connection& m_connection;
    bool m_open = false;
};

}  // namespace archive::pq
