"""The main window keeps working while hidden: the web app's 100 ms timer runs at full rate
with the window shown and with it hidden by a close request, on a bare X display with a
private bus. The page still learns that it is hidden (document.visibilityState).

    session.sh /usr/bin/python3 background_test.py VARNU_CLOUD OUT_DIR
"""
import os
import sys
import time

from desktop import MAIN_TITLE, Client, check, find_window, main, request_close, wait_map_state

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin"))
from standin import StandIn  # noqa: E402

INTERVAL_MS = 100
COUNT_SECONDS = 4.0
MIN_TICKS_PER_SECOND = 9.0  # of the 10 a 100 ms timer can run


def count_ticks(standin: StandIn, visibility: str) -> float:
    """Ticks per second of the page's 100 ms timer over COUNT_SECONDS."""
    started = standin.invoke_task({"type": "start-timer", "interval": INTERVAL_MS})
    check(started["visibility"] == visibility,
          f"the page says it is {started['visibility']!r} at the start, expected {visibility!r}")
    time.sleep(COUNT_SECONDS)
    counted = standin.invoke_task({"type": "stop-timer"})
    check(counted["visibility"] == visibility,
          f"the page says it is {counted['visibility']!r} at the end, expected {visibility!r}")
    return counted["ticks"] / counted["seconds"]


def run(executable: str, out_dir: str) -> None:
    with StandIn() as standin:
        client = Client(executable, out_dir, "background-client")
        try:
            window = find_window(MAIN_TITLE)
            standin.wait_for_page(30)

            # Shown, the rate is only recorded: it is what the hidden rate is compared with.
            shown = count_ticks(standin, "visible")

            request_close(window)
            wait_map_state(window, "IsUnMapped")
            hidden = count_ticks(standin, "hidden")
            check(hidden >= MIN_TICKS_PER_SECOND,
                  f"hidden, the timer ran {hidden:.1f} times a second (expected at least "
                  f"{MIN_TICKS_PER_SECOND:g}; shown it ran {shown:.1f})")
            print(f"timer runs a second: shown {shown:.1f}, hidden {hidden:.1f}")
        finally:
            client.kill_tree()


if __name__ == "__main__":
    main("background_test", run)
