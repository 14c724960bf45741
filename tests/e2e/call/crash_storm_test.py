"""The real client while its web process is killed again and again (SIGKILL):

- a second kill 120 ms after the first finds no web process being launched (WebKitGTK 2.50
  ends the client when a web process it launches dies before it has sent its process id, up
  to about 150 ms after the launch; the first reload waits 500 ms, so there is none);
- then every second for ten seconds, the web process there is killed: the client lives
  through it, each crash waits twice as long as the one before before the windows load again,
  and the web app loads again afterwards.

In the second part a web process is killed only once it has run for MIN_AGE: a kill that
lands in the moment after a launch ends the client whatever it does (see above).

    session.sh /usr/bin/python3 crash_storm_test.py VARNU_CLOUD OUT_DIR
"""
import os
import signal
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "client"))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))
from desktop import main, MAIN_TITLE, Client, Failure, check, find_window, wait_until  # noqa: E402
from standin import StandIn, StandInError  # noqa: E402

from crash_test import CRASH_LINE, loaded_count, web_processes  # noqa: E402

KILLS = 10
MIN_AGE = 0.5  # seconds
FATAL_LINE = "readPIDFromPeer"


def age(pid: int) -> float:
    """Seconds since process `pid` started."""
    with open(f"/proc/{pid}/stat") as stat:
        started = int(stat.read().rsplit(")", 1)[1].split()[19])
    with open("/proc/uptime") as uptime:
        return float(uptime.read().split()[0]) - started / os.sysconf("SC_CLK_TCK")


def run(executable: str, out_dir: str) -> None:
    standin = StandIn()
    standin.start()
    client = Client(executable, out_dir, "crash-storm-client")
    try:
        find_window(MAIN_TITLE)
        standin.wait_for_page(timeout=30)

        # Twice in quick succession.
        first = web_processes(client)
        check(len(first) >= 1, "the client has a web process")
        for pid in first:
            os.kill(pid, signal.SIGKILL)
        time.sleep(0.12)
        relaunched = web_processes(client)
        check(not relaunched, f"a web process was launched right after the crash: {relaunched}")

        killed, last_kill = len(first), time.monotonic()
        start = time.monotonic()
        for second in range(KILLS):
            time.sleep(max(0.0, start + second - time.monotonic()))
            for pid in web_processes(client):
                try:
                    if age(pid) >= MIN_AGE:
                        os.kill(pid, signal.SIGKILL)
                        killed += 1
                        last_kill = time.monotonic()
                except (OSError, IndexError):
                    pass  # it ended meanwhile
            check(client.running(), f"the client ended after {killed} kills: {client.stderr()[-2000:]}")

        lines = [line for line in client.stderr().splitlines() if CRASH_LINE in line]
        print(f"{killed} web processes killed; recovery lines: {lines}")
        check(killed >= 4, f"only {killed} web processes were killed")
        delays = [int(line.rsplit(" in ", 1)[1].split()[0]) for line in lines]
        check(delays == [500 * 2**i for i in range(len(delays))],
              f"each crash soon after the last waits twice as long, from 500 ms: {delays}")

        # The web app comes back after the last wait.
        loads = loaded_count(standin)
        standin.wait_for_probe(timeout=delays[-1] / 1000 + 30, after=last_kill)
        wait_until(lambda: loaded_count(standin) > loads, 30, "the web app to load again")
        check(client.running(), f"the client ended: {client.stderr()[-2000:]}")
        check(FATAL_LINE not in client.stderr(), "WebKit ended the client")
    except StandInError as error:
        raise Failure(str(error)) from None
    finally:
        client.kill_tree()
        standin.stop()


if __name__ == "__main__":
    main("crash_storm_test", run)
