"""Fixtures for the updater's tests, made fresh by each test run (nothing secret is kept):

    update_fixtures.py ca DIR              a test certificate authority (DIR/ca.pem) and a
                                           certificate for 127.0.0.1 (DIR/server.pem, .key)
    update_fixtures.py key DIR NAME        a minisign key pair without password
                                           (DIR/NAME.pub, DIR/NAME.key)
    update_fixtures.py archive OUT LIST    a tar.gz whose entries LIST (JSON) names, each
                                           {"name", "type": "file"|"dir"|"symlink"|"hardlink",
                                            "content"?, "mode"? (of a file or folder),
                                            "target"?}; a file with
                                           "zeros": N holds N zero bytes instead of a content;
                                           {"name", "type": "many", "count": N} stands for N
                                           empty files NAME0 .. NAME<N-1>
    update_fixtures.py pubkey PUBFILE      prints the key in its Base64-of-file-text form

Runs with Debian's /usr/bin/python3; needs openssl and minisign.
"""
from __future__ import annotations

import base64
import io
import json
import os
import subprocess
import sys
import tarfile
import time


def make_ca(folder: str) -> None:
    os.makedirs(folder, exist_ok=True)
    p = lambda name: os.path.join(folder, name)  # noqa: E731
    run = lambda *args: subprocess.run(args, check=True, capture_output=True)  # noqa: E731
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", p("ca.key"), "-out", p("ca.pem"), "-days", "2", "-subj", "/CN=varnu update test CA",
        "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
        "-keyout", p("server.key"), "-out", p("server.csr"), "-subj", "/CN=127.0.0.1")
    with open(p("server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    run("openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"), "-CAkey", p("ca.key"),
        "-CAcreateserial", "-out", p("server.pem"), "-days", "2", "-extfile", p("server.ext"))


def make_key(folder: str, name: str) -> None:
    os.makedirs(folder, exist_ok=True)
    subprocess.run(["minisign", "-G", "-f", "-W", "-p", os.path.join(folder, name + ".pub"),
                    "-s", os.path.join(folder, name + ".key")], check=True, capture_output=True)


def pubkey_text(pubfile: str) -> str:
    with open(pubfile, "rb") as f:
        return base64.b64encode(f.read()).decode()


class Zeros(io.RawIOBase):
    """A stream of zero bytes, read without holding them."""

    def readinto(self, buffer) -> int:
        buffer[:] = bytes(len(buffer))
        return len(buffer)

    def readable(self) -> bool:
        return True


def make_archive(out: str, entries: list[dict]) -> None:
    # Zeros compress at any level; the fastest keeps large fixtures quick to make.
    with tarfile.open(out, "w:gz", format=tarfile.GNU_FORMAT, compresslevel=1) as tar:
        for entry in entries:
            info = tarfile.TarInfo(entry["name"])
            info.mtime = int(time.time())
            kind = entry.get("type", "file")
            data = entry.get("content", "").encode()
            if kind == "file":
                info.mode = int(entry.get("mode", "644"), 8)
                if "zeros" in entry:
                    info.size = int(entry["zeros"])
                    tar.addfile(info, io.BufferedReader(Zeros(), 1 << 20))
                else:
                    info.size = len(data)
                    tar.addfile(info, io.BytesIO(data))
                continue
            if kind == "many":
                for i in range(int(entry["count"])):
                    many = tarfile.TarInfo(entry["name"] + str(i))
                    many.mtime, many.mode = info.mtime, 0o644
                    tar.addfile(many, io.BytesIO(b""))
                continue
            if kind == "dir":
                info.type, info.mode = tarfile.DIRTYPE, int(entry.get("mode", "755"), 8)
            elif kind == "symlink":
                info.type, info.linkname = tarfile.SYMTYPE, entry["target"]
            elif kind == "hardlink":
                info.type, info.linkname = tarfile.LNKTYPE, entry["target"]
            tar.addfile(info)


def main() -> None:
    command, *args = sys.argv[1:]
    if command == "ca":
        make_ca(args[0])
    elif command == "key":
        make_key(args[0], args[1])
    elif command == "archive":
        make_archive(args[0], json.loads(args[1]))
    elif command == "pubkey":
        print(pubkey_text(args[0]))
    else:
        raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    main()
