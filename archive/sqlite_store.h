// The local archive: one SQLite file, $XDG_DATA_HOME/vistrel/archive.sqlite3 by default.
// WAL journal and full synchronisation (a committed record survives a crash of the program and
// of the machine), a busy timeout so that the window and the command line can use it at the
// same time, each record written in one transaction, and the schema version in the file
// (PRAGMA user_version): an older archive is migrated step by step, a newer one refused and
// left as it is.
#pragma once

#include <memory>
#include <string>

#include "archive/archive.h"

namespace archive {

// $XDG_DATA_HOME/vistrel/archive.sqlite3 when XDG_DATA_HOME is an absolute path, else
// ~/.local/share/vistrel/archive.sqlite3, in portable and installed mode alike; "" when no
// home folder is known.
std::string DefaultArchivePath();

// The application id in the file's header ("VSTR"), so that no other program's database is
// taken for an archive.
inline constexpr std::int64_t kSqliteApplicationId = 0x56535452;

struct SqliteOptions {
    // Make the folder and the file when missing; otherwise a missing archive is Unavailable.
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
};

// Opens (and when needed makes and migrates) the archive at path.
SqliteOpen OpenSqliteStore(const std::string& path, const SqliteOptions& options = {});

// Archives one download in the archive at path (the default one when path is empty): the
// front ends' single call after a successful download. NoRecord when there was nothing to
// archive.
PutResult ArchiveDownload(const device::DownloadedRecord& download, const std::string& path = {},
                          bool durable = true);

}  // namespace archive
