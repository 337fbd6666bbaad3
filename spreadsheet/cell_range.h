// A1-style addresses of a rectangle of cells, such as "A1:D15".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace spreadsheet {

// Rows and columns from 0, both ends included.
struct CellRange {
    std::uint32_t firstRow = 0;
    std::uint32_t firstColumn = 0;
    std::uint32_t lastRow = 0;
    std::uint32_t lastColumn = 0;

    std::uint32_t Rows() const { return lastRow - firstRow + 1; }
    std::uint32_t Columns() const { return lastColumn - firstColumn + 1; }
    friend bool operator==(const CellRange&, const CellRange&) = default;
};

// "A1" or "A1:D15": column letters A to IV in either case, row 1 to 65536, each optionally
// preceded by '$'. Corners in any order name the same rectangle. Nothing else is accepted:
// no spaces, sheet names or whole rows and columns.
std::optional<CellRange> ParseRangeAddress(std::u16string_view address);

}  // namespace spreadsheet
