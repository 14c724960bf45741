"""What the client's end-to-end tests do on the test display: start the client, find its X
windows, read their state, send close requests, click and take screenshots.

Runs inside tests/e2e/harness/session.sh with Debian's /usr/bin/python3 (python3-gi).
"""
from __future__ import annotations

import ctypes
import os
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402

MAIN_TITLE = "varnu.zozer"
CALL_TITLE = "Incoming call"


class Failure(Exception):
    """A check of the test failed; the message says what was expected and what was seen."""


def main(name: str, run) -> None:
    """Command-line entry of a test: `run(VARNU_CLOUD, OUT_DIR)`, a failure reported and exit 1."""
    if len(sys.argv) != 3:
        raise SystemExit(f"usage: {name}.py VARNU_CLOUD OUT_DIR")
    try:
        run(sys.argv[1], sys.argv[2])
    except Failure as failure:
        print(f"{name}: FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
    print(f"{name}: ok")


def check(condition: bool, message: str) -> None:
    if not condition:
        raise Failure(message)


def wait_until(predicate, timeout: float, what: str, interval: float = 0.1):
    """Polls `predicate` until it answers something true; fails with `what` after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise Failure(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


# -- processes -------------------------------------------------------------------------------

class Client:
    """One run of the executable, its output kept in `out_dir` as NAME.stdout/NAME.stderr;
    `env`, when given, is its whole environment."""

    def __init__(self, executable: str, out_dir: str, name: str, args: list[str] | None = None,
                 env: dict[str, str] | None = None):
        self.name = name
        self.stdout_path = os.path.join(out_dir, f"{name}.stdout")
        self.stderr_path = os.path.join(out_dir, f"{name}.stderr")
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.started = time.monotonic()
            self.process = subprocess.Popen([executable, *(args or [])], stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL, env=env)

    @property
    def pid(self) -> int:
        return self.process.pid

    def running(self) -> bool:
        return self.process.poll() is None

    def wait(self, timeout: float) -> int:
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure(f"{self.name} did not end within {timeout:g} s") from None

    def stderr(self) -> str:
        with open(self.stderr_path, encoding="utf-8", errors="replace") as err:
            return err.read()

    def kill_tree(self) -> None:
        """Clean-up after a failure: ends the process and everything it started."""
        for pid in [self.pid, *descendants(self.pid)]:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            pass


def descendants(pid: int) -> list[int]:
    """Every process below `pid` (children, their children, ...)."""
    children: dict[int, list[int]] = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                # The name in parentheses may hold blanks; the parent id follows the ")".
                fields = stat.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        children.setdefault(int(fields[1]), []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def alive(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


# -- windows ---------------------------------------------------------------------------------

def find_windows(title: str) -> list[int]:
    """X ids of the top-level windows named exactly `title`.

    GDK's hidden client-leader window carries the application's name too; it has no window
    type, which every real top-level window has.
    """
    search = subprocess.run(["xdotool", "search", "--name", f"^{_regex_escape(title)}$"],
                            capture_output=True, text=True)
    return [xid for xid in map(int, search.stdout.split()) if _has_window_type(xid)]


def _has_window_type(xid: int) -> bool:
    prop = subprocess.run(["xprop", "-id", str(xid), "_NET_WM_WINDOW_TYPE"], capture_output=True, text=True)
    return "_NET_WM_WINDOW_TYPE(ATOM) =" in prop.stdout


def find_window(title: str, timeout: float = 30.0) -> int:
    """The one shown top-level window titled `title`. GTK may replace a window's X window
    while it first shows it (a change of visual), so only a viewable one counts."""
    ids = wait_until(lambda: [xid for xid in find_windows(title) if map_state(xid) == "IsViewable"], timeout,
                     f"a shown window titled {title!r}")
    check(len(ids) == 1, f"expected one window titled {title!r}, found {len(ids)}")
    return ids[0]


def map_state(xid: int) -> str:
    """"IsViewable", "IsUnMapped", "IsUnviewable" (mapped under an unmapped parent), or "Gone"
    for a window that no longer exists (toolkits create and drop short-lived windows)."""
    info = subprocess.run(["xwininfo", "-id", str(xid)], capture_output=True, text=True)
    for line in info.stdout.splitlines():
        if "Map State:" in line:
            return line.split(":", 1)[1].strip()
    return "Gone"


def wait_map_state(xid: int, state: str, timeout: float = 10.0) -> None:
    wait_until(lambda: map_state(xid) == state, timeout, f"window {xid:#x} to become {state}")


def active_window() -> int | None:
    """The window manager's _NET_ACTIVE_WINDOW, or None."""
    prop = subprocess.run(["xprop", "-root", "_NET_ACTIVE_WINDOW"], capture_output=True, text=True)
    if "window id #" not in prop.stdout:
        return None
    value = int(prop.stdout.rsplit("#", 1)[1].split(",")[0].strip(), 16)
    return value or None


def wm_running() -> bool:
    prop = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True, text=True)
    return "window id" in prop.stdout


def click(xid: int, x: int, y: int) -> None:
    subprocess.run(["xdotool", "mousemove", "--window", str(xid), str(x), str(y), "click", "1"], check=True)


def _regex_escape(text: str) -> str:
    return "".join("\\" + c if c in ".^$*+?()[]{}|\\" else c for c in text)


# -- close requests (what a window's close button sends) ---------------------------------------

class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("xclient", _ClientMessage), ("pad", ctypes.c_long * 24)]


_CLIENT_MESSAGE = 33
_SUBSTRUCTURE_NOTIFY = 1 << 19
_SUBSTRUCTURE_REDIRECT = 1 << 20


def _xlib():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_Event)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x11


def request_close(xid: int) -> None:
    """Asks for the window to be closed as its close button would.

    With a window manager: _NET_CLOSE_WINDOW to the root window (the manager then asks the
    client). Without one: WM_DELETE_WINDOW straight to the client, as a manager would send it.
    """
    x11 = _xlib()
    display = x11.XOpenDisplay(None)
    check(bool(display), "cannot open the X display")
    try:
        event = _Event()
        message = event.xclient
        message.type = _CLIENT_MESSAGE
        message.window = xid
        message.format = 32
        if wm_running():
            message.message_type = x11.XInternAtom(display, b"_NET_CLOSE_WINDOW", 0)
            message.data[0] = 0  # CurrentTime
            message.data[1] = 2  # source: a pager, i.e. on the user's behalf
            destination = x11.XDefaultRootWindow(display)
            mask = _SUBSTRUCTURE_REDIRECT | _SUBSTRUCTURE_NOTIFY
        else:
            message.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
            message.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
            message.data[1] = 0  # CurrentTime
            destination = xid
            mask = 0
        check(x11.XSendEvent(display, destination, 0, mask, ctypes.byref(event)) != 0,
              "XSendEvent refused the close request")
        x11.XFlush(display)
    finally:
        x11.XCloseDisplay(display)


# -- screenshots -----------------------------------------------------------------------------

def screenshot(xid: int, path: str | None = None):
    """The window's current pixels as a GdkPixbuf, also saved as PNG at `path` if given."""
    display = Gdk.Display.get_default()
    check(display is not None, "GDK cannot open the display")
    window = GdkX11.X11Window.foreign_new_for_display(display, xid)
    check(window is not None, f"window {xid:#x} is gone")
    pixbuf = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
    check(pixbuf is not None, f"window {xid:#x} could not be read")
    if path:
        pixbuf.savev(path, "png", [], [])
    return pixbuf


def find_colour(pixbuf, rgb: tuple[int, int, int], tolerance: int = 10):
    """Bounding box (left, top, right, bottom) of the pixels of colour `rgb`, or None."""
    width, height = pixbuf.get_width(), pixbuf.get_height()
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    data = pixbuf.get_pixels()
    box = None
    for y in range(0, height, 2):
        row = y * stride
        for x in range(0, width, 2):
            i = row + x * channels
            if (abs(data[i] - rgb[0]) <= tolerance and abs(data[i + 1] - rgb[1]) <= tolerance
                    and abs(data[i + 2] - rgb[2]) <= tolerance):
                if box is None:
                    box = [x, y, x, y]
                else:
                    box = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
    return tuple(box) if box else None
