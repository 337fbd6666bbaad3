#include "spreadsheet/cell_range.h"

#include <algorithm>

#include "spreadsheet/workbook.h"

namespace spreadsheet {
namespace {

struct CellRef {
    std::uint32_t row;
    std::uint32_t column;
};

// Reads one reference from the front of text, consuming it.
std::optional<CellRef> ParseCellRef(std::u16string_view& text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == u'$') ++i;
    std::uint32_t column = 0;
    const std::size_t lettersStart = i;
    while (i < text.size()) {
        char16_t c = text[i];
        if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
        if (c < u'A' || c > u'Z') break;
        column = column * 26 + static_cast<std::uint32_t>(c - u'A' + 1);
        if (column > xls::kMaxColumns) return std::nullopt;
        ++i;
    }
    if (i == lettersStart) return std::nullopt;
    if (i < text.size() && text[i] == u'$') ++i;
    std::uint32_t row = 0;
    const std::size_t digitsStart = i;
    while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
        row = row * 10 + static_cast<std::uint32_t>(text[i] - u'0');
        if (row > xls::kMaxRows) return std::nullopt;
        ++i;
    }
    if (i == digitsStart || row == 0) return std::nullopt;
    text.remove_prefix(i);
    return CellRef{row - 1, column - 1};
}

}  // namespace

std::optional<CellRange> ParseRangeAddress(std::u16string_view address) {
    const std::optional<CellRef> first = ParseCellRef(address);
    if (!first) return std::nullopt;
    CellRef second = *first;
    if (!address.empty()) {
        if (address.front() != u':') return std::nullopt;
        address.remove_prefix(1);
        const std::optional<CellRef> other = ParseCellRef(address);
        if (!other || !address.empty()) return std::nullopt;
        second = *other;
    }
    return CellRange{std::min(first->row, second.row), std::min(first->column, second.column),
                     std::max(first->row, second.row), std::max(first->column, second.column)};
}

}  // namespace spreadsheet
