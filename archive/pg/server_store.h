// The archive on a PostgreSQL server that many PCs share. The same records, trip rule and
// schema versions as the local archive; a trip is stored by one upsert, so that any number of
// PCs may write the same and different trips at once. Each record keeps the host that
// downloaded it; the first download time is the earliest any PC reported, the last the latest.
#pragma once

#include <chrono>
#include <memory>

#include "archive/archive.h"
#include "archive/audit.h"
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

// One uploaded audit trail on the server: each host's local archive has one chain, named by
// the host of its first entry and that entry's hash.
struct ServerTrail {
    std::string host;
    Sha256Digest origin{};
    AuditHead head;  // the last entry the server took
};

// What an upload of the trail did: the entries the server took, or the error (a refusal names
// the trail and the entry that does not continue it).
struct TrailUpload {
    Error error;
    std::size_t uploaded = 0;
    std::optional<AuditHead> head;  // the server's head of the trail afterwards, when it has one
};

struct TrailEntry {
    std::size_t trail = 0;  // in ServerTrails::trails
    AuditEntry entry;
};
struct ServerTrails {
    Error error;
    std::vector<ServerTrail> trails;
    std::vector<TrailEntry> entries;  // oldest first, then by trail and seq
};

struct TrailVerdict {
    ServerTrail trail;
    AuditVerdict verdict;
};
struct ServerTrailCheck {
    Error error;
    std::vector<TrailVerdict> trails;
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

    // Sends the entries of local's trail that the server does not hold yet, a batch per
    // transaction under the trail's advisory lock: each batch must continue the chain the
    // server holds (the entry it holds last is local's too, seq without gaps, every link and
    // hash computed again), else nothing of it is taken and the error names the entry.
    TrailUpload PutTrail(Store& local);
    // Every trail's entries that filter names (serial, since).
    ServerTrails ListTrails(const AuditFilter& filter);
    // Every trail checked as a local one is (archive::VerifyTrail), against the head the server
    // took last; the records are not, their ids being each host's own.
    ServerTrailCheck VerifyTrails();

    std::int64_t SchemaVersion() const { return m_schemaVersion; }
    const ServerAddress& Address() const { return m_address; }
    pq::Connection& Connection() { return m_connection; }

  private:
    ServerStore(ServerAddress address, pq::Connection connection, std::int64_t schemaVersion)
        : m_address(std::move(address)),
          m_connection(std::move(connection)),
          m_schemaVersion(schemaVersion) {}
    Error Failure(const std::string& what, const pq::Result& result) const;
    // The refusal when another logger's trip holds record's key (serial number, start time);
    // ok when none does.
    Error SameKeyHeld(const ArchivedRecord& record);
    // Every trail with its head, and its chain's number on the server beside it.
    Error ReadTrails(std::vector<ServerTrail>& trails, std::vector<std::int64_t>& chains);
    // An error when this server keeps no trails yet (what must be done); ok otherwise.
    Error TrailsKept(bool writing) const;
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
