#include "spreadsheet/column_widths.h"

#include <algorithm>

namespace xls {

std::uint32_t DisplayWidth(std::u16string_view text) {
    std::uint32_t width = 0;
    for (char16_t c : text) width += UnitWidth(c);
    return width;
}

std::vector<ColumnWidth> FitColumnWidths(const Workbook& book) {
    const SharedStrings& strings = book.Strings();
    // 0: no text in the column.
    std::uint32_t longest[kMaxColumns] = {};
    const Worksheet::CellView cells = book.Sheet().Cells();
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const Worksheet::Cell c = cells[i];
        if (c.string >= strings.Count()) continue;
        longest[c.column] = std::max(longest[c.column], strings.Width(c.string) + 1);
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
