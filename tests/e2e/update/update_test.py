"""Self-update of the real client, installed into a temporary prefix.

    session.sh /usr/bin/python3 update_test.py BUILD_DIR OLD_CLIENT NEW_CLIENT KEY_DIR OUT_DIR

OLD_CLIENT (1.0.3) and NEW_CLIENT (1.0.4) are test builds that trust the key in KEY_DIR.
`cmake --install` lays the client out under a prefix and OLD_CLIENT takes the installed
program's place; the project's release tool makes the 1.0.4 release from a program folder
holding NEW_CLIENT. The update server runs on the test build's endpoint (https, a test
certificate authority made here, trusted through CURL_CA_BUNDLE), the stand-in web app on
the test build's web-app address. Then:

- the first check runs at start-up and "desktop-update:available" reaches the web app;
- install_update installs the pending release without a new check, is never answered,
  and the process restarts into the new program;
- the new copy's first check fails (the manifest is gone) and writes exactly one line;
- check_for_update on the new copy reports the new running version.
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "client"))
sys.path.insert(0, str(HERE.parent / "standin"))
sys.path.insert(0, str(HERE))
from desktop import Client, Failure, check, wait_until  # noqa: E402
from standin import StandIn, StandInError  # noqa: E402
import update_fixtures  # noqa: E402

REPO = HERE.parent.parent.parent
PORT = 47802
FAILED_LINE = "Checking for an update failed: Could not fetch a valid release JSON from the remote\n"


class UpdateServer:
    def __init__(self, root: Path, tls: Path, log: Path):
        self.root = root
        self.log = open(log, "wb")
        self.process = subprocess.Popen(
            ["/usr/bin/python3", str(HERE / "update_server.py"), "--port", str(PORT), "--root", str(root),
             "--cert", str(tls / "server.pem"), "--key", str(tls / "server.key")],
            stdout=subprocess.PIPE, stderr=self.log)
        check(self.process.stdout.readline().strip() == b"ready", "the update server did not start")

    def paths(self) -> list[str]:
        log = self.root / "requests.log"
        return [json.loads(line)["path"] for line in log.read_text().splitlines()] if log.exists() else []

    def stop(self) -> None:
        self.process.terminate()
        self.process.wait(10)
        self.log.close()


def install(build: Path, prefix: Path, program: str) -> Path:
    subprocess.run(["cmake", "--install", str(build), "--prefix", str(prefix)], check=True, capture_output=True)
    executable = prefix / "lib" / "varnu-cloud" / "varnu-cloud"
    shutil.copy2(program, executable)
    return executable


def run(build: Path, old_client: str, new_client: str, key_dir: Path, out_dir: Path) -> None:
    out_dir.mkdir(parents=True, exist_ok=True)
    work = Path(tempfile.mkdtemp(prefix="update-e2e."))
    client = server = None
    standin = StandIn()
    try:
        update_fixtures.make_ca(str(work / "tls"))
        os.environ["CURL_CA_BUNDLE"] = str(work / "tls" / "ca.pem")

        # The installed 1.0.3, and the 1.0.4 release made by the release tool.
        executable = install(build, work / "prefix", old_client)
        release_folder = work / "release-build" / "varnu-cloud"
        shutil.copytree(executable.parent, release_folder)
        shutil.copy2(new_client, release_folder / "varnu-cloud")
        served = work / "served"
        subprocess.run(["/usr/bin/python3", str(REPO / "tools" / "release" / "make_release.py"),
                        "--folder", str(release_folder), "--version", "1.0.4", "--key", str(key_dir / "release.key"),
                        "--url", f"https://127.0.0.1:{PORT}/", "--out", str(served), "--notes", "Test release",
                        "--checker", str(build / "tools" / "release" / "varnu-release-check")],
                       check=True, capture_output=True)
        manifest = json.loads((served / "latest.json").read_text())
        (served / "latest.json.hold").write_text("")  # until the web app listens

        server = UpdateServer(served, work / "tls", out_dir / "update-server.log")
        standin.start()
        client = Client(str(work / "prefix" / "bin" / "varnu-cloud"), str(out_dir), "update-client")
        first_page = standin.wait_for_page(timeout=60)
        listener = standin.listen("desktop-update:available")
        wait_until(lambda: server.paths() == ["/latest.json"], 30, "the start-up check's request")
        (served / "latest.json.hold").unlink()

        event = standin.wait_for_event(listener, 30)
        check(event.get("payload") == {"version": "1.0.4", "currentVersion": "1.0.3", "notes": "Test release"},
              f"desktop-update:available carried {event.get('payload')}")

        # Installing uses the pending release: the manifest is not asked for again. The new
        # copy's own first check then fails, as the manifest is gone.
        (served / "latest.json.status").write_text("404")
        task = standin.queue_task({"type": "invoke", "command": "install_update", "args": {}})
        standin.wait_for_report(lambda r: r.get("kind") == "loaded" and r.get("page") != first_page.get("page"), 90,
                                "the web app in the restarted client")
        check(client.running(), f"the client ended instead of restarting: {client.stderr()}")
        check(os.readlink(f"/proc/{client.pid}/exe") == str(executable),
              f"the restarted client runs {os.readlink(f'/proc/{client.pid}/exe')}")
        check((executable.read_bytes() == Path(new_client).read_bytes()), "the installed program is not the new build")
        check((executable.parent / "version").read_text() == "1.0.4\n",
              f"the installed folder names {(executable.parent / 'version').read_text()!r}")
        left = sorted(set(os.listdir(executable.parent.parent)) - {"varnu-cloud", ".varnu-cloud.update-lock"})
        check(not left, f"the installation left {left} beside the program folder")
        check(not [r for r in standin.reports if r.get("kind") == "result" and r.get("id") == task],
              "install_update was answered")
        paths = server.paths()
        check(paths[:2] == ["/latest.json", f"/varnu-cloud-1.0.4-linux-x86_64.tar.gz"],
              f"the update server saw {paths}")
        wait_until(lambda: len(server.paths()) >= 3, 30, "the new copy's first check")
        wait_until(lambda: FAILED_LINE in client.stderr(), 10, "the failed check's line on standard error")
        time.sleep(0.5)
        check(client.stderr().count("Checking for an update failed") == 1 and FAILED_LINE in client.stderr(),
              f"standard error holds: {client.stderr()!r}")

        # The new copy reports its own version.
        (served / "latest.json.status").unlink()
        later = dict(manifest, version="9.9.9", notes=None)
        (served / "latest.json").write_text(json.dumps(later))
        # The old page's last long poll may still be open at the stand-in and take the first
        # task queued after the restart into the void; a second task reaches the new page.
        try:
            answer = standin.invoke("check_for_update", timeout=20)
        except StandInError:
            answer = standin.invoke("check_for_update", timeout=30)
        check(answer.ok and answer.value == {"version": "9.9.9", "currentVersion": "1.0.4", "notes": None},
              f"check_for_update on the new copy answered {answer}")
    except StandInError as error:
        raise Failure(str(error)) from None
    finally:
        if client is not None:
            client.kill_tree()
        standin.stop()
        if server is not None:
            server.stop()
        shutil.rmtree(work, ignore_errors=True)


def main() -> None:
    if len(sys.argv) != 6:
        raise SystemExit("usage: update_test.py BUILD_DIR OLD_CLIENT NEW_CLIENT KEY_DIR OUT_DIR")
    try:
        run(Path(sys.argv[1]), sys.argv[2], sys.argv[3], Path(sys.argv[4]), Path(sys.argv[5]))
    except Failure as failure:
        print(f"update_test: FAILED: {failure}", file=sys.stderr)
        sys.exit(1)
    print("update_test: ok")


if __name__ == "__main__":
    main()
