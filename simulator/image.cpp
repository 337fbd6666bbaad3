#include "simulator/image.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "device/bytes.h"
#include "device/contract.h"
#include "platform/locations.h"
#include "simulator/image_file.h"

namespace sim {
namespace {

// Layout of the image file. All numbers little-endian.
namespace file_offset {
inline constexpr std::size_t kMagic = 0;          // 8 bytes "VSIMLOG1"
inline constexpr std::size_t kVersion = 8;        // u32, 1
inline constexpr std::size_t kDeviceFlags = 12;   // u8
inline constexpr std::size_t kTimeZoneSent = 13;  // u8, 0 or 1
inline constexpr std::size_t kLastTimeZone = 14;  // u8
inline constexpr std::size_t kFaultBits = 15;     // bit 0 no magic, bit 1 drop after N
inline constexpr std::size_t kDropAfter = 16;     // u32
inline constexpr std::size_t kRuleCount = 20;     // u32, at most kMaxFaultRules
inline constexpr std::size_t kRules = 24;         // kMaxFaultRules x kRuleSize
inline constexpr std::size_t kRuleSize = 16;      // u8 has opcode, u8 has address, 2 zero,
                                                  // u32 opcode, u32 address, u32 nth
inline constexpr std::size_t kSettings = 160;     // 30 bytes
inline constexpr std::size_t kDirectory = 192;    // 512
inline constexpr std::size_t kNote = 704;         // 512
inline constexpr std::size_t kLow = 1216;         // kLowMemorySize
inline constexpr std::size_t kHigh = kLow + kLowMemorySize;        // kHighMemorySize
inline constexpr std::size_t kChecksum = kHigh + kHighMemorySize;  // CRC-32 of all before
}  // namespace file_offset

static_assert(file_offset::kRules + kMaxFaultRules * file_offset::kRuleSize <=
              file_offset::kSettings);
static_assert(file_offset::kChecksum + 4 == kImageFileSize);

constexpr char kFileMagic[8] = {'V', 'S', 'I', 'M', 'L', 'O', 'G', '1'};
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::uint8_t kFaultNoMagic = 0x01;
constexpr std::uint8_t kFaultDropAfter = 0x02;

constexpr std::array<std::uint32_t, 256> MakeCrcTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}
constexpr auto kCrcTable = MakeCrcTable();

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
    std::uint32_t c = 0xFFFFFFFFu;
    for (std::uint8_t b : bytes) c = kCrcTable[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

std::string ErrnoText() { return std::strerror(errno); }

std::string DirName(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool EndsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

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

// The folder and any missing parents (the fallback under the user's data folder may not exist
// yet).
bool MakeDir(const std::string& dir, std::string& error) {
    if (platform::MakeDirectories(dir, 0755)) return true;
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        error = dir + " is not a folder";
    else
        error = "cannot create the folder " + dir + ": " + ErrnoText();
    return false;
}

// A plug name is a plain file name; ".img" is added when missing.
bool PlugName(const std::string& name, std::string& out, std::string& error) {
    if (name.empty() || name.find('/') != std::string::npos || name.front() == '.') {
        error = "'" + name + "' is not a plain file name";
        return false;
    }
    out = EndsWith(name, ".img") ? name : name + ".img";
    return true;
}

}  // namespace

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

std::string FolderOf(const std::string& path) { return DirName(path); }

bool ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error) {
    const std::string dir = DirName(path);
    std::string temp = dir + "/." + BaseName(path) + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = "cannot create a file in " + dir + ": " + ErrnoText();
        return false;
    }
    bool ok = WriteAll(fd, bytes) && ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    if (!ok) error = "cannot write " + temp + ": " + ErrnoText();
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = "cannot write " + temp + ": " + ErrnoText();
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = "cannot replace " + path + ": " + ErrnoText();
    }
    if (!ok) {
        ::unlink(temp.c_str());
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

int SampleCapacity(device::DeviceType type) {
    return type == device::DeviceType::RepetitiveTH ? kMaxSamplesTH : kMaxSamples;
}

device::SettingsBytes Image::SettingsAnswer() const {
    device::SettingsBytes answer = settings;
    answer[device::settings_offset::kFlags] = deviceFlags;
    return answer;
}

bool Image::ReadMemory(std::uint32_t address, std::span<std::uint8_t> out) const {
    const std::uint64_t end = std::uint64_t{address} + out.size();
    if (end <= kLowMemorySize) {
        std::copy_n(low.begin() + address, out.size(), out.begin());
        return true;
    }
    if (address >= kHighMemoryBase && end <= std::uint64_t{kHighMemoryBase} + kHighMemorySize) {
        std::copy_n(high.begin() + (address - kHighMemoryBase), out.size(), out.begin());
        return true;
    }
    return false;
}

bool Image::WriteMemory(std::uint32_t address, std::span<const std::uint8_t> in) {
    const std::uint64_t end = std::uint64_t{address} + in.size();
    if (end <= kLowMemorySize) {
        std::copy(in.begin(), in.end(), low.begin() + address);
        return true;
    }
    if (address >= kHighMemoryBase && end <= std::uint64_t{kHighMemoryBase} + kHighMemorySize) {
        std::copy(in.begin(), in.end(), high.begin() + (address - kHighMemoryBase));
        return true;
    }
    return false;
}

std::vector<std::uint8_t> SerializeImage(const Image& image) {
    namespace off = file_offset;
    std::vector<std::uint8_t> bytes(kImageFileSize, 0);
    std::span<std::uint8_t> b(bytes);
    std::memcpy(bytes.data() + off::kMagic, kFileMagic, sizeof kFileMagic);
    device::WriteU32Le(b, off::kVersion, kFormatVersion);
    b[off::kDeviceFlags] = image.deviceFlags;
    b[off::kTimeZoneSent] = image.lastTimeZone ? 1 : 0;
    b[off::kLastTimeZone] = image.lastTimeZone.value_or(0);
    b[off::kFaultBits] = static_cast<std::uint8_t>((image.faults.noMagic ? kFaultNoMagic : 0) |
                                                   (image.faults.dropAfter ? kFaultDropAfter : 0));
    device::WriteU32Le(b, off::kDropAfter, image.faults.dropAfter.value_or(0));
    const std::size_t rules = std::min(image.faults.rules.size(), kMaxFaultRules);
    device::WriteU32Le(b, off::kRuleCount, static_cast<std::uint32_t>(rules));
    for (std::size_t i = 0; i < rules; ++i) {
        const FaultRule& r = image.faults.rules[i];
        const std::size_t at = off::kRules + i * off::kRuleSize;
        b[at] = r.opcode ? 1 : 0;
        b[at + 1] = r.address ? 1 : 0;
        device::WriteU32Le(b, at + 4, static_cast<std::uint32_t>(r.opcode.value_or(0)));
        device::WriteU32Le(b, at + 8, r.address.value_or(0));
        device::WriteU32Le(b, at + 12, r.nth);
    }
    std::copy(image.settings.begin(), image.settings.end(), b.begin() + off::kSettings);
    std::copy(image.directory.begin(), image.directory.end(), b.begin() + off::kDirectory);
    std::copy(image.note.begin(), image.note.end(), b.begin() + off::kNote);
    std::copy_n(image.low.begin(), std::min<std::size_t>(image.low.size(), kLowMemorySize),
                b.begin() + off::kLow);
    std::copy_n(image.high.begin(), std::min<std::size_t>(image.high.size(), kHighMemorySize),
                b.begin() + off::kHigh);
    device::WriteU32Le(b, off::kChecksum, Crc32(b.first(off::kChecksum)));
    return bytes;
}

std::optional<Image> ParseImage(std::span<const std::uint8_t> b, std::string& error) {
    namespace off = file_offset;
    if (b.size() != kImageFileSize) {
        error = "not a logger image: " + std::to_string(b.size()) + " bytes instead of " +
                std::to_string(kImageFileSize);
        return std::nullopt;
    }
    if (std::memcmp(b.data(), kFileMagic, sizeof kFileMagic) != 0) {
        error = "not a logger image: the file does not start with VSIMLOG1";
        return std::nullopt;
    }
    if (device::ReadU32Le(b, off::kVersion) != kFormatVersion) {
        error = "logger image of an unknown format version " +
                std::to_string(device::ReadU32Le(b, off::kVersion));
        return std::nullopt;
    }
    if (device::ReadU32Le(b, off::kChecksum) != Crc32(b.first(off::kChecksum))) {
        error = "the logger image is damaged: its checksum does not match";
        return std::nullopt;
    }
    const std::uint32_t rules = device::ReadU32Le(b, off::kRuleCount);
    if (rules > kMaxFaultRules || b[off::kTimeZoneSent] > 1 ||
        (b[off::kFaultBits] & ~(kFaultNoMagic | kFaultDropAfter)) != 0) {
        error = "the logger image is damaged: its fault table is invalid";
        return std::nullopt;
    }

    Image image;
    image.deviceFlags = b[off::kDeviceFlags];
    if (b[off::kTimeZoneSent]) image.lastTimeZone = b[off::kLastTimeZone];
    image.faults.noMagic = (b[off::kFaultBits] & kFaultNoMagic) != 0;
    if (b[off::kFaultBits] & kFaultDropAfter)
        image.faults.dropAfter = device::ReadU32Le(b, off::kDropAfter);
    for (std::uint32_t i = 0; i < rules; ++i) {
        const std::size_t at = off::kRules + i * off::kRuleSize;
        FaultRule r;
        if (b[at]) r.opcode = static_cast<std::int32_t>(device::ReadU32Le(b, at + 4));
        if (b[at + 1]) r.address = device::ReadU32Le(b, at + 8);
        r.nth = device::ReadU32Le(b, at + 12);
        image.faults.rules.push_back(r);
    }
    std::copy_n(b.begin() + off::kSettings, image.settings.size(), image.settings.begin());
    image.settings[device::settings_offset::kFlags] = 0;
    std::copy_n(b.begin() + off::kDirectory, image.directory.size(), image.directory.begin());
    std::copy_n(b.begin() + off::kNote, image.note.size(), image.note.begin());
    std::copy_n(b.begin() + off::kLow, kLowMemorySize, image.low.begin());
    std::copy_n(b.begin() + off::kHigh, kHighMemorySize, image.high.begin());
    return image;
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

bool PokeArea(Image& image, std::string_view area, std::uint32_t offset,
              std::span<const std::uint8_t> bytes, std::string& error) {
    const auto fits = [&](std::size_t size) {
        if (std::uint64_t{offset} + bytes.size() <= size) return true;
        error = "the bytes do not fit the " + std::string(area) + " area (" + std::to_string(size) +
                " bytes)";
        return false;
    };
    if (area == "settings") {
        if (!fits(device::kSettingsBlockSize)) return false;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const std::size_t at = offset + i;
            if (at == device::settings_offset::kFlags)
                image.deviceFlags = bytes[i];
            else
                image.settings[at] = bytes[i];
        }
        return true;
    }
    if (area == "directory" || area == "note") {
        if (!fits(device::kAreaSize)) return false;
        auto& target = area == "directory" ? image.directory : image.note;
        std::copy(bytes.begin(), bytes.end(), target.begin() + offset);
        return true;
    }
    if (area == "header") {
        if (!fits(device::header_offset::kSize)) return false;
        return image.WriteMemory(device::kHistoryHeaderAddress + offset, bytes);
    }
    if (area == "memory") {
        if (image.WriteMemory(offset, bytes)) return true;
        error = "the bytes do not lie in the logger's memory (0..0x3FFF, 0x21F5000..0x2201800)";
        return false;
    }
    error =
        "unknown area '" + std::string(area) + "' (settings, directory, note, header or memory)";
    return false;
}

std::string SimulatorDir() {
    const char* env = std::getenv("SCSI_SIM_DIR");
    if (env && *env) return env;
    return platform::CurrentLocations().loggersDir;
}

std::vector<std::string> ImageNames(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        // Temporary files of an atomic write start with a dot and never end in ".img".
        if (name.empty() || name.front() == '.' || !EndsWith(name, ".img")) continue;
        struct stat st {};
        if (::stat((dir + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        names.push_back(name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

bool PlugImage(const Image& image, const std::string& dir, const std::string& name,
               std::string& error) {
    std::string fileName;
    if (!PlugName(name, fileName, error) || !MakeDir(dir, error)) return false;
    FolderLock lock(dir);
    if (!lock.locked()) {
        error = "cannot lock the folder " + dir + ": " + ErrnoText();
        return false;
    }
    return SaveImage(dir + "/" + fileName, image, error);
}

bool PlugFile(const std::string& file, const std::string& dir, std::string& pluggedName,
              std::string& error) {
    auto image = LoadImage(file, error);
    if (!image) return false;
    std::string fileName;
    if (!PlugName(BaseName(file), fileName, error)) return false;
    if (!PlugImage(*image, dir, fileName, error)) return false;
    pluggedName = fileName;
    return true;
}

bool Unplug(const std::string& dir, const std::string& name, std::string& error) {
    std::string fileName;
    if (!PlugName(name, fileName, error)) return false;
    const std::string path = dir + "/" + fileName;
    // Under the lock, so that a write in flight cannot bring the image back.
    FolderLock lock(dir);
    if (::unlink(path.c_str()) != 0) {
        error = errno == ENOENT ? "no logger " + fileName + " is plugged in (" + dir + ")"
                                : "cannot remove " + path + ": " + ErrnoText();
        return false;
    }
    return true;
}

}  // namespace sim
