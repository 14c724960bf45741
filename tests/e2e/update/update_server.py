"""An HTTPS update server for the updater's tests (a test fixture).

    /usr/bin/python3 update_server.py --port N --root DIR --cert CERT --key KEY

Serves GET /PATH from DIR/PATH. What it answers is read at the moment a request arrives,
so a test changes it by writing files beside the served one:

    PATH.status    the status to answer (the body is PATH's content when it exists)
    PATH.hold      while this file exists the request waits; what to answer is decided
                   once it is gone
    PATH.delay     seconds to wait before answering (what to answer is decided before)
    PATH.gate      the next request takes it (renames it to PATH.gated) and waits, its answer
                   decided and its request logged, while PATH.gated exists; later requests
                   answer at once
    PATH.truncate  announce PATH's full length but send only half of it, then close
    PATH.endless   N: a body of N spaces, more than any ceiling, sent without a length (the
                   answer ends when the connection closes); "N announced": with Content-Length N
    PATH.bomb      N: a gzip-encoded body (Content-Encoding: gzip) that decodes to N spaces
    PATH.trickle   S: PATH's content one byte every S seconds, its full length announced
    PATH.redirect  URL: a 302 answer sending the client to URL
    PATH.encoding  NAME: PATH's content as it is, labelled "Content-Encoding: NAME" (as object
                   storage with that metadata, or a web server mapping .gz to it, serves a
                   .tar.gz)

A path without a file and without a status answers 404. Each request is appended to
DIR/requests.log as one JSON line {"path", "accept", "userAgent"}. The server prints "ready"
on standard output once it listens, and runs until it is stopped (SIGTERM).
"""
from __future__ import annotations

import argparse
import json
import os
import signal
import ssl
import sys
import threading
import time
import zlib
from http import HTTPStatus
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def read_text(path: str) -> str | None:
    try:
        with open(path, encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return None


class Handler(BaseHTTPRequestHandler):
    root = "."
    log_lock = threading.Lock()

    def log_message(self, *_):  # quiet
        pass

    def _log_request(self, path: str) -> None:
        with self.log_lock, open(os.path.join(self.root, "requests.log"), "a", encoding="utf-8") as log:
            log.write(json.dumps({"path": path, "accept": self.headers.get("Accept"),
                                  "userAgent": self.headers.get("User-Agent")}) + "\n")

    def do_GET(self) -> None:
        path = self.path.split("?", 1)[0]
        local = os.path.normpath(os.path.join(self.root, path.lstrip("/")))
        if not local.startswith(os.path.abspath(self.root) + os.sep):
            self._log_request(path)
            self._answer(404, b"")
            return
        # Only one request can take the gate: the rename succeeds once.
        try:
            os.rename(local + ".gate", local + ".gated")
            gated = True
        except OSError:
            gated = False
        if not gated:
            self._log_request(path)
        while os.path.exists(local + ".hold"):
            time.sleep(0.05)
        # Decide everything now; a later change of the files affects later requests only.
        body = None
        try:
            with open(local, "rb") as f:
                body = f.read()
        except OSError:
            pass
        status_text = read_text(local + ".status")
        delay_text = read_text(local + ".delay")
        truncate = os.path.exists(local + ".truncate")
        endless = read_text(local + ".endless")
        bomb = read_text(local + ".bomb")
        trickle = read_text(local + ".trickle")
        redirect = read_text(local + ".redirect")
        encoding = read_text(local + ".encoding")
        status = int(status_text) if status_text else (200 if body is not None else 404)
        if gated:
            # Logged once decided: a test that sees the request may change the files at once.
            self._log_request(path)
            while os.path.exists(local + ".gated"):
                time.sleep(0.02)
        if delay_text:
            time.sleep(float(delay_text))
        try:
            if redirect:
                self.send_response(302)
                self.send_header("Location", redirect)
                self.send_header("Content-Length", "0")
                self.end_headers()
            elif endless:
                self._send_endless(endless)
            elif bomb:
                self._send_bomb(int(bomb))
            elif trickle and body:
                self._send_trickle(body, float(trickle))
            elif encoding and body is not None:
                self._answer(status, body, encoding.strip())
            else:
                self._answer_decided(status, body, truncate)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            # The client gave up on the answer (a ceiling or a deadline): nothing to do.
            self.close_connection = True

    def _answer_decided(self, status: int, body: bytes | None, truncate: bool) -> None:
        if status == 204:
            self._answer(204, None)
        elif truncate and body:
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
        else:
            self._answer(status, body or b"")

    def _send_endless(self, size_and_length: str) -> None:
        # "BYTES" sends that many bytes with no length announced; "BYTES announced" announces it.
        total, *announced = size_and_length.split()
        remaining = int(total)
        self.send_response(200)
        if announced:
            self.send_header("Content-Length", str(remaining))
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        block = b" " * (1 << 20)
        while remaining > 0:
            piece = block[: min(len(block), remaining)]
            self.wfile.write(piece)
            remaining -= len(piece)

    def _send_bomb(self, decoded: int) -> None:
        self.send_response(200)
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        packer = zlib.compressobj(9, zlib.DEFLATED, 31)
        block = b" " * (1 << 20)
        while decoded > 0:
            piece = block[: min(len(block), decoded)]
            decoded -= len(piece)
            packed = packer.compress(piece)
            if packed:
                self.wfile.write(packed)
        self.wfile.write(packer.flush())

    def _send_trickle(self, body: bytes, pause: float) -> None:
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        for i in range(len(body)):
            self.wfile.write(body[i : i + 1])
            self.wfile.flush()
            time.sleep(pause)

    def _answer(self, status: int, body: bytes | None, encoding: str | None = None) -> None:
        self.send_response(status)
        if encoding:
            self.send_header("Content-Encoding", encoding)
        if body is not None:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    options = parser.parse_args()

    Handler.root = os.path.abspath(options.root)
    server = ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(options.cert, options.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=server.shutdown).start())
    print("ready", flush=True)
    server.serve_forever()
    server.server_close()
    sys.exit(0)


if __name__ == "__main__":
    main()
