#include "device/directory_sector.h"

#include <algorithm>

namespace device {

namespace {

// Sector offsets of the bytes the serial names occupy.
inline constexpr std::size_t kLabelName = 0;  // entry 0, volume label, 8 name bytes
// Entry 1, the long-name entry: low bytes of characters 1-5, 6-11 and 12.
inline constexpr std::size_t kLongNameChars[12] = {33, 35, 37, 39, 41, 46, 48, 50, 52, 54, 56, 60};
inline constexpr std::size_t kLongNameChecksum = 45;
inline constexpr std::size_t kShortName = 64;  // entry 2, the file's short entry, 8 name bytes

// Each name lies inside its own 32-byte directory entry: the label in entry 0, the long name
// and its checksum in entry 1 (at the FAT long-name entry's character and checksum places),
// the short name in entry 2; the sector holds all three.
constexpr std::size_t kEntrySize = 32;
static_assert(kLabelName + 8 <= kEntrySize);
static_assert(kLongNameChars[0] > kEntrySize && kLongNameChars[11] < 2 * kEntrySize);
static_assert(kLongNameChecksum == kEntrySize + 13);
static_assert(kShortName == 2 * kEntrySize && kShortName + 11 <= kAreaSize);

}  // namespace

std::uint8_t ShortNameChecksum(std::span<const std::uint8_t, 11> shortName) {
    unsigned sum = 0;
    for (std::uint8_t b : shortName) sum = (((sum >> 1) + ((sum & 1u) * 0x80u)) + b) & 0xFFu;
    return static_cast<std::uint8_t>(sum);
}

void ApplySerialNames(std::span<std::uint8_t, kAreaSize> sector, const SerialDigits& digits) {
    std::array<std::uint8_t, 8> chars{};
    for (std::size_t i = 0; i < 8; ++i) chars[i] = static_cast<std::uint8_t>(digits[i] + 0x30);

    std::array<std::uint8_t, 11> shortName{};
    std::copy(chars.begin(), chars.end(), shortName.begin());
    shortName[8] = 'P';
    shortName[9] = 'D';
    shortName[10] = 'F';

    // The long name: the eight characters followed by ".PDF".
    std::array<std::uint8_t, 12> longName{};
    std::copy(chars.begin(), chars.end(), longName.begin());
    longName[8] = '.';
    longName[9] = 'P';
    longName[10] = 'D';
    longName[11] = 'F';

    for (std::size_t i = 0; i < 8; ++i) {
        sector[kLabelName + i] = chars[i];
        sector[kShortName + i] = chars[i];
    }
    for (std::size_t i = 0; i < longName.size(); ++i) sector[kLongNameChars[i]] = longName[i];
    sector[kLongNameChecksum] = ShortNameChecksum(shortName);
}

bool ApplyNote(std::span<std::uint8_t, kAreaSize> area, std::span<const std::uint8_t> note) {
    if (note.size() > kNoteMaxBytes) return false;
    std::fill_n(area.begin(), kNoteMaxBytes, std::uint8_t{0});
    std::copy(note.begin(), note.end(), area.begin());
    return true;
}

std::vector<std::uint8_t> NoteBytes(std::span<const std::uint8_t> area) {
    const auto head = area.first(std::min(area.size(), kNoteMaxBytes));
    const auto end = std::find(head.begin(), head.end(), std::uint8_t{0});
    return std::vector<std::uint8_t>(head.begin(), end);
}

bool AreasMatch(std::span<const std::uint8_t, kAreaSize> written,
                std::span<const std::uint8_t, kAreaSize> readBack) {
    for (std::size_t i = 0; i < kAreaSize; ++i) {
        if (written[i] != readBack[i]) return false;
        if (written[i] == 0) return true;  // both zero: the strings end here
    }
    return true;
}

}  // namespace device
