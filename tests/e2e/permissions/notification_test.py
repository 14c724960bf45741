"""Permissions and notifications of the real client, asked for by the stand-in web app.

A development build shows notifications through the shell's notification component; an
installed copy (`cmake --install`) posts them to the notification server itself, with the
sound hint and its desktop entry, and a repeated tag replaces the earlier notification, also
after 300 untagged ones and also while the first is still waiting for the server's answer; 256
tags of 3.9 MB each leave the client's resident size within LONG_TAGS_BOUND_MB.
Runs against python3-dbusmock's notification server (the exact calls), a server that never
answers (the 5 s bound), one that never answers a notification (100 of them waiting hold
nothing the permission status needs), no server at all, and dunst (a screenshot of the shown
notification). The settings pane is opened through a stand-in settings program on PATH.

Uses a bus of its own without service activation, so that no notification server is started
behind the test's back.

    session.sh /usr/bin/python3 notification_test.py VARNU_CLOUD OUT_DIR
    (environment: VARNU_BUILD_DIR, the build folder; VARNU_CMAKE, the cmake program)
"""
from __future__ import annotations

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "client"))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))

import dbus  # noqa: E402

from desktop import Client, check, main, wait_until  # noqa: E402
from standin import StandIn  # noqa: E402

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
MOCK = "org.freedesktop.DBus.Mock"
SCREENSHOT = os.path.join(HERE, "..", "harness", "screenshot.py")
DEV_ERROR = "Notifications can't be requested in development builds."
ABSENT = "The name org.freedesktop.Notifications was not provided by any .service files"
NO_ANSWER = "No answer from macOS."

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# Records its arguments, stays a while, then says it ended.
FAKE_SETTINGS = """#!/bin/sh
printf '%s\\n' "$@" > "{folder}/args"
sleep 3
touch "{folder}/ended"
"""


class Processes:
    """Helper processes of the test, ended in reverse order."""

    def __init__(self, out_dir: str):
        self.out_dir = out_dir
        self.running: list[subprocess.Popen] = []

    def start(self, name: str, args: list[str]) -> subprocess.Popen:
        log = open(os.path.join(self.out_dir, f"{name}.log"), "wb")
        process = subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        log.close()
        self.running.append(process)
        return process

    def stop(self, process: subprocess.Popen) -> None:
        if process.poll() is None:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        if process in self.running:
            self.running.remove(process)

    def stop_all(self) -> None:
        for process in reversed(list(self.running)):
            self.stop(process)


def start_bus(root: str, helpers: Processes) -> dbus.bus.BusConnection:
    config = os.path.join(root, "notification-bus.conf")
    with open(config, "w") as file:
        file.write(BUS_CONFIG.format(socket=os.path.join(root, "notification-bus")))
    daemon = subprocess.Popen(["dbus-daemon", "--config-file", config, "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    helpers.running.append(daemon)
    address = daemon.stdout.readline().decode().strip()
    check(address.startswith("unix:"), f"the private bus did not start: {address!r}")
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
    return dbus.bus.BusConnection(address)


def wait_for_name(bus, present: bool, what: str) -> None:
    wait_until(lambda: bool(bus.name_has_owner(NAME)) == present, 10, what)


def plain(value):
    """A D-Bus value as plain Python."""
    if isinstance(value, (dbus.Array, list)):
        return [plain(v) for v in value]
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, dbus.String):
        return str(value)
    if isinstance(value, (dbus.UInt32, dbus.Int32, dbus.Byte, dbus.Int64, dbus.UInt64)):
        return int(value)
    return value


def notify_calls(bus) -> list[list]:
    calls = bus.get_object(NAME, PATH).GetCalls(dbus_interface=MOCK)
    return [plain(args) for _, method, args in calls if method == "Notify"]


def clear_calls(bus) -> None:
    bus.get_object(NAME, PATH).ClearCalls(dbus_interface=MOCK)


class Session:
    """One run of the client with the stand-in web app loaded in its main window."""

    def __init__(self, standin: StandIn, executable: str, out_dir: str, name: str):
        self.standin = standin
        loaded = len([r for r in standin.reports if r.get("kind") == "loaded"])
        self.client = Client(executable, out_dir, name)
        standin.wait_for_report(
            lambda r: r.get("kind") == "loaded" and
            len([x for x in standin.reports if x.get("kind") == "loaded"]) > loaded, 40,
            f"the web app to load in {name}")

    def ok(self, command: str, args: dict, value=None, timeout: float = 15.0):
        outcome = self.standin.invoke(command, args, timeout)
        check(outcome.ok, f"{command} {args}: expected the answer {value!r}, got {outcome}")
        check(outcome.value == value, f"{command} {args}: expected {value!r}, got {outcome.value!r}")

    def fails(self, command: str, args: dict, error: str, timeout: float = 15.0) -> None:
        outcome = self.standin.invoke(command, args, timeout)
        check(not outcome.ok and outcome.error == error, f"{command} {args}: expected the failure {error!r}, got {outcome}")

    def end(self) -> None:
        self.client.kill_tree()
        # A long poll of the ended page may still be waiting in the stand-in and would take
        # the next client's first task: a restart ends it.
        self.standin.stop()
        self.standin.start()


def development_build(standin, executable, out_dir, bus, helpers, settings) -> None:
    mock = helpers.start("dbusmock-dev", ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"])
    wait_for_name(bus, True, "the mock notification server")
    session = Session(standin, executable, out_dir, "development-build")
    try:
        # Title and body through the component; the tag is dropped, no sound is asked for.
        session.ok("show_notification", {"title": "Ann Example", "body": "is calling you", "tag": "call-1"})
        calls = notify_calls(bus)
        check(calls == [["varnu.zozer", 0, "", "Ann Example", "is calling you", [], {}, -1]],
              f"the component's Notify call: {calls}")
        session.ok("permission_status", {}, {"microphone": "granted", "notifications": "unknown"})
        session.fails("request_permission", {"kind": "notifications"}, DEV_ERROR)
        session.ok("request_permission", {"kind": "microphone"}, True)

        # The settings pane: the stand-in program is started and the answer comes before it ends.
        session.ok("open_permission_settings", {"kind": "notifications"})
        check(not os.path.exists(os.path.join(settings, "ended")), "the command waited for the settings program")
        wait_until(lambda: os.path.exists(os.path.join(settings, "args")), 10, "the settings program to start")
        with open(os.path.join(settings, "args")) as file:
            check(file.read() == "notifications\n", "the settings program's arguments")
        session.fails("open_permission_settings", {"kind": "Notifications"}, "unknown permission: Notifications")
    finally:
        session.end()
        helpers.stop(mock)
        wait_for_name(bus, False, "the mock notification server to end")


def installed_copy(standin, executable, out_dir, bus, helpers) -> None:
    mock = helpers.start("dbusmock-installed",
                         ["/usr/bin/python3", "-m", "dbusmock", "--template", "notification_daemon"])
    wait_for_name(bus, True, "the mock notification server")
    session = Session(standin, executable, out_dir, "installed-copy")
    try:
        hints = {"desktop-entry": "zozer.varnu.app", "sound-name": "message-new-instant"}
        session.ok("show_notification", {"title": "Ann Example", "body": "is calling you", "tag": "call-1"})
        session.ok("show_notification", {"title": "Ann Example", "body": "hung up", "tag": "call-1"})
        session.ok("show_notification", {"title": "Bo", "body": "", "tag": None})
        calls = notify_calls(bus)
        check(len(calls) == 3, f"three Notify calls, got {calls}")
        first, again, untagged = calls
        check(first == ["varnu.zozer", 0, "zozer.varnu.app", "Ann Example", "is calling you", [], hints, -1],
              f"the first Notify call: {first}")
        check(again[1] != 0 and again[3:5] == ["Ann Example", "hung up"],
              f"the same tag replaces the earlier notification: {again}")
        check(untagged[1] == 0 and untagged[3:5] == ["Bo", ""], f"an untagged notification is new: {untagged}")

        check_tags(session, bus)
        check_long_tags(session, bus)

        session.ok("permission_status", {}, {"microphone": "granted", "notifications": "granted"})
        session.ok("request_permission", {"kind": "notifications"}, True)
        session.ok("request_permission", {"kind": "microphone"}, True)
        session.fails("request_permission", {"kind": "Microphone"}, "unknown permission: Microphone")

        # No notification server at all.
        helpers.stop(mock)
        wait_for_name(bus, False, "the mock notification server to end")
        session.fails("show_notification", {"title": "t", "body": "b"}, ABSENT)
        session.ok("permission_status", {}, {"microphone": "granted", "notifications": "unknown"})
        session.fails("request_permission", {"kind": "notifications"}, ABSENT)

        # A server that never answers: the waits end after 5 s.
        silent = helpers.start("silent", ["/usr/bin/python3", os.path.join(HERE, "silent_notifications.py")])
        wait_for_name(bus, True, "the silent notification server")
        started = time.monotonic()
        session.fails("show_notification", {"title": "t", "body": "b"}, NO_ANSWER, timeout=30)
        took = time.monotonic() - started
        check(4.5 <= took < 15, f"no answer was waited for {took:.1f} s, not 5 s")
        started = time.monotonic()
        session.ok("permission_status", {}, {"microphone": "granted", "notifications": "unknown"}, timeout=30)
        took = time.monotonic() - started
        check(4.5 <= took < 15, f"the status waited {took:.1f} s, not 5 s")
        helpers.stop(silent)
        wait_for_name(bus, False, "the silent notification server to end")

        # A server that is there but never answers a notification: notifications waiting for
        # it hold nothing that other commands need.
        silent = helpers.start("silent-alive", ["/usr/bin/python3", os.path.join(HERE, "silent_notifications.py"),
                                                "--answer-server-information"])
        wait_for_name(bus, True, "the silent notification server")
        waiting = [session.standin.queue_task({"type": "invoke", "command": "show_notification",
                                               "args": {"title": f"n{i}", "body": "b"}}) for i in range(100)]
        started = time.monotonic()
        session.ok("permission_status", {}, {"microphone": "granted", "notifications": "granted"}, timeout=3)
        took = time.monotonic() - started
        unanswered = [task for task in waiting if not any(
            r.get("kind") == "result" and r.get("id") == task for r in session.standin.reports)]
        check(unanswered, "the notifications were answered before the status: the test proves nothing")
        print(f"permission_status answered in {took:.2f} s beside {len(unanswered)} waiting notifications")
        for task in waiting:
            outcome = session.standin.result(task, 30)
            check(not outcome.ok and outcome.error == NO_ANSWER, f"a notification to the silent server: {outcome}")
        helpers.stop(silent)
        wait_for_name(bus, False, "the silent notification server to end")

        # A real notification server: the same tag twice leaves one notification on screen.
        dunst = helpers.start("dunst", ["dunst"])
        wait_for_name(bus, True, "dunst")
        session.ok("show_notification", {"title": "Ann Example", "body": "is calling you", "tag": "call-2"})
        session.ok("show_notification", {"title": "Ann Example", "body": "is calling you again", "tag": "call-2"})
        displayed = lambda: subprocess.run(["dunstctl", "count", "displayed"], capture_output=True,  # noqa: E731
                                           text=True).stdout.strip()
        wait_until(lambda: displayed() == "1", 10, "dunst to show the notification")
        time.sleep(1.0)
        check(displayed() == "1", f"dunst shows {displayed()} notifications for one tag")
        check(subprocess.run(["dunstctl", "count", "history"], capture_output=True, text=True).stdout.strip() == "0",
              "the replaced notification went to dunst's history instead of being replaced")
        shot = os.path.join(out_dir, "dunst-notification.png")
        subprocess.run(["/usr/bin/python3", SCREENSHOT, shot], check=True)
        check(os.path.getsize(shot) > 0, "the screenshot is empty")
        helpers.stop(dunst)
    finally:
        session.end()


def check_tags(session: Session, bus) -> None:
    """A page's tag replaces the notification it names, whatever came between, also while the
    first of the two is still waiting for the server's answer."""
    clear_calls(bus)
    session.ok("show_notification", {"title": "Tagged", "body": "first", "tag": "call-9"})
    untagged = [session.standin.queue_task({"type": "invoke", "command": "show_notification",
                                            "args": {"title": f"u{i}", "body": ""}}) for i in range(300)]
    for task in untagged:
        outcome = session.standin.result(task, 30)
        check(outcome.ok, f"an untagged notification: {outcome}")
    session.ok("show_notification", {"title": "Tagged", "body": "again", "tag": "call-9"})
    calls = notify_calls(bus)
    check(len(calls) == 302, f"302 Notify calls, got {len(calls)}")
    check(calls[0][1] == 0 and all(c[1] == 0 for c in calls[1:301]), "a new notification replaced another")
    check(calls[-1][1] != 0 and calls[-1][3:5] == ["Tagged", "again"],
          f"the tag did not replace its notification after 300 untagged ones: {calls[-1]}")

    # The server takes a second to answer: the second notification of a tag is sent before the
    # first is answered, and must still replace it.
    mock = bus.get_object(NAME, PATH)
    slow = "import time\ntime.sleep(1)\nif args[1]:\n    ret = args[1]\nelse:\n    ret = self.next_id\n    self.next_id += 1\n"
    mock.AddMethod(NAME, "Notify", "susssasa{sv}i", "u", slow, dbus_interface=MOCK)
    clear_calls(bus)
    pair = [session.standin.queue_task({"type": "invoke", "command": "show_notification",
                                        "args": {"title": "Pair", "body": str(i), "tag": "pair"}}) for i in range(2)]
    for task in pair:
        outcome = session.standin.result(task, 30)
        check(outcome.ok, f"a notification of the pair: {outcome}")
    calls = notify_calls(bus)
    check(len(calls) == 2, f"two Notify calls for the pair, got {calls}")
    check(calls[0][1] == 0 and calls[1][1] != 0,
          f"the second notification of a tag in flight did not replace the first: {calls}")
    fast = "if args[1]:\n    ret = args[1]\nelse:\n    ret = self.next_id\n    self.next_id += 1\n"
    mock.AddMethod(NAME, "Notify", "susssasa{sv}i", "u", fast, dbus_interface=MOCK)


# Tags just inside the 4 MiB bound of a command's arguments, as many as the client remembers.
LONG_TAGS = 256
LONG_TAG_BYTES = 3_900_000
LONG_TAGS_BOUND_MB = 100

SEND_LONG_TAGS = """(async () => {
  const filler = 't'.repeat(%d);
  for (let i = 0; i < %d; i++) {
    await window.__SHELL__.invoke('show_notification', { title: 'Long ' + i, body: '', tag: i + ':' + filler });
  }
  return true;
})()""" % (LONG_TAG_BYTES, LONG_TAGS)


def resident_kb(pid: int, key: str = "VmRSS") -> int:
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {key} in /proc/{pid}/status")


def check_long_tags(session: Session, bus) -> None:
    """What the client keeps of remembered tags is bounded whatever their length, and a tag
    still replaces its notification."""
    pid = session.client.pid
    before = resident_kb(pid)
    outcome = session.standin.evaluate(SEND_LONG_TAGS, 600)
    check(outcome.ok, f"the long tags: {outcome}")
    after = resident_kb(pid)
    grown_mb = (after - before) / 1024
    print(f"{LONG_TAGS} notifications with {LONG_TAG_BYTES}-byte tags: resident size {before // 1024} MB before, "
          f"{after // 1024} MB after ({grown_mb:+.1f} MB), peak {resident_kb(pid, 'VmHWM') // 1024} MB")
    check(grown_mb < LONG_TAGS_BOUND_MB, f"the client's resident size grew {grown_mb:.1f} MB")
    clear_calls(bus)
    session.ok("show_notification", {"title": "Short", "body": "first", "tag": "short"})
    session.ok("show_notification", {"title": "Short", "body": "again", "tag": "short"})
    calls = notify_calls(bus)
    check(len(calls) == 2 and calls[0][1] == 0 and calls[1][1] != 0,
          f"a short tag did not replace its notification after the long ones: {calls}")


def install(root: str, out_dir: str) -> str:
    prefix = os.path.join(root, "prefix")
    done = subprocess.run([os.environ["VARNU_CMAKE"], "--install", os.environ["VARNU_BUILD_DIR"], "--prefix", prefix],
                          capture_output=True, text=True)
    with open(os.path.join(out_dir, "install.log"), "w") as log:
        log.write(done.stdout + done.stderr)
    check(done.returncode == 0, f"cmake --install failed: {done.stderr}")
    return os.path.join(prefix, "lib", "varnu-cloud", "varnu-cloud")


def run(executable: str, out_dir: str) -> None:
    root = os.environ["SESSION_ROOT"]
    helpers = Processes(out_dir)
    standin = StandIn()
    try:
        bus = start_bus(root, helpers)
        settings = os.path.join(root, "settings")
        os.makedirs(settings)
        program = os.path.join(settings, "gnome-control-center")
        with open(program, "w") as file:
            file.write(FAKE_SETTINGS.format(folder=settings))
        os.chmod(program, 0o755)
        os.environ["PATH"] = settings + ":" + os.environ["PATH"]
        os.environ["XDG_CURRENT_DESKTOP"] = "GNOME"
        installed = install(root, out_dir)
        standin.start()
        development_build(standin, executable, out_dir, bus, helpers, settings)
        installed_copy(standin, installed, out_dir, bus, helpers)
    finally:
        standin.stop()
        helpers.stop_all()


if __name__ == "__main__":
    main("notification_test", run)
