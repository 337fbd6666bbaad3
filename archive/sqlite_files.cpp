// SPDX-License-Identifier: GPL-3.0-or-later
#include "archive/sqlite_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <span>
#include <thread>

namespace archive::files {
namespace {

// The log's header: magic (its low bit: checksums over big-endian words), format version, page
// size, checkpoint sequence, two salts, a checksum of the first 24 bytes; all big-endian.
constexpr std::size_t kWalHeader = 32;
constexpr std::uint32_t kWalMagic = 0x377f0682;
constexpr std::uint32_t kWalVersion = 3007000;
// Each frame: page number, the database's size in pages after a commit (0 otherwise), the two
// salts, the running checksum; then the page.
constexpr std::size_t kFrameHeader = 24;
// The index's header (native byte order), twice, 48 bytes each: version, unused, change
// counter, initialised flag, byte order, page size, the last committed frame, pages, the frame
// checksum, the salts, a checksum of the first 40 bytes.
constexpr std::size_t kShmHeader = 48;
constexpr std::size_t kDatabaseHeader = 100;

std::uint32_t ReadU32Be(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}
std::uint32_t ReadU32Le(const std::uint8_t* p) {
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) |
           std::uint32_t{p[0]};
}
std::uint16_t ReadU16Be(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

struct Checksum {
    std::uint32_t s0 = 0, s1 = 0;
    bool operator==(const Checksum&) const = default;
};

// The log's running checksum over 32-bit word pairs: s0 += w0 + s1; s1 += w1 + s0.
Checksum Add(Checksum c, std::span<const std::uint8_t> bytes, bool bigEndian) {
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const std::uint8_t* p = bytes.data() + i;
        const std::uint32_t w0 = bigEndian ? ReadU32Be(p) : ReadU32Le(p);
        const std::uint32_t w1 = bigEndian ? ReadU32Be(p + 4) : ReadU32Le(p + 4);
        c.s0 += w0 + c.s1;
        c.s1 += w1 + c.s0;
    }
    return c;
}

// A descriptor for reading, closed on every path.
class ReadFile {
  public:
    explicit ReadFile(const std::string& path)
        : m_fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {}
    ~ReadFile() {
        if (m_fd >= 0) ::close(m_fd);
    }
    ReadFile(const ReadFile&) = delete;
    ReadFile& operator=(const ReadFile&) = delete;
    int fd() const { return m_fd; }
    // Reads size bytes at offset; false when fewer could be read.
    bool ReadAt(std::uint64_t offset, std::uint8_t* data, std::size_t size) const {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n =
                ::pread(m_fd, data + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

  private:
    int m_fd;
};

FileIdentity IdentityOf(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::int64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
}

std::string KindText(mode_t mode) {
    if (S_ISDIR(mode)) return "is a folder, not a file";
    if (S_ISFIFO(mode)) return "is a FIFO, not a file";
    if (S_ISSOCK(mode)) return "is a socket, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "is a device, not a file";
    return "is not a regular file";
}

std::uint32_t PageSizeField(std::uint16_t field) { return field == 1 ? 65536u : field; }

// The index's count of committed frames, when its header is sound and belongs to this log.
std::optional<std::uint32_t> IndexedFrames(const std::string& shmPath) {
    if (ExamineFile(shmPath).kind != FileKind::Regular) return std::nullopt;
    ReadFile shm(shmPath);
    std::array<std::uint8_t, 2 * kShmHeader> header{};
    if (shm.fd() < 0 || !shm.ReadAt(0, header.data(), header.size())) return std::nullopt;
    // Both copies alike, marked initialised, their checksum right: a header no writer was
    // changing while it was read.
    if (std::memcmp(header.data(), header.data() + kShmHeader, kShmHeader) != 0 ||
        header[12] != 1) {
        return std::nullopt;
    }
    std::uint32_t version = 0;
    std::memcpy(&version, header.data(), 4);
    if (version != kWalVersion) return std::nullopt;
    Checksum computed;
    for (std::size_t i = 0; i < 40; i += 8) {
        std::uint32_t w0 = 0, w1 = 0;
        std::memcpy(&w0, header.data() + i, 4);
        std::memcpy(&w1, header.data() + i + 4, 4);
        computed.s0 += w0 + computed.s1;
        computed.s1 += w1 + computed.s0;
    }
    Checksum stored;
    std::memcpy(&stored.s0, header.data() + 40, 4);
    std::memcpy(&stored.s1, header.data() + 44, 4);
    if (!(computed == stored)) return std::nullopt;
    std::uint32_t frames = 0;
    std::memcpy(&frames, header.data() + 16, 4);
    return frames;
}

// The index's salts, as the log's header bytes 16-23 were copied into it.
bool IndexBelongsTo(const std::string& shmPath, std::uint32_t salt1, std::uint32_t salt2) {
    ReadFile shm(shmPath);
    std::array<std::uint8_t, 8> salts{};
    if (shm.fd() < 0 || !shm.ReadAt(32, salts.data(), salts.size())) return false;
    return ReadU32Be(salts.data()) == salt1 && ReadU32Be(salts.data() + 4) == salt2;
}

std::uint32_t MainPageSize(const std::string& databasePath) {
    ReadFile main(databasePath);
    std::array<std::uint8_t, kDatabaseHeader> header{};
    if (main.fd() < 0 || !main.ReadAt(0, header.data(), header.size())) return 0;
    if (std::memcmp(header.data(), "SQLite format 3", 16) != 0) return 0;
    return PageSizeField(ReadU16Be(header.data() + 16));
}

bool ValidPageSize(std::uint32_t size) {
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

}  // namespace

FileExam ExamineFile(const std::string& path) {
    FileExam exam;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return exam;
        exam.kind = FileKind::Unreachable;
        exam.reason = std::strerror(errno);
        return exam;
    }
    const bool link = S_ISLNK(st.st_mode);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (link && error == ENOENT) {
            exam.kind = FileKind::NotAFile;
            exam.reason = "is a link that leads nowhere";
        } else if (!link && S_ISSOCK(st.st_mode)) {
            exam.kind = FileKind::NotAFile;
            exam.reason = KindText(st.st_mode);
        } else {
            exam.kind = FileKind::Unreachable;
            exam.reason = std::strerror(error);
        }
        return exam;
    }
    const bool examined = ::fstat(fd, &st) == 0;
    const int error = errno;
    ::close(fd);
    if (!examined) {
        exam.kind = FileKind::Unreachable;
        exam.reason = std::strerror(error);
    } else if (!S_ISREG(st.st_mode)) {
        exam.kind = FileKind::NotAFile;
        exam.reason = KindText(st.st_mode);
    } else {
        exam.kind = FileKind::Regular;
        exam.identity = IdentityOf(st);
    }
    return exam;
}

namespace {

// One reading of the log, as it stood while it was read.
WalCheck CheckWalOnce(const std::string& databasePath) {
    WalCheck check;
    const std::string walPath = databasePath + "-wal";
    const FileExam exam = ExamineFile(walPath);
    if (exam.kind == FileKind::Missing) return check;
    if (exam.kind != FileKind::Regular) {
        check.present = true;
        check.damage.push_back("the log " + walPath + " " + exam.reason);
        return check;
    }
    // The index first: a commit made after it was read lies within the log read after it.
    const std::optional<std::uint32_t> indexed = IndexedFrames(databasePath + "-shm");
    ReadFile wal(walPath);
    std::array<std::uint8_t, kWalHeader> header{};
    if (wal.fd() < 0) {
        check.present = true;
        check.damage.push_back("the log " + walPath + " cannot be read: " + std::strerror(errno));
        return check;
    }
    struct stat st {};
    if (::fstat(wal.fd(), &st) != 0 || st.st_size < static_cast<off_t>(kWalHeader) ||
        !wal.ReadAt(0, header.data(), header.size())) {
        return check;  // empty, or a header cut short before any frame: nothing was committed
    }
    check.present = true;
    const std::uint32_t magic = ReadU32Be(header.data());
    const std::uint32_t mainPageSize = MainPageSize(databasePath);
    const std::uint32_t walPageSize = ReadU32Be(header.data() + 8);
    check.pageSize = ValidPageSize(mainPageSize) ? mainPageSize : walPageSize;
    if (!ValidPageSize(check.pageSize)) {
        check.damage.push_back("the log " + walPath + " has no page size to read it by");
        return check;
    }
    const bool magicOk = (magic & ~1u) == kWalMagic;
    check.bigEndianChecksums = magicOk ? (magic & 1u) != 0 : false;
    const Checksum headerStored{ReadU32Be(header.data() + 24), ReadU32Be(header.data() + 28)};
    check.headerIntact =
        magicOk && ReadU32Be(header.data() + 4) == kWalVersion && walPageSize == check.pageSize &&
        Add({}, std::span(header.data(), 24), check.bigEndianChecksums) == headerStored;
    check.salt1 = ReadU32Be(header.data() + 16);
    check.salt2 = ReadU32Be(header.data() + 20);

    const std::size_t frameSize = kFrameHeader + check.pageSize;
    const std::size_t count = (static_cast<std::size_t>(st.st_size) - kWalHeader) / frameSize;
    std::vector<std::uint8_t> frame(frameSize);
    const auto readFrame = [&](std::size_t index) {
        return wal.ReadAt(kWalHeader + index * frameSize, frame.data(), frame.size());
    };
    // A damaged header still lets the frames be read: the salts are in every frame, the
    // checksum's seed is the header's stored checksum, the byte order one of two.
    if (!check.headerIntact && count > 0 && readFrame(0)) {
        check.salt1 = ReadU32Be(frame.data() + 8);
        check.salt2 = ReadU32Be(frame.data() + 12);
        if (!magicOk) {
            for (const bool big : {false, true}) {
                Checksum c = Add(headerStored, std::span(frame.data(), 8), big);
                c = Add(c, std::span(frame.data() + kFrameHeader, check.pageSize), big);
                if (c == Checksum{ReadU32Be(frame.data() + 16), ReadU32Be(frame.data() + 20)}) {
                    check.bigEndianChecksums = big;
                }
            }
        }
    }

    Checksum previous = headerStored;
    bool run = check.headerIntact;
    check.frames.reserve(count);
    std::vector<bool> sound;  // checksum and salts both right
    sound.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        WalFrame f;
        if (!readFrame(i)) break;
        f.page = ReadU32Be(frame.data());
        f.commitPages = ReadU32Be(frame.data() + 4);
        const Checksum stored{ReadU32Be(frame.data() + 16), ReadU32Be(frame.data() + 20)};
        // Each frame is checked from the stored checksum of the one before, so that a frame
        // after a damaged one is judged on its own bytes.
        Checksum c = Add(previous, std::span(frame.data(), 8), check.bigEndianChecksums);
        c = Add(c, std::span(frame.data() + kFrameHeader, check.pageSize),
                check.bigEndianChecksums);
        const bool salted = ReadU32Be(frame.data() + 8) == check.salt1 &&
                            ReadU32Be(frame.data() + 12) == check.salt2;
        f.intact = f.page != 0 && c == stored;
        previous = stored;
        run = run && f.intact && salted;
        if (f.intact && salted && f.commitPages != 0) {
            check.committedFrames = i + 1;
            if (run) check.readableFrames = i + 1;
        }
        sound.push_back(f.intact && salted);
        check.frames.push_back(f);
    }
    // Frames of an older generation of the log lie only after its last commit; before it, the
    // salts are not covered by the checksum, so a frame with damaged salts keeps its page.
    for (std::size_t i = check.committedFrames; i < check.frames.size(); ++i) {
        if (!sound[i]) check.frames[i].intact = false;
    }

    std::size_t damagedFrames = 0;
    std::size_t firstDamaged = 0;
    for (std::size_t i = 0; i < check.committedFrames; ++i) {
        if (!sound[i] && damagedFrames++ == 0) firstDamaged = i;
    }
    if (!check.headerIntact && check.committedFrames > 0) {
        check.damage.push_back("the header of the log " + walPath +
                               " is damaged: SQLite would ignore its " +
                               std::to_string(check.committedFrames) + " committed frames");
    }
    if (damagedFrames > 0) {
        std::size_t lostCommits = 0;
        for (std::size_t i = check.readableFrames; i < check.committedFrames; ++i) {
            if (sound[i] && check.frames[i].commitPages != 0) ++lostCommits;
        }
        check.damage.push_back("frame " + std::to_string(firstDamaged + 1) + " of " +
                               std::to_string(check.frames.size()) + " in the log " + walPath +
                               " is damaged (" + std::to_string(damagedFrames) +
                               " damaged before its last commit): SQLite would drop " +
                               std::to_string(lostCommits) + " committed transactions after it");
    }
    if (indexed && *indexed > check.committedFrames &&
        IndexBelongsTo(databasePath + "-shm", check.salt1, check.salt2)) {
        check.damage.push_back("the log " + walPath + " holds " +
                               std::to_string(check.committedFrames) +
                               " committed frames but its index counts " +
                               std::to_string(*indexed) + ": the log was cut short or changed");
    }
    return check;
}

// What a reading saw of the log's generation and extent: another writer that restarts the log
// (after a checkpoint) or cuts it while it is read changes one of them.
bool SameLog(const WalCheck& a, const WalCheck& b) {
    return a.present == b.present && a.salt1 == b.salt1 && a.salt2 == b.salt2 &&
           a.frames.size() == b.frames.size() && a.committedFrames == b.committedFrames &&
           a.damage == b.damage;
}

}  // namespace

// Another writer may be at work on the log while it is read: a checkpoint's restart overwrites
// its first frames and header, a writer's close removes it, so a single reading can put frames of
// two generations side by side and look like damage. Damage counts only when a second reading
// a moment later finds the same log with the same damage; a log that keeps changing is read
// again, a few times, and the last reading stands.
WalCheck CheckWal(const std::string& databasePath) {
    WalCheck check = CheckWalOnce(databasePath);
    for (int attempt = 0; attempt < 8 && check.damaged(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5 + 10 * attempt));
        WalCheck again = CheckWalOnce(databasePath);
        if (!again.damaged() || SameLog(check, again)) return again;
        check = std::move(again);
    }
    return check;
}

HeaderFacts ReadHeaderFacts(const std::string& databasePath, const WalCheck& wal) {
    HeaderFacts facts;
    std::vector<std::uint8_t> page;
    // The newest intact committed copy of page 1 in the log.
    std::optional<std::size_t> inLog;
    for (std::size_t i = 0; i < wal.committedFrames; ++i) {
        if (wal.frames[i].intact && wal.frames[i].page == 1) inLog = i;
    }
    if (inLog) {
        ReadFile log(databasePath + "-wal");
        page.resize(wal.pageSize);
        if (log.fd() < 0 ||
            !log.ReadAt(kWalHeader + *inLog * (kFrameHeader + wal.pageSize) + kFrameHeader,
                        page.data(), page.size())) {
            page.clear();
        }
    }
    if (page.empty()) {
        ReadFile main(databasePath);
        struct stat st {};
        if (main.fd() < 0 || ::fstat(main.fd(), &st) != 0) return facts;
        if (st.st_size == 0) {
            facts.empty = true;
            return facts;
        }
        page.resize(kDatabaseHeader + 8);
        if (!main.ReadAt(0, page.data(), page.size())) return facts;
    }
    if (page.size() < kDatabaseHeader + 8 || std::memcmp(page.data(), "SQLite format 3", 16) != 0) {
        return facts;
    }
    facts.sqlite = true;
    facts.pageSize = PageSizeField(ReadU16Be(page.data() + 16));
    facts.userVersion = static_cast<std::int32_t>(ReadU32Be(page.data() + 60));
    facts.applicationId = static_cast<std::int32_t>(ReadU32Be(page.data() + 68));
    // The schema's table starts on page 1 after the file header: a leaf without cells is empty.
    facts.noTables = page[kDatabaseHeader] == 0x0D && ReadU16Be(page.data() + 103) == 0;
    return facts;
}

bool BuildSnapshot(const std::string& databasePath, const WalCheck& wal, const std::string& outPath,
                   std::string& error) {
    ReadFile main(databasePath);
    if (main.fd() < 0) {
        error = databasePath + ": " + std::strerror(errno);
        return false;
    }
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        error = outPath + ": " + std::strerror(errno);
        return false;
    }
    const auto writeAt = [out](std::uint64_t offset, const std::uint8_t* data, std::size_t size) {
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n =
                ::pwrite(out, data + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
    bool ok = true;
    std::vector<std::uint8_t> buffer(1 << 16);
    std::uint64_t size = 0;
    for (;;) {
        const ssize_t n =
            ::pread(main.fd(), buffer.data(), buffer.size(), static_cast<off_t>(size));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        ok = ok && writeAt(size, buffer.data(), static_cast<std::size_t>(n));
        size += static_cast<std::uint64_t>(n);
    }
    std::uint32_t pageSize = wal.pageSize;
    std::uint64_t pages = 0;
    if (wal.committedFrames > 0) {
        ReadFile log(databasePath + "-wal");
        std::vector<std::uint8_t> page(pageSize);
        const std::size_t frameSize = kFrameHeader + pageSize;
        for (std::size_t i = 0; ok && i < wal.committedFrames; ++i) {
            const WalFrame& f = wal.frames[i];
            if (!f.intact) continue;
            ok = log.ReadAt(kWalHeader + i * frameSize + kFrameHeader, page.data(), pageSize) &&
                 writeAt(std::uint64_t{f.page - 1} * pageSize, page.data(), pageSize);
            if (f.commitPages != 0) pages = f.commitPages;
        }
    }
    if (ok && pages > 0 && ::ftruncate(out, static_cast<off_t>(pages * pageSize)) != 0) ok = false;
    // The header's string (so that a damaged one does not hide the pages after it), and bytes 18
    // and 19: 1 and 1, a file read without a log.
    const std::uint8_t legacy[2] = {1, 1};
    if (ok && (size > 0 || pages > 0)) {
        ok = writeAt(0, reinterpret_cast<const std::uint8_t*>("SQLite format 3"), 16) &&
             writeAt(18, legacy, 2);
    }
    if (::close(out) != 0) ok = false;
    if (!ok) error = outPath + ": the copy could not be written";
    return ok;
}

}  // namespace archive::files
