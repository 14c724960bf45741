"""The client in a Wayland session (weston, headless, with XWayland), driven by the stand-in
web app:

- with XWayland there (DISPLAY beside WAYLAND_DISPLAY) and no GDK_BACKEND chosen, both windows
  are X11 windows of XWayland's display, and an announced call's window asks the window
  manager to keep it above (_NET_WM_STATE_ABOVE) at the place computed from the monitor's work
  area: centred, 48 px below its top. weston's own window manager honours neither, so what the
  window asked for is read from the X server's record of its requests (screenshots of the
  compositor's output and of the call window);
- with GDK_BACKEND=wayland chosen by the user, with no XWayland (no DISPLAY), and with an X
  server that cannot be reached, the client runs on Wayland: no X11 window of it, the web app
  still announces a call, and one line on standard error says that the call window cannot be
  kept on top.

    WITH_WAYLAND=1 session.sh /usr/bin/python3 wayland_test.py VARNU_CLOUD OUT_DIR
"""
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "client"))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))
# This process reads XWayland's display through GDK, which opens its display when imported;
# the clients it starts choose their own backend.
os.environ["GDK_BACKEND"] = "x11"
from desktop import (main, CALL_TITLE, MAIN_TITLE, Client, Failure, check, find_window, find_windows,  # noqa: E402
                     screenshot, wait_map_state, wait_until)
from gi.repository import Gdk  # noqa: E402
del os.environ["GDK_BACKEND"]
from standin import StandIn, StandInError  # noqa: E402

import call_window  # noqa: E402
from x_requests import RequestRecorder  # noqa: E402

ADA = {"callId": "c1", "number": "+1 555 0100", "name": "Ada Lovelace", "avatar": None, "queueName": "Sales"}
ON_TOP_LINE = ('shell: on Wayland the window "Incoming call" cannot be kept on top of other windows; '
               "through XWayland (DISPLAY set, GDK_BACKEND unset) it can")


def announce(standin: StandIn, call: dict | None) -> None:
    # No pointer move here: the headless compositor has no input devices, and XWayland's
    # emulated input would have no seat to go to. The pointer stays where XWayland starts it.
    outcome = standin.invoke("incoming_call_window", {"call": call, "show": True})
    check(outcome.ok and outcome.value is None, f"incoming_call_window: expected null, got {outcome}")


def window_pid(xid: int) -> int | None:
    out = subprocess.run(["xprop", "-id", str(xid), "_NET_WM_PID"], capture_output=True, text=True).stdout
    return int(out.split("=")[1]) if "=" in out else None


def expected_position() -> tuple[int, int]:
    """Where the call window goes on the only monitor of XWayland's display (scale 1)."""
    display = Gdk.Display.get_default()
    check(display.get_n_monitors() == 1, f"expected one monitor, XWayland has {display.get_n_monitors()}")
    monitor = display.get_monitor(0)
    check(monitor.get_scale_factor() == 1, "the compositor's output is not at scale 1")
    area = monitor.get_workarea()
    return call_window.expected_position((area.x, area.y, area.width, area.height))


def compositor_screenshot(out_dir: str, name: str) -> str:
    """The compositor's output as PNG (weston-screenshooter, allowed by weston's --debug), which
    it writes into the folder it runs in under a name of its own."""
    with tempfile.TemporaryDirectory(dir=os.environ.get("SESSION_ROOT")) as folder:
        subprocess.run(["weston-screenshooter"], cwd=folder, check=True, timeout=30, capture_output=True)
        made = glob.glob(os.path.join(folder, "*.png"))
        check(len(made) == 1, f"weston-screenshooter made {made}")
        path = os.path.join(out_dir, name)
        shutil.move(made[0], path)
    return path


def on_top_lines(client: Client) -> int:
    return sum(1 for line in client.stderr().splitlines() if line == ON_TOP_LINE)


def through_xwayland(executable: str, out_dir: str, recorder: RequestRecorder) -> None:
    client = Client(executable, out_dir, "wayland-xwayland-client")
    try:
        with StandIn() as standin:
            main_xid = find_window(MAIN_TITLE)
            check(window_pid(main_xid) == client.pid, "the main window is not the client's X11 window")
            standin.wait_for_page(30)

            announce(standin, ADA)
            call = find_window(CALL_TITLE, 10)
            check(window_pid(call) == client.pid, "the call window is not the client's X11 window")
            want = expected_position()
            wait_until(lambda: recorder.window(call).maps >= 1, 10, "the call window's map request")
            asked = recorder.window(call)
            above = recorder.atom("_NET_WM_STATE_ABOVE")
            check(any(above in states for states in asked.states_set) or above in asked.states_added,
                  f"the call window did not ask to be kept above: it set {asked.states_set}, "
                  f"added {asked.states_added}")
            check(asked.position_at_map == want,
                  f"the call window asked for {asked.position_at_map} before it was mapped, expected {want} "
                  f"(all positions asked: {asked.positions})")

            wait_until(lambda: call_window.buttons_drawn(call, screenshot(call)), 20,
                       "the call page to draw its Decline and Answer buttons")
            screenshot(call, os.path.join(out_dir, "wayland-xwayland-call-window.png"))
            time.sleep(0.5)  # the compositor takes the new frame
            compositor_screenshot(out_dir, "wayland-xwayland-desktop.png")
            check(on_top_lines(client) == 0, f"on XWayland the client said: {client.stderr()}")

            announce(standin, None)
            wait_map_state(call, "IsUnMapped", 10)
            check(client.running(), f"the client ended: {client.stderr()}")
    finally:
        client.kill_tree()


def on_wayland(executable: str, out_dir: str, name: str, env: dict[str, str]) -> None:
    client = Client(executable, out_dir, name, env=env)
    try:
        with StandIn() as standin:
            standin.wait_for_page(60)
            announce(standin, ADA)
            current = standin.evaluate("1")  # the page still answers after the call was shown
            check(current.ok, f"the page stopped answering: {current}")
            time.sleep(1)  # the call page paints
            compositor_screenshot(out_dir, f"{name}.png")
            if env.get("DISPLAY") == os.environ["DISPLAY"]:
                mine = [xid for title in (MAIN_TITLE, CALL_TITLE) for xid in find_windows(title)
                        if window_pid(xid) == client.pid]
                check(not mine, f"{name}: the client made X11 windows {mine}")
            check(on_top_lines(client) == 1,
                  f"{name}: expected the line {ON_TOP_LINE!r} once on standard error, got: {client.stderr()}")
            check(client.running(), f"{name}: the client ended: {client.stderr()}")
    finally:
        client.kill_tree()


def run(executable: str, out_dir: str) -> None:
    check(bool(os.environ.get("WAYLAND_DISPLAY")) and bool(os.environ.get("DISPLAY")),
          "this test needs the Wayland session with XWayland (WITH_WAYLAND=1)")
    check("GDK_BACKEND" not in os.environ, "the session chose a GDK backend")
    recorder = RequestRecorder()
    recorder.start()
    try:
        through_xwayland(executable, out_dir, recorder)
        on_wayland(executable, out_dir, "wayland-chosen-by-user", dict(os.environ, GDK_BACKEND="wayland"))
        on_wayland(executable, out_dir, "wayland-without-xwayland",
                   {k: v for k, v in os.environ.items() if k != "DISPLAY"})
        # An X server that cannot be reached (XWayland gone) leaves the client on Wayland.
        on_wayland(executable, out_dir, "wayland-x-unreachable", dict(os.environ, DISPLAY=":4711"))
    except StandInError as error:
        raise Failure(str(error)) from None
    finally:
        recorder.stop()


if __name__ == "__main__":
    main("wayland_test", run)
