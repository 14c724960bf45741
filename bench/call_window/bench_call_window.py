"""Call-window benchmark: how long the web app waits between announcing a call and the call
window being on screen, and between withdrawing it and the window being gone.

    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEDOZ_AZO_VAV=http://127.0.0.1:47801/
    cmake --build build-bench --target varnu-cloud
    WITH_WM=1 tests/e2e/harness/session.sh /usr/bin/python3 bench/call_window/bench_call_window.py \\
        build-bench/src/varnu-cloud [runs]

(default 50 runs; WITH_WM=1 measures under openbox, as on a desktop; without it on bare Xvfb).
Port 47801 must be free: the stand-in web app answers there.

Each run: the stand-in web app in the main window invokes `incoming_call_window` with a call and
show; then with {call: null, show: true}. Measured from the moment the task is handed to the
page (its long poll answers at once) until:
- show -> viewable: the X server reports the call window viewable (an X client of its own
  watching map events of the window and the root window);
- show -> answered: the command's answer has reached the stand-in (after show_window);
- withdraw -> unmapped: the X server reports the window unmapped.
The task hand-over and the report back are plain loopback HTTP; the same path with a command
that does nothing to windows ("plugin:app|version") is printed as the baseline to subtract.
Prints median and p95 of each, in milliseconds, and the target: show -> viewable beyond the
baseline of the same run (what the native side and the X server add to any command's round
trip) within one frame (16 ms) at p95.
"""
import ctypes
import os
import select
import statistics
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "standin"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "client"))
sys.path.insert(0, os.path.join(HERE, "..", "startup"))
from desktop import CALL_TITLE, MAIN_TITLE, Client, find_window, wait_map_state  # noqa: E402
from screen import WindowAttributes  # noqa: E402
from standin import StandIn  # noqa: E402

CALL = {"callId": "bench", "number": "+1 555 0100", "name": "Ada Lovelace", "avatar": None,
        "queueName": "Sales"}
IS_UNMAPPED, IS_VIEWABLE = 0, 2
SHOWN_P95_TARGET_MS = 16.0  # one frame at 60 Hz
STRUCTURE_NOTIFY, SUBSTRUCTURE_NOTIFY = 1 << 17, 1 << 19


class MapWatcher:
    """Records, on its own X connection, each change of the window's map state as it happens."""

    def __init__(self, xid: int):
        self.xid = xid
        self.changes: list[tuple[float, int]] = []  # (monotonic seconds, map state)
        self._cond = threading.Condition()
        self._stop = False
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x11.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x11.XPending.argtypes = [ctypes.c_void_p]
        x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(WindowAttributes)]
        x11.XFlush.argtypes = [ctypes.c_void_p]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._x11 = x11
        self._display = x11.XOpenDisplay(None)
        if not self._display:
            raise SystemExit("bench_call_window: cannot open the X display")
        # The window's own map and unmap, and (under a window manager) its frame's, a child of
        # the root window: viewable needs both.
        x11.XSelectInput(self._display, xid, STRUCTURE_NOTIFY)
        x11.XSelectInput(self._display, x11.XDefaultRootWindow(self._display), SUBSTRUCTURE_NOTIFY)
        x11.XFlush(self._display)
        self._state = self._map_state()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _map_state(self) -> int:
        attributes = WindowAttributes()
        self._x11.XGetWindowAttributes(self._display, self.xid, ctypes.byref(attributes))
        return attributes.map_state

    def _run(self) -> None:
        fd = self._x11.XConnectionNumber(self._display)
        event = ctypes.create_string_buffer(192)
        while not self._stop:
            select.select([fd], [], [], 0.1)
            while self._x11.XPending(self._display):
                self._x11.XNextEvent(self._display, event)
                state = self._map_state()
                if state != self._state:
                    self._state = state
                    with self._cond:
                        self.changes.append((time.monotonic(), state))
                        self._cond.notify_all()

    def wait_for(self, state: int, after: float, timeout: float = 10.0) -> float:
        """Monotonic time of the first change to `state` after `after`."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for at, seen in self.changes:
                    if at > after and seen == state:
                        return at
                left = deadline - time.monotonic()
                if left <= 0:
                    raise SystemExit(f"bench_call_window: map state {state} not seen within {timeout} s")
                self._cond.wait(left)

    def close(self) -> None:
        self._stop = True
        self._thread.join()
        self._x11.XCloseDisplay(self._display)


def load_average() -> str:
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


def timed_invoke(standin: StandIn, command: str, args: dict) -> tuple[float, float]:
    """(hand-over time, answer time) of one command run by the page."""
    start = time.monotonic()
    task = standin.queue_task({"type": "invoke", "command": command, "args": args})
    outcome = standin.result(task)
    if not outcome.ok:
        raise SystemExit(f"bench_call_window: {command} {args} failed: {outcome.error}")
    report = [r for r in standin.reports if r.get("kind") == "result" and r.get("id") == task][0]
    return start, report["received"]


def p95_ms(samples_s: list[float]) -> float:
    ms = sorted(s * 1000 for s in samples_s)
    return ms[min(len(ms) - 1, max(0, round(0.95 * len(ms)) - 1))]


def summary(name: str, samples_s: list[float]) -> str:
    ms = [s * 1000 for s in samples_s]
    return f"{name:<24} median {statistics.median(ms):7.1f} ms   p95 {p95_ms(samples_s):7.1f} ms   (n={len(ms)})"


def main() -> None:
    if len(sys.argv) not in (2, 3):
        raise SystemExit("usage: bench_call_window.py VARNU_CLOUD [runs]")
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 50
    out_dir = os.environ.get("SESSION_ROOT", "/tmp")
    standin = StandIn()
    standin.start()
    client = Client(sys.argv[1], out_dir, "bench-call-client")
    watcher = None
    try:
        wait_map_state(find_window(MAIN_TITLE), "IsViewable", 30)
        standin.wait_for_page(30)
        # GTK makes the X window on the first show: one show and hide before measuring.
        timed_invoke(standin, "incoming_call_window", {"call": CALL, "show": True})
        call = find_window(CALL_TITLE, 10)
        wait_map_state(call, "IsViewable", 10)
        timed_invoke(standin, "incoming_call_window", {"call": None, "show": True})
        wait_map_state(call, "IsUnMapped", 10)
        watcher = MapWatcher(call)

        shown, answered, hidden, baseline = [], [], [], []
        for _ in range(runs):
            start, _answer = timed_invoke(standin, "plugin:app|version", {})
            baseline.append(_answer - start)
            start, answer = timed_invoke(standin, "incoming_call_window", {"call": CALL, "show": True})
            shown.append(watcher.wait_for(IS_VIEWABLE, start) - start)
            answered.append(answer - start)
            start, _answer = timed_invoke(standin, "incoming_call_window", {"call": None, "show": True})
            hidden.append(watcher.wait_for(IS_UNMAPPED, start) - start)
        print(f"call window, {runs} runs ({'openbox' if os.environ.get('WITH_WM') == '1' else 'no window manager'}):")
        print(summary("show -> viewable", shown))
        print(summary("show -> answered", answered))
        print(summary("withdraw -> unmapped", hidden))
        print(summary("baseline round trip", baseline))
        # The hand-over to the page and the command's way to the native side are the same for
        # any command: each run's baseline, taken just before, is subtracted from its show.
        beyond = [s - b for s, b in zip(shown, baseline)]
        print(summary("show -> viewable - base", beyond))
        beyond_p95 = p95_ms(beyond)
        print(f"show -> viewable beyond the baseline, p95 {beyond_p95:.1f} ms (target <= "
              f"{SHOWN_P95_TARGET_MS:g} ms, one frame: {'met' if beyond_p95 <= SHOWN_P95_TARGET_MS else 'MISSED'}); "
              f"load average {load_average()}")
    finally:
        if watcher is not None:
            watcher.close()
        client.kill_tree()
        standin.stop()


if __name__ == "__main__":
    main()
