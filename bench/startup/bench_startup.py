"""Start-up benchmark: the client against a bare WebKitGTK window showing the same launcher
page, side by side in one run (alternating, so both see the same machine state).

    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DVEDOZ_AZO_VAV=http://127.0.0.1:47801/
    cmake --build build-bench --target varnu-cloud bare_webview
    tests/e2e/harness/session.sh /usr/bin/python3 bench/startup/bench_startup.py build-bench [runs]

(default 5 runs of each). Port 47801 must be free: the stand-in web app answers there.

Measured per run:
- start-up: from just before exec to the launcher's probe of /version.json reaching the
  stand-in web app. The launcher page sends it from its module script, once the page has been
  parsed and its script loaded, so it marks the launcher being on screen, seen from outside
  without changing the product. The stand-in holds its answer, so both stay on the launcher
  page while memory is read;
- memory: PSS of the whole process tree (the program and the web processes it started), the
  sum of Pss in /proc/<pid>/smaps_rollup, read SETTLE_SECONDS after the probe.

Prints the medians and the ratios client / bare window; targets: time at most 1.10x,
memory at most 1.15x.
"""
import os
import signal
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e", "standin"))
from standin import DEFAULT_PORT, StandIn, StandInError  # noqa: E402

WEB_APP_URL = f"http://127.0.0.1:{DEFAULT_PORT}/"
SETTLE_SECONDS = 1.5
TIME_TARGET, MEMORY_TARGET = 1.10, 1.15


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


def tree_pss_kib(pid):
    total = 0
    for member in [pid, *descendants(pid)]:
        try:
            with open(f"/proc/{member}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass  # ended meanwhile
    return total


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


def measure(standin, command, name):
    started = time.monotonic()
    process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    try:
        probe = standin.wait_for_probe(timeout=60, after=started)
        time.sleep(SETTLE_SECONDS)
        return probe["at"] - started, tree_pss_kib(process.pid)
    except StandInError:
        raise SystemExit(f"{name} sent no probe to {WEB_APP_URL} within 60 s (was the client built "
                         f"with -DVEDOZ_AZO_VAV={WEB_APP_URL}?)") from None
    finally:
        end(process)


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit("usage: bench_startup.py BUILD_DIR [runs]")
    build = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) == 3 else 5
    client = [os.path.join(build, "src", "varnu-cloud")]
    bare = [os.path.join(build, "bench", "startup", "bare_webview"), os.path.join(build, "dist-desktop"),
            WEB_APP_URL]
    results = {"client": [], "bare": []}
    with StandIn(probe_delay=SETTLE_SECONDS + 30) as standin:
        for run in range(1, runs + 1):
            for name, command in (("client", client), ("bare", bare)):
                seconds, pss = measure(standin, command, name)
                results[name].append((seconds, pss))
                print(f"run {run} {name:6} start-up {seconds * 1000:7.0f} ms  PSS {pss / 1024:7.1f} MiB",
                      flush=True)

    def medians(name):
        return (statistics.median(s for s, _ in results[name]),
                statistics.median(p for _, p in results[name]))

    (client_s, client_pss), (bare_s, bare_pss) = medians("client"), medians("bare")
    time_ratio, memory_ratio = client_s / bare_s, client_pss / bare_pss
    print(f"median client: {client_s * 1000:.0f} ms, {client_pss / 1024:.1f} MiB PSS")
    print(f"median bare:   {bare_s * 1000:.0f} ms, {bare_pss / 1024:.1f} MiB PSS")
    print(f"time ratio   {time_ratio:.2f}x (target <= {TIME_TARGET:.2f}x): "
          f"{'met' if time_ratio <= TIME_TARGET else 'NOT met'}")
    print(f"memory ratio {memory_ratio:.2f}x (target <= {MEMORY_TARGET:.2f}x): "
          f"{'met' if memory_ratio <= MEMORY_TARGET else 'NOT met'}")


if __name__ == "__main__":
    main()
