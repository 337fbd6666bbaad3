// Making a new simulated logger as it leaves the factory, optionally with a finished recording
// and the statistics the logger computes over it (`loggersim create`).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "simulator/image.h"
#include "simulator/logger.h"

namespace sim {

struct LoggerOptions {
    LoggerType type = LoggerType::RepetitiveT;
    Language language = Language::Chinese;
    std::string serial = "20230001";  // exactly eight decimal digits
    std::uint8_t unit = 0;            // 0 Celsius, 1 Fahrenheit
    std::uint16_t intervalSeconds = 600;
    std::uint8_t startDelayMinutes = 0;
    std::optional<int> samples;      // absent: the logger holds no record
    Time start{43, 5, 7, 8, 30, 0};  // 2023-05-07 08:30:00
    std::string note;                // UTF-8; stored in GBK, at most 40 bytes
    // Alarm limits in tenths (of the unit, of %RH); absent: sensible for type and unit.
    std::optional<std::int16_t> tempHighTenths;
    std::optional<std::int16_t> tempLowTenths;
    std::optional<std::int16_t> humHighTenths;
    std::optional<std::int16_t> humLowTenths;
    std::optional<std::uint8_t> deviceFlags;  // replaces the flags made from type and language
    // A running clock that reads the PC's time in zone (0 +08:00, 1 +00:00, kept as the zone
    // sent last) plus this drift in seconds (negative: behind); absent: the clock stays at the
    // time of the last sample.
    std::optional<std::int32_t> clockDriftSeconds;
    std::uint8_t zone = 1;
    // The clock moved by this many seconds during the recording (negative: set back, as a reset
    // does): the stop time and the clock lie that far from start + interval x (samples - 1).
    std::int32_t clockJumpSeconds = 0;
};

std::optional<Image> CreateLogger(const LoggerOptions& options, std::string& error);

// Mean kinetic temperature of samples in tenths of a degree (Celsius, or Fahrenheit when
// fahrenheit), in tenths of the same unit (rounded), with an activation energy of 83.144 kJ/mol.
std::int16_t MeanKineticTenths(std::span<const std::int16_t> tenths, bool fahrenheit = false);

}  // namespace sim
