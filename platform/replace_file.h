// Replacing a file whole. The new bytes go to a temporary file in the file's folder, which then
// takes the file's name, so that a reader, or a crash half way, sees the old file or the new one
// and never a part. The temporary is unnamed (O_TMPFILE) where the file system allows it, so
// that a killed writer leaves nothing behind; elsewhere it is named ".<name>.<8 letters>.tmp"
// and locked while it is written, and RemoveStaleTemporaries clears what a killed writer left.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>

namespace platform {

class FileReplacement {
  public:
    // Creates the temporary for target in target's folder; Error() tells why it could not.
    explicit FileReplacement(std::string target);
    ~FileReplacement();  // discards the temporary unless it was committed
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    int Fd() const { return m_nFd; }
    // 0, or the errno value of the first step that failed.
    int Error() const { return m_nError; }

    // Gives the temporary the mode, owner and group of the file it replaces. 0 or errno (EPERM
    // when the owner cannot be kept; the mode is set all the same).
    int TakeOwnershipOf(const struct stat& replaced);

    // Flushes the temporary to the disk and puts it in the target's place; 0 or errno.
    int Commit();
    // After a Commit that returned 0: the status of the file as it took the name (its own
    // descriptor's, not the name's).
    const struct stat& Committed() const { return m_committed; }

  private:
    void Discard();

    std::string m_target;
    std::string m_dir;
    std::string m_named;  // the temporary's name once it has one
    int m_nFd = -1;
    int m_nError = 0;
    struct stat m_committed {};
};

// Writes all of bytes to fd; 0 or errno (EIO for a write that makes no progress).
int WriteAllBytes(int fd, std::span<const std::uint8_t> bytes);

// Whether an existing file may be replaced by us: 0 when path is missing or a regular file we
// may write; EISDIR for a folder; EACCES for a file without any write permission (a read-only
// file is the user's decision, which even the superuser respects) or one we may not write;
// EINVAL for anything else (a pipe, a device). On 0, st holds the file's status when it exists,
// and exists tells which.
int CheckReplaceable(const std::string& path, struct stat& st, bool& exists);

// Where an output file goes, by the one rule every writer of an output (workbook, CSV, JSON,
// report) follows. The name is examined with lstat, never opened blindly:
// - /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N name a descriptor of ours: written
//   to as a stream, never replaced;
// - a symbolic link is followed only where the kernel's protected-symlinks rule would follow it:
//   not in a sticky world-writable folder (/tmp) when the link's owner is neither the caller
//   nor the folder's owner; such a link is refused;
// - an existing FIFO or character device is written to as a stream (what a reader at the other
//   end expects), never replaced;
// - a regular file we may write, or a missing name, is replaced whole (FileReplacement); the new
//   file keeps the mode and, where it may, the owner of the file it replaces, but never the
//   set-user-id, set-group-id or sticky bits, and takes nothing from a file reached through a
//   link (it is made as any new file is);
// - a folder, a read-only file, a socket or a block device is refused.
struct OutputTarget {
    enum class Kind { Refused, Stream, Replace };
    Kind kind = Kind::Refused;
    int error = 0;             // Refused: the errno value that says why
    std::string reason;        // Refused: the sentence that says why (the system's text for error,
                               // or what errno cannot say: a link that is not followed)
    std::string path;          // Stream, Replace: the file itself, where the links followed lead
    int streamFd = -1;         // Stream: the descriptor named, or -1 to open path
    bool exists = false;       // Replace: a file stands there
    bool throughLink = false;  // Replace: it was reached through a symbolic link
    struct stat st {};         // Replace: the file replaced, when it exists
};
OutputTarget ExamineOutput(const std::string& path);

// Gives a replacement what the rule above lets it keep of the file it replaces. 0 or errno.
int KeepWhatTheOutputMay(FileReplacement& file, const OutputTarget& target);

// Writes bytes to a stream target: to its descriptor, or to path opened for writing without
// truncating (a FIFO without a reader is ENXIO, not a wait). 0 or errno.
int WriteToStream(const OutputTarget& target, std::span<const std::uint8_t> bytes);

// The whole rule with the bytes made in pieces: produce hands each piece to the writer it is
// given, which returns 0 or errno; a stream gets each piece as it comes, a replacement takes
// the file's place once produce has returned 0. 0, or errno (the first of the writes' and
// produce's) with reason set to the sentence that says why. replaced, when given, tells whether
// the file now holds exactly the pieces (a replacement committed), not a stream.
using OutputPieceWriter = std::function<int(std::span<const std::uint8_t>)>;
int WriteOutputPieces(const std::string& path,
                      const std::function<int(const OutputPieceWriter&)>& produce,
                      std::string& reason, bool* replaced = nullptr);

// The whole rule: bytes to path, streamed or replaced whole. 0, or errno with reason set to the
// sentence that says why.
int WriteOutputFile(const std::string& path, std::span<const std::uint8_t> bytes,
                    std::string& reason);

// Whether a new file can be created in dir: tries one and removes it. 0 or errno.
int CheckCanCreateIn(const std::string& dir);

// Removes the named temporaries of FileReplacement in dir that no writer holds any more and
// that were last changed over a minute ago; returns how many it removed.
int RemoveStaleTemporaries(const std::string& dir);

// Lets a write past the process's file-size limit fail with EFBIG, so that it is reported like
// any failed write, instead of ending the process with SIGXFSZ. Called once at start.
void IgnoreFileSizeSignal();

// The folder a path lies in, with a trailing '/' ("./" for a bare name).
std::string FolderOfPath(const std::string& path);

}  // namespace platform
