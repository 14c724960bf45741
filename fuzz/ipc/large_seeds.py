#!/usr/bin/python3
"""Writes seeds near the 1 MiB input bound into the folder named on the command line:
granted event subscriptions whose arguments nest far deeper than the shell accepts, and one
whose body is plain bulk. Input layout as in fuzz_ipc.cpp: control byte, then command, origin,
frame URL and body separated by newlines."""
import os
import sys

GRANTED = bytes([6])  # sent with the granted http origin


def seed(name, command, body):
    with open(os.path.join(sys.argv[1], name), "wb") as out:
        out.write(GRANTED + command + b"\n\n\n" + body)


levels = 300_000
seed("deep-handler", b"plugin:event|listen",
     b'{"event":"a","handler":' + b"[" * levels + b"]" * levels + b"}")
seed("deep-target", b"plugin:event|listen",
     b'{"event":"a","handler":1,"target":' + b'{"a":' * 150_000 + b"1" + b"}" * 150_000 + b"}")
seed("bulk-title", b"show_notification",
     b'{"title":"' + b"x" * 1_000_000 + b'","body":"b"}')
