"""Sign-in with a desktop opener that takes its time, as `xdg-open` does where it runs the
browser in the foreground (no known desktop, no browser running yet).

While openers run, the client keeps working: a shell command answers, an announced call is
shown. Each `open_sign_in` still answers when its opener ends, with the opener's outcome. At
most MAX_OPENERS run at once; one more is refused at once with a clear text, and once they
have ended openers are taken again.

    session.sh /usr/bin/python3 opener_test.py VARNU_CLOUD OUT_DIR
"""
import os
import sys
import time

from desktop import CALL_TITLE, MAIN_TITLE, Client, check, find_window, main, map_state, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin"))
from standin import StandIn  # noqa: E402

SIGN_IN = "http://127.0.0.1:47803/start"
MAX_OPENERS = 8
REFUSED = f"the opener was refused: {MAX_OPENERS} openers are already running"
SLEEP = 6.0  # how long a slow opener takes
CALL = {"callId": "c-1", "number": "+441234567890", "name": "Ann Example", "avatar": None, "queueName": None}

# Records its start and end; takes as long and ends with the status the test wrote beside it.
OPENER = """#!/bin/sh
folder='{folder}'
printf 'start %s\\n' "$1" >> "$folder/log"
sleep "$(cat "$folder/sleep")"
printf 'end %s\\n' "$1" >> "$folder/log"
exit "$(cat "$folder/status")"
"""


class Opener:
    """The stand-in xdg-open, first on PATH."""

    def __init__(self, root: str):
        self.folder = os.path.join(root, "opener")
        os.makedirs(self.folder)
        with open(os.path.join(self.folder, "xdg-open"), "w") as script:
            script.write(OPENER.format(folder=self.folder))
        os.chmod(os.path.join(self.folder, "xdg-open"), 0o755)
        os.environ["PATH"] = self.folder + ":" + os.environ["PATH"]
        self.behave(0, 0)

    def behave(self, sleep: float, status: int) -> None:
        for name, value in (("sleep", sleep), ("status", status)):
            with open(os.path.join(self.folder, name), "w") as file:
                file.write(f"{value}\n")

    def lines(self) -> list[str]:
        try:
            with open(os.path.join(self.folder, "log")) as log:
                return log.read().splitlines()
        except FileNotFoundError:
            return []

    def count(self, kind: str, address: str) -> int:
        return self.lines().count(f"{kind} {address}")


def start_sign_in(standin: StandIn, address: str) -> int:
    return standin.queue_task({"type": "invoke", "command": "open_sign_in", "args": {"url": address}})


def run(executable: str, out_dir: str) -> None:
    opener = Opener(os.environ["SESSION_ROOT"])
    with StandIn() as standin:
        client = Client(executable, out_dir, "opener-client")
        try:
            find_window(MAIN_TITLE)
            standin.wait_for_page(30)

            # One slow opener: the client answers and shows a call while it runs.
            opener.behave(SLEEP, 0)
            first = SIGN_IN + "?n=first"
            task = start_sign_in(standin, first)
            wait_until(lambda: opener.count("start", first) == 1, 10, "the opener to start")
            started = time.monotonic()
            version = standin.invoke("plugin:app|version", {}, timeout=3)
            check(version.ok, f"plugin:app|version while the opener runs: {version}")
            shown = standin.invoke("incoming_call_window", {"call": CALL, "show": True}, timeout=3)
            check(shown.ok, f"incoming_call_window while the opener runs: {shown}")
            find_window(CALL_TITLE, 5)
            check(opener.count("end", first) == 0 and time.monotonic() - started < SLEEP,
                  "the opener ended before the client had answered: the test proves nothing")
            outcome = standin.result(task, timeout=SLEEP + 15)
            check(outcome.ok and outcome.value is None, f"open_sign_in after its opener ended: {outcome}")
            check(opener.count("end", first) == 1, "open_sign_in answered before its opener ended")
            hidden = standin.invoke("incoming_call_window", {"call": None, "show": False})
            check(hidden.ok, f"hiding the call window: {hidden}")

            # The opener's failure is the answer, as before.
            opener.behave(0, 4)
            failed = standin.invoke("open_sign_in", {"url": SIGN_IN + "?n=failing"}, timeout=15)
            check(not failed.ok and failed.error == "Launcher xdg-open failed with exit status: 4",
                  f"open_sign_in with a failing opener: {failed}")

            # A burst: MAX_OPENERS run at once, one more is refused at once.
            opener.behave(SLEEP, 0)
            burst = [SIGN_IN + f"?n={i}" for i in range(MAX_OPENERS)]
            tasks = [start_sign_in(standin, address) for address in burst]
            wait_until(lambda: all(opener.count("start", a) == 1 for a in burst), 10,
                       f"{MAX_OPENERS} openers to run")
            refused = standin.invoke("open_sign_in", {"url": SIGN_IN + "?n=one-more"}, timeout=3)
            check(not refused.ok and refused.error == REFUSED, f"one opener more than the bound: {refused}")
            check(opener.count("start", SIGN_IN + "?n=one-more") == 0, "the refused opener was started")
            version = standin.invoke("plugin:app|version", {}, timeout=3)
            check(version.ok, f"plugin:app|version while {MAX_OPENERS} openers run: {version}")
            for task in tasks:
                outcome = standin.result(task, timeout=SLEEP + 15)
                check(outcome.ok and outcome.value is None, f"open_sign_in of the burst: {outcome}")
            # They have all ended: openers are taken again.
            opener.behave(0, 0)
            again = standin.invoke("open_sign_in", {"url": SIGN_IN + "?n=again"}, timeout=15)
            check(again.ok, f"open_sign_in after the burst: {again}")
            check(client.running(), "the client ended")
            check(map_state(find_window(MAIN_TITLE)) == "IsViewable", "the main window went away")
        finally:
            client.kill_tree()


if __name__ == "__main__":
    main("opener_test", run)
