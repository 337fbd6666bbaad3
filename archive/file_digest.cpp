#include "archive/file_digest.h"

#include <nettle/sha2.h>

#include <atomic>
#include <mutex>
#include <vector>

namespace archive {

// Nettle picks the processor's SHA instructions where it has them (several times the speed of
// a portable implementation on the megabytes of a workbook).
Sha256Stream::Sha256Stream() {
    static_assert(sizeof(sha256_ctx) <= sizeof m_state && alignof(sha256_ctx) <= 8);
    sha256_init(reinterpret_cast<sha256_ctx*>(m_state));
}

void Sha256Stream::Add(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return;
    sha256_update(reinterpret_cast<sha256_ctx*>(m_state), bytes.size(), bytes.data());
    m_size += bytes.size();
}

Sha256Digest Sha256Stream::Finish() {
    Sha256Digest d{};
    sha256_digest(reinterpret_cast<sha256_ctx*>(m_state), d.size(), d.data());
    return d;
}

namespace {

struct Remembered {
    dev_t device;
    ino_t inode;
    struct timespec modified;
    struct timespec changed;
    WrittenFile file;
};

bool SameTime(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool SameFile(const Remembered& r, const struct stat& st) {
    return r.device == st.st_dev && r.inode == st.st_ino &&
           static_cast<std::uint64_t>(st.st_size) == r.file.size &&
           SameTime(r.modified, st.st_mtim) && SameTime(r.changed, st.st_ctim);
}

constexpr std::size_t kKept = 16;

// The window's export and the graph window's save may run on different threads.
std::mutex g_lock;
std::vector<Remembered> g_files;
std::atomic<bool> g_bTakeDigests{false};

}  // namespace

void TakeDigestsOfWrittenFiles(bool on) { g_bTakeDigests = on; }
bool DigestsOfWrittenFilesTaken() { return g_bTakeDigests; }

void RememberWrittenFile(const struct stat& committed, const WrittenFile& file) {
    if (!S_ISREG(committed.st_mode) || committed.st_size < 0 ||
        static_cast<std::uint64_t>(committed.st_size) != file.size) {
        return;
    }
    const Remembered entry{committed.st_dev, committed.st_ino, committed.st_mtim, committed.st_ctim,
                           file};
    const std::lock_guard hold(g_lock);
    std::erase_if(g_files, [&](const Remembered& r) {
        return r.device == entry.device && r.inode == entry.inode;
    });
    if (g_files.size() == kKept) g_files.erase(g_files.begin());
    g_files.push_back(entry);
}

std::optional<WrittenFile> RememberedWrittenFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const std::lock_guard hold(g_lock);
    for (const Remembered& r : g_files) {
        if (r.device == st.st_dev && r.inode == st.st_ino) {
            if (SameFile(r, st)) return r.file;
            break;
        }
    }
    return std::nullopt;
}

}  // namespace archive
