#include "simulator/image_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace sim {
namespace {

bool WriteAll(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

constexpr std::int64_t kNanosecondsPerSecond = 1'000'000'000;

timespec Now() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}

// How far apart two changes of a file must lie for their timestamps to differ: the tick of
// the coarse clock the kernel stamps files with, or two seconds on a filesystem that keeps
// whole seconds only (seen as a stamp without nanoseconds).
std::int64_t StampGranularityNs(const FileStamp& stamp) {
    if (stamp.ctimeNanoseconds == 0 && stamp.mtimeNanoseconds == 0)
        return 2 * kNanosecondsPerSecond;
    static const std::int64_t tick = [] {
        timespec res{};
        if (::clock_getres(CLOCK_REALTIME_COARSE, &res) != 0) return std::int64_t{10'000'000};
        return std::max<std::int64_t>(res.tv_sec * kNanosecondsPerSecond + res.tv_nsec, 1);
    }();
    return tick;
}

}  // namespace

FileStamp StampOf(const struct stat& st) {
    return FileStamp{static_cast<std::uint64_t>(st.st_dev),
                     static_cast<std::uint64_t>(st.st_ino),
                     static_cast<std::int64_t>(st.st_size),
                     st.st_mtim.tv_sec,
                     st.st_mtim.tv_nsec,
                     st.st_ctim.tv_sec,
                     st.st_ctim.tv_nsec};
}

bool StampSettled(const FileStamp& stamp, const timespec& at) {
    // A change at or after `at` is stamped no earlier than one granule before it (the clock
    // lags by up to a tick); twice that leaves room for a write in progress while we looked.
    const std::int64_t margin = 2 * StampGranularityNs(stamp);
    std::int64_t seconds = 0;
    if (__builtin_sub_overflow(static_cast<std::int64_t>(at.tv_sec), stamp.ctimeSeconds, &seconds))
        return stamp.ctimeSeconds < 0;  // only a wildly wrong ctime gets here
    if (seconds < 0) return false;      // changed "after" now: the clock went back
    if (seconds > margin / kNanosecondsPerSecond + 1) return true;
    const std::int64_t ns = seconds * kNanosecondsPerSecond + (at.tv_nsec - stamp.ctimeNanoseconds);
    return ns > margin;
}

const Image* ImageFile::Current(std::string& error) {
    if ((m_image || m_bDamaged) && m_settled) {
        struct stat st {};
        if (::stat(m_path.c_str(), &st) != 0) {
            Forget();
            error = "cannot open " + m_path + ": " + std::strerror(errno);
            return nullptr;
        }
        if (StampOf(st) == m_stamp) {
            if (m_image) return &*m_image;
            error = m_damage;  // the same damaged file as before
            return nullptr;
        }
    }
    return Reload(error);
}

const Image* ImageFile::CurrentThrough(const struct stat& opened, std::string& error) {
    if (m_image && m_settled && opened.st_nlink > 0 && StampOf(opened) == m_stamp) {
        return &*m_image;
    }
    return Current(error);
}

const Image* ImageFile::Reload(std::string& error) {
    // The time is taken before the status, and the bytes are read after it: any change the
    // status misses happened after `at`, which StampSettled allows for.
    const timespec at = Now();
    int fd = -1;
    struct stat st {};
    if (!OpenImageFile(m_path, fd, st, error)) {
        Forget();
        return nullptr;
    }
    const bool read = ReadImageBytes(fd, m_path, m_scratch, error);
    ::close(fd);
    if (!read) {
        Forget();
        return nullptr;
    }
    const FileStamp stamp = StampOf(st);
    // The same bytes as those kept (checked when they were kept): nothing to decode.
    if (!m_image || m_scratch != m_bytes) {
        std::string why;
        auto image = ParseImage(m_scratch, why);
        if (!image) {
            Forget();
            error = m_path + ": " + why;
            // Kept by its status, without its bytes: a folder of many damaged images costs a
            // status each per open, not a read and a checksum.
            m_bDamaged = true;
            m_damage = error;
            m_stamp = stamp;
            m_settled = StampSettled(stamp, at);
            std::vector<std::uint8_t>().swap(m_scratch);
            return nullptr;
        }
        m_image = std::move(image);
        std::swap(m_bytes, m_scratch);
    }
    m_stamp = stamp;
    m_settled = StampSettled(stamp, at);
    return &*m_image;
}

bool ImageFile::Modify(const std::function<bool(Image&, std::string&)>& change,
                       std::string& error) {
    FolderLock lock(FolderOf(m_path));
    if (!lock.locked()) {
        error = "cannot lock the folder of " + m_path + ": " + std::strerror(errno);
        return false;
    }
    const Image* current = Current(error);
    if (!current) return false;
    Image image = *current;
    if (!change(image, error)) return false;
    std::vector<std::uint8_t> bytes = SerializeImage(image);
    if (!ReplaceFile(m_path, bytes, error)) return false;
    // What the file now holds; the next use compares it with the file once, as the new file's
    // stamp is as recent as can be.
    m_image = std::move(image);
    m_bytes = std::move(bytes);
    m_settled = false;
    return true;
}

void ImageFile::Forget() {
    m_image.reset();
    m_bytes.clear();
    m_settled = false;
    m_bDamaged = false;
    m_damage.clear();
}

std::string ErrnoText() { return std::strerror(errno); }

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string FileNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

FolderLock::FolderLock(const std::string& dir)
    : m_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (m_fd >= 0 && ::flock(m_fd, LOCK_EX) != 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

FolderLock::~FolderLock() {
    if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
}

namespace {

// A temporary file for path's new content: unnamed (O_TMPFILE) where the file system allows it,
// so that a writer killed half way leaves nothing behind; else named ".<name>.XXXXXX", which
// ImageNames passes over. named is empty for an unnamed one.
int OpenTemporary(const std::string& dir, const std::string& path, std::string& named) {
    named.clear();
    const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) return fd;
    named = dir + "/." + FileNameOf(path) + ".XXXXXX";
    return ::mkstemp(named.data());
}

// Gives an unnamed temporary a name beside path, to be renamed over it.
bool NameTemporary(int fd, const std::string& dir, const std::string& path, std::string& named) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string name = dir + "/." + FileNameOf(path) + ".XXXXXX";
        const int probe = ::mkstemp(name.data());  // a free name, given back at once
        if (probe < 0) return false;
        ::close(probe);
        ::unlink(name.c_str());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            named = std::move(name);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    return false;
}

}  // namespace

bool ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error) {
    const std::string dir = FolderOf(path);
    std::string temp;
    const int fd = OpenTemporary(dir, path, temp);
    if (fd < 0) {
        error = "cannot create a file in " + dir + ": " + ErrnoText();
        return false;
    }
    bool ok = WriteAll(fd, bytes) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    if (!ok) error = "cannot write " + path + ": " + ErrnoText();
    if (ok && temp.empty() && !NameTemporary(fd, dir, path, temp)) {
        ok = false;
        error = "cannot write " + path + ": " + ErrnoText();
    }
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = "cannot write " + path + ": " + ErrnoText();
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = "cannot replace " + path + ": " + ErrnoText();
    }
    if (!ok) {
        if (!temp.empty()) ::unlink(temp.c_str());
        return false;
    }
    // The rename itself becomes durable with the folder.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
    return true;
}

bool OpenImageFile(const std::string& path, int& fd, struct stat& st, std::string& error) {
    // Non-blocking, so that a pipe put in an image's place cannot hang the open.
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = "cannot open " + path + ": " + ErrnoText();
        return false;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = path + " is not a file";
        ::close(fd);
        fd = -1;
        return false;
    }
    return true;
}

bool ReadImageBytes(int fd, const std::string& path, std::vector<std::uint8_t>& out,
                    std::string& error) {
    // One byte more than an image: a larger file is recognised without reading it all.
    out.resize(kImageFileSize + 1);
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = "cannot read " + path + ": " + ErrnoText();
            out.clear();
            return false;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return true;
}

std::optional<Image> LoadImage(const std::string& path, std::string& error) {
    int fd = -1;
    struct stat st {};
    if (!OpenImageFile(path, fd, st, error)) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    const bool read = ReadImageBytes(fd, path, bytes, error);
    ::close(fd);
    if (!read) return std::nullopt;
    std::string why;
    auto image = ParseImage(bytes, why);
    if (!image) error = path + ": " + why;
    return image;
}

bool SaveImage(const std::string& path, const Image& image, std::string& error) {
    return ReplaceFile(path, SerializeImage(image), error);
}

bool ModifyImage(const std::string& path, const std::function<bool(Image&, std::string&)>& change,
                 std::string& error) {
    return ImageFile(path).Modify(change, error);
}

}  // namespace sim
