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

// One entry per column that holds a text, in column order: the longest text's display width
// plus one digit of margin, never narrower than the default width nor wider than the format's
// 255 characters.
std::vector<ColumnWidth> FitColumnWidths(const Workbook& book);

}  // namespace xls
