#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The program as a user runs it: the built vistrel on a display of its own, driven with the
mouse and the keyboard (real X input), read back through accessibility and the files it writes.

    e2e_test.py FLOW --bin BUILD/bin [--keep]

FLOW is one of: download, zoom, save, archive, follow, sign, clock. Each run has its own temporary
folder (the program runs portable from a copy there, so its settings file, workbooks and reports
are written beside that copy; home, the data folder with the archive, and the simulated loggers are there
too), its own X display and its own session bus. --keep leaves the folder (with a screenshot of
the end state) and prints its path.
"""

import argparse
import csv
import json
import shutil
import sqlite3
import subprocess
import sys
from pathlib import Path

SUPPORT = Path(__file__).resolve().parent.parent / "support"
sys.path.insert(0, str(SUPPORT))
from desktop_session import (DesktopSession, Failure, application, centre, described,  # noqa: E402
                             extents, find, text_of, wait_find, wait_for, window)

MAIN_TITLE = "Quendal Data Logger V1.02"
GRAPH_TITLE = "记录曲线"
ARCHIVE_TITLE = "记录档案"
STATUS = "状态"
POINTER = "指针处的数值"
SERIAL = "20230001"
SAMPLES = 1440


class Program:
    """The program with a Chinese temperature/humidity logger plugged in."""

    def __init__(self, session, bin_dir):
        self.s = session
        self.bin = bin_dir
        self.folder = session.root / "app"
        self.folder.mkdir()
        for name in ("vistrel", "vistrel-cli", "SCSI.dll"):
            shutil.copy2(bin_dir / name, self.folder)
        loggers = session.root / "loggers"
        loggers.mkdir()
        session.env["SCSI_SIM_DIR"] = str(loggers)
        self.archive = Path(session.env["XDG_DATA_HOME"]) / "vistrel" / "archive.sqlite3"
        self.process = None
        self.app = None

    def plug(self, serial, kind="TH", lang="zh", extra=()):
        image = self.s.root / f"{serial}.img"
        self.s.run([self.bin / "loggersim", "create", image, "--type", kind, "--lang", lang,
                    "--serial", serial, "--samples", str(SAMPLES), *extra])
        self.s.run([self.bin / "loggersim", "plug", image])

    def unplug(self, serial):
        self.s.run([self.bin / "loggersim", "unplug", f"{serial}.img"])

    def start(self, serial=SERIAL):
        self.process = self.s.launch("vistrel", [self.folder / "vistrel"])
        self.app = application("vistrel")
        self.main = window(self.app, MAIN_TITLE)
        # The window reads the logger on its first tick.
        if serial:
            wait_find(self.main, "label", serial)

    def free_spot(self):
        """A point of the main window's own background (below its pages, left of its buttons)."""
        x, y, w, h = extents(self.main)
        return x + 8, y + h - 8

    def open_graph(self):
        """Right-click on the main window, then the menu's graph item (the second of two)."""
        before = self.s.visible_windows("vistrel")
        self.s.click(*self.free_spot(), button=3)
        x, y, w, h = self.s.new_window("vistrel", before, "the main window's context menu")
        self.s.click(x + w // 2, y + h * 3 // 4)
        self.graph = window(self.app, GRAPH_TITLE)
        self.status = wait_for("the graph window's status line",
                               lambda: described(self.graph, STATUS))
        return self.graph

    def click(self, node, name, role="push button"):
        button = wait_find(node, role, name)
        self.s.click(*centre(button))

    def status_text(self):
        return self.status.name

    def wait_status(self, starts):
        return wait_for(f"the status line to say {starts!r}",
                        lambda: self.status_text().startswith(starts) and self.status_text())

    def analysis(self):
        return text_of(wait_find(self.graph, None, "分析"))

    def download(self):
        self.click(self.graph, "从记录仪下载")
        self.wait_status("已存入档案，记录 ")
        wait_for("the record in the analysis panel", lambda: SERIAL in self.analysis())

    def close(self):
        """Esc in the main window ends the program, the windows it opened with it: each flow ends
        so, and the program's exit status (a sanitizer's report among the rest) counts."""
        self.s.click(*self.free_spot())
        self.s.key("Escape")
        try:
            code = self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end when its main window was closed")
        if code != 0:
            raise Failure(f"the program ended with {code}: {self.s.log('vistrel')}")


def flow_download(p):
    """Context menu, graph window, its own download: first without a logger (the window's box
    takes its OK), then with one: shown, archived, and the program closes with its main window."""
    p.start(serial=None)
    p.open_graph()
    assert "没有记录" in p.analysis(), p.analysis()
    p.click(p.graph, "从记录仪下载")
    box = window(p.app, "vistrel")
    p.s.screenshot("box")
    p.click(box, "OK")
    wait_for("the box to close", lambda: not find(p.app, "alert", "vistrel"))
    p.wait_status("下载失败：")
    p.plug(SERIAL)
    p.download()
    assert str(SAMPLES) in p.analysis(), p.analysis()
    with sqlite3.connect(f"file:{p.archive}?mode=ro", uri=True) as db:
        rows = db.execute("SELECT COUNT(*) FROM records").fetchone()[0]
    assert rows == 1, rows
    p.s.screenshot("download")
    p.close()


def sample_at(p, point):
    """The sample number the pointer line gives with the pointer at point."""
    x, y = point
    # A move there makes the chart report what lies under the pointer. It comes from a pixel
    # above, which lies over the same sample: a line not yet updated shows no other sample.
    p.s.move(x, y - 1)
    p.s.move(x, y)
    text = wait_for("the pointer line", lambda: described(p.graph, POINTER)).name
    words = text.split()
    if len(words) < 2 or words[0] != "序号":
        return None
    return int(words[1])


def flow_zoom(p):
    """+ zooms in about the chart's middle, Home and the reset button show the whole record."""
    p.plug(SERIAL)
    p.start()
    p.open_graph()
    p.download()
    chart = wait_find(p.graph, None, "记录曲线图")
    cx, cy, cw, ch = extents(chart)
    point = (cx + cw * 3 // 10, cy + ch * 2 // 5)  # left of the middle, inside the plot
    whole = wait_for("a sample under the pointer", lambda: sample_at(p, point))
    # The chart takes the keyboard on a click beside its plot.
    p.s.click(cx + 4, cy + 4)
    p.s.key("plus")
    zoomed = wait_for("the chart to zoom in",
                      lambda: (lambda n: n is not None and n > whole and n)(sample_at(p, point)))
    p.s.screenshot("zoomed")
    p.s.key("Home")
    wait_for("Home to show the whole record", lambda: sample_at(p, point) == whole)
    p.s.key("plus", "plus")
    wait_for("the chart to zoom in twice",
             lambda: (lambda n: n is not None and n > zoomed)(sample_at(p, point)))
    p.click(p.graph, "复位缩放")
    wait_for("the reset button to show the whole record", lambda: sample_at(p, point) == whole)
    p.s.screenshot("zoom")
    p.close()


def flow_save(p):
    """The report, the CSV and the workbook, each into the program's folder."""
    p.plug(SERIAL)
    p.start()
    p.open_graph()
    p.download()
    for button, suffix in (("保存PDF报告", "pdf"), ("保存CSV", "csv"), ("保存工作簿", "xls")):
        path = p.folder / f"{SERIAL}.{suffix}"
        p.click(p.graph, button)
        wait_for(f"{path.name} to be saved", path.exists)
        # Only the PDF is a report; the line names what it saved either way.
        p.wait_status(("报告已保存：" if suffix == "pdf" else "已保存：") + str(path))
    text = subprocess.run(["pdftotext", "-l", "1", p.folder / f"{SERIAL}.pdf", "-"],
                          capture_output=True, check=True).stdout.decode()
    assert SERIAL in text, text[:500]
    with open(p.folder / f"{SERIAL}.csv", newline="", encoding="utf-8") as f:
        rows = list(csv.reader(f))
    assert rows[0][:2] == ["no", "time"] and len(rows) == SAMPLES + 1, (rows[0], len(rows))
    cells = subprocess.run([sys.executable, SUPPORT / "read_xls.py", p.folder / f"{SERIAL}.xls"],
                           capture_output=True, check=True).stdout.decode()
    assert SERIAL in cells, cells[:500]
    p.s.screenshot("save")
    p.close()


def flow_archive(p):
    """A record archived earlier (by the command line, of another logger, judged by a profile)
    shows its verdicts in the list and opens from it."""
    other = "20230007"
    p.plug(other, kind="T", lang="en")
    p.s.run([p.folder / "vistrel-cli", "export", "--format", "csv", "--profile",
             "vaccine-fridge-2-8", "--output", p.s.root / "other.csv"])
    p.unplug(other)
    # What the archive keeps, as the command line reads it: the window shows the same words.
    listed = json.loads(p.s.run([p.folder / "vistrel-cli", "archive", "list", "--json"]).stdout)[0]
    word = {"pass": "合格", "alarm": "报警"}
    verdict = (f"{word[listed['limits_verdict']]} · vaccine-fridge-2-8 "
               f"{word[listed['profile_verdict']['verdict']]}")
    p.plug(SERIAL)
    p.start()
    p.open_graph()
    p.click(p.graph, "档案")
    archive = window(p.app, ARCHIVE_TITLE)
    wait_find(archive, "table column header", "判定")
    wait_find(archive, "table cell", verdict)
    p.s.screenshot("archive-list")
    cell = wait_find(archive, "table cell", other)
    x, y = centre(cell)
    p.s.click(x, y, repeat=2)
    p.wait_status("已打开档案记录 1")
    wait_for("the archived record in the analysis panel", lambda: other in p.analysis())
    assert find(archive, "label", "已打开档案记录 1") is not None
    p.s.screenshot("archive")
    # Closing the graph window takes its archive list along.
    p.s.close_window(GRAPH_TITLE)
    wait_for("the graph window to close", lambda: not p.s.windows_titled(GRAPH_TITLE))
    wait_for("the archive list to go with it", lambda: not p.s.windows_titled(ARCHIVE_TITLE))
    p.close()


def flow_follow(p):
    """The window follows the plugged logger once a second: its serial and labels in its
    language, the texts of no logger once it is gone, and the labels again when another logger
    of the other language, then the first again, is plugged in."""
    english = "20230002"
    p.start(serial=None)
    wait_find(p.main, "label", "未连接")
    p.plug(SERIAL)
    wait_find(p.main, "label", SERIAL)
    wait_find(p.main, "label", "重复性温湿度记录仪")
    p.unplug(SERIAL)
    wait_find(p.main, "label", "未连接")
    wait_for("the serial to go", lambda: find(p.main, "label", SERIAL) is None)
    p.plug(english, kind="T", lang="en")
    wait_find(p.main, "label", english)
    for role, name in (("label", "ID:"), ("page tab", "Device Information"),
                       ("push button", "Excel Output")):
        wait_find(p.main, role, name)
    p.s.screenshot("english")
    p.unplug(english)
    p.plug(SERIAL)
    wait_find(p.main, "label", SERIAL)
    for role, name in (("label", "编号:"), ("page tab", "设备信息"), ("push button", "导出EXCEL")):
        wait_find(p.main, role, name)
    assert find(p.main, "label", "ID:") is None
    p.s.screenshot("follow")
    p.close()


def flow_sign(p):
    """A key made from the command line; the graph window's Sign button on its own download, the
    dialog filled in with the keyboard (meaning, comment, passphrase): the signature is in the
    trail, by the key made, and valid; the report saved then carries it and verifies."""
    passphrase = p.s.root / "passphrase"
    passphrase.write_text("correct horse\n")
    p.s.run([p.folder / "vistrel-cli", "keys", "new", "--name", "Dana Reviewer",
             "--passphrase-file", passphrase])
    p.plug(SERIAL)
    p.start()
    p.open_graph()
    p.download()
    p.click(p.graph, "签名")
    dialog = window(p.app, "签名记录")
    wait_find(dialog, None, "含义")
    p.s.click(*centre(wait_find(dialog, "text", "备注")))
    p.s.xdotool("type", "--delay", 20, "trip ok")
    p.s.key("shift+Tab", "Down")  # back to the meaning, the second one: approved
    p.s.click(*centre(wait_find(dialog, "password text", "密码短语")))
    p.s.xdotool("type", "--delay", 20, "correct horse")
    p.s.screenshot("sign-dialog")
    p.click(dialog, "签名")
    said = p.wait_status("已签名（approved）")
    assert "Dana Reviewer" in said, said
    shown = p.s.run([p.folder / "vistrel-cli", "archive", "show", "1"]).stdout.decode()
    assert "signed            approved by Dana Reviewer" in shown, shown
    assert "by a key no trusted keys file names" in shown, shown  # nobody trusts it yet
    with sqlite3.connect(f"file:{p.archive}?mode=ro", uri=True) as db:
        comment = db.execute("SELECT comment FROM audit WHERE kind = 'signed'").fetchone()[0]
    assert comment == "trip ok", comment
    assert p.s.run([p.folder / "vistrel-cli", "audit", "verify"]).returncode == 0
    p.s.screenshot("sign")
    # The report saved now carries the signature and the archive id, and verifies on its own.
    report = p.folder / f"{SERIAL}.pdf"
    p.click(p.graph, "保存PDF报告")
    wait_for(f"{report.name} to be saved", report.exists)
    p.wait_status("报告已保存：" + str(report))
    key = json.loads(p.s.run([p.folder / "vistrel-cli", "keys", "show", "--json"]).stdout)
    trusted = p.s.root / "trusted-keys"
    trusted.write_text(key["public_key"] + " Dana Reviewer\n")
    verdict = json.loads(p.s.run([p.folder / "vistrel-cli", "verify", report, "--json",
                                  "--trusted-keys", trusted]).stdout)
    assert verdict["valid"] and verdict["archive_id"] == 1, verdict
    assert [s["trusted_as"] for s in verdict["signatures"]] == ["Dana Reviewer"], verdict
    p.close()


def flow_clock(p):
    """A logger whose clock runs 10 minutes behind and was set back a day while recording:
    the graph window's own download shows the warning line, read back through accessibility,
    and the archive keeps the drift measured against the window's zone (UT, its default)."""
    p.plug(SERIAL, extra=["--drift", "-600", "--zone", "ut", "--clock-jump", "-86400"])
    p.start()
    p.open_graph()
    p.download()
    line = wait_for("the clock's warning line",
                    lambda: (lambda n: n and n.name.startswith("时钟警告：") and n.name)(
                        described(p.graph, "时钟")))
    for part in ("记录仪时钟与电脑相差超过2分钟", "停止时间比最后一个样本的时间早1天0小时0分0秒",
                 "记录期间时钟被调回或复位"):
        assert part in line, line
    with sqlite3.connect(f"file:{p.archive}?mode=ro", uri=True) as db:
        drift, zone = db.execute("SELECT clock_drift, zone_offset FROM records").fetchone()
    assert zone == 0 and -601 <= drift <= -599, (drift, zone)
    p.s.screenshot("clock")
    p.close()


FLOWS = {"download": flow_download, "zoom": flow_zoom, "save": flow_save,
         "archive": flow_archive, "follow": flow_follow, "sign": flow_sign, "clock": flow_clock}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("flow", choices=sorted(FLOWS))
    parser.add_argument("--bin", required=True, type=Path)
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    with DesktopSession(args.flow, keep=args.keep) as session:
        program = Program(session, args.bin.resolve())
        try:
            FLOWS[args.flow](program)
        except BaseException:
            try:
                session.screenshot("failed")
            except Exception:
                pass
            print(session.log("vistrel"), file=sys.stderr)
            raise
    print(f"{args.flow}: passed")


if __name__ == "__main__":
    main()
