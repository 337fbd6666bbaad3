# SPDX-License-Identifier: GPL-3.0-or-later
"""A private desktop for driving a built program as a user does.

A session holds one temporary folder, one X display (Xvfb), one session bus (with the
accessibility bus it starts on demand) and the programs started in it. Input is real X input
(xdotool); what the program shows is read back through accessibility (AT-SPI). Everything it
starts, and everything those start, is stopped when the session closes, on every path.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36
_libc = ctypes.CDLL(None, use_errno=True)


def _end_with_parent():
    # A child started here gets SIGTERM should this process die without closing the session
    # (killed by a test runner's timeout).
    _libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)


def _exit_on_signal(signum, frame):
    raise SystemExit(128 + signum)


class Failure(AssertionError):
    pass


def wait_for(what, condition, timeout=60.0, interval=0.1):
    """Polls condition until it returns a true value, which it returns; fails naming what."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = condition()
            if value:
                return value
        except Exception as error:  # the tree changes while it is read: ask again
            last_error = error
        if time.monotonic() > deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise Failure(f"timed out after {timeout:.0f} s waiting for {what}{detail}")
        time.sleep(interval)


def _children_of(pid):
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as stat:
                fields = stat.read().rsplit(b")", 1)[1].split()
            if int(fields[1]) == pid:
                found.append(int(entry))
        except (OSError, IndexError, ValueError):
            pass
    return found


class DesktopSession:
    def __init__(self, name, keep=False):
        # Processes whose parent ends (a bus-activated service, a daemon that forks) come to
        # this process, so that close() finds and stops them too.
        _libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        # A termination request ends the test through close(), like a failure.
        for signum in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            signal.signal(signum, _exit_on_signal)
        self.keep = keep
        self.root = Path(tempfile.mkdtemp(prefix=f"vistrel-{name}-"))
        self.home = self.root / "home"
        self.runtime = self.root / "runtime"
        for folder in (self.home, self.runtime):
            folder.mkdir(mode=0o700)
        self.env = dict(os.environ)
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "AT_SPI_BUS_ADDRESS",
                    "QT_QPA_PLATFORM", "SESSION_MANAGER", "XAUTHORITY"):
            self.env.pop(key, None)
        self.env.update({
            "HOME": str(self.home),
            "XDG_RUNTIME_DIR": str(self.runtime),
            "XDG_CONFIG_HOME": str(self.home / ".config"),
            "XDG_DATA_HOME": str(self.home / ".local/share"),
            "XDG_CACHE_HOME": str(self.home / ".cache"),
            "XDG_STATE_HOME": str(self.home / ".local/state"),
            "TMPDIR": str(self.runtime),
            "QT_QPA_PLATFORM": "xcb",
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1",
            "QT_ACCESSIBILITY": "1",
        })
        self._processes = []
        self._logs = []

    # -- the desktop ----------------------------------------------------------------------

    def start(self):
        self._start_display()
        self._start_bus()
        # The accessibility client of this process reads the same bus.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.env["DBUS_SESSION_BUS_ADDRESS"]
        os.environ["DISPLAY"] = self.env["DISPLAY"]
        return self

    def _spawn(self, name, argv, **kwargs):
        log = open(self.root / f"{name}.log", "wb")
        self._logs.append(log)
        process = subprocess.Popen(argv, env=self.env, stdout=log, stderr=subprocess.STDOUT,
                                   cwd=self.root, preexec_fn=_end_with_parent, **kwargs)
        self._processes.append(process)
        return process

    def _read_line_from(self, name, argv):
        """Starts argv with a pipe as fd 3 and returns what it writes there on its first line."""
        read_end, write_end = os.pipe()
        process = self._spawn(name, [a.replace("@FD@", str(write_end)) for a in argv],
                              pass_fds=(write_end,))
        os.close(write_end)
        data = b""
        deadline = time.monotonic() + 30
        with os.fdopen(read_end, "rb", buffering=0) as pipe:
            os.set_blocking(pipe.fileno(), False)
            while b"\n" not in data:
                if process.poll() is not None or time.monotonic() > deadline:
                    raise Failure(f"{name} did not start: {self.log(name)}")
                try:
                    chunk = pipe.read(256)
                except BlockingIOError:
                    chunk = None
                if chunk:
                    data += chunk
                else:
                    time.sleep(0.05)
        return data.split(b"\n", 1)[0].decode().strip()

    def _start_display(self):
        number = self._read_line_from(
            "xvfb", ["Xvfb", "-displayfd", "@FD@", "-screen", "0", "1280x1024x24",
                     "-nolisten", "tcp", "-noreset"])
        self.env["DISPLAY"] = f":{number}"

    def _start_bus(self):
        address = self._read_line_from(
            "dbus", ["dbus-daemon", "--session", "--nofork", "--nosyslog",
                     f"--address=unix:path={self.runtime}/bus", "--print-address=@FD@"])
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address

    def log(self, name):
        try:
            return (self.root / f"{name}.log").read_text(errors="replace")[-4000:]
        except OSError:
            return ""

    def launch(self, name, argv, extra_env=None):
        env_before = self.env
        if extra_env:
            self.env = {**self.env, **extra_env}
        try:
            return self._spawn(name, argv)
        finally:
            self.env = env_before

    def run(self, argv, **kwargs):
        return subprocess.run(argv, env=self.env, cwd=self.root, check=True,
                              capture_output=True, **kwargs)

    def close(self):
        for process in reversed(self._processes):
            self._stop(process.pid, process)
        # What they left behind (services the bus started, their own children).
        for _ in range(10):
            orphans = _children_of(os.getpid())
            if not orphans:
                break
            for pid in orphans:
                self._stop(pid)
        for log in self._logs:
            log.close()
        if self.keep:
            print(f"kept {self.root}")
        else:
            shutil.rmtree(self.root, ignore_errors=True)

    @staticmethod
    def _stop(pid, process=None):
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            try:
                done, _ = os.waitpid(pid, os.WNOHANG)
            except ChildProcessError:
                return
            if done:
                if process is not None:
                    process.returncode = process.returncode or 0
                return
            time.sleep(0.05)
        try:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        except (ProcessLookupError, ChildProcessError):
            pass

    def __enter__(self):
        try:
            return self.start()
        except BaseException:
            self.close()
            raise

    def __exit__(self, *exc):
        self.close()
        return False

    # -- input ----------------------------------------------------------------------------

    def xdotool(self, *args):
        self.run(["xdotool", *[str(a) for a in args]])

    def click(self, x, y, button=1, repeat=1):
        self.xdotool("mousemove", "--sync", int(x), int(y))
        self.xdotool("click", "--repeat", repeat, "--delay", 80, button)

    def move(self, x, y):
        self.xdotool("mousemove", "--sync", int(x), int(y))

    def key(self, *keys):
        self.xdotool("key", "--delay", 50, *keys)

    def windows_titled(self, title):
        """The X windows on screen with exactly that title."""
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                              env=self.env, capture_output=True).stdout.decode().split()

    def close_window(self, title):
        """The title bar's close, as a window manager sends it, to the window of that title."""
        found = self.windows_titled(title)
        if len(found) != 1:
            raise Failure(f"{len(found)} windows titled {title!r} on screen")
        self.run([sys.executable, Path(__file__).with_name("wm_close.py"), found[0]])

    def visible_windows(self, classname):
        """The X windows of a program's class on screen, as {id: (x, y, width, height)}."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--classname", classname],
                               env=self.env, capture_output=True)
        windows = {}
        for wid in found.stdout.decode().split():
            shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                                   env=self.env, capture_output=True).stdout.decode()
            values = dict(line.split("=", 1) for line in shell.split() if "=" in line)
            if {"X", "Y", "WIDTH", "HEIGHT"} <= values.keys():
                windows[wid] = tuple(int(values[k]) for k in ("X", "Y", "WIDTH", "HEIGHT"))
        return windows

    def new_window(self, classname, before, what):
        """Waits for a window of the class that was not in before (a pop-up menu, say)."""
        def appeared():
            now = self.visible_windows(classname)
            return next((box for wid, box in now.items() if wid not in before), None)
        return wait_for(what, appeared)

    def screenshot(self, name):
        path = self.root / f"{name}.png"
        self.run(["import", "-window", "root", str(path)])
        print(f"screenshot {path}")
        return path


# -- accessibility ----------------------------------------------------------------------------

def atspi():
    import pyatspi  # after start(): it reads the session's bus address
    return pyatspi


def application(name, timeout=60.0):
    pyatspi = atspi()

    def find():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        return None

    return wait_for(f"the application {name} on the accessibility bus", find, timeout)


def descendants(node, limit=5000):
    """Every node under node, breadth first."""
    queue = [node]
    seen = 0
    while queue and seen < limit:
        current = queue.pop(0)
        seen += 1
        yield current
        try:
            count = current.childCount
        except Exception:
            continue
        for i in range(count):
            try:
                child = current.getChildAtIndex(i)
            except Exception:
                child = None
            if child is not None:
                queue.append(child)


def find(node, role=None, name=None, showing=True):
    """The first node under node with the role (a name such as "push button") and name."""
    pyatspi = atspi()
    for current in descendants(node):
        try:
            if role is not None and current.getRoleName() != role:
                continue
            if name is not None and current.name != name:
                continue
            if showing and not current.getState().contains(pyatspi.STATE_SHOWING):
                continue
            return current
        except Exception:
            continue
    return None


def wait_find(node, role=None, name=None, timeout=60.0):
    return wait_for(f"a {role or 'node'} named {name!r}", lambda: find(node, role, name), timeout)


def window(app, title, timeout=60.0):
    """A window of the application on screen, by its title."""
    def shown():
        pyatspi = atspi()
        for i in range(app.childCount):
            child = app.getChildAtIndex(i)
            if (child is not None and child.name == title
                    and child.getState().contains(pyatspi.STATE_SHOWING)):
                return child
        return None
    return wait_for(f"the window {title!r}", shown, timeout)


def described(node, description, role="label"):
    """The first node under node with the role and the description."""
    for current in descendants(node):
        try:
            if current.getRoleName() == role and current.description == description:
                return current
        except Exception:
            continue
    return None


def text_of(node):
    """What a node shows: its text, else its name."""
    try:
        text = node.queryText()
        return text.getText(0, -1)
    except Exception:
        return node.name


def extents(node):
    pyatspi = atspi()
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return box.x, box.y, box.width, box.height


def centre(node):
    x, y, w, h = extents(node)
    return x + w // 2, y + h // 2


def is_enabled(node):
    pyatspi = atspi()
    return node.getState().contains(pyatspi.STATE_ENABLED)


def dump(node, out=sys.stdout):
    """The tree under node, one line a node (to see what a failing test met)."""
    for current in descendants(node, limit=400):
        try:
            print(f"{current.getRoleName():>16} {current.name!r} {extents(current)}", file=out)
        except Exception:
            pass
