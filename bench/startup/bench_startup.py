"""Start-up benchmark: what a user waits for when the client starts, against a bare WebKitGTK
window that shows the same pages, side by side in one run.

    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEDOZ_AZO_VAV=http://127.0.0.1:47801/
    cmake --build build-bench --target varnu-cloud bare_webview
    tests/e2e/harness/session.sh /usr/bin/python3 bench/startup/bench_startup.py build-bench [runs]

(default 7 runs of each, interleaved, the order swapped every run). Port 47801 must be free:
the stand-in web app answers there. Run it on a quiet machine; the load average is printed.

Both programs take the same road: the launcher page from the built-in scheme, its probe of
/version.json, then the web app (the stand-in's page). Each program is started twice a run,
and measured from just before exec:
- launcher first paint: the main window first shows the launcher's content on the X server
  (read by polling the screen, see screen.py). In this start the stand-in holds its answer to
  the probe, or the launcher could be replaced before its first frame;
- web app loaded: in the second start the probe is answered at once; the stand-in page's load
  event, as its report reaches the stand-in (one loopback request later). For the client, the
  web app's first task proves that both windows exist by then: it asks the call window to stay
  hidden, which fails when there is none;
- memory: PSS of every process of the program's tree (the program, its network and web
  processes), the sum of Pss in /proc/<pid>/smaps_rollup, read 2 s after the load event, with
  the CPU time the tree has used by then (user + system).

Prints each run, the medians, the ratios client / bare window and the targets: web app loaded
at most 0.9x the bare window's time, memory at most 1.0x (though the client holds two views).
"""
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "standin"))
from screen import Screen  # noqa: E402
from standin import DEFAULT_PORT, StandIn, StandInError  # noqa: E402

WEB_APP_URL = f"http://127.0.0.1:{DEFAULT_PORT}/"
MAIN_WINDOW_WIDTH = 1200  # both programs' main window; narrower windows are not it
SETTLE_SECONDS = 2.0
TIMEOUT_SECONDS = 60.0
LOADED_TARGET, MEMORY_TARGET = 0.90, 1.00
CALL_WINDOW_CHECK = {"type": "invoke", "command": "incoming_call_window",
                     "args": {"call": None, "show": False}}


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as stat:
                    parent = int(stat.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            for line in rollup:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass  # ended meanwhile
    return 0


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except OSError:
        return "?"


def end(process):
    tree = [process.pid, *descendants(process.pid)]
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        pass
    for pid in tree:  # anything left behind must not weigh on the next run
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    process.wait()
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and any(os.path.exists(f"/proc/{pid}") for pid in tree):
        time.sleep(0.05)


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            total += int(fields[11]) + int(fields[12])  # utime, stime
        except OSError:
            pass
    return total / os.sysconf("SC_CLK_TCK")


def start(command):
    return subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def failed(name, error):
    return SystemExit(f"{name}: {error} (was the client built with -DVEDOZ_AZO_VAV={WEB_APP_URL}?)")


def measure_first_paint(screen, name, command):
    """Seconds from exec to the launcher's first frame on screen. The stand-in holds its answer
    to the launcher's probe, so the launcher stays until it has been seen."""
    with StandIn(probe_delay=TIMEOUT_SECONDS) as standin:
        started = time.monotonic()
        process = start(command)
        try:
            return screen.wait_for_first_paint(MAIN_WINDOW_WIDTH, TIMEOUT_SECONDS) - started
        except TimeoutError as error:
            raise failed(name, error) from None
        finally:
            end(process)


def measure_load(name, command, checks_call_window):
    """(seconds from exec to the web app's load event, PSS KiB, {process name: PSS KiB},
    CPU seconds of the tree) of one start."""
    # A stand-in of its own for each start: a long poll of the previous page must not take
    # this page's first task.
    with StandIn() as standin:
        check_task = standin.queue_task(CALL_WINDOW_CHECK) if checks_call_window else None
        started = time.monotonic()
        process = start(command)
        try:
            load = standin.wait_for_report(lambda r: r.get("kind") == "load", TIMEOUT_SECONDS,
                                           "the web app's load event")
            if check_task is not None:
                outcome = standin.result(check_task, TIMEOUT_SECONDS)
                if not outcome.ok:
                    raise SystemExit(f"{name}: the call window did not exist when the web app had "
                                     f"loaded: {outcome.error}")
            time.sleep(SETTLE_SECONDS)
            tree = [process.pid, *descendants(process.pid)]
            parts = {}
            for pid in tree:
                parts[process_name(pid)] = parts.get(process_name(pid), 0) + pss_kib(pid)
            return load["received"] - started, sum(parts.values()), parts, cpu_seconds(tree)
        except StandInError as error:
            raise failed(name, error) from None
        finally:
            end(process)


def load_average():
    with open("/proc/loadavg") as loadavg:
        return " ".join(loadavg.read().split()[:3])


def verdict(ratio, target):
    return f"(target <= {target:.2f}x: {'met' if ratio <= target else 'MISSED'})"


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit("usage: bench_startup.py BUILD_DIR [runs]")
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 7
    programs = {
        "client": ([os.path.join(build, "src", "varnu-cloud")], True),
        "bare": ([os.path.join(build, "bench", "startup", "bare_webview"), os.path.join(build, "dist-desktop"),
                  WEB_APP_URL], False),
    }
    results = {name: [] for name in programs}
    print(f"load average at start: {load_average()} ({os.cpu_count()} CPUs)", flush=True)
    screen = Screen()
    try:
        for run in range(1, runs + 1):
            order = list(programs) if run % 2 else list(reversed(programs))
            for name in order:
                command, checks = programs[name]
                painted = measure_first_paint(screen, name, command)
                loaded, pss, parts, cpu = measure_load(name, command, checks)
                results[name].append((painted, loaded, pss, cpu))
                detail = ", ".join(f"{part} {kib / 1024:.0f}" for part, kib in sorted(parts.items()))
                print(f"run {run} {name:6} first paint {painted * 1000:5.0f} ms  web app loaded "
                      f"{loaded * 1000:5.0f} ms  PSS {pss / 1024:6.1f} MiB ({detail})  CPU {cpu:.2f} s",
                      flush=True)
    finally:
        screen.close()
    print(f"load average at end: {load_average()}")

    medians = {name: [statistics.median(run[i] for run in results[name]) for i in range(4)]
               for name in programs}
    for name, (painted, loaded, pss, cpu) in medians.items():
        print(f"median {name:6} first paint {painted * 1000:5.0f} ms  web app loaded {loaded * 1000:5.0f} ms  "
              f"PSS {pss / 1024:6.1f} MiB  CPU {cpu:.2f} s")
    client, bare = medians["client"], medians["bare"]
    ratio = [c / b for c, b in zip(client, bare)]
    print(f"launcher first paint  {ratio[0]:.2f}x the bare window (printed, no target)")
    print(f"web app loaded        {ratio[1]:.2f}x the bare window {verdict(ratio[1], LOADED_TARGET)}")
    print(f"memory (summed PSS)   {ratio[2]:.2f}x the bare window {verdict(ratio[2], MEMORY_TARGET)}")
    print(f"CPU time to then      {ratio[3]:.2f}x the bare window (printed, no target; steadier than "
          f"the times on a busy machine)")

if __name__ == "__main__":
    main()
