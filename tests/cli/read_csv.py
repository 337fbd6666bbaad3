#!/usr/bin/env python3
"""Reads a CSV export with Python's csv module, as a script or pandas would, and prints what it
understood: the header line as it stands, then one line per row with the sample number, the
time parsed as ISO 8601 and printed back, and each value parsed as a float, tab-separated.
Fails (exit 1) on any field that is not what its column promises."""
import csv
import datetime
import sys


def main():
    out = open(sys.stdout.fileno(), "w", encoding="utf-8", closefd=False)
    with open(sys.argv[1], newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f, strict=True))
    out.write(",".join(rows[0]) + "\n")
    for row in rows[1:]:
        if len(row) != len(rows[0]):
            sys.exit(f"row of {len(row)} fields: {row}")
        no = int(row[0])
        time = datetime.datetime.fromisoformat(row[1])
        values = [repr(float(v)) for v in row[2:]]
        out.write("\t".join([str(no), time.isoformat()] + values) + "\n")
    out.flush()


if __name__ == "__main__":
    main()
