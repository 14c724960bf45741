"""Start-up of the real client on a bare X display (no window manager) with a private bus:
the two windows appear, a close request hides the main window, a second launch without
arguments brings it back through the first copy and ends at once, and SIGTERM ends the
client and every process it started, without a crash.

    session.sh /usr/bin/python3 startup_test.py VARNU_CLOUD OUT_DIR
"""
import signal
import time

from desktop import (main, CALL_TITLE, MAIN_TITLE, Client, alive, check, descendants,
                     find_window, find_windows, map_state, request_close, wait_map_state,
                     wait_until)

SECOND_LAUNCH_SECONDS = 5.0


def second_launch(executable: str, out_dir: str, name: str, main: int) -> None:
    """Starts a second copy; the first copy's main window must be shown and the copy end."""
    second = Client(executable, out_dir, name)
    try:
        wait_map_state(main, "IsViewable", 15)
        status = second.wait(SECOND_LAUNCH_SECONDS)
    finally:
        if second.running():
            second.kill_tree()
    took = time.monotonic() - second.started
    check(status == 0, f"the second launch ended with status {status}: {second.stderr()}")
    check(took < SECOND_LAUNCH_SECONDS,
          f"the second launch took {took:.1f} s to hand over to the first copy")


def run(executable: str, out_dir: str) -> None:
    client = Client(executable, out_dir, "client")
    try:
        main = find_window(MAIN_TITLE)
        wait_map_state(main, "IsViewable", 30)
        check(not call_window_shown(), "the incoming-call window should start hidden")

        # A close request hides the main window; the window and the process stay.
        request_close(main)
        wait_map_state(main, "IsUnMapped")
        time.sleep(0.5)
        check(client.running(), "the client ended after a close request")
        check(find_windows(MAIN_TITLE) == [main], "the main window was destroyed, not hidden")

        # A second copy started without arguments reopens the first copy's main window.
        second_launch(executable, out_dir, "second-launch", main)
        check(not call_window_shown(), "a reopen showed the incoming-call window")
        check(client.running(), "the first copy ended after the second launch")

        # Reopen with the main window already shown changes nothing and still hands over.
        second_launch(executable, out_dir, "third-launch", main)
        check(map_state(main) == "IsViewable", "a reopen hid the main window")

        # SIGTERM ends the client and its web processes; exit by the signal itself is fine.
        tree = descendants(client.pid)
        check(len(tree) > 0, "the client started no web processes")
        client.process.send_signal(signal.SIGTERM)
        status = client.wait(15)
        check(status in (0, -signal.SIGTERM),
              f"the client ended with {describe_status(status)} on SIGTERM: {client.stderr()}")
        wait_until(lambda: not any(alive(pid) for pid in tree), 15,
                   "the client's web processes to end after it did")
    finally:
        if client.running():
            client.kill_tree()


def call_window_shown() -> bool:
    """GTK makes no X window for a window that was never shown, so none may exist yet."""
    return any(map_state(xid) == "IsViewable" for xid in find_windows(CALL_TITLE))


def describe_status(status: int) -> str:
    if status < 0:
        return f"signal {signal.Signals(-status).name}"
    return f"status {status}"


if __name__ == "__main__":
    main("startup_test", run)
