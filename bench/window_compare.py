#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The window's figures beside their peers, whole processes, side by side in one run, on an X
display and a session bus of their own (tests/support/desktop_session.py), for bench/compare.sh:

  start to mapped window   vistrel with a logger plugged in, from the start of the process to
                           its window's MapNotify; peer: bench's window_peer (the same dialog
                           linked to the same libraries, nothing else)
  idle window              CPU time a second of the window with a logger plugged in (it ticks
                           once a second, so this is one tick's CPU and all else it does);
                           peer: window_peer

    bench/window_compare.py [--build build] [--runs 7] [--idle 30]

Start: the median of RUNS runs of each, taken in turn. Rows as bench/compare.sh prints them.
"""

import argparse
import ctypes
import select
import shutil
import statistics
import subprocess
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "support"))
from desktop_session import DesktopSession  # noqa: E402

MAP_NOTIFY = 19
SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class XMapEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong),
                ("send_event", ctypes.c_int), ("display", ctypes.c_void_p),
                ("event", ctypes.c_ulong), ("window", ctypes.c_ulong),
                ("override_redirect", ctypes.c_int)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xmap", XMapEvent), ("pad", ctypes.c_long * 24)]


class MapWatch:
    """Tells when the next top-level window of any client is mapped on the display."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XPending.argtypes = [ctypes.c_void_p]
        self.x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]
        self.x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open display {display}")
        root = self.x.XDefaultRootWindow(self.dpy)
        self.x.XSelectInput(self.dpy, root, SUBSTRUCTURE_NOTIFY_MASK)
        self.x.XSync(self.dpy, 1)  # events from before are dropped
        self.fd = self.x.XConnectionNumber(self.dpy)

    def wait(self, timeout=30.0):
        deadline = time.monotonic() + timeout
        event = XEvent()
        while time.monotonic() < deadline:
            while self.x.XPending(self.dpy):
                self.x.XNextEvent(self.dpy, ctypes.byref(event))
                if event.type == MAP_NOTIFY and not event.xmap.override_redirect:
                    return time.monotonic()
            select.select([self.fd], [], [], 0.01)
        raise RuntimeError("no window was mapped")


def cpu_seconds(pid):
    """CPU time of all of a process's threads so far (nanosecond counts of the scheduler)."""
    total = 0
    for task in Path(f"/proc/{pid}/task").iterdir():
        try:
            total += int((task / "schedstat").read_text().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e9


def stop(process):
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def window_rows(s, build, runs, idle_seconds):
    app = s.root / "app"
    app.mkdir()
    for name in ("vistrel", "SCSI.dll"):
        shutil.copy2(build / "bin" / name, app)
    loggers = s.root / "loggers"
    loggers.mkdir()
    s.env["SCSI_SIM_DIR"] = str(loggers)
    image = s.root / "logger.img"
    s.run([build / "bin" / "loggersim", "create", image, "--type", "TH", "--lang", "zh",
           "--serial", "20230001", "--samples", "1440"])
    s.run([build / "bin" / "loggersim", "plug", image])

    programs = {"vistrel": [str(app / "vistrel")],
                "window_peer": [str(build / "bin" / "window_peer")]}
    started = {name: [] for name in programs}
    idle = {name: [] for name in programs}
    for run in range(runs):
        for name, argv in programs.items():
            watch = MapWatch(s.env["DISPLAY"])
            begin = time.monotonic()
            process = subprocess.Popen(argv, env=s.env, cwd=s.root, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            try:
                mapped = watch.wait()
                started[name].append((mapped - begin) * 1000)
                if run == 0:
                    # Settled (the first ticks read the logger), then measured.
                    time.sleep(3)
                    before = cpu_seconds(process.pid)
                    time.sleep(idle_seconds)
                    # A thread that ends takes its count along: never below nothing.
                    idle[name].append(max(0.0, cpu_seconds(process.pid) - before) / idle_seconds)
            finally:
                stop(process)
    libraries = {name: len(subprocess.run(["ldd", argv[0]], capture_output=True, text=True)
                           .stdout.splitlines()) for name, argv in programs.items()}
    ours, peer = statistics.median(started["vistrel"]), statistics.median(started["window_peer"])
    row("start to mapped window", ours, peer, "<= 1.05",
        f"the same dialog, same libraries: {libraries['vistrel']} and "
        f"{libraries['window_peer']} loaded")
    ours, peer = idle["vistrel"][0], idle["window_peer"][0]
    # In milliseconds of CPU a second: a thousandth of a core each.
    row(f"idle window, logger in ({idle_seconds} s)", ours * 1000, peer * 1000,
        "<= 0.1 % = 1 ms/s; one tick <= 0.3 ms", "the same dialog alone, ms of CPU a second")


def row(label, ours, peer, target, peer_name):
    ratio = f"{ours / peer:8.3f}" if peer > 0 else f"{'-':>8}"
    print(f"{label:<40} {ours:10.2f} {peer:10.2f} {ratio} {target} ({peer_name})", flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", type=Path, default=ROOT / "build")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--idle", type=int, default=30)
    args = parser.parse_args()
    with DesktopSession("window-compare") as s:
        window_rows(s, args.build.resolve(), args.runs, args.idle)


if __name__ == "__main__":
    main()
