"""Events reach the documents that read them, in order, and listeners outlive their channel:
the real client with the stand-in web app in its main window and the call page in the call
window (both in one web process).

- bursts of 10 call updates of 3 MiB and 20 of 512 KiB, sent at once through
  `incoming_call_window`, followed by a small one: the web app hears every one, in order, and no
  channel ends; the call window then shows the next caller;
- a burst past what a channel may hold while the web process is kept busy (neither document
  reads): the channels end, and the pages listen again: the web app hears the next call and the
  call window shows its caller;
- a page that listened, navigated away and came back with history.back() (restored from the
  back/forward cache) hears the next event.

The call window's caller is read from its pixels: the header (the "Incoming call" line and the
queue's name) of a call drawn after the test compared with the same call drawn before.

    WITH_WM=1 session.sh /usr/bin/python3 event_delivery_test.py VARNU_CLOUD OUT_DIR
"""
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "standin"))
sys.path.insert(0, os.path.join(HERE, "..", "call"))

from desktop import CALL_TITLE, MAIN_TITLE, Client, check, find_window, main, screenshot, wait_until  # noqa: E402
from standin import StandIn  # noqa: E402

import call_window  # noqa: E402

STOPPED_LINE = "a page stopped reading its events; its event channel ends"
MIB = 1024 * 1024
# The header band of the call page: the "Incoming call" line and the queue's name. The avatar's
# pulse reaches into its last rows, faintly: pixels count as changed only by more than this.
HEADER_ROWS = (24, 72)
CHANGED = 64

SUPPORT = {"callId": "support", "number": "+1 555 0102", "name": "Grace Hopper", "avatar": None,
           "queueName": "Support line"}
SALES = {"callId": "sales", "number": "+1 555 0100", "name": "Ada Lovelace", "avatar": None,
         "queueName": "Sales and renewals"}

# Records the callIds the web app hears, in order.
RECORD = """(async () => {
  window.heardIds = [];
  await window.__SHELL__.listen('incoming-call:update', (m) => {
    window.heardIds.push(m.payload ? m.payload.callId : null);
  });
  return true;
})()"""

# `count` call updates of `size` bytes, sent at once, then a small one.
BURST = """(async () => {
  const sent = [];
  for (let i = 0; i < %(count)d; i++) {
    sent.push(window.__SHELL__.invoke('incoming_call_window',
      { call: { callId: '%(tag)s' + i, number: '1', name: 'x'.repeat(%(size)d), queueName: null }, show: false }));
  }
  sent.push(window.__SHELL__.invoke('incoming_call_window',
    { call: { callId: '%(tag)s-small', number: '1', name: 'small', queueName: null }, show: false }));
  await Promise.all(sent);
  return true;
})()"""

# The same burst, while the web process (shared by both windows) stays busy for a few seconds
# once the requests are on their way: neither document reads its channel meanwhile.
BUSY_BURST = """(async () => {
  const sent = [];
  for (let i = 0; i < %(count)d; i++) {
    sent.push(window.__SHELL__.invoke('incoming_call_window',
      { call: { callId: 'flood' + i, number: '1', name: 'y'.repeat(%(size)d), queueName: null }, show: false }));
  }
  await new Promise((r) => setTimeout(r, 50));
  const end = Date.now() + %(busy_ms)d;
  while (Date.now() < end) {}
  await Promise.all(sent);
  return true;
})()"""

# Reports the page's restoration from the back/forward cache to the stand-in.
WATCH_RESTORE = """(() => {
  window.addEventListener('pageshow', (e) => {
    if (e.persisted) fetch('/report', { method: 'POST', body: JSON.stringify({ kind: 'restored' }) });
  });
  return true;
})()"""


def evaluate(standin: StandIn, script: str, timeout: float = 60.0):
    outcome = standin.evaluate(script, timeout)
    check(outcome.ok, f"the page's script failed: {outcome.error}")
    return outcome.value


def header(xid: int, path: str) -> bytes:
    """The pixels of the call page's header band."""
    pixbuf = screenshot(xid, path)
    stride = pixbuf.get_rowstride()
    return bytes(pixbuf.get_pixels()[HEADER_ROWS[0] * stride:HEADER_ROWS[1] * stride])


def announce(standin: StandIn, call: dict, show: bool = True) -> None:
    outcome = standin.invoke("incoming_call_window", {"call": call, "show": show}, 30)
    check(outcome.ok, f"incoming_call_window {call['callId']}: {outcome}")


def same(one: bytes, other: bytes) -> bool:
    return len(one) == len(other) and sum(1 for a, b in zip(one, other) if abs(a - b) > CHANGED) < 16


def shows(xid: int, reference: bytes, path: str) -> bool:
    return same(header(xid, path), reference)


def run(executable: str, out_dir: str) -> None:
    art = lambda name: os.path.join(out_dir, f"event-delivery-{name}.png")  # noqa: E731
    with StandIn() as standin:
        client = Client(executable, out_dir, "event-delivery-client")
        try:
            find_window(MAIN_TITLE)
            standin.wait_for_page(30)

            # The two callers as the call page draws them.
            announce(standin, SUPPORT)
            call = find_window(CALL_TITLE)
            wait_until(lambda: call_window.buttons_drawn(call, screenshot(call)), 20, "the call page to draw a call")
            time.sleep(0.5)
            support = header(call, art("support"))
            announce(standin, SALES)
            wait_until(lambda: not same(header(call, art("sales")), support), 10, "the call page to draw the second caller")
            time.sleep(0.5)
            sales = header(call, art("sales"))

            # Bursts sent at once: every event arrives, in order, and no channel ends.
            evaluate(standin, RECORD)
            for count, size, tag in ((10, 3 * MIB, "big"), (20, MIB // 2, "mid")):
                evaluate(standin, "window.heardIds = [], true")
                started = time.monotonic()
                evaluate(standin, BURST % {"count": count, "size": size, "tag": tag}, 120)
                want = [f"{tag}{i}" for i in range(count)] + [f"{tag}-small"]
                # The web process that both windows share parses and draws every 3 MiB record:
                # on a loaded machine that takes minutes, during which the page answers nothing.
                wait_until(lambda: len(evaluate(standin, "window.heardIds", 240)) >= len(want), 300,
                           f"the web app to hear the burst of {count}")
                heard = evaluate(standin, "window.heardIds")
                print(f"burst of {count} x {size} bytes: heard {len(heard)} of {len(want)} in "
                      f"{time.monotonic() - started:.1f} s")
                check(heard == want, f"the web app heard {heard}, expected {want}")
            check(STOPPED_LINE not in client.stderr(), "a channel ended in a burst")
            announce(standin, SUPPORT)
            wait_until(lambda: shows(call, support, art("after-bursts")), 15,
                       "the call window to show the caller after the bursts")

            # More than a channel holds while nobody reads: the channels end, the pages listen again.
            announce(standin, SALES)
            wait_until(lambda: shows(call, sales, art("before-flood")), 15, "the call window to show the second caller")
            evaluate(standin, BUSY_BURST % {"count": 16, "size": 3 * MIB + MIB // 2, "busy_ms": 8000}, 180)
            wait_until(lambda: STOPPED_LINE in client.stderr(), 30, "a channel to end in the flood")
            print(f"flood: {client.stderr().count(STOPPED_LINE)} channel(s) ended")
            time.sleep(1)
            evaluate(standin, "window.heardIds = [], true")
            announce(standin, SUPPORT)
            wait_until(lambda: shows(call, support, art("after-flood")), 15,
                       "the call window to show the next caller after its channel ended")
            wait_until(lambda: evaluate(standin, "window.heardIds").count("support") == 1, 15,
                       "the web app's listener to hear the next call after its channel ended")

            # Back/forward cache: the restored page hears the next event.
            listener = standin.listen("incoming-call:update")
            evaluate(standin, WATCH_RESTORE)
            loaded = len([r for r in standin.reports if r.get("kind") == "loaded"])
            evaluate(standin, "setTimeout(() => { location.href = '/desktop-login'; }, 100), true")
            wait_until(lambda: len([r for r in standin.reports if r.get("kind") == "loaded"]) > loaded, 30,
                       "the next page to load")
            evaluate(standin, "setTimeout(() => history.back(), 100), true")
            standin.wait_for_report(lambda r: r.get("kind") == "restored", 30,
                                    "the page to be restored from the back/forward cache")
            before = len(standin.events(listener))
            announce(standin, SALES, show=False)
            wait_until(lambda: len(standin.events(listener)) > before, 15,
                       "the restored page's listener to hear the next event")
            check(standin.events(listener)[-1]["payload"]["callId"] == "sales",
                  f"the restored page heard {standin.events(listener)[-1]}")
            check(client.running(), f"the client ended: {client.stderr()}")
        finally:
            with open(os.path.join(out_dir, "event-delivery-client.stderr"), "w") as log:
                log.write(client.stderr())
            client.kill_tree()


if __name__ == "__main__":
    main("event_delivery_test", run)
