#include "simulator/image.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

#include "device/bytes.h"
#include "device/contract.h"

namespace sim {
namespace {

// Layout of the image file. All numbers little-endian.
namespace file_offset {
inline constexpr std::size_t kMagic = 0;          // 8 bytes "VSIMLOG1"
inline constexpr std::size_t kVersion = 8;        // u32, 1
inline constexpr std::size_t kDeviceFlags = 12;   // u8
inline constexpr std::size_t kTimeZoneSent = 13;  // u8, 0 or 1
inline constexpr std::size_t kLastTimeZone = 14;  // u8
inline constexpr std::size_t kFaultBits = 15;     // bit 0 no magic, bit 1 drop, bit 2 unplug
inline constexpr std::size_t kDropAfter = 16;     // u32
inline constexpr std::size_t kRuleCount = 20;     // u32, at most kMaxFaultRules
inline constexpr std::size_t kRules = 24;         // kMaxFaultRules x kRuleSize
inline constexpr std::size_t kRuleSize = 16;      // u8 has opcode, u8 has address, 2 zero,
                                                  // u32 opcode, u32 address, u32 nth
inline constexpr std::size_t kUnplugAfter = 152;  // u32 (fault bit 2)
inline constexpr std::size_t kClockOffset = 156;  // s32, seconds, when kClockRuns is 1
inline constexpr std::size_t kSettings = 160;     // 30 bytes
inline constexpr std::size_t kClockRuns = 190;    // u8, 0 or 1
inline constexpr std::size_t kDirectory = 192;    // 512
inline constexpr std::size_t kNote = 704;         // 512
inline constexpr std::size_t kLow = 1216;         // kLowMemorySize
inline constexpr std::size_t kHigh = kLow + kLowMemorySize;        // kHighMemorySize
inline constexpr std::size_t kChecksum = kHigh + kHighMemorySize;  // CRC-32 of all before
}  // namespace file_offset

static_assert(file_offset::kRules + kMaxFaultRules * file_offset::kRuleSize <=
              file_offset::kUnplugAfter);
static_assert(file_offset::kUnplugAfter + 4 <= file_offset::kClockOffset);
static_assert(file_offset::kClockOffset + 4 <= file_offset::kSettings);
static_assert(file_offset::kSettings + std::tuple_size_v<SettingsBlock> <= file_offset::kClockRuns);
static_assert(file_offset::kClockRuns < file_offset::kDirectory);
static_assert(file_offset::kDirectory + std::tuple_size_v<AreaBytes> == file_offset::kNote);
static_assert(file_offset::kNote + std::tuple_size_v<AreaBytes> == file_offset::kLow);
static_assert(file_offset::kChecksum + 4 == kImageFileSize);

constexpr char kFileMagic[8] = {'V', 'S', 'I', 'M', 'L', 'O', 'G', '1'};
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::uint8_t kFaultNoMagic = 0x01;
constexpr std::uint8_t kFaultDropAfter = 0x02;
constexpr std::uint8_t kFaultUnplugAfter = 0x04;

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

}  // namespace

SettingsBlock Image::SettingsAnswer() const {
    SettingsBlock answer = settings;
    if (clockOffsetSeconds) {
        if (const auto now = TimeAtSeconds(std::time(nullptr) + *clockOffsetSeconds)) {
            PutTime(answer, settings_at::kClock, *now);
        }
    }
    answer[settings_at::kFlags] = deviceFlags;
    return answer;
}

void Image::WriteSettings(std::span<const std::uint8_t> block) {
    std::copy_n(block.begin(), settings_at::kFlags, settings.begin());
    if (!clockOffsetSeconds) return;
    // A write of no real time stops the clock where the bytes say.
    const auto written = SecondsOf(GetTime(settings, settings_at::kClock));
    clockOffsetSeconds.reset();
    if (written) clockOffsetSeconds = static_cast<std::int32_t>(*written - std::time(nullptr));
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

std::vector<std::int16_t> ReadSeries(const Image& image, Series series) {
    std::vector<std::int16_t> samples;
    const LoggerType type = image.deviceType();
    if (series == Series::Humidity && type != LoggerType::RepetitiveTH) return samples;
    HeaderBytes header{};
    image.ReadMemory(device::kHistoryHeaderAddress, header);
    if (header[header_at::kMarker] != kRecordMarker) return samples;
    const int count = std::clamp<int>(device::ReadS16Le(header, header_at::kSampleCount), 0,
                                      SampleCapacity(type));
    std::array<std::uint8_t, 2> sample{};
    for (std::uint32_t k = 0; k < static_cast<std::uint32_t>(count); ++k) {
        image.ReadMemory(SampleAddress(type, series, k), sample);
        samples.push_back(device::ReadS16Le(sample, 0));
    }
    return samples;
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
    b[off::kFaultBits] =
        static_cast<std::uint8_t>((image.faults.noMagic ? kFaultNoMagic : 0) |
                                  (image.faults.dropAfter ? kFaultDropAfter : 0) |
                                  (image.faults.unplugAfter ? kFaultUnplugAfter : 0));
    device::WriteU32Le(b, off::kDropAfter, image.faults.dropAfter.value_or(0));
    device::WriteU32Le(b, off::kUnplugAfter, image.faults.unplugAfter.value_or(0));
    b[off::kClockRuns] = image.clockOffsetSeconds ? 1 : 0;
    device::WriteU32Le(b, off::kClockOffset,
                       static_cast<std::uint32_t>(image.clockOffsetSeconds.value_or(0)));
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
    if (rules > kMaxFaultRules || b[off::kTimeZoneSent] > 1 || b[off::kClockRuns] > 1 ||
        (b[off::kFaultBits] & ~(kFaultNoMagic | kFaultDropAfter | kFaultUnplugAfter)) != 0) {
        error = "the logger image is damaged: its fault table is invalid";
        return std::nullopt;
    }

    Image image;
    image.deviceFlags = b[off::kDeviceFlags];
    if (b[off::kTimeZoneSent]) image.lastTimeZone = b[off::kLastTimeZone];
    if (b[off::kClockRuns]) {
        image.clockOffsetSeconds =
            static_cast<std::int32_t>(device::ReadU32Le(b, off::kClockOffset));
    }
    image.faults.noMagic = (b[off::kFaultBits] & kFaultNoMagic) != 0;
    if (b[off::kFaultBits] & kFaultDropAfter)
        image.faults.dropAfter = device::ReadU32Le(b, off::kDropAfter);
    if (b[off::kFaultBits] & kFaultUnplugAfter)
        image.faults.unplugAfter = device::ReadU32Le(b, off::kUnplugAfter);
    for (std::uint32_t i = 0; i < rules; ++i) {
        const std::size_t at = off::kRules + i * off::kRuleSize;
        FaultRule r;
        if (b[at]) r.opcode = static_cast<std::int32_t>(device::ReadU32Le(b, at + 4));
        if (b[at + 1]) r.address = device::ReadU32Le(b, at + 8);
        r.nth = device::ReadU32Le(b, at + 12);
        image.faults.rules.push_back(r);
    }
    std::copy_n(b.begin() + off::kSettings, image.settings.size(), image.settings.begin());
    image.settings[settings_at::kFlags] = 0;
    std::copy_n(b.begin() + off::kDirectory, image.directory.size(), image.directory.begin());
    std::copy_n(b.begin() + off::kNote, image.note.size(), image.note.begin());
    std::copy_n(b.begin() + off::kLow, kLowMemorySize, image.low.begin());
    std::copy_n(b.begin() + off::kHigh, kHighMemorySize, image.high.begin());
    return image;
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
        if (!fits(std::tuple_size_v<SettingsBlock>)) return false;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const std::size_t at = offset + i;
            if (at == settings_at::kFlags)
                image.deviceFlags = bytes[i];
            else
                image.settings[at] = bytes[i];
        }
        return true;
    }
    if (area == "directory" || area == "note") {
        if (!fits(std::tuple_size_v<AreaBytes>)) return false;
        auto& target = area == "directory" ? image.directory : image.note;
        std::copy(bytes.begin(), bytes.end(), target.begin() + offset);
        return true;
    }
    if (area == "header") {
        if (!fits(std::tuple_size_v<HeaderBytes>)) return false;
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

}  // namespace sim
