"""The incoming-call road of the real client under a window manager (openbox), driven by the
stand-in web app in the main window:

- the launcher is the main window's first page (screenshot) and its module script probes the
  web app before the main window enters it;
- `incoming_call_window` with a call and show: the call window appears on the monitor under
  the pointer, horizontally centred in the work area and 48 px below its top, above the main
  window, kept above and sticky, showing the caller (screenshot);
- "Answer" clicked: the window hides, the minimised main window comes back with the focus,
  and the web app hears "incoming-call:action" with answer and the call's id;
- a second call and "Decline": hidden and reported, the main window stays minimised;
- a call withdrawn ({call: null, show: true}) hides the window;
- the web app is refused the call page's two commands.

    WITH_WM=1 session.sh /usr/bin/python3 call_test.py VARNU_CLOUD OUT_DIR
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "client"))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))
from desktop import (main, CALL_TITLE, MAIN_TITLE, Client, Failure, active_window, check,  # noqa: E402
                     find_colour, find_window, map_state, screenshot, wait_map_state, wait_until,
                     wm_running)
from standin import DEFAULT_PORT, StandIn, StandInError  # noqa: E402

import call_window  # noqa: E402

WEB_APP_URL = f"http://127.0.0.1:{DEFAULT_PORT}/"
# The launcher's probe is held this long, so its "connecting" panel can be photographed.
PROBE_DELAY = 3.0
POINTER = (1500, 700)

ADA = {"callId": "c1", "number": "+1 555 0100", "name": "Ada Lovelace", "avatar": None,
       "queueName": "Sales"}
GRACE = {"callId": "c2", "number": "+1 555 0101", "name": "Grace Hopper", "avatar": None,
         "queueName": None}
ALAN = {"callId": "c3", "number": "+44 20 7946 0000", "name": None, "avatar": None,
        "queueName": None}

REFUSED = [
    ("current_incoming_call", {}, "Command current_incoming_call not allowed by ACL"),
    ("incoming_call_action", {"action": "answer"}, "Command incoming_call_action not allowed by ACL"),
]


def invoke_ok(standin: StandIn, command: str, args: dict) -> None:
    outcome = standin.invoke(command, args)
    check(outcome.ok and outcome.value is None, f"{command} {args}: expected null, got {outcome}")


def announce(standin: StandIn, call: dict | None, show: bool = True) -> None:
    # The pointer also stays off the buttons, whose hover colours differ.
    subprocess.run(["xdotool", "mousemove", str(POINTER[0]), str(POINTER[1])], check=True)
    invoke_ok(standin, "incoming_call_window", {"call": call, "show": show})


def minimise(xid: int) -> None:
    subprocess.run(["xdotool", "windowminimize", "--sync", str(xid)], check=True)
    wait_until(lambda: "_NET_WM_STATE_HIDDEN" in call_window.wm_state(xid), 5,
               "the main window to be minimised")


def check_shown_call_window(call: int, main: int, picture: str | None) -> None:
    """Placement, stacking, window-manager state and the drawn caller of a shown call window."""
    wait_map_state(call, "IsViewable", 10)
    area = call_window.work_area()
    want = call_window.expected_position(area)
    try:
        wait_until(lambda: call_window.frame_position(call) == want, 5, "the placement")
    except Failure:
        raise Failure(f"the call window's frame is at {call_window.frame_position(call)}, "
                      f"expected {want} (work area {area})") from None

    stacking = call_window.stacking_order()
    check(main in stacking and call in stacking, f"windows missing from the stacking list {stacking}")
    check(stacking.index(call) > stacking.index(main), "the call window is below the main window")
    state = call_window.wm_state(call)
    check("_NET_WM_STATE_ABOVE" in state, f"the call window is not kept above: {state}")
    check(call_window.on_all_desktops(call),
          f"the call window is not on every workspace: {state}, desktop {call_window.desktop(call)}")
    # On another workspace the call window is still there and the main window is not.
    call_window.switch_desktop(1)
    try:
        wait_map_state(main, "IsUnMapped", 5)
        check(map_state(call) == "IsViewable", "the call window left with the workspace")
    finally:
        call_window.switch_desktop(0)
    wait_map_state(main, "IsViewable", 5)

    # The page has rendered the call once both buttons are drawn where the layout puts them.
    wait_until(lambda: call_window.buttons_drawn(call, screenshot(call, picture)), 15,
               "the call page to draw its Decline and Answer buttons")


def action_event(standin: StandIn, listener: int, count: int, timeout: float = 10.0) -> dict:
    wait_until(lambda: len(standin.events(listener)) >= count, timeout,
               f"incoming-call:action number {count} at the web app")
    return standin.events(listener)[count - 1]


def run(executable: str, out_dir: str) -> None:
    check(wm_running(), "this test needs the window manager (WITH_WM=1)")
    standin = StandIn(probe_delay=PROBE_DELAY)
    standin.start()
    client = Client(executable, out_dir, "call-client")
    try:
        # The launcher comes first; its module script probes the web app, then leaves for it.
        main = find_window(MAIN_TITLE)
        wait_map_state(main, "IsViewable", 30)
        standin.wait_for_probe(timeout=30)
        time.sleep(PROBE_DELAY / 2)  # the probe is held; give the panel time to paint
        screenshot(main, os.path.join(out_dir, "call-launcher.png"))
        page = standin.wait_for_page(timeout=20)
        check(page["href"] == WEB_APP_URL, f"the main window shows {page['href']!r}")
        listener = standin.listen("incoming-call:action")

        # A call announced: placed on the pointer's monitor, above main, showing the caller.
        announce(standin, ADA)
        call = find_window(CALL_TITLE, 10)
        check_shown_call_window(call, main, os.path.join(out_dir, "call-window.png"))
        screenshot_root(os.path.join(out_dir, "call-desktop.png"))

        # "Answer": hidden, main back from minimised and focused, the web app told.
        minimise(main)
        call_window.click_button(call, "answer")
        wait_map_state(call, "IsUnMapped", 10)
        event = action_event(standin, listener, 1)
        check(event["payload"] == {"action": "answer", "callId": "c1"},
              f"incoming-call:action after Answer carried {event['payload']}")
        wait_map_state(main, "IsViewable", 10)
        wait_until(lambda: active_window() == main, 10, "the main window to get the focus")

        # A second call and "Decline": hidden and reported, main left minimised.
        announce(standin, GRACE)
        check_shown_call_window(call, main, os.path.join(out_dir, "call-window-second.png"))
        minimise(main)
        call_window.click_button(call, "decline")
        wait_map_state(call, "IsUnMapped", 10)
        event = action_event(standin, listener, 2)
        check(event["payload"] == {"action": "decline", "callId": "c2"},
              f"incoming-call:action after Decline carried {event['payload']}")
        time.sleep(0.5)
        check(map_state(main) == "IsUnMapped", "Decline brought the main window back")
        check("_NET_WM_STATE_HIDDEN" in call_window.wm_state(main), "Decline un-minimised main")
        check(active_window() != main, "Decline focused the main window")

        # A call withdrawn while shown hides the window without any action.
        announce(standin, ALAN)
        wait_map_state(call, "IsViewable", 10)
        announce(standin, None)
        wait_map_state(call, "IsUnMapped", 10)
        time.sleep(0.5)
        check(len(standin.events(listener)) == 2,
              f"a withdrawn call was reported as an action: {standin.events(listener)[2:]}")

        # The call page's commands are not the web app's to call.
        for command, args, error in REFUSED:
            outcome = standin.invoke(command, args)
            check(not outcome.ok and outcome.error == error,
                  f"{command} from the web app: expected the refusal {error!r}, got {outcome}")
        check(client.running(), f"the client ended: {client.stderr()}")
    except StandInError as error:
        raise Failure(str(error)) from None
    finally:
        client.kill_tree()
        standin.stop()


def screenshot_root(path: str) -> None:
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "..", "harness", "screenshot.py"), path],
                   check=False)


if __name__ == "__main__":
    main("call_test", run)
