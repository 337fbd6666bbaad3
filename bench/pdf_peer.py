#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The peer of the PDF report's figure: the same record's report made the usual way in Python,
a matplotlib graph on page 1 and every sample in a table after it (reportlab's canvas, several
column groups to an A4 page, a heading on each page, values beyond a limit in bold).

    pdf_peer.py RECORD.csv HIGH LOW OUT.pdf

RECORD.csv is vistrel-cli's CSV of the record (no,time,temperature_c[,humidity_rh]).
"""

import csv
import io
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from reportlab.lib.pagesizes import A4  # noqa: E402
from reportlab.lib.units import mm  # noqa: E402
from reportlab.lib.utils import ImageReader  # noqa: E402
from reportlab.pdfgen import canvas  # noqa: E402


def main():
    source, high, low, out = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    with open(source, newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))[1:]
    values = [float(r[2]) for r in rows]

    figure, axes = plt.subplots(figsize=(7.5, 4))
    axes.plot(range(len(values)), values, linewidth=0.6, color="#c0392b", label="temperature")
    axes.axhline(high, linestyle="--", color="#a01010", label="high limit")
    axes.axhline(low, linestyle="--", color="#1a5ea8", label="low limit")
    axes.fill_between(range(len(values)), values, high, where=[v > high for v in values],
                      color="#f4c7c3")
    axes.legend(loc="upper center", bbox_to_anchor=(0.5, -0.1), ncol=3, fontsize=7)
    graph = io.BytesIO()
    figure.savefig(graph, format="png", dpi=200, bbox_inches="tight")
    plt.close(figure)
    graph.seek(0)

    width, height = A4
    c = canvas.Canvas(out, pagesize=A4)
    c.setFont("Helvetica-Bold", 16)
    c.drawString(15 * mm, height - 20 * mm, f"Record report  {rows[0][0] if rows else ''}")
    c.drawImage(ImageReader(graph), 15 * mm, height - 140 * mm, width=180 * mm, height=96 * mm)
    c.showPage()

    line, top, bottom = 9.5, height - 30 * mm, 15 * mm
    per_group = int((top - bottom) // line)
    group_width, groups = 60 * mm, 3
    page = 2
    for first in range(0, len(rows), per_group * groups):
        c.setFont("Helvetica-Bold", 11)
        c.drawString(15 * mm, height - 15 * mm, "Samples")
        for g in range(groups):
            x = 15 * mm + g * group_width
            c.setFont("Helvetica-Bold", 7.5)
            c.drawRightString(x + 10 * mm, top + line, "No.")
            c.drawString(x + 12 * mm, top + line, "Time")
            c.drawRightString(x + 52 * mm, top + line, "Temp.")
            for k, row in enumerate(rows[first + g * per_group:first + (g + 1) * per_group]):
                y = top - k * line
                value = float(row[2])
                beyond = value > high or value < low
                c.setFont("Helvetica-Bold" if beyond else "Helvetica", 7.5)
                c.drawRightString(x + 10 * mm, y, row[0])
                c.drawString(x + 12 * mm, y, row[1])
                c.drawRightString(x + 52 * mm, y, row[2] + (" ^" if value > high else " v" if beyond else ""))
        c.setFont("Helvetica", 7.5)
        c.drawRightString(width - 15 * mm, 10 * mm, str(page))
        c.showPage()
        page += 1
    c.save()


if __name__ == "__main__":
    main()
