// The archive on a PostgreSQL server that many PCs share. The same records, trip rule and
// schema versions as the local archive; a trip is stored by one upsert, so that any number of
// PCs may write the same and different trips at once. Each record keeps the host that
// downloaded it; the first download time is the earliest any PC reported, the last the latest.
#pragma once

#include <chrono>
#include <memory>

#include "archive/archive.h"
#include "archive/pg/address.h"
#include "archive/pg/pq.h"
#include "archive/pg/schema.h"

namespace archive::pg {

// How long a command line or a background upload waits for the server at most, per step.
inline constexpr std::chrono::milliseconds kDefaultTimeout{5000};

enum class OpenMode {
    Write,  // brings an older schema up to date (an empty database gets the archive)
    Read,   // changes nothing; an older schema reads as far as it can
};

class ServerStore final : public Store {
  public:
    // Connects within timeout and checks the schema: a newer one is refused (NewerVersion), an
    // older one migrated in Write mode. nullptr with error set on failure; the error names the
    // server by its address without password.
    static std::unique_ptr<ServerStore> Open(const ServerAddress& address, OpenMode mode,
                                             Error& error,
                                             std::chrono::milliseconds timeout = kDefaultTimeout,
                                             int interruptFd = -1);

    // The record's firstDownloaded counts too (it comes from the local archive): the server
    // keeps the earliest.
    PutResult Put(const ArchivedRecord& record) override;
    ListResult List(const ListFilter& filter) override;
    GetResult Get(std::int64_t id) override;
    CheckResult Check() override;
    bool KeepsVerdicts() const override;
    ListResult Latest() override;

    std::int64_t SchemaVersion() const { return m_schemaVersion; }
    const ServerAddress& Address() const { return m_address; }
    pq::Connection& Connection() { return m_connection; }

  private:
    ServerStore(ServerAddress address, pq::Connection connection, std::int64_t schemaVersion)
        : m_address(std::move(address)),
          m_connection(std::move(connection)),
          m_schemaVersion(schemaVersion) {}
    Error Failure(const std::string& what, const pq::Result& result) const;
    // A server answer that is not of the shape the archive's schema gives.
    Error SchemaFailure(const std::string& what, const std::string& problem) const;

    ServerAddress m_address;
    pq::Connection m_connection;
    std::int64_t m_schemaVersion = 0;
};

// Whether the server answers and its schema is current, for a check before use.
struct ServerCheck {
    Error error;  // could not connect or read the schema
    SchemaState schema;
    std::int64_t records = 0;
};
// Each query within timeout, all of them within overallLimit (0: no limit but the queries').
ServerCheck CheckServer(const ServerAddress& address,
                        std::chrono::milliseconds timeout = kDefaultTimeout,
                        std::chrono::milliseconds overallLimit = {});

}  // namespace archive::pg
