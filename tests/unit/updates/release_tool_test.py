"""The release tool refuses what every client would refuse, and writes nothing then.

    /usr/bin/python3 release_tool_test.py VARNU_RELEASE_CHECK

One table of program folders and versions: each refused one ends the tool with status 1 and
the client's own refusal, and leaves no output folder; an honest folder makes the archive,
its signature (prehashed) and the manifest, the archive naming its version. Whether a client
installs an honest release and restarts into it is the end-to-end update test.
"""
import base64
import os
import stat
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

TOOL = Path(__file__).resolve().parent.parent.parent.parent / "tools" / "release" / "make_release.py"
REFUSED = "make_release: clients would refuse this release: "


def program_folder(root: Path, name: str) -> Path:
    folder = root / name / "varnu-cloud"
    (folder / "data").mkdir(parents=True)
    (folder / "varnu-cloud").write_text("#!/bin/sh\necho release\n")
    (folder / "varnu-cloud").chmod(0o755)
    (folder / "version").write_text("1.0.3\n")  # as `cmake --install` left it
    return folder


def absolute_link(folder: Path) -> None:
    (folder / "passwd").symlink_to("/etc/passwd")


def climbing_link(folder: Path) -> None:
    (folder / "data" / "up").symlink_to("../../lib")


def fifo(folder: Path) -> None:
    os.mkfifo(folder / "pipe")


def device(folder: Path) -> None:
    os.mknod(folder / "null", 0o600 | stat.S_IFCHR, os.makedev(1, 3))


def many_entries(folder: Path) -> None:
    for i in range(10_000):
        (folder / "data" / f"f{i}").touch()


def past_the_ceiling(folder: Path) -> None:
    with open(folder / "data" / "big", "wb") as f:
        f.truncate((1 << 30) + 1)  # sparse: nothing is written


CASES = [
    # what, change of the folder, version, the client's refusal ("" when the release is made)
    ("an honest folder", None, "1.0.4", ""),
    ("an absolute link", absolute_link, "1.0.4", "the update archive holds a link pointing outside its folder: passwd"),
    ("a link climbing with ..", climbing_link, "1.0.4",
     'the update archive holds a link whose target climbs with "..": data/up'),
    ("a fifo", fifo, "1.0.4", "the update archive holds an entry that is not a file, folder or link: pipe"),
    ("a device", device, "1.0.4", "the update archive holds an entry that is not a file, folder or link: null"),
    ("more than 10,000 entries", many_entries, "1.0.4", "the update archive holds more than 10000 entries"),
    ("more than the unpacked ceiling", past_the_ceiling, "1.0.4", "the update archive unpacks to more than 1 GiB"),
    ("a version whose number does not fit the client's parser", None, "1.0.18446744073709551616",
     "the version 1.0.18446744073709551616 is not one clients read: Semantic Versioning, each number at most "
     "18446744073709551615"),
]


def main() -> None:
    checker = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="release-tool-test.") as work:
        root = Path(work)
        subprocess.run(["minisign", "-G", "-W", "-p", str(root / "release.pub"), "-s", str(root / "release.key")],
                       check=True, capture_output=True)
        for n, (what, change, version, refusal) in enumerate(CASES):
            if change is device and os.geteuid() != 0:
                print(f"skipped: {what} (needs root to make a device node)")
                continue
            folder = program_folder(root, f"case{n}")
            if change:
                change(folder)
            out = root / f"out{n}"
            made = subprocess.run(
                ["/usr/bin/python3", str(TOOL), "--folder", str(folder), "--version", version, "--key",
                 str(root / "release.key"), "--url", "https://releases.example/desktop/", "--out", str(out),
                 "--checker", checker], capture_output=True, text=True)
            if refusal:
                if made.returncode != 1 or made.stderr.strip() != REFUSED + refusal:
                    failures.append(f"{what}: status {made.returncode}, {made.stderr.strip()!r}")
                if out.exists():
                    failures.append(f"{what}: the tool wrote {sorted(os.listdir(out))}")
                continue
            archive = out / f"varnu-cloud-{version}-linux-x86_64.tar.gz"
            if made.returncode != 0 or sorted(os.listdir(out)) != sorted(
                    [archive.name, archive.name + ".minisig", "latest.json"]):
                failures.append(f"{what}: status {made.returncode}, {made.stderr.strip()!r}")
                continue
            with tarfile.open(archive) as tar:
                named = tar.extractfile("version").read().decode()
            signature = (out / (archive.name + ".minisig")).read_text().splitlines()[1]
            if named != f"{version}\n" or base64.b64decode(signature)[:2] != b"ED":
                failures.append(f"{what}: the archive names {named!r}, signature form {base64.b64decode(signature)[:2]}")
    if failures:
        print("release_tool_test: FAILED:\n  " + "\n  ".join(failures), file=sys.stderr)
        sys.exit(1)
    print("release_tool_test: ok")


if __name__ == "__main__":
    main()
