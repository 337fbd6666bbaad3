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
#include <ctime>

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
    if (::fsync(m_nFd) != 0 && errno != EINVAL) error = errno;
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
