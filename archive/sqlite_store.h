// The local archive: one SQLite file, $XDG_DATA_HOME/vistrel/archive.sqlite3 by default.
// WAL journal and full synchronisation (a committed record survives a crash of the program and
// of the machine), a busy timeout so that the window and the command line can use it at the
// same time, each record written in one transaction, and the schema version in the file
// (PRAGMA user_version): an older archive is migrated step by step, a newer one refused and
// left as it is.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "archive/audit.h"
#include "archive/signature.h"

namespace archive {

// $XDG_DATA_HOME/vistrel/archive.sqlite3 when XDG_DATA_HOME is an absolute path, else
// ~/.local/share/vistrel/archive.sqlite3, in portable and installed mode alike; "" when no
// home folder is known.
std::string DefaultArchivePath();

// The application id in the file's header ("VSTR"), so that no other program's database is
// taken for an archive.
inline constexpr std::int64_t kSqliteApplicationId = 0x56535452;

struct SqliteOptions {
    // A reader: the file is opened read-only and never created, migrated, checkpointed or
    // changed in any byte, so that reading works in a read-only folder and on a full disk and
    // never makes a loss permanent. A missing archive is NoArchive.
    bool readOnly = false;
    // A writer makes the folder and the file when missing; otherwise a missing archive is
    // Unavailable.
    bool create = true;
    // How long to wait for another program's write, in milliseconds.
    int busyTimeoutMs = 5000;
    // Each commit reaches the disk before Put returns (synchronous = FULL). Off, a commit
    // survives a crash of the program but perhaps not a power cut (synchronous = NORMAL): for
    // filling an archive in bulk.
    bool durable = true;
};

struct SqliteOpen {
    Error error;
    std::unique_ptr<Store> store;  // set when error.ok()
    // Damage found on the way: a reader reads what SQLite can and says what it may miss; a
    // writer never writes into a damaged archive but keeps its files under a new name (setAside)
    // and opens a new archive in its place.
    std::vector<std::string> warnings;
    std::string setAside;
};

// Opens the archive at path: a reader as it is; a writer after checking it (the log frame by
// frame, the database's integrity check unless the file is the one the last writer left sound),
// making and migrating it when needed.
SqliteOpen OpenSqliteStore(const std::string& path, const SqliteOptions& options = {});

// Archives one download in the archive at path (the default one when path is empty): the
// front ends' single call after a successful download. NoRecord when there was nothing to
// archive. warning, when given, is set to what the front end should say beside a success (the
// damaged archive set aside). judged, when given, is the verdict of the profile the download was
// judged by, kept beside the verdict of the logger's own limits that every record gets.
// digest, when given, is the download's RecordSha256, which the caller has already computed.
// alongside, when given, is the trail's entry for a file written from the download
// (FileWrittenEvent's): it goes into the same transaction right after the record's own entry,
// given the record's id, so that both reach the disk in one commit. A failed archiving writes
// neither; the caller may then keep the file's entry alone (RecordAudit).
PutResult ArchiveDownload(const device::DownloadedRecord& download, const std::string& path = {},
                          bool durable = true, std::string* warning = nullptr,
                          const std::optional<ProfileVerdict>& judged = std::nullopt,
                          const Sha256Digest* digest = nullptr,
                          const AuditEvent* alongside = nullptr);

// ArchiveDownload of a download from which a file is being written meanwhile, on another
// thread: the archive is opened and the record converted and checked, then later is called,
// before the transaction begins, and may wait for the file; the entry it returns, if any, goes
// in as alongside does. The archive is always durable.
using LaterEntry = std::function<std::optional<AuditEvent>()>;
PutResult ArchiveDownloadAwaiting(const device::DownloadedRecord& download, const std::string& path,
                                  std::string* warning, const std::optional<ProfileVerdict>& judged,
                                  const Sha256Digest* digest, const LaterEntry& later);

// Adds event to the trail of the archive at path (the default one when empty), making the
// archive when missing unless create is false, in one transaction. seq, when given, receives
// the entry's number; warning the damage a writer set aside, as for ArchiveDownload.
Error RecordAudit(const AuditEvent& event, const std::string& path = {},
                  std::int64_t* seq = nullptr, std::string* warning = nullptr, bool create = true);

// The trail of the archive at path (the default one when empty), read-only, oldest first; empty
// when there is no archive yet.
struct AuditListResult {
    Error error;
    std::vector<AuditEntry> entries;
    std::vector<std::string> warnings;  // damage of the log: what SQLite cannot read is missing
};
AuditListResult ListAudit(const std::string& path, const AuditFilter& filter = {});

// The trail, its head and every record's bytes checked against each other, read-only.
struct AuditVerifyResult {
    Error error;  // the trail could not be read at all
    AuditVerdict verdict;
    std::vector<std::string> warnings;
};
AuditVerifyResult VerifyAudit(const std::string& path = {});

// Signs the record of id in the archive at path (the default one when empty) with the key of
// keyFolder (the user's when empty) and keeps the signature as a "signed" entry of the trail;
// seq, when given, receives the entry's number. The error names what failed (no such record,
// no key, a wrong passphrase, the archive).
SignResult SignArchivedRecord(std::int64_t id, const std::string& meaning,
                              const std::string& comment, std::string_view passphrase,
                              const std::string& path = {}, const std::string& keyFolder = {},
                              std::int64_t* seq = nullptr);

// The damaged archives a writer set aside in the folder of path, waiting for RecoverArchive.
std::vector<std::string> SetAsideArchives(const std::string& path);

struct RecoverResult {
    Error error;                        // the damaged archive could not be read at all
    std::size_t recovered = 0;          // records copied (added or updated)
    std::vector<std::string> problems;  // records that could not be read soundly
};

// Copies every record of the damaged archive at damagedPath whose bytes are intact (read from
// its main file and every intact committed frame of its log, checked against its digest) into
// into. Changes nothing of damagedPath; its working copy goes beside it and is removed.
RecoverResult RecoverArchive(const std::string& damagedPath, Store& into);

// Renames an archive set aside, with its log and index, as recovered (kept, no longer waiting);
// the new name, or "" when it could not be renamed.
std::string MarkRecovered(const std::string& setAsidePath);

}  // namespace archive
