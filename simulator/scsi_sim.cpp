// Our device library: serves the simulated loggers whose images lie in $SCSI_SIM_DIR, or in
// loggers/ beside this library, through the three entry points of the contract.
//
// A handle is a file descriptor opened on the image when the logger is found. It is only an
// identity: every transfer serves the image its path holds at that moment (so unplugging, a
// replaced image and faults set by the tool take effect at the next transfer), and a write
// replaces the image atomically. The library keeps each image it met decoded, across handles,
// and looks only at the file's status before a use, reading the file again when that shows a
// change: a caller that opens the logger once a second costs a status, not a read and a parse.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "device/contract.h"
#include "platform/locations.h"
#include "simulator/image_file.h"
#include "simulator/plug.h"
#include "simulator/serve.h"

#define SCSI_EXPORT extern "C" __attribute__((visibility("default")))

SCSI_EXPORT device::DeviceHandle FindDevice(const char16_t* vendor, const char16_t* product,
                                            std::int32_t index);
SCSI_EXPORT std::int32_t SendHReadData(device::DeviceHandle handle, std::int32_t opcode,
                                       std::uint8_t* buffer, std::int32_t length,
                                       std::uint32_t address);
SCSI_EXPORT std::int32_t SendHWriteData(device::DeviceHandle handle, std::int32_t opcode,
                                        const std::uint8_t* buffer, std::int32_t length,
                                        std::uint32_t address);

namespace {

// The entry points must keep the contract's types exactly.
static_assert(std::is_same_v<decltype(&FindDevice), device::FindDeviceFn>);
static_assert(std::is_same_v<decltype(&SendHReadData), device::SendHReadDataFn>);
static_assert(std::is_same_v<decltype(&SendHWriteData), device::SendHWriteDataFn>);

struct ServedHandle {
    std::string path;  // of the image, kept decoded in g_images
    // The file the descriptor was opened on: a descriptor that was closed and reused for
    // something else no longer matches and is refused.
    dev_t dev = 0;
    ino_t ino = 0;
    sim::OpenState state;
};

std::mutex g_mutex;
std::map<int, ServedHandle> g_open;  // guarded by g_mutex
// The images met while looking for loggers, sound and damaged, by path: each is read again only
// when its status shows a change. Guarded by g_mutex.
std::map<std::string, sim::ImageFile> g_images;
// The loggers' folder as last listed. Guarded by g_mutex.
sim::ImageListing g_listing;

sim::ImageFile& ImageAt(const std::string& path) {
    return g_images.try_emplace(path, path).first->second;
}

std::string LoggerDir() {
    const char* env = std::getenv("SCSI_SIM_DIR");
    if (env && *env) return env;
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&FindDevice), &info) == 0 || !info.dli_fname) return {};
    std::string lib = info.dli_fname;
    if (char* real = ::realpath(lib.c_str(), nullptr)) {
        lib = real;
        std::free(real);
    }
    const auto slash = lib.rfind('/');
    // loggers/ beside the library when it can be written there, else the user's data folder.
    return platform::LoggersFolderBeside(slash == std::string::npos ? std::string(".")
                                                                    : lib.substr(0, slash));
}

// Whether a descriptor still refers to the file it was opened on; st its status.
bool StillOpen(int fd, const ServedHandle& logger, struct stat& st) {
    return ::fstat(fd, &st) == 0 && st.st_dev == logger.dev && st.st_ino == logger.ino;
}
bool StillOpen(int fd, const ServedHandle& logger) {
    struct stat st {};
    return StillOpen(fd, logger, st);
}

// The open logger of a handle, or nullptr when the handle is not (or no longer) ours; st the
// status of the file it is open on.
ServedHandle* Lookup(int fd, struct stat& st) {
    auto it = g_open.find(fd);
    if (it == g_open.end()) return nullptr;
    if (!StillOpen(fd, it->second, st)) {
        g_open.erase(it);
        return nullptr;
    }
    return &it->second;
}

// A logger whose fault says it is pulled out now leaves the folder: its image is removed, as
// the tool's unplug removes it.
void PullOutIfDue(const ServedHandle& logger, const sim::Faults& faults) {
    if (sim::UnplugDue(faults, logger.state)) ::unlink(logger.path.c_str());
}

// Forgets the handles closed since, with the images they kept.
void ForgetClosedHandles() {
    std::erase_if(g_open, [](const auto& entry) { return !StillOpen(entry.first, entry.second); });
}

// No request the logger serves is longer than an area.
bool PlausibleLength(std::int32_t length) { return length > 0 && length <= device::kAreaLength; }

}  // namespace

SCSI_EXPORT device::DeviceHandle FindDevice(const char16_t* vendor, const char16_t* product,
                                            std::int32_t index) try {
    if (!vendor || !product || index < 0) return 0;
    if (std::u16string_view(vendor) != device::kVendor ||
        std::u16string_view(product) != device::kProduct)
        return 0;
    const std::string dir = LoggerDir();
    if (dir.empty()) return 0;

    std::lock_guard lock(g_mutex);
    ForgetClosedHandles();
    // A damaged image is no logger: it is passed over, and the next one takes its index.
    const std::vector<std::string>& names = g_listing.Names(dir);
    // What is no longer in the folder is forgotten (a handle still open on it finds it gone).
    std::erase_if(g_images, [&](const auto& entry) {
        return entry.first.rfind(dir + "/", 0) != 0 ||
               !std::binary_search(names.begin(), names.end(), entry.first.substr(dir.size() + 1));
    });
    std::int32_t seen = 0;
    for (const std::string& name : names) {
        const std::string path = dir + "/" + name;
        std::string error;
        if (!ImageAt(path).Current(error)) continue;
        if (seen++ != index) continue;

        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0 && fd < 3) {
            // 0 means "no logger" to the caller, and 1 and 2 pass for standard streams there
            // (when the process runs with them closed); move above them.
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            ::close(fd);
            fd = moved;
        }
        if (fd < 0) return 0;
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            ::close(fd);
            return 0;
        }
        g_open.insert_or_assign(fd, ServedHandle{path, st.st_dev, st.st_ino, {}});
        return fd;
    }
    return 0;
} catch (...) {
    return 0;
}

SCSI_EXPORT std::int32_t SendHReadData(device::DeviceHandle handle, std::int32_t opcode,
                                       std::uint8_t* buffer, std::int32_t length,
                                       std::uint32_t address) try {
    std::lock_guard lock(g_mutex);
    struct stat opened {};
    ServedHandle* logger = Lookup(handle, opened);
    if (!logger) return 0;
    std::string error;
    // Unplugged or damaged: gone. The status just taken of the handle's file vouches for the
    // image while that file is unchanged, so that a download's hundreds of transfers cost one
    // status each.
    const sim::Image* image = ImageAt(logger->path).CurrentThrough(opened, error);
    if (!image) return 0;
    const sim::Request request{sim::Direction::Read, opcode, address, length};
    if (sim::FaultHits(image->faults, logger->state, request)) {
        PullOutIfDue(*logger, image->faults);
        return 0;
    }
    if (!buffer || !PlausibleLength(length)) return 0;
    std::vector<std::uint8_t> answer(static_cast<std::size_t>(length));
    if (!sim::AnswerRead(*image, request, answer)) return 0;
    std::copy(answer.begin(), answer.end(), buffer);
    return 1;
} catch (...) {
    return 0;
}

SCSI_EXPORT std::int32_t SendHWriteData(device::DeviceHandle handle, std::int32_t opcode,
                                        const std::uint8_t* buffer, std::int32_t length,
                                        std::uint32_t address) try {
    std::lock_guard lock(g_mutex);
    struct stat opened {};
    ServedHandle* logger = Lookup(handle, opened);
    if (!logger) return 0;
    const sim::Request request{sim::Direction::Write, opcode, address, length};
    std::string error;
    bool pullOut = false;
    const bool ok =
        ImageAt(logger->path)
            .Modify(
                [&](sim::Image& image, std::string&) {
                    if (sim::FaultHits(image.faults, logger->state, request)) {
                        pullOut = sim::UnplugDue(image.faults, logger->state);
                        return false;
                    }
                    if (!buffer || !PlausibleLength(length)) return false;
                    return sim::AcceptWrite(image, request,
                                            std::span(buffer, static_cast<std::size_t>(length)));
                },
                error);
    if (pullOut) ::unlink(logger->path.c_str());
    return ok ? 1 : 0;
} catch (...) {
    return 0;
}
