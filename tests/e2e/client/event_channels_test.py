"""Event channels of the real client under pressure from the page in its main window (the
stand-in web app), at the open-file limit desktops usually give (soft 1024):

- the page opens event channels in a loop, keeping every one: it is refused with the bound's
  text long before the client runs short of file descriptors; WebKit never fails to create
  shared memory; after a reload the fresh document listens and hears its event;
- 400 listeners in one document and an event whose payload is 2 MB: every listener hears it,
  and the client's (UI process's) peak resident memory grows by less than MEMORY_BOUND_MB;
- a document that opens a channel, listens and then stops reading it, sent 64 MiB of events:
  what it does not read waits in the client only up to its bound, then the channel ends (said
  on standard error) and its name is refused; the client's peak resident size grows by less
  than STALLED_BOUND_MB meanwhile; the same document's channel through the page bridge, read
  and acknowledged as events come, carries every one of them, in order.

    session.sh /usr/bin/python3 event_channels_test.py VARNU_CLOUD OUT_DIR
"""
import os
import sys

from desktop import MAIN_TITLE, Client, check, find_window, main, wait_until

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin"))
from standin import StandIn  # noqa: E402

OPEN_FILES = 1024
# The shell's bounds (shell/core/include/shell/events.hpp).
CHANNELS_PER_ORIGIN = 8
CHANNEL_REFUSAL = "too many event channels of this origin in this window (at most 8)"
STOPPED_LINE = "a page stopped reading its events; its event channel ends"
# The payload is written once into the document's one channel: the client holds it a few times
# over while it reads the page's command and writes the event, never once per listener.
MEMORY_BOUND_MB = 64
LISTENERS = 400
PAYLOAD_BYTES = 2 * 1024 * 1024
# 64 MiB of events to a document that reads none of them.
STALLED_EVENTS = 64
STALLED_BOUND_MB = 64

FLOOD = """(async () => {
  const kept = [];
  for (let i = 0; i < 600; i++) {
    const response = await fetch('ipc://localhost/' + encodeURIComponent('plugin:event|channel'),
                                 { method: 'POST', body: '{}' });
    if (!response.ok) return { opened: kept.length, refused: JSON.parse(await response.text()) };
    kept.push(response.body.getReader());
  }
  window.floodChannels = kept;
  return { opened: kept.length, refused: null };
})()"""

MANY_LISTENERS = """(async () => {
  window.heard = 0;
  window.heardBytes = 0;
  for (let i = 0; i < %d; i++) {
    await window.__SHELL__.listen('incoming-call:update', (m) => {
      window.heard += 1;
      window.heardBytes = m.payload && m.payload.name ? m.payload.name.length : 0;
    });
  }
  return true;
})()""" % LISTENERS

BIG_EVENT = """window.__SHELL__.invoke('incoming_call_window',
  { call: { callId: 'big', number: '1', name: 'x'.repeat(%d) }, show: false })""" % PAYLOAD_BYTES

# A listener through the bridge, whose channel keeps being read.
KEEPS_READING = """(async () => {
  window.kept = [];
  await window.__SHELL__.listen('incoming-call:update', (m) => {
    if (m.payload && m.payload.callId[0] === 's' && m.payload.name.length === 1024 * 1024) window.kept.push(m.payload.callId);
  });
  return true;
})()"""

# 1 MiB call updates, one after the other.
STALLED_FLOOD = """(async () => {
  for (let i = 0; i < %d; i++) {
    await window.__SHELL__.invoke('incoming_call_window',
      { call: { callId: 's' + i, number: '1', name: 'y'.repeat(1024 * 1024) }, show: false });
  }
  return true;
})()""" % STALLED_EVENTS

# A channel whose document reads its name, registers a listener and never reads again.
STALLED = """(async () => {
  const response = await fetch('ipc://localhost/' + encodeURIComponent('plugin:event|channel'),
                               { method: 'POST', body: '{}' });
  const reader = response.body.getReader();
  const first = new TextDecoder().decode((await reader.read()).value);
  const channel = JSON.parse(first.slice(0, first.indexOf('\\n'))).channel;
  window.stalled = { reader, channel };
  await window.__SHELL__.invoke('plugin:event|listen',
    { event: 'incoming-call:update', handler: 1, channel, target: { kind: 'Any' } });
  return channel;
})()"""


def proc_status(pid: int, key: str) -> int:
    """A "kB" line of /proc/PID/status, in kB."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise AssertionError(f"no {key} in /proc/{pid}/status")


def open_files(pid: int) -> int:
    return len(os.listdir(f"/proc/{pid}/fd"))


def evaluate(standin: StandIn, script: str, timeout: float = 60.0):
    outcome = standin.evaluate(script, timeout)
    check(outcome.ok, f"the page's script failed: {outcome.error}")
    return outcome.value


def loads(standin: StandIn) -> int:
    return len([r for r in standin.reports if r.get("kind") == "loaded"])


def reload(standin: StandIn) -> None:
    loaded = loads(standin)
    evaluate(standin, "setTimeout(() => location.reload(), 100), true")
    wait_until(lambda: loads(standin) > loaded, 30, "the reloaded page")


def run(executable: str, out_dir: str) -> None:
    with StandIn() as standin:
        # prlimit execs the client: its process is the client's.
        client = Client("/usr/bin/prlimit", out_dir, "event-channels-client", [f"--nofile={OPEN_FILES}:", executable])
        try:
            find_window(MAIN_TITLE)
            standin.wait_for_page(30)
            with open(f"/proc/{client.pid}/comm") as comm:
                check(comm.read().strip() == "varnu-cloud", "the client runs under prlimit's process id")
            with open(f"/proc/{client.pid}/limits") as limits:
                soft = next(line for line in limits if line.startswith("Max open files")).split()[3]
            check(soft == str(OPEN_FILES), f"the client's soft open-file limit is {soft}")
            before = open_files(client.pid)

            # Channels in a loop: refused at the bound, the client far from its limit.
            flood = evaluate(standin, FLOOD)
            during = open_files(client.pid)
            print(f"flood: {flood}; open files {before} before, {during} while the page holds its channels")
            check(flood["refused"] == CHANNEL_REFUSAL and flood["opened"] == CHANNELS_PER_ORIGIN,
                  f"the page opened {flood['opened']} channels and was refused with {flood['refused']!r}")
            check(during - before < OPEN_FILES // 8, f"the channels hold {during - before} file descriptors")

            # A fresh document listens and hears its event.
            reload(standin)
            listener = standin.listen("incoming-call:update")
            call = {"callId": "c1", "number": "+1 555 0100", "name": None, "avatar": None, "queueName": None}
            outcome = standin.invoke("incoming_call_window", {"call": call, "show": False})
            check(outcome.ok, f"incoming_call_window failed: {outcome.error}")
            event = standin.wait_for_event(listener, 15)
            check(event["payload"] == call, f"the fresh document heard {event}")

            # 400 listeners and a 2 MB event.
            evaluate(standin, MANY_LISTENERS)
            with open(f"/proc/{client.pid}/clear_refs", "w") as refs:
                refs.write("5")  # the peak resident size starts again from the current one
            base = proc_status(client.pid, "VmRSS")
            evaluate(standin, BIG_EVENT)
            wait_until(lambda: evaluate(standin, "window.heard") == LISTENERS, 60, "every listener to hear the event")
            check(evaluate(standin, "window.heardBytes") == PAYLOAD_BYTES, "the listeners heard the whole payload")
            grown_mb = (proc_status(client.pid, "VmHWM") - base) / 1024
            print(f"{LISTENERS} listeners, {PAYLOAD_BYTES} byte payload: peak resident size grew {grown_mb:.1f} MB")
            check(grown_mb < MEMORY_BOUND_MB, f"the client's peak resident size grew {grown_mb:.1f} MB")

            # A document that stops reading loses its channel at the unread bound.
            reload(standin)
            evaluate(standin, KEEPS_READING)
            channel = evaluate(standin, STALLED)
            with open(f"/proc/{client.pid}/clear_refs", "w") as refs:
                refs.write("5")
            base = proc_status(client.pid, "VmRSS")
            evaluate(standin, STALLED_FLOOD, 180)
            wait_until(lambda: STOPPED_LINE in client.stderr(), 15, "the stalled channel to end")
            grown_mb = (proc_status(client.pid, "VmHWM") - base) / 1024
            print(f"{STALLED_EVENTS} MiB of events to a document that reads none: peak resident size grew "
                  f"{grown_mb:.1f} MB")
            check(grown_mb < STALLED_BOUND_MB, f"the client's peak resident size grew {grown_mb:.1f} MB")
            # The bridge's own channel in the same document read along and acknowledged.
            want = [f"s{i}" for i in range(STALLED_EVENTS)]
            wait_until(lambda: len(evaluate(standin, "window.kept")) == STALLED_EVENTS, 60,
                       "the reading listener to hear every event")
            check(evaluate(standin, "window.kept") == want, "the reading listener heard the events out of order")
            check(client.stderr().count(STOPPED_LINE) == 1, "only the channel that stopped reading ended")
            refused = standin.invoke("plugin:event|listen", {"event": "x", "handler": 2, "channel": channel})
            check(not refused.ok and refused.error == "the page's event channel is closed",
                  f"the ended channel's name was answered {refused}")

            stderr = client.stderr()
            for fault in ("Too many open files", "Failed to create shared memory"):
                check(fault not in stderr, f"the client ran short of file descriptors: {fault}")
            check(client.running(), f"the client ended: {stderr}")
        finally:
            client.kill_tree()


if __name__ == "__main__":
    main("event_channels_test", run)
