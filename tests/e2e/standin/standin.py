"""A stand-in of the hosted web app for the end-to-end tests and benchmarks (a test fixture).

It serves, on 127.0.0.1 (port 47801 by default, the test build's web-app address):

    GET  /version.json      the launcher's probe; every request is recorded (see `probes`)
    GET  /                  index.html: a page that reports what it finds and runs tasks
    GET  /next-task         long poll of the page: the next task as JSON, or 204 after a while
    POST /report            what the page reports: {"page", "kind", ...}

and, for tests that are not written in Python, a control interface on the same port:

    GET  /control/reports?since=N   reports N, N+1, ... as a JSON list
    GET  /control/probes            the probes seen so far, [{"t": ..., "at": seconds}, ...]
    POST /control/tasks             queue a task (body as for `queue_task`); answers {"id": ...}

Reports the page sends (`kind`):
    "loaded": {href, webAppUrl, bridge}   once per page load (`page` is new on every load)
    "load":   {}                          when the page's load event has fired
    "result": {id, ok, value | error}     the answer of a task, or its failure text
    "event":  {id, event, payload}        an event received by the listener of task `id`

Tasks: {"type": "invoke", "command": C, "args": {...}} calls window.__SHELL__.invoke(C, args);
{"type": "listen", "event": E} calls window.__SHELL__.listen(E, ...) and reports each event;
{"type": "eval", "script": S} runs S in the page and reports its value.

The page is also served at /auth/social/callback and /desktop-login (sign-in links land there).
{"type": "start-timer", "interval": MS} starts counting the runs of a repeating timer and
answers {visibility}; {"type": "stop-timer"} stops it and answers {ticks, seconds, visibility}
(visibility: the page's document.visibilityState).

Python use: start() makes the app reachable, stop() unreachable again (and any request in
progress ends); the recorded state survives a stop. As a program:

    /usr/bin/python3 standin.py [--port N] [--probe-delay SECONDS]
"""
from __future__ import annotations

import argparse
import json
import os
import select
import signal
import socket
import threading
import time
import urllib.parse
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

# The port of the test build's web-app address; ctest passes it, benchmarks use the default.
DEFAULT_PORT = int(os.environ.get("VARNU_WEB_APP_PORT", "47801"))
INDEX_PAGE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "index.html")
LONG_POLL_SECONDS = 15.0
GONE_CHECK_SECONDS = 0.2  # how often a waiting long poll checks that its page still waits


class StandInError(Exception):
    """A wait for the page ran out of time or the page answered something unexpected."""


class TaskResult:
    def __init__(self, report: dict):
        self.ok: bool = bool(report.get("ok"))
        self.value = report.get("value")
        self.error = report.get("error")

    def __repr__(self) -> str:
        return f"TaskResult(ok={self.ok}, value={self.value!r}, error={self.error!r})"


class StandIn:
    """The stand-in web app. All waits use time.monotonic() seconds."""

    def __init__(self, port: int = DEFAULT_PORT, host: str = "127.0.0.1", probe_delay: float = 0.0):
        self.host, self.port, self.probe_delay = host, port, probe_delay
        self._lock = threading.Condition()
        self._reports: list[dict] = []
        self._probes: list[dict] = []
        self._tasks: list[dict] = []
        self._next_task_id = 1
        self._server: ThreadingHTTPServer | None = None
        self._thread: threading.Thread | None = None
        self._generation = 0  # bumped by stop(): requests of an earlier run end at once
        with open(INDEX_PAGE, "rb") as page:
            self._index = page.read()

    # -- life cycle ---------------------------------------------------------------------------

    def start(self) -> None:
        if self._server is not None:
            return
        handler = type("Handler", (_Handler,), {"standin": self})
        server = ThreadingHTTPServer((self.host, self.port), handler, bind_and_activate=False)
        server.daemon_threads = True
        server.allow_reuse_address = True
        server.server_bind()
        server.server_activate()
        self._server = server
        self._thread = threading.Thread(target=server.serve_forever, name="standin", daemon=True)
        self._thread.start()

    def stop(self) -> None:
        server, self._server = self._server, None
        if server is None:
            return
        with self._lock:
            self._generation += 1
            self._lock.notify_all()
        server.shutdown()
        server.server_close()
        if self._thread is not None:
            self._thread.join()

    @property
    def running(self) -> bool:
        return self._server is not None

    def __enter__(self) -> "StandIn":
        self.start()
        return self

    def __exit__(self, *_) -> None:
        self.stop()

    # -- what was seen --------------------------------------------------------------------------

    @property
    def probes(self) -> list[dict]:
        """The /version.json requests seen: {"t": the query's t, "at": monotonic seconds}."""
        with self._lock:
            return list(self._probes)

    @property
    def reports(self) -> list[dict]:
        with self._lock:
            return list(self._reports)

    def wait_for_probe(self, timeout: float, after: float = float("-inf")) -> dict:
        """The first probe received after monotonic time `after`."""
        return self._wait(lambda: next((p for p in self._probes if p["at"] > after), None),
                          timeout, "a /version.json probe")

    def wait_for_report(self, predicate, timeout: float, what: str = "a report") -> dict:
        return self._wait(lambda: next((r for r in self._reports if predicate(r)), None), timeout, what)

    def wait_for_page(self, timeout: float) -> dict:
        """The latest "loaded" report, waiting for the first one."""
        self.wait_for_report(lambda r: r.get("kind") == "loaded", timeout, "the page to load")
        return [r for r in self.reports if r.get("kind") == "loaded"][-1]

    def _wait(self, find, timeout: float, what: str):
        deadline = time.monotonic() + timeout
        with self._lock:
            while True:
                found = find()
                if found is not None:
                    return found
                left = deadline - time.monotonic()
                if left <= 0:
                    raise StandInError(f"no {what} within {timeout:g} s")
                self._lock.wait(left)

    # -- tasks for the page ---------------------------------------------------------------------

    def queue_task(self, task: dict) -> int:
        with self._lock:
            task_id = self._next_task_id
            self._next_task_id += 1
            self._tasks.append({**task, "id": task_id})
            self._lock.notify_all()
            return task_id

    def result(self, task_id: int, timeout: float = 15.0) -> TaskResult:
        report = self.wait_for_report(
            lambda r: r.get("kind") == "result" and r.get("id") == task_id, timeout,
            f"answer to task {task_id}")
        return TaskResult(report)

    def invoke(self, command: str, args: dict | None = None, timeout: float = 15.0) -> TaskResult:
        """Has the page call window.__SHELL__.invoke(command, args) and answers the outcome."""
        task = {"type": "invoke", "command": command, "args": {} if args is None else args}
        return self.result(self.queue_task(task), timeout)

    def invoke_task(self, task: dict, timeout: float = 15.0):
        """Runs one task in the page and answers its value; a failed task raises StandInError."""
        outcome = self.result(self.queue_task(task), timeout)
        if not outcome.ok:
            raise StandInError(f"task {task} failed: {outcome.error}")
        return outcome.value

    def evaluate(self, script: str, timeout: float = 15.0) -> TaskResult:
        """Has the page run `script` (an expression) and answers its value."""
        return self.result(self.queue_task({"type": "eval", "script": script}), timeout)

    def listen(self, event: str, timeout: float = 15.0) -> int:
        """Has the page listen to `event`; answers the task id that its events carry."""
        task_id = self.queue_task({"type": "listen", "event": event})
        outcome = self.result(task_id, timeout)
        if not outcome.ok:
            raise StandInError(f"listening to {event!r} failed: {outcome.error}")
        return task_id

    def events(self, listen_id: int) -> list[dict]:
        return [r for r in self.reports if r.get("kind") == "event" and r.get("id") == listen_id]

    def wait_for_event(self, listen_id: int, timeout: float) -> dict:
        return self.wait_for_report(lambda r: r.get("kind") == "event" and r.get("id") == listen_id,
                                    timeout, f"event for listener {listen_id}")

    # -- called by the request handler ----------------------------------------------------------

    def _record_probe(self, query: dict) -> int:
        with self._lock:
            self._probes.append({"t": query.get("t", [None])[0], "at": time.monotonic()})
            self._lock.notify_all()
            return self._generation

    def _record_report(self, report: dict) -> None:
        report["received"] = time.monotonic()
        with self._lock:
            self._reports.append(report)
            self._lock.notify_all()

    def _take_task(self, timeout: float, gone) -> dict | None:
        """The next task for a waiting page, or None after `timeout` seconds. A page whose
        request was given up (`gone()`: its document ended, its web process died) takes none:
        the task would be written into a closed connection and never run."""
        deadline = time.monotonic() + timeout
        with self._lock:
            generation = self._generation
            while True:
                if self._generation != generation or gone():
                    return None
                if self._tasks:
                    return self._tasks.pop(0)
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._lock.wait(min(left, GONE_CHECK_SECONDS))

    def _hold(self, seconds: float, generation: int) -> None:
        deadline = time.monotonic() + seconds
        with self._lock:
            while self._generation == generation and time.monotonic() < deadline:
                self._lock.wait(deadline - time.monotonic())


class _Handler(BaseHTTPRequestHandler):
    standin: StandIn  # set on the per-server subclass

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def _send(self, status: int, body: bytes = b"", content_type: str = "application/json") -> None:
        try:
            self.send_response(status)
            self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            if body:
                self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client went away (window closed, process ended)

    def _gone(self) -> bool:
        """The client closed its side of the connection (it sends nothing while it waits)."""
        try:
            readable, _, _ = select.select([self.connection], [], [], 0)
            return bool(readable) and self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def _json(self, value, status: int = HTTPStatus.OK) -> None:
        self._send(status, json.dumps(value).encode())

    def do_GET(self):  # noqa: N802 - the base class's name
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        standin = self.standin
        if url.path == "/version.json":
            generation = standin._record_probe(query)
            if standin.probe_delay > 0:
                standin._hold(standin.probe_delay, generation)
            self._json({"version": "stand-in"})
        elif url.path in ("/", "/index.html", "/auth/social/callback", "/desktop-login"):
            self._send(HTTPStatus.OK, standin._index, "text/html; charset=utf-8")
        elif url.path == "/next-task":
            task = standin._take_task(LONG_POLL_SECONDS, self._gone)
            if task is None:
                self._send(HTTPStatus.NO_CONTENT)
            else:
                self._json(task)
        elif url.path == "/control/reports":
            since = int(query.get("since", ["0"])[0])
            self._json(standin.reports[since:])
        elif url.path == "/control/probes":
            self._json(standin.probes)
        else:
            self._json({"error": "not found"}, HTTPStatus.NOT_FOUND)

    def do_POST(self):  # noqa: N802 - the base class's name
        url = urllib.parse.urlsplit(self.path)
        try:
            length = int(self.headers.get("Content-Length", "0"))
            body = json.loads(self.rfile.read(length) or b"null")
        except (ValueError, json.JSONDecodeError) as error:
            self._json({"error": f"bad request body: {error}"}, HTTPStatus.BAD_REQUEST)
            return
        if not isinstance(body, dict):
            self._json({"error": "the body must be a JSON object"}, HTTPStatus.BAD_REQUEST)
            return
        if url.path == "/report":
            self.standin._record_report(body)
            self._send(HTTPStatus.NO_CONTENT)
        elif url.path == "/control/tasks":
            self._json({"id": self.standin.queue_task(body)})
        else:
            self._json({"error": "not found"}, HTTPStatus.NOT_FOUND)


def main() -> None:
    parser = argparse.ArgumentParser(description="stand-in of the hosted web app")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT)
    parser.add_argument("--probe-delay", type=float, default=0.0,
                        help="hold each /version.json answer this many seconds")
    options = parser.parse_args()
    standin = StandIn(options.port, probe_delay=options.probe_delay)
    standin.start()
    stopped = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stopped.set())
    signal.signal(signal.SIGINT, lambda *_: stopped.set())
    print(f"stand-in web app on http://{standin.host}:{standin.port}/", flush=True)
    stopped.wait()
    standin.stop()


if __name__ == "__main__":
    main()
