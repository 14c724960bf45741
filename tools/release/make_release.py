#!/usr/bin/python3
"""Makes a release of the client from an installed program folder, in one command:

    tools/release/make_release.py --folder PREFIX/lib/varnu-cloud --version 1.0.4 \\
        --key minisign.key --url https://releases.example/desktop/ --out OUT [--notes TEXT]

writes into OUT
    varnu-cloud-VERSION-TARGET.tar.gz          the folder's contents (what an update swaps in)
    varnu-cloud-VERSION-TARGET.tar.gz.minisig  its minisign signature (minisign asks for the
                                               key's password, if it has one), whose trusted
                                               comment names the release (below)
    latest.json                                the manifest: version, notes, pub_date and the
                                               archive's address (--url + archive name) and
                                               signature for TARGET (default linux-x86_64)

Publish the archive at that address and latest.json at the client's update endpoint. The
folder must hold its program, named after the folder and executable. Needs minisign (the
signature is asked for in its prehashed form, the only one clients accept).

Nothing is written into OUT unless clients would install the release: the archive is checked
by varnu-release-check, a program built from the client's own updater code with every build
of the client (build/tools/release/, build-release/tools/release/), which verifies the
signature with the key's public half (recreated from the secret key by minisign, which asks
for the password again) and unpacks the archive as a client does. The tool takes the one
named by --checker, else the one of this source tree's production build (build-release/),
else that of its test build (build/). The folder's file "version" is archived as the release's
version.

The manifest is not signed, so the signature's trusted comment (which the key signs) says
which release the archive is, in tab-separated fields:

    timestamp:SECONDS<TAB>file:ARCHIVE NAME<TAB>version:VERSION<TAB>platform:TARGET

A client installs the archive only when `version` is exactly the version the manifest
announces, newer than its own, and `platform` is its own platform key.
"""
from __future__ import annotations

import argparse
import base64
import datetime
import json
import os
import io
import re
import shutil
import subprocess
import sys
import tarfile
import tempfile
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent.parent
CHECKER = "varnu-release-check"
VERSION_FILE = "version"  # the installed folder's own record of the version it holds

SEMVER = re.compile(r"^(0|[1-9]\d*)\.(0|[1-9]\d*)\.(0|[1-9]\d*)"
                    r"(?:-((?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*)(?:\.(?:0|[1-9]\d*|\d*[a-zA-Z-][0-9a-zA-Z-]*))*))?"
                    r"(?:\+([0-9a-zA-Z-]+(?:\.[0-9a-zA-Z-]+)*))?$")


def fail(message: str) -> None:
    print(f"make_release: {message}", file=sys.stderr)
    sys.exit(1)


def owned_by_root(info: tarfile.TarInfo) -> tarfile.TarInfo:
    info.uid = info.gid = 0
    info.uname = info.gname = ""
    return info


def find_checker(named: str | None) -> str:
    """The release check program: the one named, else that of the production or test build."""
    if named:
        if not (os.path.isfile(named) and os.access(named, os.X_OK)):
            fail(f"{named} is not the release check program")
        return named
    for build in ("build-release", "build"):
        candidate = REPO / build / "tools" / "release" / CHECKER
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return str(candidate)
    fail(f"the release check program {CHECKER} was not found in build-release/ or build/: build the client "
         "(`cmake --preset run && cmake --build --preset run`), or name the program with --checker")
    return ""


def check(checker: str, *args: str) -> None:
    """Runs the release check; a refusal ends the tool with the client's own text."""
    checked = subprocess.run([checker, *args], capture_output=True, text=True)
    if checked.returncode != 0:
        fail(f"clients would refuse this release: {checked.stderr.strip() or checked.returncode}")


def trusted_comment(archive_name: str, version: str, target: str) -> str:
    """The signed description of the release that clients check before installing it."""
    fields = {"timestamp": str(int(time.time())), "file": archive_name, "version": version, "platform": target}
    return "\t".join(f"{key}:{value}" for key, value in fields.items())


def main() -> None:
    parser = argparse.ArgumentParser(description="Archive, sign and describe a release of the client.")
    parser.add_argument("--folder", required=True, help="the installed program folder (PREFIX/lib/varnu-cloud)")
    parser.add_argument("--version", required=True, help="the release's version (Semantic Versioning)")
    parser.add_argument("--key", required=True, help="the minisign secret key file")
    parser.add_argument("--url", required=True, help="https address of the folder the archive is published in")
    parser.add_argument("--out", required=True, help="where to write the archive, signature and manifest")
    parser.add_argument("--notes", default=None, help="release notes")
    parser.add_argument("--target", default="linux-x86_64", help="the platform key of the manifest")
    parser.add_argument("--checker", default=None, help=f"the {CHECKER} program to check the release with")
    options = parser.parse_args()

    folder = os.path.realpath(options.folder)
    program = os.path.join(folder, os.path.basename(folder))
    if not os.path.isfile(program) or not os.access(program, os.X_OK):
        fail(f"{folder} does not hold its executable program {os.path.basename(folder)}")
    if not SEMVER.match(options.version):
        fail(f"{options.version} is not a semantic version")
    if not options.url.startswith("https://"):
        fail("the archive's address must be https")
    if not re.fullmatch(r"[A-Za-z0-9_.-]+", options.target):
        fail(f"{options.target!r} is not a platform key (letters, digits, '_', '.', '-')")
    if any(c in os.path.basename(folder) for c in "\t\n\r"):
        fail("the folder's name may not hold tabs or line breaks")

    checker = find_checker(options.checker)
    check(checker, "version", options.version)

    # Everything is made in a private folder and moved into OUT only once it has passed.
    work = tempfile.mkdtemp(prefix="make-release.")
    try:
        publish_release(options, folder, checker, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def publish_release(options: argparse.Namespace, folder: str, checker: str, work: str) -> None:
    name = f"{os.path.basename(folder)}-{options.version}-{options.target}.tar.gz"
    archive = os.path.join(work, name)
    with tarfile.open(archive, "w:gz", format=tarfile.GNU_FORMAT) as tar:
        for entry in sorted(os.listdir(folder)):
            if entry != VERSION_FILE:
                tar.add(os.path.join(folder, entry), arcname=entry, filter=owned_by_root)
        version = (options.version + "\n").encode()
        info = owned_by_root(tarfile.TarInfo(VERSION_FILE))
        info.size, info.mode, info.mtime = len(version), 0o644, int(time.time())
        tar.addfile(info, io.BytesIO(version))

    signature_file = archive + ".minisig"
    comment = trusted_comment(name, options.version, options.target)
    signed = subprocess.run(["minisign", "-S", "-H", "-s", options.key, "-m", archive, "-x", signature_file,
                             "-t", comment])
    if signed.returncode != 0:
        fail("minisign could not sign the archive")
    public_key = os.path.join(work, "release.pub")
    recreated = subprocess.run(["minisign", "-R", "-s", options.key, "-p", public_key])
    if recreated.returncode != 0:
        fail("minisign could not recreate the public key from the secret key")
    check(checker, "archive", archive, signature_file, public_key, options.version, options.target,
          os.path.basename(folder))
    with open(signature_file, "rb") as f:
        signature = base64.b64encode(f.read()).decode()

    manifest = {
        "version": options.version,
        "notes": options.notes,
        "pub_date": datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat().replace("+00:00", "Z"),
        "platforms": {options.target: {"url": options.url.rstrip("/") + "/" + name, "signature": signature}},
    }
    with open(os.path.join(work, "latest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")
    os.makedirs(options.out, exist_ok=True)
    written = []
    for made in (archive, signature_file, os.path.join(work, "latest.json")):
        written.append(os.path.join(options.out, os.path.basename(made)))
        shutil.move(made, written[-1])
    print("\n".join(written))


if __name__ == "__main__":
    main()
