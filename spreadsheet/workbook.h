// The contents of a workbook of one worksheet of text cells, held the way the file stores
// them: a shared string table of unique texts and, per cell, an index into it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace xls {

inline constexpr std::uint32_t kMaxRows = 65536;
inline constexpr std::uint32_t kMaxColumns = 256;
inline constexpr std::size_t kMaxCellChars = 32767;  // UTF-16 code units
inline constexpr std::size_t kMaxSheetNameLength = 31;

// Unique texts in the order first seen, each stored as the file stores it: one byte per
// character when every code unit is at most U+00FF, else UTF-16LE.
class SharedStrings {
  public:
    static constexpr std::uint32_t kNone = 0xFFFFFFFF;

    // The text's index, adding it on first sight. kNone for an empty text, one longer than
    // kMaxCellChars, or when the table is full.
    std::uint32_t Intern(std::u16string_view text) { return Intern(text, Hash(text)); }
    // The same with the text's Hash, for a caller that computed it to prefetch the slot.
    std::uint32_t Intern(std::u16string_view text, std::uint32_t hash);

    // What the table files a text under.
    static std::uint32_t Hash(std::u16string_view text);

    std::uint32_t Count() const { return static_cast<std::uint32_t>(m_vecOffsets.size()); }

    struct Stored {
        std::uint16_t chars;  // UTF-16 code units
        bool wide;            // two bytes per character
        std::span<const std::uint8_t> bytes;
    };
    Stored At(std::uint32_t index) const;
    // The text's DisplayWidth (column_widths.h), taken as it came in, up to kMaxColumnChars
    // (no column is wider).
    std::uint32_t Width(std::uint32_t index) const { return m_vecWidths[index]; }

    // The text back as UTF-16.
    std::u16string Text(std::uint32_t index) const;

    // Asks the processor to fetch the table's slot for a text of this Hash ahead of its Intern:
    // a large sheet's table lies beyond the caches, and a caller with many texts knows the next
    // ones.
    void Prefetch(std::uint32_t hash) const;

    // Room for up to this many more strings and bytes of them (header and characters, at most
    // 3 + 2 × characters a string). Generous figures cost address space, not memory: room is
    // only touched as strings arrive. The lookup table is sized once for half the strings (a
    // sheet's texts repeat); it grows if more of them are new.
    void Reserve(std::size_t strings, std::size_t bytes);
    // Whether strings and bytes as in Reserve would all fit, even if every one were new: a
    // caller that checks this first never sees an Intern fail for a full table.
    bool HasRoomFor(std::size_t strings, std::size_t bytes) const;

  private:
    // The string of chars code units stored as form (wide: UTF-16LE, else one byte each).
    std::uint32_t Find(std::uint32_t hash, std::size_t chars, bool wide,
                       const std::uint8_t* form) const;
    // size: a power of two, above the strings / 0.7.
    void Rehash(std::size_t size);
    // n more bytes at the end of the stored strings; nullptr when memory runs out.
    std::uint8_t* Extend(std::size_t n);

    // Per string: u16 character count, u8 flags (bit 0: wide), the character bytes. Grown
    // without clearing: every byte is written once, as the string arrives.
    struct Arena {
        struct Free {
            void operator()(std::uint8_t* bytes) const { std::free(bytes); }
        };
        std::unique_ptr<std::uint8_t, Free> bytes;
        std::size_t size = 0;
        std::size_t capacity = 0;

        Arena() = default;
        Arena(Arena&& other) noexcept
            : bytes(std::move(other.bytes)),
              size(std::exchange(other.size, 0)),
              capacity(std::exchange(other.capacity, 0)) {}
        Arena& operator=(Arena&& other) noexcept {
            bytes = std::move(other.bytes);
            size = std::exchange(other.size, 0);
            capacity = std::exchange(other.capacity, 0);
            return *this;
        }
        // Makes the room capacity bytes; false when memory runs out.
        bool Grow(std::size_t newCapacity);
    };
    Arena m_bytes;
    std::vector<std::uint32_t> m_vecOffsets;
    std::vector<std::uint8_t> m_vecWidths;
    // Open addressing by the text's hash; size a power of two. Each slot holds the string's
    // index and some bits of its hash, compared first, so that a text is read back only on a
    // likely match.
    std::vector<std::uint32_t> m_vecSlots;
    std::vector<std::uint8_t> m_vecScratch;  // a long text's stored form, on its way in
};

// The cells of one worksheet: which string each holds. Writes are recorded in order and
// settled (the last write to a position wins; cleared positions drop out) when the cells are
// read, so filling a sheet row by row costs one append per cell.
class Worksheet {
  public:
    struct Cell {
        std::uint32_t row;
        std::uint32_t column;
        std::uint32_t string;
    };

    // Positions must lie inside the sheet (kMaxRows × kMaxColumns); callers check.
    void Set(std::uint32_t row, std::uint32_t column, std::uint32_t string);
    void Clear(std::uint32_t row, std::uint32_t column);
    // Room for this many more writes.
    void Reserve(std::size_t cells) { m_vecLog.reserve(m_vecLog.size() + cells); }

    // Settled cells, row by row, each position once; valid until the next write.
    class CellView {
      public:
        explicit CellView(std::span<const std::uint64_t> entries) : m_entries(entries) {}
        std::size_t size() const { return m_entries.size(); }
        Cell operator[](std::size_t i) const {
            const std::uint64_t e = m_entries[i];
            return {static_cast<std::uint32_t>(e >> 40),
                    static_cast<std::uint32_t>((e >> 32) & 0xFF),
                    static_cast<std::uint32_t>(e & 0xFFFFFFFF)};
        }

      private:
        std::span<const std::uint64_t> m_entries;
    };
    CellView Cells() const;
    std::size_t CellCount() const { return Cells().size(); }

    // True when no cell lies inside the rectangle (rows and columns inclusive).
    bool NoneWithin(std::uint32_t firstRow, std::uint32_t firstColumn, std::uint32_t lastRow,
                    std::uint32_t lastColumn) const;

  private:
    void Settle() const;

    // (row << 40) | (column << 32) | string; kNone as the string clears the position.
    mutable std::vector<std::uint64_t> m_vecLog;
    mutable bool m_bSettled = true;
    std::uint32_t m_nMinRow = kMaxRows, m_nMaxRow = 0, m_nMinColumn = kMaxColumns, m_nMaxColumn = 0;
};

class Workbook {
  public:
    Workbook() = default;

    // Puts text into a cell (row and column from 0); an empty text empties the cell.
    // False, with the cell unchanged, outside the sheet or for a text over kMaxCellChars.
    bool SetText(std::uint32_t row, std::uint32_t column, std::u16string_view text) {
        return SetText(row, column, text, SharedStrings::Hash(text));
    }
    // The same with the text's SharedStrings::Hash.
    bool SetText(std::uint32_t row, std::uint32_t column, std::u16string_view text,
                 std::uint32_t hash);
    // The SharedStrings::Hash of a text that a later SetText will store, for the string table
    // to fetch its slot early.
    void Prefetch(std::uint32_t hash) const { m_strings.Prefetch(hash); }
    bool ClearCell(std::uint32_t row, std::uint32_t column);

    // 1 to 31 characters, none of : \ / ? * [ ]
    bool SetSheetName(std::u16string_view name);
    std::u16string_view SheetName() const { return m_strSheetName; }

    // Room for this many more cells, strings and bytes of string text.
    void Reserve(std::size_t cells, std::size_t strings, std::size_t stringBytes);

    const SharedStrings& Strings() const { return m_strings; }
    const Worksheet& Sheet() const { return m_sheet; }

  private:
    std::u16string m_strSheetName = u"Sheet1";
    SharedStrings m_strings;
    Worksheet m_sheet;
};

}  // namespace xls
