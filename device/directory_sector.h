// The directory sector ("media 1") and the note area ("media 2"), both 512 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "device/contract.h"
#include "device/settings_block.h"

namespace device {

inline constexpr std::size_t kAreaSize = kAreaLength;
inline constexpr std::size_t kNoteMaxBytes = kNoteReadLength;

// The FAT long-file-name checksum of an 11-byte short name.
std::uint8_t ShortNameChecksum(std::span<const std::uint8_t, 11> shortName);

// Names the volume label and the PDF file after the serial; touches only the name bytes.
void ApplySerialNames(std::span<std::uint8_t, kAreaSize> sector, const SerialDigits& digits);

// Zeroes bytes 0-39 and copies the note (at most 40 bytes, no terminator) to the start.
// Returns false, changing nothing, for a note longer than 40 bytes.
bool ApplyNote(std::span<std::uint8_t, kAreaSize> area, std::span<const std::uint8_t> note);

// The note bytes as readers take them: up to the first zero, at most 40 bytes.
std::vector<std::uint8_t> NoteBytes(std::span<const std::uint8_t> area);

// Compares two areas as zero-terminated byte strings of at most 512 bytes.
bool AreasMatch(std::span<const std::uint8_t, kAreaSize> written,
                std::span<const std::uint8_t, kAreaSize> readBack);

}  // namespace device
