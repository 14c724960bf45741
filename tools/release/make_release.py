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
folder must hold its program, named after the folder and executable. Needs minisign.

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
import re
import subprocess
import sys
import tarfile
import time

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

    os.makedirs(options.out, exist_ok=True)
    name = f"{os.path.basename(folder)}-{options.version}-{options.target}.tar.gz"
    archive = os.path.join(options.out, name)
    with tarfile.open(archive, "w:gz", format=tarfile.GNU_FORMAT) as tar:
        for entry in sorted(os.listdir(folder)):
            tar.add(os.path.join(folder, entry), arcname=entry, filter=owned_by_root)

    signature_file = archive + ".minisig"
    comment = trusted_comment(name, options.version, options.target)
    signed = subprocess.run(["minisign", "-S", "-s", options.key, "-m", archive, "-x", signature_file,
                             "-t", comment])
    if signed.returncode != 0:
        fail("minisign could not sign the archive")
    with open(signature_file, "rb") as f:
        signature = base64.b64encode(f.read()).decode()

    manifest = {
        "version": options.version,
        "notes": options.notes,
        "pub_date": datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0).isoformat().replace("+00:00", "Z"),
        "platforms": {options.target: {"url": options.url.rstrip("/") + "/" + name, "signature": signature}},
    }
    with open(os.path.join(options.out, "latest.json"), "w", encoding="utf-8") as f:
        json.dump(manifest, f, indent=2)
        f.write("\n")
    print(f"{archive}\n{signature_file}\n{os.path.join(options.out, 'latest.json')}")


if __name__ == "__main__":
    main()
