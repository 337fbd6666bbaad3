#include "spreadsheet/workbook.h"

#include <algorithm>
#include <cstring>

#include "device/bytes.h"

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

// The text's code units, four at a time; the texts are short.
std::uint32_t HashText(std::u16string_view text) {
    std::uint64_t h = text.size() * kMul;
    std::size_t i = 0;
    for (; i + 4 <= text.size(); i += 4) {
        const std::uint64_t chunk = std::uint64_t{text[i]} | std::uint64_t{text[i + 1]} << 16 |
                                    std::uint64_t{text[i + 2]} << 32 |
                                    std::uint64_t{text[i + 3]} << 48;
        h = Mix(h ^ chunk);
    }
    std::uint64_t tail = 0;
    for (std::size_t k = 0; i + k < text.size(); ++k)
        tail |= std::uint64_t{text[i + k]} << (16 * k);
    return static_cast<std::uint32_t>(Mix(h ^ tail ^ 0xA5) >> 32);
}

constexpr std::size_t kMinSlots = 1024;

// The slots for strings at a load of at most 0.7: a power of two.
std::size_t SlotsFor(std::size_t strings) {
    std::size_t size = kMinSlots;
    while (strings * 10 > size * 7) size *= 2;
    return size;
}

std::uint64_t Key(std::uint32_t row, std::uint32_t column) {
    return (std::uint64_t{row} << 8) | column;
}

}  // namespace

// ---- SharedStrings ----------------------------------------------------------------------

std::uint32_t SharedStrings::Hash(std::u16string_view text) { return HashText(text); }

std::uint32_t SharedStrings::Intern(std::u16string_view text, std::uint32_t hash) {
    if (text.empty() || text.size() > kMaxCellChars) return kNone;
    const std::uint32_t found = Find(hash, text);
    if (found != kNone) return found;

    // A new text: laid out once, as the file stores it.
    bool wide = false;
    for (char16_t c : text) {
        if (c > 0xFF) {
            wide = true;
            break;
        }
    }
    const std::size_t charBytes = text.size() * (wide ? 2 : 1);
    if (m_vecBytes.size() + kStoredHeader + charBytes > kMaxTableBytes ||
        m_vecOffsets.size() >= kNone - 1) {
        return kNone;
    }
    const std::size_t start = m_vecBytes.size();
    m_vecBytes.resize(start + kStoredHeader + charBytes);
    std::span<std::uint8_t> stored(m_vecBytes.data() + start, kStoredHeader + charBytes);
    device::WriteU16Le(stored, 0, static_cast<std::uint16_t>(text.size()));
    stored[2] = wide ? kWideFlag : 0;
    std::uint8_t* out = stored.data() + kStoredHeader;
    if (wide) {
        for (char16_t c : text) {
            *out++ = static_cast<std::uint8_t>(c & 0xFF);
            *out++ = static_cast<std::uint8_t>(c >> 8);
        }
    } else {
        for (char16_t c : text) *out++ = static_cast<std::uint8_t>(c);
    }

    const std::uint32_t index = static_cast<std::uint32_t>(m_vecOffsets.size());
    m_vecOffsets.push_back(static_cast<std::uint32_t>(start));
    m_vecHashes.push_back(hash);
    // Linear probing stays short up to a load of 0.7.
    if (m_vecOffsets.size() * 10 > m_vecSlots.size() * 7) Rehash(SlotsFor(m_vecOffsets.size() * 2));
    const std::size_t mask = m_vecSlots.size() - 1;
    std::size_t slot = hash & mask;
    while (m_vecSlots[slot] != 0) slot = (slot + 1) & mask;
    m_vecSlots[slot] = index + 1;
    return index;
}

// Whether the string at index is text.
bool SharedStrings::Holds(std::uint32_t index, std::u16string_view text) const {
    const Stored s = At(index);
    if (s.chars != text.size()) return false;
    if (s.wide) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (s.bytes[2 * i] != (text[i] & 0xFF) || s.bytes[2 * i + 1] != (text[i] >> 8))
                return false;
        }
        return true;
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (s.bytes[i] != text[i]) return false;
    }
    return true;
}

std::uint32_t SharedStrings::Find(std::uint32_t hash, std::u16string_view text) const {
    if (m_vecSlots.empty()) return kNone;
    const std::size_t mask = m_vecSlots.size() - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const std::uint32_t entry = m_vecSlots[slot];
        if (entry == 0) return kNone;
        if (m_vecHashes[entry - 1] == hash && Holds(entry - 1, text)) return entry - 1;
    }
}

// The slots again at size: each string goes by its hash, no text is read.
void SharedStrings::Rehash(std::size_t size) {
    m_vecSlots.assign(size, 0);
    const std::size_t mask = size - 1;
    for (std::uint32_t i = 0; i < m_vecHashes.size(); ++i) {
        std::size_t slot = m_vecHashes[i] & mask;
        while (m_vecSlots[slot] != 0) slot = (slot + 1) & mask;
        m_vecSlots[slot] = i + 1;
    }
}

SharedStrings::Stored SharedStrings::At(std::uint32_t index) const {
    const std::size_t start = m_vecOffsets[index];
    const std::span<const std::uint8_t> all(m_vecBytes);
    const std::uint16_t chars = device::ReadU16Le(all, start);
    const bool wide = (all[start + 2] & kWideFlag) != 0;
    return {chars, wide, all.subspan(start + kStoredHeader, std::size_t{chars} * (wide ? 2 : 1))};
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
    m_vecHashes.reserve(m_vecHashes.size() + strings);
    m_vecBytes.reserve(m_vecBytes.size() + bytes);
    const std::size_t slots = SlotsFor(m_vecOffsets.size() + strings);
    if (slots > m_vecSlots.size()) Rehash(slots);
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
