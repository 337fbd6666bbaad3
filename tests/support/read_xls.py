#!/usr/bin/env python3
"""Prints every non-empty cell of a workbook's first sheet, as an independent reader sees it.

First line: rows and columns of the sheet. Then one line per cell:
row, column (both from 1), xlrd cell type and value, separated by tabs; backslash, tab and
newline inside a value are escaped.
"""
import sys

import xlrd


def main():
    book = xlrd.open_workbook(sys.argv[1])
    sheet = book.sheet_by_index(0)
    out = open(sys.stdout.fileno(), "w", encoding="utf-8", closefd=False)
    out.write(f"{sheet.nrows}\t{sheet.ncols}\n")
    for r in range(sheet.nrows):
        for c in range(sheet.ncols):
            cell = sheet.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_EMPTY:
                continue
            value = cell.value if cell.ctype == xlrd.XL_CELL_TEXT else repr(cell.value)
            value = value.replace("\\", "\\\\").replace("\t", "\\t").replace("\n", "\\n")
            out.write(f"{r + 1}\t{c + 1}\t{cell.ctype}\t{value}\n")
    out.flush()


if __name__ == "__main__":
    main()
