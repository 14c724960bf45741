"""The real client after its web process is killed (SIGKILL) while a call is shown, under a
window manager (openbox), driven by the stand-in web app:

- the one line on standard error that says so, once for both windows;
- the main window loads its launcher again, which probes the web app and enters it;
- the call window loads its page again and shows the current call; "Answer" clicked there
  reaches the reloaded web app's new listener with the call's id;
- a call announced after the crash is shown and answered the same way;
- a second kill soon after is recovered too, after a wait.

    WITH_WM=1 session.sh /usr/bin/python3 crash_test.py VARNU_CLOUD OUT_DIR
"""
import os
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "client"))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))
from desktop import (main, CALL_TITLE, MAIN_TITLE, Client, Failure, check, descendants,  # noqa: E402
                     find_window, screenshot, wait_map_state, wait_until, wm_running)
from standin import StandIn, StandInError  # noqa: E402

import call_window  # noqa: E402
from call_test import ADA, GRACE, action_event, announce  # noqa: E402

CRASH_LINE = "the web process crashed"


def web_processes(client: Client) -> list[int]:
    found = []
    for pid in descendants(client.pid):
        try:
            with open(f"/proc/{pid}/comm") as comm:
                if comm.read().strip().startswith("WebKitWebProces"):
                    found.append(pid)
        except OSError:
            pass
    return found


def kill_web_process(client: Client) -> float:
    pids = web_processes(client)
    check(len(pids) >= 1, "the client has a web process")
    for pid in pids:
        os.kill(pid, signal.SIGKILL)
    return time.monotonic()


def loaded_count(standin: StandIn) -> int:
    return len([r for r in standin.reports if r.get("kind") == "loaded"])


def recovered(standin: StandIn, client: Client, killed_at: float, loads_before: int, timeout: float) -> None:
    """The launcher probed again and the web app was entered again."""
    standin.wait_for_probe(timeout=timeout, after=killed_at)
    wait_until(lambda: loaded_count(standin) > loads_before, timeout, "the web app to load again")
    check(client.running(), f"the client ended: {client.stderr()}")


def answer_shown_call(standin: StandIn, call: int, expected: dict, picture: str) -> None:
    wait_map_state(call, "IsViewable", 10)
    wait_until(lambda: call_window.buttons_drawn(call, screenshot(call, picture)), 20,
               "the call page to draw its buttons")
    listener = standin.listen("incoming-call:action")
    call_window.click_button(call, "answer")
    wait_map_state(call, "IsUnMapped", 10)
    event = action_event(standin, listener, 1)
    check(event["payload"] == {"action": "answer", "callId": expected["callId"]},
          f"incoming-call:action after Answer carried {event['payload']}")


def run(executable: str, out_dir: str) -> None:
    check(wm_running(), "this test needs the window manager (WITH_WM=1)")
    standin = StandIn()
    standin.start()
    client = Client(executable, out_dir, "crash-client")
    try:
        main_xid = find_window(MAIN_TITLE)
        wait_map_state(main_xid, "IsViewable", 30)
        standin.wait_for_page(timeout=30)
        announce(standin, ADA)
        call = find_window(CALL_TITLE, 10)
        wait_map_state(call, "IsViewable", 10)

        # Killed while the call is shown: both windows come back, the call with them.
        loads = loaded_count(standin)
        killed_at = kill_web_process(client)
        recovered(standin, client, killed_at, loads, 30)
        answer_shown_call(standin, call, ADA, os.path.join(out_dir, "crash-call-restored.png"))

        # A call after the crash.
        announce(standin, GRACE)
        answer_shown_call(standin, call, GRACE, os.path.join(out_dir, "crash-call-after.png"))
        screenshot(main_xid, os.path.join(out_dir, "crash-main-after.png"))
        lines = [line for line in client.stderr().splitlines() if CRASH_LINE in line]
        check(len(lines) == 1, f"one line for one crash of a process shared by two windows: {lines}")

        # Killed again soon after: recovered after a wait rather than at once.
        loads = loaded_count(standin)
        killed_at = kill_web_process(client)
        recovered(standin, client, killed_at, loads, 40)
        lines = [line for line in client.stderr().splitlines() if CRASH_LINE in line]
        check(len(lines) == 2, f"one line per crash: {lines}")
        check(lines[0].endswith(" in 500 ms") and lines[1].endswith(" in 1000 ms"),
              f"the first crash is recovered after a moment, the next one soon after waits longer: {lines}")
    except StandInError as error:
        raise Failure(str(error)) from None
    finally:
        client.kill_tree()
        standin.stop()


if __name__ == "__main__":
    main("crash_test", run)
