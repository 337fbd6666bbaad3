// Offline-safe upload to the shared archive. Every download goes into the local archive first;
// the server gets it afterwards. Which local records a server has confirmed is kept in a ledger
// beside the local archive, one per server: a record is pending until the server answered its
// upload, so a record whose upload failed, was cut off, or never started (no network, the
// program ended) is uploaded by the next sync. Losing a confirmation only uploads a record
// again, which the trip upsert makes harmless.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/audit.h"
#include "archive/pg/address.h"
#include "archive/pg/server_store.h"

namespace archive::pg {

inline constexpr const char* kArchiveSection = "Archive";
inline constexpr const char* kArchiveUrlKey = "Url";

// The settings file's Archive/Url (missing there, from the defaults file when there is one);
// "" when none is set: the local archive alone.
std::string ReadArchiveUrl(const std::string& settingsPath, const std::string& defaultsPath);

// The confirmations of one server: an append-only file of lines "id serial start last samples"
// naming each local record as the server confirmed it. A line cut short by a crash is not a
// confirmation. A record downloaded again (a new last download time or sample count) is
// pending again.
class UploadLedger {
  public:
    explicit UploadLedger(std::string path) : m_path(std::move(path)) {}

    // dataDir + "uploads-<digest of the address shown>.log": one ledger per server.
    static std::string PathFor(const std::string& dataDir, const ServerAddress& address);

    // The records of local (a list of the local archive) that the server has not confirmed,
    // oldest download first.
    std::vector<RecordSummary> Pending(const std::vector<RecordSummary>& local) const;
    // Notes the server's confirmation of the local record; false when the file could not be
    // written (the record then stays pending).
    bool Confirm(const RecordSummary& local, const std::string& serverShown);
    // The last entry of the local audit trail that the server took, as noted by ConfirmTrail
    // (a line "trail SEQ HASH"; the last one counts): a trail that has not moved on since needs
    // no connection. None when no upload of the trail was noted.
    std::optional<AuditHead> ConfirmedTrail() const;
    bool ConfirmTrail(const AuditHead& head, const std::string& serverShown);

    const std::string& Path() const { return m_path; }

  private:
    bool AppendLine(std::string line, const std::string& serverShown);

    std::string m_path;
};

struct SyncItem {
    RecordSummary local;  // the local archive's record
    PutResult result;     // the server's answer; result.id is the server's id
};

struct SyncReport {
    // The local archive could not be read, the server not reached, or the server refused the
    // local audit trail (then no record was sent: they stay pending).
    Error error;
    std::size_t trailUploaded = 0;  // entries of the audit trail the server took
    std::vector<SyncItem> items;
    std::size_t uploaded = 0;
    std::size_t pending = 0;  // still waiting afterwards
};

using SyncProgress = std::function<void(const SyncItem&)>;

// Uploads the entries of local's audit trail that the server does not hold yet
// (ServerStore::PutTrail), then every pending record of local, each in one transaction,
// oldest first. A trail the server refuses ends the run before any record. A connection lost stops
// the run (what is left stays pending); a record the server refuses is reported and the run goes
// on. interruptFd as for pq::Connection; overallLimit (0: none) bounds the whole run, what it did
// not reach staying pending.
SyncReport Sync(Store& local, const ServerAddress& address, const std::string& ledgerPath,
                std::chrono::milliseconds timeout = kDefaultTimeout,
                const SyncProgress& progress = {}, int interruptFd = -1,
                std::chrono::milliseconds overallLimit = {});

// How many records of local wait for the server, without reaching it.
struct PendingCount {
    Error error;
    std::size_t pending = 0;
};
PendingCount CountPending(Store& local, const std::string& ledgerPath);

}  // namespace archive::pg
