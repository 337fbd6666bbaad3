#include "spreadsheet/column_widths.h"

#include <algorithm>

namespace xls {
namespace {

// Digits one UTF-16 unit takes: each half of a surrogate pair counts one, so a character
// beyond the BMP (all of them wide ideographs or symbols) counts two.
constexpr std::uint32_t UnitWidth(std::uint32_t unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) return 1;
    return unit >= 0x1100 ? 2 : 1;
}

// The display width of a stored shared string, read from its bytes: a one-byte string is
// Latin-1, one digit per character; a two-byte one is UTF-16LE.
std::uint32_t StoredWidth(const SharedStrings::Stored& s) {
    if (!s.wide) return s.chars;
    std::uint32_t width = 0;
    for (std::size_t i = 0; i + 1 < s.bytes.size(); i += 2) {
        const std::uint32_t unit = s.bytes[i] | (static_cast<std::uint32_t>(s.bytes[i + 1]) << 8);
        width += UnitWidth(unit);
    }
    return width;
}

}  // namespace

std::uint32_t DisplayWidth(std::u16string_view text) {
    std::uint32_t width = 0;
    for (char16_t c : text) width += UnitWidth(c);
    return width;
}

std::vector<ColumnWidth> FitColumnWidths(const Workbook& book) {
    const SharedStrings& strings = book.Strings();
    std::vector<std::uint32_t> stringWidths(strings.Count());
    for (std::uint32_t i = 0; i < strings.Count(); ++i)
        stringWidths[i] = StoredWidth(strings.At(i));

    // 0: no text in the column.
    std::vector<std::uint32_t> longest(kMaxColumns, 0);
    const Worksheet::CellView cells = book.Sheet().Cells();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Worksheet::Cell c = cells[i];
        if (c.string >= stringWidths.size()) continue;
        longest[c.column] = std::max(longest[c.column], stringWidths[c.string] + 1);
    }

    std::vector<ColumnWidth> out;
    for (std::uint32_t column = 0; column < kMaxColumns; ++column) {
        if (longest[column] == 0) continue;
        const std::uint32_t chars =
            std::clamp<std::uint32_t>(longest[column], kDefaultColumnChars, kMaxColumnChars);
        out.push_back(
            {static_cast<std::uint16_t>(column), static_cast<std::uint16_t>(chars * 256)});
    }
    return out;
}

}  // namespace xls
