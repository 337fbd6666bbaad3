// A simulated logger: its memory kept in an image file, and the tools to make one, change it,
// and plug it into the folder our device library reads. Tests of every part of the program
// use this header to set up loggers; the library itself serves them (simulator/serve.h).
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/directory_sector.h"
#include "device/history_layout.h"
#include "device/settings_block.h"

namespace sim {

// The logger's address space as the image holds it.
// Low memory, addresses 0..0x3FFF: the low parts of the sample series and, at 16140, the
// history header.
inline constexpr std::uint32_t kLowMemorySize = 0x4000;
// High memory from 0x21F5000: the continuations. 51200 bytes (256 pages of 200) hold the
// temperature continuation of a full 32767-sample record.
inline constexpr std::uint32_t kHighMemoryBase = 0x21F5000;
inline constexpr std::uint32_t kHighMemorySize = 51200;
// A temperature/humidity logger keeps its humidity continuation 16896 bytes further on and
// gives it 85 pages (17000 bytes), so that the last page of a full record can be read whole.
inline constexpr std::uint32_t kHumidityHighBase = 0x21F9200;
inline constexpr std::uint32_t kHumidityHighSize = 17000;

// Samples per series: the signed 16-bit count limits every logger; a temperature/humidity
// logger holds 3600 low + 8448 high samples (0x21F5000..0x21F9200 for temperature).
inline constexpr int kMaxSamples = 32767;
inline constexpr int kMaxSamplesTH = 12048;
int SampleCapacity(device::DeviceType type);

inline constexpr std::size_t kMaxFaultRules = 8;

// Makes matching transfers fail. Unset criteria match every transfer.
struct FaultRule {
    std::optional<std::int32_t> opcode;
    std::optional<std::uint32_t> address;
    // 0: every matching transfer fails; N: only the N-th matching transfer of an open (from 1).
    std::uint32_t nth = 0;
    bool operator==(const FaultRule&) const = default;
};

struct Faults {
    std::vector<FaultRule> rules;
    bool noMagic = false;                    // settings reads answer with bytes 0-1 cleared
    std::optional<std::uint32_t> dropAfter;  // after N transfers of an open, every one fails
    bool any() const { return !rules.empty() || noMagic || dropAfter.has_value(); }
    bool operator==(const Faults&) const = default;
};

struct Image {
    device::SettingsBytes settings{};  // bytes 0-28 as last written; byte 29 is not kept here
    std::uint8_t deviceFlags = 0;      // answered in byte 29 of every settings read
    std::optional<std::uint8_t> lastTimeZone;  // byte 29 of the last settings write
    std::array<std::uint8_t, device::kAreaSize> directory{};
    std::array<std::uint8_t, device::kAreaSize> note{};
    std::vector<std::uint8_t> low = std::vector<std::uint8_t>(kLowMemorySize);
    std::vector<std::uint8_t> high = std::vector<std::uint8_t>(kHighMemorySize);
    Faults faults;

    device::DeviceType deviceType() const {
        return static_cast<device::DeviceType>(deviceFlags & 0x60);
    }
    // The 30 bytes a settings read answers: bytes 0-28 and the device flags.
    device::SettingsBytes SettingsAnswer() const;
    // Bytes of low or high memory at a device address; false when any byte lies outside.
    bool ReadMemory(std::uint32_t address, std::span<std::uint8_t> out) const;
    bool WriteMemory(std::uint32_t address, std::span<const std::uint8_t> in);

    bool operator==(const Image&) const = default;
};

// The image file: a fixed layout with a checksum, so that a damaged file is recognised.
inline constexpr std::size_t kImageFileSize = 68804;
std::vector<std::uint8_t> SerializeImage(const Image& image);
std::optional<Image> ParseImage(std::span<const std::uint8_t> bytes, std::string& error);

std::optional<Image> LoadImage(const std::string& path, std::string& error);
// Replaces the file atomically (temporary file, fsync, rename, fsync of the folder).
bool SaveImage(const std::string& path, const Image& image, std::string& error);
// Loads, changes and saves under the folder's lock, so that the library and the tool never
// lose each other's changes. change returns false (with a message) to leave the file alone.
bool ModifyImage(const std::string& path, const std::function<bool(Image&, std::string&)>& change,
                 std::string& error);

// The pieces the loaders above are made of, for the library's cached images
// (simulator/image_file.h).
//
// An exclusive lock on a folder, held for one read-modify-write of an image in it.
class FolderLock {
  public:
    explicit FolderLock(const std::string& dir);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool locked() const { return m_fd >= 0; }

  private:
    int m_fd;
};
// The folder a file lies in ("." for a bare name).
std::string FolderOf(const std::string& path);
// Writes a whole file through a temporary one in the same folder: readers see the old file
// or the new one, never a part.
bool ReplaceFile(const std::string& path, std::span<const std::uint8_t> bytes, std::string& error);
// Opens a regular file for reading and tells its status; false with a message otherwise.
bool OpenImageFile(const std::string& path, int& fd, struct stat& st, std::string& error);
// Reads an open image file from where it stands: kImageFileSize bytes for an image of the
// right size, fewer for a shorter file, one more for a longer one.
bool ReadImageBytes(int fd, const std::string& path, std::vector<std::uint8_t>& out,
                    std::string& error);

// Writes raw bytes into an area: "settings" (0-29, byte 29 being the device flags),
// "directory" (0-511), "note" (0-511), "header" (0-242) or "memory" (a device address).
bool PokeArea(Image& image, std::string_view area, std::uint32_t offset,
              std::span<const std::uint8_t> bytes, std::string& error);

// What `loggersim create` makes.
struct LoggerOptions {
    device::DeviceType type = device::DeviceType::RepetitiveT;
    device::Language language = device::Language::Chinese;
    std::string serial = "20230001";  // exactly eight decimal digits
    std::uint8_t unit = 0;            // 0 Celsius, 1 Fahrenheit
    std::uint16_t intervalSeconds = 600;
    std::uint8_t startDelayMinutes = 0;
    std::optional<int> samples;                    // absent: the logger holds no record
    device::LoggerTime start{43, 5, 7, 8, 30, 0};  // 2023-05-07 08:30:00
    std::string note;                              // UTF-8; stored in GBK, at most 40 bytes
    // Alarm limits in tenths (of the unit, of %RH); absent: sensible for type and unit.
    std::optional<std::int16_t> tempHighTenths;
    std::optional<std::int16_t> tempLowTenths;
    std::optional<std::int16_t> humHighTenths;
    std::optional<std::int16_t> humLowTenths;
    std::optional<std::uint8_t> deviceFlags;  // replaces the flags made from type and language
};

std::optional<Image> CreateLogger(const LoggerOptions& options, std::string& error);

// Mean kinetic temperature of samples in tenths of a degree (Celsius, or Fahrenheit when
// fahrenheit), in tenths of the same unit (rounded), with an activation energy of 83.144 kJ/mol.
std::int16_t MeanKineticTenths(std::span<const std::int16_t> tenths, bool fahrenheit = false);

// The samples of one series as the image holds them (count from the header, clamped to the
// capacity).
std::vector<std::int16_t> ReadSeries(const Image& image, device::Series series);

// Everything decoded, for `loggersim show`.
std::string DescribeImage(const Image& image);

// The folder the library reads: $SCSI_SIM_DIR when set and not empty, else loggers/ beside
// the running executable when it can be written there, else $XDG_DATA_HOME/vistrel/loggers
// (platform/locations.h).
std::string SimulatorDir();
// Names of the *.img files of a folder in name order: index 0 comes first. Damaged images
// are listed too; the library skips them.
std::vector<std::string> ImageNames(const std::string& dir);
// Plugs a logger in under name (".img" appended when missing); the folder is created when
// absent. The image appears whole or not at all.
bool PlugImage(const Image& image, const std::string& dir, const std::string& name,
               std::string& error);
// Plugs an image file in under its own file name; refuses a damaged one.
bool PlugFile(const std::string& file, const std::string& dir, std::string& pluggedName,
              std::string& error);
bool Unplug(const std::string& dir, const std::string& name, std::string& error);

}  // namespace sim
