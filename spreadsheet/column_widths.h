// Column widths that fit the texts: each column that holds a text gets the width of its
// longest one, so that nothing is cut off when the workbook opens. The cells stay as they are.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "spreadsheet/workbook.h"

namespace xls {

// Widths in 1/256 of the width of the digit zero of the default font, as COLINFO holds them.
inline constexpr std::uint16_t kDefaultColumnChars = 8;  // DEFCOLWIDTH
inline constexpr std::uint16_t kMaxColumnChars = 255;

struct ColumnWidth {
    std::uint16_t column;  // from 0
    std::uint16_t width;
};

// How many digit widths a text takes: one per character, two for the wide characters of East
// Asian scripts (CJK ideographs, kana, Hangul, full-width forms) and for symbols above U+1100
// such as ℃, which the fonts that show Chinese draw full width.
std::uint32_t DisplayWidth(std::u16string_view text);

// Digits one UTF-16 unit takes: each half of a surrogate pair counts one, so a character
// beyond the BMP (all of them wide ideographs or symbols) counts two.
constexpr std::uint32_t UnitWidth(std::uint32_t unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) return 1;
    return unit >= 0x1100 ? 2 : 1;
}

// One entry per column that holds a text, in column order: the longest text's display width
// plus one digit of margin, never narrower than the default width nor wider than the format's
// 255 characters.
std::vector<ColumnWidth> FitColumnWidths(const Workbook& book);

}  // namespace xls
