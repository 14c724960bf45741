"""The launcher road of the real client, under a window manager (openbox):

- with the web app down, the launcher shows its offline panel (screenshot kept);
- "Try again", clicked as soon as the web app is up, probes at once, and the main window
  enters the web app, where `__VEDOZ_AZO_VAV__` is the web-app URL;
- the web app reaches the commands the main window is granted and is refused the others;
- a close request hides the main window, a second launch shows and focuses it again, and the
  web app's page stays loaded throughout.

    WITH_WM=1 session.sh /usr/bin/python3 launcher_test.py VARNU_CLOUD OUT_DIR
"""
import os
import socket
import sys
import time

from desktop import (main, CALL_TITLE, MAIN_TITLE, Client, Failure, active_window, check, click,
                     find_colour, find_window, find_windows, map_state, request_close,
                     screenshot, wait_map_state, wait_until, wm_running)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin"))
from standin import DEFAULT_PORT, StandIn, StandInError  # noqa: E402

WEB_APP_URL = f"http://127.0.0.1:{DEFAULT_PORT}/"
RETRY_BUTTON_RGB = (0x25, 0x63, 0xEB)  # the enabled "Try again" button
RETRY_MS = 10.0

# (command, arguments, expected answer or None, expected failure text or None)
COMMANDS = [
    ("plugin:app|version", {}, "1.0.3", None),
    ("incoming_call_window", {"call": None, "show": False}, None, None),
    ("current_incoming_call", {}, None, "Command current_incoming_call not allowed by ACL"),
    ("incoming_call_action", {"action": "accept"}, None,
     "Command incoming_call_action not allowed by ACL"),
]


def port_is_free(port: int) -> bool:
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
    return True


def retry_button(main: int, path: str | None = None):
    """Centre of the enabled "Try again" button on screen, or None."""
    box = find_colour(screenshot(main, path), RETRY_BUTTON_RGB)
    if box is None or box[2] - box[0] < 20 or box[3] - box[1] < 10:
        return None
    return (box[0] + box[2]) // 2, (box[1] + box[3]) // 2


def check_commands(standin: StandIn) -> None:
    for command, args, value, error in COMMANDS:
        outcome = standin.invoke(command, args)
        if error is None:
            check(outcome.ok and outcome.value == value,
                  f"{command} {args}: expected the answer {value!r}, got {outcome}")
        else:
            check(not outcome.ok and outcome.error == error,
                  f"{command} {args}: expected the refusal {error!r}, got {outcome}")


def run(executable: str, out_dir: str) -> None:
    check(wm_running(), "this test needs the window manager (WITH_WM=1)")
    check(port_is_free(DEFAULT_PORT), f"port {DEFAULT_PORT} is taken: the stand-in cannot start")
    standin = StandIn()
    client = Client(executable, out_dir, "launcher-client")
    try:
        main = find_window(MAIN_TITLE)
        wait_map_state(main, "IsViewable", 30)

        # Web app down: the first probe fails and the offline panel appears.
        offline_png = os.path.join(out_dir, "launcher-offline.png")
        button = wait_until(lambda: retry_button(main, offline_png), 20, "the offline panel")
        offline_seen = time.monotonic()

        # Web app up, then "Try again": the probe comes at once, not with the 10 s retry.
        standin.start()
        clicked = time.monotonic()
        click(main, *button)
        probe = standin.wait_for_probe(timeout=RETRY_MS + 5)
        check(probe["at"] - clicked < 3.0,
              f"the probe came {probe['at'] - clicked:.1f} s after the click, not at once")
        check(probe["at"] - offline_seen < RETRY_MS / 2,
              "the probe came too late to tell the click from the automatic retry")
        check(probe["t"] is not None and probe["t"].isdigit(), f"probe without a time: {probe}")

        # The main window enters the web app, which still sees the web-app URL.
        page = standin.wait_for_page(timeout=20)
        screenshot(main, os.path.join(out_dir, "launcher-web-app.png"))
        check(page["href"] == WEB_APP_URL, f"the main window shows {page['href']!r}")
        check(page["webAppUrl"] == WEB_APP_URL,
              f"__VEDOZ_AZO_VAV__ in the web app is {page['webAppUrl']!r}")
        check(page["bridge"] == "object", f"window.__SHELL__ in the web app is {page['bridge']}")

        check_commands(standin)
        standin.listen("incoming-call:action")

        # A close request hides the main window; a second launch shows and focuses it.
        request_close(main)
        wait_map_state(main, "IsUnMapped")
        check(client.running(), "the client ended after a close request")
        second = Client(executable, out_dir, "launcher-second-launch")
        try:
            wait_map_state(main, "IsViewable", 15)
            wait_until(lambda: active_window() == main, 10, "the main window to get the focus")
            status = second.wait(5)
            check(status == 0, f"the second launch ended with status {status}")
        finally:
            if second.running():
                second.kill_tree()
        check(not any(map_state(xid) == "IsViewable" for xid in find_windows(CALL_TITLE)),
              "the incoming-call window was shown")

        # The page was neither reloaded nor stopped by hiding and showing.
        check_commands(standin)
        loads = [r for r in standin.reports if r.get("kind") == "loaded"]
        check(len(loads) == 1, f"the web app loaded {len(loads)} times")
    except StandInError as error:
        raise Failure(str(error)) from None
    finally:
        client.kill_tree()
        standin.stop()


if __name__ == "__main__":
    main("launcher_test", run)
