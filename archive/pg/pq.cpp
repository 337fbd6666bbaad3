#include "archive/pg/pq.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace archive::pq {

namespace {

std::uint64_t ReadBigEndian(const char* bytes, int length) {
    std::uint64_t value = 0;
    for (int i = 0; i < length; ++i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes[i]);
    }
    return value;
}

// libpq's messages end with a newline and may continue on a tabbed line; ours are one line.
std::string Trimmed(const char* message) {
    std::string text;
    bool gap = false;
    for (const char* c = message != nullptr ? message : ""; *c != '\0'; ++c) {
        if (*c == '\n' || *c == '\t' || *c == '\r') {
            gap = true;
            continue;
        }
        if (gap && !text.empty() && text.back() != ' ') text += ' ';
        gap = false;
        text += *c;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The server's notices (e.g. "relation already exists, skipping") are not the user's business.
void IgnoreNotice(void*, const char*) {}

int MillisecondsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(left.count());
}

}  // namespace

// Params ----------------------------------------------------------------------------------------

Params& Params::Text(std::string_view value) {
    m_values.push_back({kTextOid, false, false, std::string(value)});
    return *this;
}

Params& Params::Int(std::int64_t value) {
    std::string bytes(8, '\0');
    const auto bits = static_cast<std::uint64_t>(value);
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[i] = static_cast<char>((bits >> (56 - 8 * i)) & 0xFF);
    }
    m_values.push_back({kInt8Oid, true, false, std::move(bytes)});
    return *this;
}

Params& Params::Bytes(std::span<const std::uint8_t> value) {
    m_values.push_back({kByteaOid, true, false, std::string(value.begin(), value.end())});
    return *this;
}

Params& Params::Null() {
    m_values.push_back({0, false, true, {}});
    return *this;
}

// Result ----------------------------------------------------------------------------------------

Result::Result() = default;

Result::~Result() {
    if (m_result != nullptr) PQclear(m_result);
}

Result::Result(Result&& other) noexcept
    : m_result(std::exchange(other.m_result, nullptr)),
      m_rows(std::exchange(other.m_rows, 0)),
      m_types(std::move(other.m_types)),
      m_ok(other.m_ok),
      m_error(std::move(other.m_error)),
      m_sqlState(std::move(other.m_sqlState)) {}

Result& Result::operator=(Result&& other) noexcept {
    if (this != &other) {
        if (m_result != nullptr) PQclear(m_result);
        m_result = std::exchange(other.m_result, nullptr);
        m_rows = std::exchange(other.m_rows, 0);
        m_types = std::move(other.m_types);
        m_ok = other.m_ok;
        m_error = std::move(other.m_error);
        m_sqlState = std::move(other.m_sqlState);
    }
    return *this;
}

Result Result::Failure(std::string message, std::string sqlState) {
    Result result;
    result.m_error = std::move(message);
    result.m_sqlState = std::move(sqlState);
    return result;
}

void Result::Adopt(pg_result* result) {
    m_result = result;
    m_rows = PQntuples(result);
    m_types.resize(static_cast<std::size_t>(PQnfields(result)));
    for (std::size_t i = 0; i < m_types.size(); ++i) {
        m_types[i] = PQftype(result, static_cast<int>(i));
    }
}

int Result::Rows() const { return m_rows; }

int Result::Columns() const { return static_cast<int>(m_types.size()); }

unsigned Result::Type(int column) const {
    return column >= 0 && column < Columns() ? m_types[static_cast<std::size_t>(column)] : 0u;
}

std::string Result::ShapeProblem(std::span<const ColumnKind> kinds) const {
    if (static_cast<std::size_t>(Columns()) != kinds.size()) {
        return std::to_string(Columns()) + " columns where " + std::to_string(kinds.size()) +
               " belong";
    }
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const unsigned type = m_types[i];
        bool fits = false;
        const char* wanted = "";
        switch (kinds[i]) {
            case ColumnKind::Integer:
                fits = type == kInt8Oid || type == kInt4Oid || type == kInt2Oid;
                wanted = "an integer";
                break;
            case ColumnKind::Int8:
                fits = type == kInt8Oid;
                wanted = "bigint";
                break;
            case ColumnKind::Bool:
                fits = type == kBoolOid;
                wanted = "boolean";
                break;
            case ColumnKind::Text:
                fits = type == kTextOid;
                wanted = "text";
                break;
            case ColumnKind::Bytes:
                fits = type == kByteaOid;
                wanted = "bytea";
                break;
        }
        if (!fits) {
            const char* name = m_result != nullptr ? PQfname(m_result, static_cast<int>(i)) : "";
            return "column " + std::to_string(i + 1) + " (" + (name != nullptr ? name : "") +
                   ") is of type " + std::to_string(type) + ", not " + wanted;
        }
    }
    return {};
}

bool Result::IsNull(int row, int column) const {
    return row < 0 || row >= m_rows || column < 0 || column >= Columns() ||
           PQgetisnull(m_result, row, column) != 0;
}

std::int64_t Result::Int(int row, int column) const {
    if (IsNull(row, column)) return 0;
    const char* bytes = PQgetvalue(m_result, row, column);
    const int length = PQgetlength(m_result, row, column);
    switch (m_types[static_cast<std::size_t>(column)]) {
        case kInt8Oid:
            if (length == 8) return static_cast<std::int64_t>(ReadBigEndian(bytes, 8));
            break;
        case kInt4Oid:
            if (length == 4) {
                return static_cast<std::int32_t>(
                    static_cast<std::uint32_t>(ReadBigEndian(bytes, 4)));
            }
            break;
        case kInt2Oid:
            if (length == 2) {
                return static_cast<std::int16_t>(
                    static_cast<std::uint16_t>(ReadBigEndian(bytes, 2)));
            }
            break;
        case kBoolOid:
            if (length == 1) return bytes[0] != 0 ? 1 : 0;
            break;
        default:
            break;
    }
    return 0;
}

std::string Result::Text(int row, int column) const {
    if (IsNull(row, column)) return {};
    return std::string(PQgetvalue(m_result, row, column),
                       static_cast<std::size_t>(PQgetlength(m_result, row, column)));
}

std::span<const std::uint8_t> Result::Bytes(int row, int column) const {
    if (IsNull(row, column)) return {};
    return {reinterpret_cast<const std::uint8_t*>(PQgetvalue(m_result, row, column)),
            static_cast<std::size_t>(PQgetlength(m_result, row, column))};
}

std::int64_t Result::Affected() const {
    if (m_result == nullptr) return 0;
    const std::string text = PQcmdTuples(m_result);
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

// Connection ------------------------------------------------------------------------------------

Connection::Connection() = default;

Connection::~Connection() {
    if (m_conn != nullptr) PQfinish(m_conn);
}

Connection::Connection(Connection&& other) noexcept
    : m_conn(std::exchange(other.m_conn, nullptr)),
      m_timeout(other.m_timeout),
      m_overallLimit(other.m_overallLimit),
      m_overallDeadline(other.m_overallDeadline),
      m_overallFirst(other.m_overallFirst),
      m_timedOut(other.m_timedOut),
      m_interruptFd(other.m_interruptFd),
      m_error(std::move(other.m_error)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (m_conn != nullptr) PQfinish(m_conn);
        m_conn = std::exchange(other.m_conn, nullptr);
        m_timeout = other.m_timeout;
        m_overallLimit = other.m_overallLimit;
        m_overallDeadline = other.m_overallDeadline;
        m_overallFirst = other.m_overallFirst;
        m_timedOut = other.m_timedOut;
        m_interruptFd = other.m_interruptFd;
        m_error = std::move(other.m_error);
    }
    return *this;
}

bool Connection::Ok() const { return m_conn != nullptr && PQstatus(m_conn) == CONNECTION_OK; }

int Connection::BackendPid() const { return m_conn != nullptr ? PQbackendPID(m_conn) : 0; }

void Connection::Drop(const std::string& why) {
    m_error = why;
    if (m_conn != nullptr) {
        PQfinish(m_conn);
        m_conn = nullptr;
    }
}

Connection Connection::Open(const std::string& conninfo, std::chrono::milliseconds timeout,
                            int interruptFd) {
    Connection connection;
    connection.m_timeout = timeout;
    connection.m_interruptFd = interruptFd;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Our defaults first: the words of conninfo (expanded in place of dbname) override them.
    const std::string seconds = std::to_string(std::max<long long>(
        2, std::chrono::duration_cast<std::chrono::seconds>(timeout).count() + 1));
    const char* const keywords[] = {"connect_timeout", "fallback_application_name", "dbname",
                                    nullptr};
    const char* const values[] = {seconds.c_str(), "vistrel", conninfo.c_str(), nullptr};
    connection.m_conn = PQconnectStartParams(keywords, values, 1);
    if (connection.m_conn == nullptr) {
        connection.m_error = "out of memory";
        return connection;
    }
    PQsetNoticeProcessor(connection.m_conn, IgnoreNotice, nullptr);
    if (PQstatus(connection.m_conn) == CONNECTION_BAD) {
        connection.Drop(Trimmed(PQerrorMessage(connection.m_conn)));
        return connection;
    }
    PostgresPollingStatusType state = PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK) {
        if (state == PGRES_POLLING_FAILED) {
            connection.Drop(Trimmed(PQerrorMessage(connection.m_conn)));
            return connection;
        }
        if (!connection.Wait(state == PGRES_POLLING_WRITING, deadline)) {
            connection.DropUnanswered();
            return connection;
        }
        state = PQconnectPoll(connection.m_conn);
    }
    if (PQsetnonblocking(connection.m_conn, 1) != 0) {
        connection.Drop(Trimmed(PQerrorMessage(connection.m_conn)));
    }
    return connection;
}

bool Connection::Interrupted() const {
    if (m_interruptFd < 0) return false;
    pollfd fd{};
    fd.fd = m_interruptFd;
    fd.events = POLLIN;
    return ::poll(&fd, 1, 0) > 0;
}

void Connection::SetOverallLimit(std::chrono::milliseconds limit) {
    m_overallLimit = limit;
    m_overallDeadline = std::chrono::steady_clock::now() + limit;
}

std::chrono::steady_clock::time_point Connection::QueryDeadline() {
    const auto deadline = std::chrono::steady_clock::now() + m_timeout;
    m_overallFirst = m_overallLimit.count() > 0 && m_overallDeadline <= deadline;
    return m_overallFirst ? m_overallDeadline : deadline;
}

void Connection::DropUnanswered() {
    m_timedOut = !Interrupted();
    Drop(NoAnswer());
}

bool Connection::OverallLimitPassed() const {
    return m_overallLimit.count() > 0 && std::chrono::steady_clock::now() >= m_overallDeadline;
}

std::string Connection::NoAnswer() const {
    if (Interrupted()) return "interrupted";
    if (m_overallFirst || OverallLimitPassed()) {
        return "the time limit of " + std::to_string(m_overallLimit.count()) +
               " ms for the whole command ran out";
    }
    return "no answer from the server within " + std::to_string(m_timeout.count()) + " ms";
}

bool Connection::Wait(bool forWrite, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        pollfd fds[2]{};
        fds[0].fd = PQsocket(m_conn);
        if (fds[0].fd < 0) return false;
        fds[0].events = static_cast<short>(POLLIN | (forWrite ? POLLOUT : 0));
        fds[1].fd = m_interruptFd;  // poll leaves out a negative descriptor
        fds[1].events = POLLIN;
        const int ready = ::poll(fds, 2, MillisecondsLeft(deadline));
        if (ready > 0) return fds[1].revents == 0;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

Result Connection::Collect(std::chrono::steady_clock::time_point deadline) {
    // Send what the library still holds (a large parameter may not fit the socket at once).
    for (;;) {
        const int flushed = PQflush(m_conn);
        if (flushed == 0) break;
        if (flushed < 0) {
            Drop(Trimmed(PQerrorMessage(m_conn)));
            return Result::Failure(m_error);
        }
        if (!Wait(true, deadline)) {
            DropUnanswered();
            return Result::Failure(m_error);
        }
        if (PQconsumeInput(m_conn) == 0) {
            Drop(Trimmed(PQerrorMessage(m_conn)));
            return Result::Failure(m_error);
        }
    }
    Result outcome;
    bool failed = false;
    for (;;) {
        while (PQisBusy(m_conn) == 0) {
            PGresult* result = PQgetResult(m_conn);
            if (result == nullptr) {
                if (!failed && outcome.m_result == nullptr && !Ok()) {
                    m_error = Trimmed(PQerrorMessage(m_conn));
                    return Result::Failure(m_error);
                }
                m_error = failed ? outcome.m_error : std::string();
                return outcome;
            }
            if (failed) {  // the first error is the one to tell
                PQclear(result);
                continue;
            }
            Result next;
            next.Adopt(result);
            const ExecStatusType status = PQresultStatus(result);
            next.m_ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
            if (!next.m_ok) {
                const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
                next.m_error = Trimmed(primary != nullptr ? primary : PQresultErrorMessage(result));
                if (next.m_error.empty()) next.m_error = Trimmed(PQerrorMessage(m_conn));
                const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
                next.m_sqlState = state != nullptr ? state : "";
                failed = true;
            }
            outcome = std::move(next);
        }
        if (!Wait(false, deadline)) {
            // The server may still run the query; closing the connection ends its
            // transaction uncommitted.
            DropUnanswered();
            return Result::Failure(m_error);
        }
        if (PQconsumeInput(m_conn) == 0) {
            Drop(Trimmed(PQerrorMessage(m_conn)));
            return Result::Failure(m_error);
        }
    }
}

Result Connection::Exec(const std::string& sql, const Params& params) {
    if (!Ok()) {
        if (m_error.empty()) m_error = "not connected to the server";
        return Result::Failure(m_error);
    }
    if (OverallLimitPassed()) {
        m_error = NoAnswer();
        return Result::Failure(m_error);
    }
    const auto deadline = QueryDeadline();
    const std::size_t count = params.m_values.size();
    std::vector<Oid> types(count);
    std::vector<const char*> values(count);
    std::vector<int> lengths(count);
    std::vector<int> formats(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Params::Value& value = params.m_values[i];
        types[i] = value.type;
        values[i] = value.null ? nullptr : value.bytes.data();
        lengths[i] = static_cast<int>(value.bytes.size());
        formats[i] = value.binary ? 1 : 0;
    }
    if (PQsendQueryParams(m_conn, sql.c_str(), static_cast<int>(count), types.data(), values.data(),
                          lengths.data(), formats.data(), 1) == 0) {
        m_error = Trimmed(PQerrorMessage(m_conn));
        return Result::Failure(m_error);
    }
    return Collect(deadline);
}

Result Connection::ExecScript(const char* sql) {
    if (!Ok()) {
        if (m_error.empty()) m_error = "not connected to the server";
        return Result::Failure(m_error);
    }
    if (OverallLimitPassed()) {
        m_error = NoAnswer();
        return Result::Failure(m_error);
    }
    const auto deadline = QueryDeadline();
    if (PQsendQuery(m_conn, sql) == 0) {
        m_error = Trimmed(PQerrorMessage(m_conn));
        return Result::Failure(m_error);
    }
    return Collect(deadline);
}

// Transaction -----------------------------------------------------------------------------------

Transaction::~Transaction() {
    if (m_open && m_connection.Ok()) m_connection.ExecScript("ROLLBACK");
}

Result Transaction::Begin(const char* mode) {
    Result result = m_connection.Exec(std::string("BEGIN ") + mode);
    m_open = result.Ok();
    return result;
}

Result Transaction::Commit() {
    Result result = m_connection.ExecScript("COMMIT");
    m_open = false;
    // A COMMIT of a failed transaction answers "ROLLBACK" without an error.
    if (result.Ok() && result.m_result != nullptr &&
        std::string_view(PQcmdStatus(result.m_result)) == "ROLLBACK") {
        return Result::Failure("the transaction was rolled back");
    }
    return result;
}

}  // namespace archive::pq
