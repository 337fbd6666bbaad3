#include "spreadsheet/workbook.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "device/bytes.h"
#include "spreadsheet/column_widths.h"

namespace xls {
namespace {

constexpr std::size_t kStoredHeader = 3;  // u16 characters, u8 flags
constexpr std::uint8_t kWideFlag = 0x01;
// The string table stays well inside the 2 GB a workbook stream may hold.
constexpr std::size_t kMaxTableBytes = std::size_t{1} << 30;

constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;

std::uint64_t Mix(std::uint64_t h) {
    h ^= h >> 32;
    h *= kMul;
    h ^= h >> 29;
    return h;
}

// The text's code units as they lie in memory, eight bytes at a time; the texts are short.
std::uint32_t HashText(std::u16string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size() * sizeof(char16_t);
    std::uint64_t h = text.size() * kMul;
    for (; n >= 8; p += 8, n -= 8) {
        std::uint64_t chunk;
        std::memcpy(&chunk, p, 8);
        h = Mix(h ^ chunk);
    }
    std::uint64_t tail = 0;
    if (n > 0) std::memcpy(&tail, p, n);
    return static_cast<std::uint32_t>(Mix(h ^ tail ^ 0xA5) >> 32);
}

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// Writes text one byte a character into out (room for text.size() bytes) while its code units
// fit; false at the first one above U+00FF, with out written partly. Four units at a time.
bool PackNarrow(std::u16string_view text, std::uint8_t* out) {
    const char16_t* p = text.data();
    const std::size_t n = text.size();
    std::size_t i = 0;
    if constexpr (kLittleEndian) {
        for (; i + 4 <= n; i += 4) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if ((w & 0xFF00FF00FF00FF00ULL) != 0) return false;
            w = (w | (w >> 8)) & 0x0000FFFF0000FFFFULL;
            w = (w | (w >> 16)) & 0x00000000FFFFFFFFULL;
            const auto four = static_cast<std::uint32_t>(w);
            std::memcpy(out + i, &four, 4);
        }
    }
    for (; i < n; ++i) {
        if (p[i] > 0xFF) return false;
        out[i] = static_cast<std::uint8_t>(p[i]);
    }
    return true;
}

constexpr std::size_t kMinSlots = 1024;

// The slots for strings at a load of at most 0.7: a power of two.
std::size_t SlotsFor(std::size_t strings) {
    std::size_t size = kMinSlots;
    while (strings * 10 > size * 7) size *= 2;
    return size;
}

// A slot: the top bits of the string's hash as a tag (a probe reads the text only when they
// match), the string's index + 1 below; 0 for a free slot.
constexpr unsigned kIndexBits = 25;
constexpr std::uint32_t kIndexMask = (std::uint32_t{1} << kIndexBits) - 1;
// More strings than a sheet has cells (65536 × 256), with room for texts overwritten.
constexpr std::size_t kMaxStrings = kIndexMask - 1;

constexpr std::uint32_t MakeSlot(std::uint32_t hash, std::uint32_t index) {
    return (hash & ~kIndexMask) | (index + 1);
}
constexpr bool TagMatches(std::uint32_t slot, std::uint32_t hash) {
    return ((slot ^ hash) & ~kIndexMask) == 0;
}
constexpr std::uint32_t SlotIndex(std::uint32_t slot) { return (slot & kIndexMask) - 1; }

std::uint64_t Key(std::uint32_t row, std::uint32_t column) {
    return (std::uint64_t{row} << 8) | column;
}

}  // namespace

// ---- SharedStrings ----------------------------------------------------------------------

std::uint32_t SharedStrings::Hash(std::u16string_view text) { return HashText(text); }

bool SharedStrings::Arena::Grow(std::size_t newCapacity) {
    void* grown = std::realloc(bytes.get(), newCapacity);
    if (grown == nullptr) return false;
    (void)bytes.release();
    bytes.reset(static_cast<std::uint8_t*>(grown));
    capacity = newCapacity;
    return true;
}

std::uint8_t* SharedStrings::Extend(std::size_t n) {
    if (m_bytes.capacity - m_bytes.size < n &&
        !m_bytes.Grow(std::max({m_bytes.size + n, 2 * m_bytes.capacity, std::size_t{4096}}))) {
        return nullptr;
    }
    std::uint8_t* at = m_bytes.bytes.get() + m_bytes.size;
    m_bytes.size += n;
    return at;
}

std::uint32_t SharedStrings::Intern(std::u16string_view text, std::uint32_t hash) {
    if (text.empty() || text.size() > kMaxCellChars) return kNone;

    // The text in the form the table stores it, made once: looked up, compared and copied as
    // bytes. Cell texts are short and go on the stack.
    constexpr std::size_t kShort = 256;
    std::uint8_t local[2 * kShort];
    std::uint8_t* room = local;
    if (text.size() > kShort) {
        m_vecScratch.resize(2 * text.size());
        room = m_vecScratch.data();
    }
    const bool wide = !PackNarrow(text, room);
    const std::uint8_t* form = room;
    if (wide) {
        if constexpr (kLittleEndian) {
            form = reinterpret_cast<const std::uint8_t*>(text.data());
        } else {
            for (std::size_t i = 0; i < text.size(); ++i) {
                room[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
                room[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
            }
        }
    }
    const std::size_t formBytes = text.size() * (wide ? 2 : 1);
    const std::uint32_t found = Find(hash, text.size(), wide, form);
    if (found != kNone) return found;

    // A new text: laid out once, and measured for its column (one digit a one-byte character).
    if (m_bytes.size + kStoredHeader + formBytes > kMaxTableBytes ||
        m_vecOffsets.size() >= kMaxStrings) {
        return kNone;
    }
    const std::size_t start = m_bytes.size;
    std::uint8_t* out = Extend(kStoredHeader + formBytes);
    if (out == nullptr) return kNone;
    out[0] = static_cast<std::uint8_t>(text.size() & 0xFF);
    out[1] = static_cast<std::uint8_t>(text.size() >> 8);
    out[2] = wide ? kWideFlag : 0;
    std::memcpy(out + kStoredHeader, form, formBytes);

    const std::uint32_t index = static_cast<std::uint32_t>(m_vecOffsets.size());
    m_vecOffsets.push_back(static_cast<std::uint32_t>(start));
    const std::size_t width = wide ? DisplayWidth(text) : text.size();
    m_vecWidths.push_back(static_cast<std::uint8_t>(std::min<std::size_t>(width, kMaxColumnChars)));
    // Linear probing stays short up to a load of 0.7.
    if (m_vecOffsets.size() * 10 > m_vecSlots.size() * 7) Rehash(SlotsFor(m_vecOffsets.size() * 2));
    const std::size_t mask = m_vecSlots.size() - 1;
    std::size_t slot = hash & mask;
    while (m_vecSlots[slot] != 0) slot = (slot + 1) & mask;
    m_vecSlots[slot] = MakeSlot(hash, index);
    return index;
}

std::uint32_t SharedStrings::Find(std::uint32_t hash, std::size_t chars, bool wide,
                                  const std::uint8_t* form) const {
    if (m_vecSlots.empty()) return kNone;
    const std::size_t mask = m_vecSlots.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t entry = m_vecSlots[slot];
        if (entry == 0) return kNone;
        if (!TagMatches(entry, hash)) continue;
        const std::uint8_t* stored = m_bytes.bytes.get() + m_vecOffsets[SlotIndex(entry)];
        if ((stored[0] | (stored[1] << 8)) == static_cast<int>(chars) &&
            ((stored[2] & kWideFlag) != 0) == wide &&
            std::memcmp(stored + kStoredHeader, form, chars * (wide ? 2 : 1)) == 0) {
            return SlotIndex(entry);
        }
    }
}

// The slots again at size, each string by its hash, taken again from its stored text.
void SharedStrings::Rehash(std::size_t size) {
    m_vecSlots.assign(size, 0);
    const std::size_t mask = size - 1;
    std::u16string text;
    for (std::uint32_t i = 0; i < Count(); ++i) {
        const Stored s = At(i);
        text.resize(s.chars);
        for (std::size_t k = 0; k < s.chars; ++k) {
            text[k] = s.wide ? static_cast<char16_t>(s.bytes[2 * k] | (s.bytes[2 * k + 1] << 8))
                             : s.bytes[k];
        }
        const std::uint32_t hash = HashText(text);
        std::size_t slot = hash & mask;
        while (m_vecSlots[slot] != 0) slot = (slot + 1) & mask;
        m_vecSlots[slot] = MakeSlot(hash, i);
    }
}

SharedStrings::Stored SharedStrings::At(std::uint32_t index) const {
    const std::size_t start = m_vecOffsets[index];
    const std::uint8_t* stored = m_bytes.bytes.get() + start;
    const auto chars = static_cast<std::uint16_t>(stored[0] | (stored[1] << 8));
    const bool wide = (stored[2] & kWideFlag) != 0;
    return {
        chars, wide,
        std::span<const std::uint8_t>(stored + kStoredHeader, std::size_t{chars} * (wide ? 2 : 1))};
}

std::u16string SharedStrings::Text(std::uint32_t index) const {
    const Stored s = At(index);
    std::u16string text(s.chars, u'\0');
    for (std::size_t i = 0; i < s.chars; ++i) {
        text[i] = s.wide ? static_cast<char16_t>(device::ReadU16Le(s.bytes, 2 * i)) : s.bytes[i];
    }
    return text;
}

void SharedStrings::Prefetch(std::uint32_t hash) const {
    if (m_vecSlots.empty()) return;
    __builtin_prefetch(&m_vecSlots[hash & (m_vecSlots.size() - 1)]);
}

void SharedStrings::Reserve(std::size_t strings, std::size_t bytes) {
    m_vecOffsets.reserve(m_vecOffsets.size() + strings);
    m_vecWidths.reserve(m_vecWidths.size() + strings);
    // Only address space until the strings arrive; a refusal leaves growth to Extend.
    if (bytes > m_bytes.capacity - m_bytes.size && m_bytes.size + bytes <= kMaxTableBytes) {
        (void)m_bytes.Grow(m_bytes.size + bytes);
    }
    const std::size_t slots = SlotsFor(m_vecOffsets.size() + strings / 2);
    if (slots > m_vecSlots.size()) Rehash(slots);
}

bool SharedStrings::HasRoomFor(std::size_t strings, std::size_t bytes) const {
    return bytes <= kMaxTableBytes - m_bytes.size && strings <= kMaxStrings - m_vecOffsets.size();
}

// ---- Worksheet --------------------------------------------------------------------------

void Worksheet::Set(std::uint32_t row, std::uint32_t column, std::uint32_t string) {
    const std::uint64_t entry = (Key(row, column) << 32) | string;
    if (m_bSettled && !m_vecLog.empty() && (m_vecLog.back() >> 32) >= Key(row, column)) {
        m_bSettled = false;
    }
    m_vecLog.push_back(entry);
    m_nMinRow = std::min(m_nMinRow, row);
    m_nMaxRow = std::max(m_nMaxRow, row);
    m_nMinColumn = std::min(m_nMinColumn, column);
    m_nMaxColumn = std::max(m_nMaxColumn, column);
}

void Worksheet::Clear(std::uint32_t row, std::uint32_t column) {
    if (NoneWithin(row, column, row, column)) return;
    m_vecLog.push_back((Key(row, column) << 32) | SharedStrings::kNone);
    m_bSettled = false;
}

bool Worksheet::NoneWithin(std::uint32_t firstRow, std::uint32_t firstColumn, std::uint32_t lastRow,
                           std::uint32_t lastColumn) const {
    if (m_vecLog.empty()) return true;
    return lastRow < m_nMinRow || firstRow > m_nMaxRow || lastColumn < m_nMinColumn ||
           firstColumn > m_nMaxColumn;
}

void Worksheet::Settle() const {
    if (m_bSettled) return;
    // Stable by position, so equal positions keep the order of their writes.
    std::stable_sort(m_vecLog.begin(), m_vecLog.end(),
                     [](std::uint64_t a, std::uint64_t b) { return (a >> 32) < (b >> 32); });
    std::size_t out = 0;
    for (std::size_t i = 0; i < m_vecLog.size(); ++i) {
        const bool lastOfPosition =
            i + 1 == m_vecLog.size() || (m_vecLog[i + 1] >> 32) != (m_vecLog[i] >> 32);
        if (!lastOfPosition) continue;
        if ((m_vecLog[i] & 0xFFFFFFFF) == SharedStrings::kNone) continue;
        m_vecLog[out++] = m_vecLog[i];
    }
    m_vecLog.resize(out);
    m_bSettled = true;
}

Worksheet::CellView Worksheet::Cells() const {
    Settle();
    return CellView(m_vecLog);
}

// ---- Workbook ---------------------------------------------------------------------------

bool Workbook::SetText(std::uint32_t row, std::uint32_t column, std::u16string_view text,
                       std::uint32_t hash) {
    if (row >= kMaxRows || column >= kMaxColumns || text.size() > kMaxCellChars) return false;
    if (text.empty()) {
        m_sheet.Clear(row, column);
        return true;
    }
    const std::uint32_t index = m_strings.Intern(text, hash);
    if (index == SharedStrings::kNone) return false;
    m_sheet.Set(row, column, index);
    return true;
}

bool Workbook::ClearCell(std::uint32_t row, std::uint32_t column) {
    if (row >= kMaxRows || column >= kMaxColumns) return false;
    m_sheet.Clear(row, column);
    return true;
}

bool Workbook::SetSheetName(std::u16string_view name) {
    if (name.empty() || name.size() > kMaxSheetNameLength) return false;
    for (char16_t c : name) {
        if (c == u':' || c == u'\\' || c == u'/' || c == u'?' || c == u'*' || c == u'[' ||
            c == u']') {
            return false;
        }
    }
    m_strSheetName = std::u16string(name);
    return true;
}

void Workbook::Reserve(std::size_t cells, std::size_t strings, std::size_t stringBytes) {
    m_sheet.Reserve(cells);
    m_strings.Reserve(strings, stringBytes);
}

}  // namespace xls
