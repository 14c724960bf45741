"""The incoming-call window under GNOME's and KDE's window managers (mutter in X11 mode, KWin
for X11), beside another application's window with a text entry, the window the user types in.

One table of sequences, each run under both window managers:

- "first call": a call announced while the user types in the other window;
- "second call": the next call announced right after a click in the call window (Decline), before
  the user's next key or click elsewhere; then Answer with the main window minimised;
- "over full screen": a call announced over the other window made full-screen and focused.

For each: the active window stays the one typed in and typed text (xdotool type) reaches it, the
call window is above it (_NET_CLIENT_LIST_STACKING) with its frame at the placement and on every
workspace (_NET_WM_DESKTOP), and real clicks on Decline and Answer reach the stand-in web app;
after Answer the main window is the active window within two seconds. Every row runs even when
an earlier one failed; the failures are listed together at the end.

    WITH_WM=mutter|kwin session.sh /usr/bin/python3 desktop_wm_test.py VARNU_CLOUD OUT_DIR
"""
import json
import os
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "client"))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))
from desktop import (main, CALL_TITLE, MAIN_TITLE, Client, Failure, active_window, check, find_window,  # noqa: E402
                     map_state, screenshot, wait_map_state, wait_until, wm_running)
from standin import StandIn, StandInError  # noqa: E402

import call_window  # noqa: E402

WM = os.environ.get("WITH_WM", "")
TYPING_TITLE = "Typing window"
# The pointer rests over the typing window (the call opens on its monitor), off the buttons.
POINTER = (450, 700)
# How long the window manager is given to move the focus where it wrongly would.
SETTLE = 1.0
# The main window must be the active one this soon after Answer.
ANSWER_FOCUS_SECONDS = 2.0

CALLS = [{"callId": f"c{n}", "number": f"+1 555 010{n}", "name": name, "avatar": None, "queueName": None}
         for n, name in ((1, "Ada Lovelace"), (2, "Grace Hopper"), (3, "Alan Turing"))]


class TypingApp:
    """The other application (typing_app.py): its window, its entry's text and its clicks."""

    def __init__(self, out_dir: str):
        self.state_file = os.path.join(os.environ.get("SESSION_ROOT", out_dir), "typing-state.json")
        self.process = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "typing_app.py"), TYPING_TITLE,
                                         self.state_file], stdin=subprocess.DEVNULL)
        self.xid = find_window(TYPING_TITLE, 20)

    def state(self) -> dict:
        try:
            with open(self.state_file) as state:
                return json.load(state)
        except (OSError, ValueError):
            return {}

    def focus(self) -> None:
        # Raised first, as a pager would: the main window may cover it.
        subprocess.run(["xdotool", "windowactivate", "--sync", str(self.xid)], check=True)
        subprocess.run(["xdotool", "mousemove", "--window", str(self.xid), "300", "15", "click", "1"], check=True)
        wait_until(lambda: active_window() == self.xid, 10, "the typing window to take the focus from a click")
        move_pointer()

    def full_screen(self, on: bool) -> None:
        self.process.send_signal(signal.SIGUSR1 if on else signal.SIGUSR2)
        wait_until(lambda: self.state().get("fullscreen") == on, 10, f"the typing window's full screen {on}")
        if on:
            wait_until(lambda: call_window.geometry(self.xid)["width"] == 1920, 10, "the window to fill the screen")

    def stop(self) -> None:
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()


def move_pointer() -> None:
    subprocess.run(["xdotool", "mousemove", str(POINTER[0]), str(POINTER[1])], check=True)


def announce(standin: StandIn, call: dict | None) -> None:
    outcome = standin.invoke("incoming_call_window", {"call": call, "show": True})
    check(outcome.ok and outcome.value is None, f"incoming_call_window: expected null, got {outcome}")


def name(xid: int | None, windows: dict[str, int]) -> str:
    for label, known in windows.items():
        if known == xid:
            return label
    return hex(xid) if xid else "none"


def work_area() -> tuple[int, int, int, int]:
    """The work area, or the whole screen where the window manager publishes none (KWin
    without panels), as GDK then reports the monitor's."""
    if "=" in subprocess.run(["xprop", "-root", "_NET_WORKAREA"], capture_output=True, text=True).stdout:
        return call_window.work_area()
    size = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True, check=True).stdout
    width, height = map(int, size.split())
    return 0, 0, width, height


def check_shown(call: int, typing: TypingApp, windows: dict[str, int], text: str, picture: str) -> None:
    """The call window shown above the window typed in, placed, on every workspace, and the
    focus and typed text left with the typing window."""
    wait_map_state(call, "IsViewable", 10)
    time.sleep(SETTLE)
    screenshot_root(picture)
    active = active_window()
    check(active == typing.xid, f"_NET_ACTIVE_WINDOW is the {name(active, windows)} window, not the typing window")
    # Each row types its own word; the entry may have selected its earlier text on focus.
    subprocess.run(["xdotool", "type", "--delay", "20", text], check=True)
    try:
        wait_until(lambda: typing.state().get("text", "").endswith(text), 5, "the typed text")
    except Failure:
        raise Failure(f"typed {text!r} did not reach the typing window (it has {typing.state().get('text')!r})") from None
    stacking = call_window.stacking_order()
    check(call in stacking and typing.xid in stacking and stacking.index(call) > stacking.index(typing.xid),
          f"the call window is not above the typing window: stacking {[name(x, windows) for x in stacking]}")
    want = call_window.expected_position(work_area())
    try:
        wait_until(lambda: call_window.frame_position(call) == want, 5, "the placement")
    except Failure:
        raise Failure(f"the call window's frame is at {call_window.frame_position(call)}, expected {want}") from None
    check(call_window.on_all_desktops(call),
          f"the call window is not on every workspace: desktop {call_window.desktop(call)}, "
          f"state {sorted(call_window.wm_state(call))}")
    wait_until(lambda: call_window.buttons_drawn(call, screenshot(call)), 15, "the call page to draw its buttons")


def click_and_hear(standin: StandIn, listener: int, call: int, action: str, call_id: str, typing: TypingApp) -> None:
    """A real click on `action` reaches the web app (and not the typing window)."""
    heard = len(standin.events(listener))
    clicks = typing.state().get("clicks", 0)
    call_window.click_button(call, action)
    try:
        wait_until(lambda: len(standin.events(listener)) > heard, 10, f"incoming-call:action after {action}")
    except Failure:
        raise Failure(f"the click on {action} did not reach the web app (the typing window had "
                      f"{typing.state().get('clicks', 0) - clicks} clicks)") from None
    payload = standin.events(listener)[heard]["payload"]
    check(payload == {"action": action, "callId": call_id}, f"incoming-call:action after {action} carried {payload}")
    check(typing.state().get("clicks", 0) == clicks, f"the click on {action} also reached the typing window")
    wait_map_state(call, "IsUnMapped", 10)
    move_pointer()


def run(executable: str, out_dir: str) -> None:
    check(wm_running(), "this test needs a window manager (WITH_WM=mutter or kwin)")
    standin = StandIn()
    standin.start()
    client = Client(executable, out_dir, f"call-{WM}-client")
    typing = None
    failures: list[str] = []
    try:
        main_xid = find_window(MAIN_TITLE)
        standin.wait_for_page(timeout=30)
        listener = standin.listen("incoming-call:action")
        typing = TypingApp(out_dir)
        windows = {"main": main_xid, "typing": typing.xid}
        # The call window exists from the start, hidden; it is found once first shown.
        state = {"call": None}

        def call_xid() -> int:
            if state["call"] is None:
                state["call"] = find_window(CALL_TITLE, 10)
                windows["call"] = state["call"]
            return state["call"]

        def first_call():
            typing.focus()
            announce(standin, CALLS[0])
            call = call_xid()
            check_shown(call, typing, windows, "one", os.path.join(out_dir, f"call-{WM}-first.png"))
            click_and_hear(standin, listener, call, "decline", "c1", typing)

        def second_call():
            # Right after the click on Decline: no key or click elsewhere in between.
            check(active_window() == typing.xid,
                  f"after Decline the {name(active_window(), windows)} window is active, not the typing window")
            announce(standin, CALLS[1])
            call = call_xid()
            check_shown(call, typing, windows, "two", os.path.join(out_dir, f"call-{WM}-second.png"))
            subprocess.run(["xdotool", "windowminimize", "--sync", str(main_xid)], check=True)
            click_and_hear(standin, listener, call, "answer", "c2", typing)
            try:
                wait_until(lambda: active_window() == main_xid, ANSWER_FOCUS_SECONDS, "the main window to be active")
            except Failure:
                raise Failure(f"after Answer the {name(active_window(), windows)} window is active, "
                              f"main window {map_state(main_xid)}") from None

        def over_full_screen():
            typing.focus()
            typing.full_screen(True)
            try:
                typing.focus()
                announce(standin, CALLS[2])
                call = call_xid()
                check_shown(call, typing, windows, "three", os.path.join(out_dir, f"call-{WM}-full-screen.png"))
                click_and_hear(standin, listener, call, "decline", "c3", typing)
            finally:
                typing.full_screen(False)

        for row, sequence in (("first call", first_call), ("second call", second_call),
                              ("over full screen", over_full_screen)):
            try:
                sequence()
                print(f"{WM}: {row}: ok")
            except Failure as failure:
                print(f"{WM}: {row}: FAILED: {failure}")
                failures.append(f"{row}: {failure}")
                screenshot_root(os.path.join(out_dir, f"call-{WM}-{row.replace(' ', '-')}-failed.png"))
                announce(standin, None)  # the next row starts with the call window hidden
                if state["call"] is not None:
                    wait_map_state(state["call"], "IsUnMapped", 10)
                move_pointer()
        check(client.running(), f"the client ended: {client.stderr()}")
        check(not failures, f"{len(failures)} of 3 rows failed under {WM}: " + "; ".join(failures))
    except StandInError as error:
        raise Failure(str(error)) from None
    finally:
        if typing is not None:
            typing.stop()
        client.kill_tree()
        standin.stop()


def screenshot_root(path: str) -> None:
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "..", "harness", "screenshot.py"), path], check=False)


if __name__ == "__main__":
    main("desktop_wm_test", run)
