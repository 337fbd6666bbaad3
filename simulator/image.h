// A simulated logger's memory as its image holds it, and the image file's byte layout. Tests
// of every part of the program set loggers up through simulator/create.h and plug them in
// through simulator/plug.h; the library serves them (simulator/serve.h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "simulator/faults.h"
#include "simulator/logger.h"

namespace sim {

struct Image {
    SettingsBlock settings{};      // bytes 0-28 as last written; byte 29 is not kept here
    std::uint8_t deviceFlags = 0;  // answered in byte 29 of every settings read
    std::optional<std::uint8_t> lastTimeZone;  // byte 29 of the last settings write
    // A running clock reads the PC's UTC clock plus this (the zone's offset and the drift); a
    // settings write of a real time sets it again. None: the clock stays as last written.
    std::optional<std::int32_t> clockOffsetSeconds;
    AreaBytes directory{};
    AreaBytes note{};
    std::vector<std::uint8_t> low = std::vector<std::uint8_t>(kLowMemorySize);
    std::vector<std::uint8_t> high = std::vector<std::uint8_t>(kHighMemorySize);
    Faults faults;

    LoggerType deviceType() const { return TypeOfFlags(deviceFlags); }
    // The 30 bytes a settings read answers: bytes 0-28 (with the running clock's time now) and
    // the device flags.
    SettingsBlock SettingsAnswer() const;
    // Keeps bytes 0-28 of a settings write; a running clock runs on from the time written.
    void WriteSettings(std::span<const std::uint8_t> block);
    // Bytes of low or high memory at a device address; false when any byte lies outside.
    bool ReadMemory(std::uint32_t address, std::span<std::uint8_t> out) const;
    bool WriteMemory(std::uint32_t address, std::span<const std::uint8_t> in);

    bool operator==(const Image&) const = default;
};

// The samples of one series as the image holds them (count from the header, clamped to the
// capacity); empty without a record, and for humidity on a logger without it.
std::vector<std::int16_t> ReadSeries(const Image& image, Series series);

// The image file: a fixed layout with a checksum, so that a damaged file is recognised.
inline constexpr std::size_t kImageFileSize = 68804;
std::vector<std::uint8_t> SerializeImage(const Image& image);
std::optional<Image> ParseImage(std::span<const std::uint8_t> bytes, std::string& error);

// Writes raw bytes into an area: "settings" (0-29, byte 29 being the device flags),
// "directory" (0-511), "note" (0-511), "header" (0-242) or "memory" (a device address).
bool PokeArea(Image& image, std::string_view area, std::uint32_t offset,
              std::span<const std::uint8_t> bytes, std::string& error);

}  // namespace sim
