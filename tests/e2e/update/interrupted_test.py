"""An installation killed at any point leaves a whole, runnable program folder.

    /usr/bin/python3 interrupted_test.py UPDATE_INSTALL_PROBE

The probe installs a release archive into <prefix>/lib/varnu-cloud exactly as the updater
does once the signature has been checked. It is killed (SIGKILL) after a growing delay,
from at once to after it has finished; after each kill the installed folder must be the old
version or the new one, whole: its program runs and prints its version, and its large data
file is that version's, complete. A later installation then succeeds and leaves nothing
behind.
"""
import hashlib
import os
import shutil
import signal
import subprocess
import sys
import tarfile
import tempfile
import time

DATA_SIZE = 24 * 1024 * 1024  # large enough that unpacking takes a while


def make_folder(folder: str, version: str) -> str:
    os.makedirs(os.path.join(folder, "data"), exist_ok=True)
    program = os.path.join(folder, "varnu-cloud")
    with open(program, "w") as f:
        f.write(f"#!/bin/sh\necho {version}\n")
    os.chmod(program, 0o755)
    blob = os.urandom(DATA_SIZE)
    with open(os.path.join(folder, "data", "blob"), "wb") as f:
        f.write(blob)
    return hashlib.sha256(blob).hexdigest()


def state_of(folder: str, digests: dict[str, str]) -> str:
    """"old" or "new" when the folder is that version whole; raises otherwise."""
    program = os.path.join(folder, "varnu-cloud")
    ran = subprocess.run([program], capture_output=True, text=True, timeout=10)
    version = ran.stdout.strip()
    if ran.returncode != 0 or version not in digests:
        raise AssertionError(f"the installed program does not run: {ran.returncode} {ran.stdout!r} {ran.stderr!r}")
    with open(os.path.join(folder, "data", "blob"), "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    if digest != digests[version]:
        raise AssertionError(f"the installed folder mixes versions: program {version}, data of another")
    return version


def main() -> None:
    probe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="update-interrupted.")
    try:
        digests = {}
        old_source = os.path.join(work, "old")
        digests["old"] = make_folder(old_source, "old")
        new_source = os.path.join(work, "new")
        digests["new"] = make_folder(new_source, "new")
        archive = os.path.join(work, "new.tar.gz")
        with tarfile.open(archive, "w:gz", compresslevel=1) as tar:
            for entry in sorted(os.listdir(new_source)):
                tar.add(os.path.join(new_source, entry), arcname=entry)

        prefix = os.path.join(work, "prefix")
        lib = os.path.join(prefix, "lib")
        folder = os.path.join(lib, "varnu-cloud")
        seen = {"old": 0, "new": 0}
        delay, kills = 0.0, 0
        while True:
            shutil.rmtree(prefix, ignore_errors=True)
            os.makedirs(lib)
            shutil.copytree(old_source, folder)
            process = subprocess.Popen([probe, archive, folder, "1.0.4"], stderr=subprocess.PIPE)
            time.sleep(delay)
            finished = process.poll() is not None
            if not finished:
                process.send_signal(signal.SIGKILL)
                kills += 1
            process.wait()
            seen[state_of(folder, digests)] += 1
            if finished:
                if process.returncode != 0:
                    raise AssertionError(f"the installation failed: {process.stderr.read().decode()}")
                break
            delay = delay * 1.4 + 0.005

        # After a kill, the next installation clears what was left and completes. A kill that
        # came after the swap leaves the new version installed, which a second installation of
        # the same version rightly refuses: the kill is tried again, earlier.
        kill_after = delay / 2
        for _ in range(8):
            shutil.rmtree(prefix)
            os.makedirs(lib)
            shutil.copytree(old_source, folder)
            process = subprocess.Popen([probe, archive, folder, "1.0.4"])
            time.sleep(kill_after)
            process.send_signal(signal.SIGKILL)
            process.wait()
            if state_of(folder, digests) == "old":
                break
            kill_after /= 2
        else:
            raise AssertionError("no kill landed before the swap")
        done = subprocess.run([probe, archive, folder, "1.0.4"], capture_output=True, text=True)
        if done.returncode != 0:
            raise AssertionError(f"the installation after a kill failed: {done.stderr}")
        left = sorted(set(os.listdir(lib)) - {"varnu-cloud", ".varnu-cloud.update-lock"})
        if left or state_of(folder, digests) != "new":
            raise AssertionError(f"after a completed installation: left {left}, state {state_of(folder, digests)}")
        if kills < 3:
            raise AssertionError(f"the installation was killed only {kills} times; the test saw too little of it")
        print(f"interrupted_test: ok ({kills} kills; old whole {seen['old']} times, new whole {seen['new']} times)")
    except AssertionError as failure:
        print(f"interrupted_test: FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
