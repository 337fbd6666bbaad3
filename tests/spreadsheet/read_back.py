#!/usr/bin/env python3
"""Reads workbooks back with an independent reader and compares them with what was written.

    read_back.py xlrd FILE.xls EXPECTED.json [FILE.xls EXPECTED.json ...]
    read_back.py ssconvert FILE.xls EXPECTED.json [...]
    read_back.py compdoc FILE EXPECTED_STREAM      (compound file container alone)

EXPECTED.json: {"sheet": name, "cells": [[row, column, text], ...]} with rows and columns
from 0; every other cell must be empty. xlrd also checks the column widths: each column with
text as wide as its longest text (below), the others without a width of their own. ssconvert's warnings count as failures: it exits 0
even when it could not read a file properly.
"""
import csv
import io
import json
import os
import subprocess
import sys
import tempfile


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def expected_cells(path):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    return data["sheet"], {(r, c): t for r, c, t in data["cells"]}


def compare(label, got, want):
    missing = [k for k in want if got.get(k) != want[k]]
    extra = [k for k in got if k not in want]
    if missing or extra:
        lines = [f"{label}: {len(missing)} cells differ, {len(extra)} unexpected"]
        for k in sorted(missing)[:5]:
            lines.append(f"  {k}: read {got.get(k)!r:.80} want {want[k]!r:.80}")
        for k in sorted(extra)[:5]:
            lines.append(f"  {k}: read {got[k]!r:.80}, want empty")
        fail("\n".join(lines))


def fitted_widths(cells):
    """The widths the columns should have, in 1/256 of a digit: the longest text's width in
    digits (two for a character from U+1100 on: CJK, full-width forms, symbols such as ℃)
    plus one, within 8 (the default) and 255 characters."""
    longest = {}
    for (_, c), text in cells.items():
        width = sum(2 if ord(ch) >= 0x1100 else 1 for ch in text)
        longest[c] = max(longest.get(c, 0), width + 1)
    return {c: min(max(w, 8), 255) * 256 for c, w in longest.items()}


def check_widths(xls, sheet, want):
    got = {c: info.width for c, info in sheet.colinfo_map.items()}
    expected = fitted_widths(want)
    if got != expected:
        fail(f"{xls}: column widths {sorted(got.items())[:8]}, want {sorted(expected.items())[:8]}")
    hidden = [c for c, info in sheet.colinfo_map.items() if info.hidden]
    if hidden:
        fail(f"{xls}: hidden columns {hidden}")


def check_xlrd(xls, expected):
    import xlrd

    name, want = expected_cells(expected)
    log = io.StringIO()
    book = xlrd.open_workbook(xls, logfile=log, ragged_rows=True, formatting_info=True)
    if log.getvalue():
        fail(f"{xls}: xlrd reports\n{log.getvalue()}")
    if book.nsheets != 1 or book.sheet_names() != [name]:
        fail(f"{xls}: sheets {book.sheet_names()}, want [{name!r}]")
    sheet = book.sheet_by_index(0)
    got = {}
    for r in range(sheet.nrows):
        for c in range(sheet.row_len(r)):
            cell = sheet.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_EMPTY:
                continue
            if cell.ctype != xlrd.XL_CELL_TEXT:
                fail(f"{xls}: cell {(r, c)} has type {cell.ctype}, want text")
            got[(r, c)] = cell.value
    rows = max((r for r, _ in want), default=-1) + 1
    cols = max((c for _, c in want), default=-1) + 1
    if (sheet.nrows, sheet.ncols) != (rows, cols):
        fail(f"{xls}: {sheet.nrows} x {sheet.ncols} cells, want {rows} x {cols}")
    compare(xls, got, want)
    check_widths(xls, sheet, want)


def check_ssconvert(pairs):
    """Converts every workbook to CSV at once, then compares each."""
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, HOME=tmp, LC_ALL="C.UTF-8")
        env.pop("DISPLAY", None)
        runs = []
        for i, (xls, expected) in enumerate(pairs):
            out = os.path.join(tmp, f"{i}.csv")
            proc = subprocess.Popen(
                [os.environ.get("SSCONVERT") or "ssconvert",
                 "--export-type=Gnumeric_stf:stf_csv", xls, out],
                env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            runs.append((xls, expected, out, proc))
        for xls, expected, out, proc in runs:
            _, stderr = proc.communicate()
            noise = [l for l in stderr.splitlines() if "WARNING" in l or "CRITICAL" in l]
            if proc.returncode != 0 or noise or not os.path.exists(out):
                fail(f"{xls}: ssconvert exit {proc.returncode}\n{stderr}")
            _, want = expected_cells(expected)
            got = {}
            with open(out, encoding="utf-8", newline="") as f:
                for r, row in enumerate(csv.reader(f)):
                    if not any(row):
                        continue
                    for c, text in enumerate(row):
                        if text != "":
                            got[(r, c)] = text
            compare(xls + " (ssconvert)", got, want)


def check_compdoc(path, expected_stream):
    from xlrd import compdoc

    with open(path, "rb") as f:
        mem = f.read()
    with open(expected_stream, "rb") as f:
        want = f.read()
    log = io.StringIO()
    doc = compdoc.CompDoc(mem, logfile=log)
    got = doc.get_named_stream("Workbook")
    if log.getvalue():
        fail(f"{path}: compdoc reports\n{log.getvalue()}")
    if got is None:
        fail(f"{path}: no Workbook stream")
    padded = want + b"\0" * max(0, 4096 - len(want))
    if bytes(got) != padded:
        fail(f"{path}: stream of {len(got)} bytes differs from the {len(padded)} written")
    # The same stream by the other route xlrd takes for workbooks, on a fresh reader: each
    # marks the sectors it has seen and refuses to see them twice.
    located = compdoc.CompDoc(mem, logfile=log).locate_named_stream("Workbook")
    data, offset, size = located
    if bytes(data[offset:offset + size]) != padded:
        fail(f"{path}: located stream differs")


def main():
    mode, args = sys.argv[1], sys.argv[2:]
    if len(args) % 2 != 0 or not args:
        fail(__doc__)
    pairs = [(args[i], args[i + 1]) for i in range(0, len(args), 2)]
    if mode == "ssconvert":
        check_ssconvert(pairs)
        return
    check = {"xlrd": check_xlrd, "compdoc": check_compdoc}[mode]
    for first, second in pairs:
        check(first, second)


if __name__ == "__main__":
    main()
