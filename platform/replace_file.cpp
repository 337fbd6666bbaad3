#include "platform/replace_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

namespace platform {
namespace {

constexpr std::string_view kSuffix = ".tmp";
constexpr std::size_t kRandomLetters = 8;
constexpr char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
// A temporary nobody holds and nobody changed for this long belongs to a writer that died.
constexpr std::time_t kStaleSeconds = 60;

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ".<name>.<8 letters>.tmp" beside the target; the name is cut so that the whole stays within
// the 255 bytes of a file name.
std::string TemporaryName(const std::string& dir, const std::string& target) {
    std::uint64_t seed = 0;
    if (::getrandom(&seed, sizeof seed, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof seed)) {
        static std::uint64_t counter = 0;
        seed = static_cast<std::uint64_t>(
                   std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<std::uint64_t>(::getpid()) << 32) ^ (++counter * 0x9E3779B97F4A7C15ULL);
    }
    std::string name = dir + "." + BaseName(target).substr(0, 200) + ".";
    for (std::size_t i = 0; i < kRandomLetters; ++i) {
        name += kLetters[seed % 36];
        seed /= 36;
    }
    return name + std::string(kSuffix);
}

bool IsTemporaryName(std::string_view name) {
    // "." + at least one byte + "." + 8 letters + ".tmp"
    if (name.size() < 2 + 1 + kRandomLetters + kSuffix.size() || name.front() != '.') return false;
    if (name.substr(name.size() - kSuffix.size()) != kSuffix) return false;
    const std::string_view random =
        name.substr(name.size() - kSuffix.size() - kRandomLetters, kRandomLetters);
    if (name[name.size() - kSuffix.size() - kRandomLetters - 1] != '.') return false;
    for (const char c : random) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

void SyncFolder(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        (void)::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

void IgnoreFileSizeSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    (void)::sigaction(SIGXFSZ, &action, nullptr);
}

std::string FolderOfPath(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

FileReplacement::FileReplacement(std::string target)
    : m_target(std::move(target)), m_dir(FolderOfPath(m_target)) {
    // Unnamed first: nothing is left behind if we die before the commit.
    m_nFd = ::open(m_dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (m_nFd < 0) {
        // Not every file system has unnamed files; a named one, locked while we write it.
        for (int attempt = 0; attempt < 32 && m_nFd < 0; ++attempt) {
            std::string name = TemporaryName(m_dir, m_target);
            m_nFd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (m_nFd >= 0) {
                m_named = std::move(name);
            } else if (errno != EEXIST) {
                break;
            }
        }
        if (m_nFd < 0) {
            m_nError = errno;
            return;
        }
    }
    (void)::flock(m_nFd, LOCK_EX | LOCK_NB);  // a fresh file: nobody else holds it
}

FileReplacement::~FileReplacement() { Discard(); }

void FileReplacement::Discard() {
    if (!m_named.empty()) ::unlink(m_named.c_str());
    m_named.clear();
    if (m_nFd >= 0) ::close(m_nFd);
    m_nFd = -1;
}

int FileReplacement::TakeOwnershipOf(const struct stat& replaced) {
    if (m_nFd < 0) return m_nError != 0 ? m_nError : EBADF;
    struct stat own {};
    if (::fstat(m_nFd, &own) != 0) return errno;
    // The owner first: a change of owner clears the set-id bits that the mode then restores.
    int error = 0;
    if ((own.st_uid != replaced.st_uid || own.st_gid != replaced.st_gid) &&
        ::fchown(m_nFd, replaced.st_uid, replaced.st_gid) != 0) {
        error = errno;
    }
    if (::fchmod(m_nFd, replaced.st_mode & 07777) != 0 && error == 0) error = errno;
    return error;
}

int FileReplacement::Commit() {
    if (m_nFd < 0) return m_nError != 0 ? m_nError : EBADF;
    int error = 0;
    // The data and the size, before the name: a crash then leaves the old file or the whole new
    // one. The rest of the inode's metadata (times) needs no flush of its own.
    if (::fdatasync(m_nFd) != 0 && errno != EINVAL) error = errno;
    if (error == 0 && m_named.empty()) {
        // Give the unnamed file a temporary name of its own; it stays locked until the rename.
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_nFd);
        for (int attempt = 0; attempt < 32 && m_named.empty(); ++attempt) {
            std::string name = TemporaryName(m_dir, m_target);
            if (::linkat(AT_FDCWD, self, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                m_named = std::move(name);
            } else if (errno != EEXIST) {
                error = errno;
                break;
            }
        }
        if (error == 0 && m_named.empty()) error = EEXIST;
    }
    if (error == 0 && ::rename(m_named.c_str(), m_target.c_str()) != 0) error = errno;
    if (error != 0) {
        Discard();
        return error;
    }
    m_named.clear();  // it is the target now
    if (::fstat(m_nFd, &m_committed) != 0) m_committed = {};
    ::close(m_nFd);
    m_nFd = -1;
    SyncFolder(m_dir);  // makes the rename itself durable; the file is complete either way
    return 0;
}

int WriteAllBytes(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int CheckReplaceable(const std::string& path, struct stat& st, bool& exists) {
    exists = false;
    if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    exists = true;
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode)) return EINVAL;
    if ((st.st_mode & 0222) == 0) return EACCES;
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

namespace {

// The descriptor a name stands for: /dev/stdout, /dev/stderr, /dev/fd/N, /proc/self/fd/N; -1
// for any other name, or for a descriptor that is not open.
int NamedDescriptor(const std::string& path) {
    int fd = -1;
    if (path == "/dev/stdout") {
        fd = STDOUT_FILENO;
    } else if (path == "/dev/stderr") {
        fd = STDERR_FILENO;
    } else {
        for (const std::string_view prefix : {"/dev/fd/", "/proc/self/fd/"}) {
            if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
                continue;
            const std::string_view digits = std::string_view(path).substr(prefix.size());
            if (digits.size() > 6 || digits.find_first_not_of("0123456789") != std::string::npos)
                return -1;
            fd = std::stoi(std::string(digits));
        }
    }
    if (fd < 0 || ::fcntl(fd, F_GETFD) == -1) return -1;
    return fd;
}

// The kernel's protected-symlinks rule: a link in a sticky world-writable folder is followed
// only by its owner, or when the folder's owner owns it too.
bool MayFollowLink(const struct stat& link, const struct stat& folder) {
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return !shared || link.st_uid == ::geteuid() || link.st_uid == folder.st_uid;
}

OutputTarget Refuse(int error, std::string reason = {}) {
    OutputTarget target;
    target.error = error;
    target.reason = reason.empty() ? std::string(std::strerror(error)) : std::move(reason);
    return target;
}

}  // namespace

OutputTarget ExamineOutput(const std::string& path) {
    if (path.empty() || path.back() == '/' || path.find('\0') != std::string::npos) {
        return Refuse(EINVAL);
    }
    if (const int fd = NamedDescriptor(path); fd >= 0) {
        OutputTarget target;
        target.kind = OutputTarget::Kind::Stream;
        target.path = path;
        target.streamFd = fd;
        return target;
    }
    OutputTarget target;
    target.path = path;
    struct stat st {};
    for (int links = 0;; ++links) {
        if (::lstat(target.path.c_str(), &st) != 0) {
            if (errno != ENOENT) return Refuse(errno);
            target.kind = OutputTarget::Kind::Replace;  // a new file
            return target;
        }
        if (!S_ISLNK(st.st_mode)) break;
        if (links == 40) return Refuse(ELOOP);
        const std::string folder = FolderOfPath(target.path);
        struct stat folderSt {};
        if (::stat(folder.c_str(), &folderSt) != 0) return Refuse(errno);
        if (!MayFollowLink(st, folderSt)) {
            return Refuse(EACCES,
                          "a symbolic link in a world-writable sticky folder, owned by another "
                          "user: not followed");
        }
        std::string to(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(target.path.c_str(), to.data(), to.size());
        if (n < 0) return Refuse(errno);
        if (static_cast<std::size_t>(n) >= to.size()) return Refuse(ENAMETOOLONG);
        to.resize(static_cast<std::size_t>(n));
        target.path = to.front() == '/' ? to : folder + to;
        target.throughLink = true;
    }
    if (S_ISDIR(st.st_mode)) return Refuse(EISDIR);
    if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        target.kind = OutputTarget::Kind::Stream;
        return target;
    }
    if (!S_ISREG(st.st_mode)) return Refuse(EINVAL, "not a regular file, a FIFO or a device");
    // A read-only file is the user's decision, which even the superuser respects.
    if ((st.st_mode & 0222) == 0) return Refuse(EACCES, "the file is read-only");
    if (::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) != 0) return Refuse(errno);
    target.kind = OutputTarget::Kind::Replace;
    target.exists = true;
    target.st = st;
    return target;
}

int KeepWhatTheOutputMay(FileReplacement& file, const OutputTarget& target) {
    if (!target.exists || target.throughLink) return 0;
    if (file.Fd() < 0) return file.Error() != 0 ? file.Error() : EBADF;
    // The owner first (where it may be kept): a change of owner clears set-id bits, and none
    // is wanted anyway.
    int error = 0;
    if (::fchown(file.Fd(), target.st.st_uid, target.st.st_gid) != 0) error = errno;
    if (::fchmod(file.Fd(), target.st.st_mode & 0777) != 0 && error == 0) error = errno;
    return error;
}

namespace {

// The stream's descriptor: the one named, or path opened for writing without truncating (a FIFO
// without a reader is ENXIO, not a wait) and then set to blocking writes, the reader setting the
// pace. owned tells whether it is to be closed. 0 or errno.
int OpenStream(const OutputTarget& target, int& fd, bool& owned) {
    owned = false;
    fd = target.streamFd;
    if (fd >= 0) return 0;
    fd = ::open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno;
    owned = true;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) return errno;
    return 0;
}

int CloseStream(int fd, bool owned, int error) {
    if (owned && ::close(fd) != 0 && error == 0 && errno != EINTR) error = errno;
    return error;
}

}  // namespace

int WriteToStream(const OutputTarget& target, std::span<const std::uint8_t> bytes) {
    int fd = -1;
    bool owned = false;
    int error = OpenStream(target, fd, owned);
    if (error == 0) error = WriteAllBytes(fd, bytes);
    return fd >= 0 ? CloseStream(fd, owned, error) : error;
}

int WriteOutputPieces(const std::string& path,
                      const std::function<int(const OutputPieceWriter&)>& produce,
                      std::string& reason, bool* replaced) {
    if (replaced != nullptr) *replaced = false;
    const OutputTarget target = ExamineOutput(path);
    int error = target.error;
    if (target.kind == OutputTarget::Kind::Stream) {
        int fd = -1;
        bool owned = false;
        error = OpenStream(target, fd, owned);
        if (error == 0) {
            error = produce(
                [fd](std::span<const std::uint8_t> piece) { return WriteAllBytes(fd, piece); });
        }
        if (fd >= 0) error = CloseStream(fd, owned, error);
    } else if (target.kind == OutputTarget::Kind::Replace) {
        FileReplacement file(target.path);
        error = file.Error();
        if (error == 0) (void)KeepWhatTheOutputMay(file, target);  // the owner only where it may
        if (error == 0) {
            const int fd = file.Fd();
            // The disk's writing of each quarter MiB is started as the next is made, so that the
            // flush at the commit waits for the last part only. Only a start: a file system
            // without it still gets everything at the flush.
            constexpr std::uint64_t kWritebackStep = 256 * 1024;
            std::uint64_t written = 0;
            std::uint64_t started = 0;
            error = produce([&](std::span<const std::uint8_t> piece) {
                if (const int failed = WriteAllBytes(fd, piece)) return failed;
                written += piece.size();
                if (written - started >= kWritebackStep) {
                    (void)::sync_file_range(fd, static_cast<off_t>(started),
                                            static_cast<off_t>(written - started),
                                            SYNC_FILE_RANGE_WRITE);
                    started = written;
                }
                return 0;
            });
        }
        if (error == 0) error = file.Commit();
        if (error == 0 && replaced != nullptr) *replaced = true;
    } else {
        reason = target.reason;
        return error;
    }
    if (error != 0) {
        reason = error == ENXIO && target.kind == OutputTarget::Kind::Stream
                     ? std::string("no process reads from it")
                     : std::string(std::strerror(error));
    }
    return error;
}

int WriteOutputFile(const std::string& path, std::span<const std::uint8_t> bytes,
                    std::string& reason) {
    return WriteOutputPieces(
        path, [bytes](const OutputPieceWriter& write) { return write(bytes); }, reason);
}

int CheckCanCreateIn(const std::string& dir) {
    std::string folder = dir.empty() ? std::string("./") : dir;
    if (folder.back() != '/') folder += '/';
    const FileReplacement probe(folder + "probe");
    return probe.Error();  // the probe goes again with the object
}

int RemoveStaleTemporaries(const std::string& dir) {
    const int dirFd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) return 0;
    DIR* listing = ::fdopendir(dirFd);
    if (listing == nullptr) {
        ::close(dirFd);
        return 0;
    }
    const std::time_t now = std::time(nullptr);
    int removed = 0;
    while (const dirent* entry = ::readdir(listing)) {
        if (!IsTemporaryName(entry->d_name)) continue;
        const int fd = ::openat(dirFd, entry->d_name,
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        struct stat st {};
        // A writer holds its temporary locked until it is renamed: only an unheld one is stale.
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_mtime + kStaleSeconds < now &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(dirFd, entry->d_name, 0) == 0) {
            ++removed;
        }
        ::close(fd);
    }
    ::closedir(listing);
    return removed;
}

}  // namespace platform
