// SPDX-License-Identifier: GPL-3.0-or-later
// The local archive's files as they lie on the disk, read without SQLite and without changing a
// byte: what stands at the path (only a regular file is an archive), the main file's header, and
// the write-ahead log checked frame by frame. SQLite's own recovery stops at the first frame that
// fails its checksum and the next checkpoint deletes every frame after it, committed or not; this
// check finds such a frame first, so that the archive's owner can keep the files for recovery.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace archive::files {

// Enough of a file's stat to tell whether it changed: any write changes its change time.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    bool operator==(const FileIdentity&) const = default;
};

enum class FileKind {
    Missing,      // nothing at the path (the folders above it can be searched)
    Regular,      // a regular file we may read (a link to one counts as one)
    NotAFile,     // a folder, a FIFO, a device, a socket, a link that leads nowhere
    Unreachable,  // the path cannot be examined or the file not opened (permission, ...)
};

struct FileExam {
    FileKind kind = FileKind::Missing;
    std::string reason;  // for NotAFile and Unreachable: "is a folder", "permission denied" ...
    FileIdentity identity;
};

// Examines path with lstat, then opens it for reading without blocking (so that a FIFO cannot
// hang the caller) and checks what the descriptor is.
FileExam ExamineFile(const std::string& path);

// What the archive's first page says, taken from the newest committed copy of page 1 (the log's
// when it holds one, else the main file's).
struct HeaderFacts {
    bool empty = false;   // a file of 0 bytes: made, never written
    bool sqlite = false;  // begins with SQLite's header string
    std::uint32_t pageSize = 0;
    std::int64_t userVersion = 0;
    std::int64_t applicationId = 0;
    bool noTables = false;  // the schema holds nothing yet
};

// One frame of the log as found.
struct WalFrame {
    std::uint32_t page = 0;
    std::uint32_t commitPages = 0;  // the database's size in pages after a commit; 0 otherwise
    bool intact = false;            // its salts and checksum are right
};

struct WalCheck {
    bool present = false;  // a log with at least its header
    bool headerIntact = false;
    bool bigEndianChecksums = false;
    std::uint32_t pageSize = 0;
    std::uint32_t salt1 = 0, salt2 = 0;
    std::vector<WalFrame> frames;     // every whole frame in the file
    std::size_t readableFrames = 0;   // what SQLite reads: up to the last commit of the intact run
    std::size_t committedFrames = 0;  // up to the last intact commit anywhere
    std::vector<std::string> damage;  // empty: nothing committed is lost

    bool damaged() const { return !damage.empty(); }
};

// databasePath + "-wal", checked against the main file's page size, and against databasePath +
// "-shm" where that index is sound (its count of committed frames beyond the log's end means the
// log was cut short). Read the index before the log, so that a commit made meanwhile by another
// program is never taken for a loss.
WalCheck CheckWal(const std::string& databasePath);

// The newest committed page 1 and the header fields in it.
HeaderFacts ReadHeaderFacts(const std::string& databasePath, const WalCheck& wal);

// Writes to outPath the database as its committed state would be: the main file with every
// intact committed frame of the log laid over it (a damaged frame leaves the page as it was
// before), cut to the size of the last commit, marked as a file without a log. For reading the
// records of a damaged archive, or of one whose log cannot be read in place. False with error.
bool BuildSnapshot(const std::string& databasePath, const WalCheck& wal, const std::string& outPath,
                   std::string& error);

}  // namespace archive::files
