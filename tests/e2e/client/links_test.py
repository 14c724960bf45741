"""Sign-in links and sign-in addresses through the installed client, in a private session.

`cmake --install` puts the client into a user's prefix (its "share" is the session's
XDG_DATA_HOME, as ~/.local is), which makes it the handler of ririvurezi: links. A fake
browser is the http(s) handler. Then: `xdg-open` with a sign-in link starts the installed
client, which opens the stand-in's callback address with the link's code; `gio open` and
`xdg-open` reach the running copy, which navigates its hidden main window and shows it;
`open_sign_in` opens the normalised address in the fake browser and refuses others. (Clicks on
links meant for a new window: link_clicks_test.py.)

    VARNU_BUILD_DIR=BUILD session.sh /usr/bin/python3 links_test.py VARNU_CLOUD OUT_DIR
"""
import os
import shutil
import signal
import subprocess
import sys

from desktop import (main, MAIN_TITLE, check, find_window, request_close, screenshot, wait_map_state,
                     wait_until)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin"))
from standin import StandIn  # noqa: E402

WEB_APP = f"http://127.0.0.1:{os.environ.get('VARNU_WEB_APP_PORT', '47801')}"
CALLBACK = WEB_APP + "/auth/social/callback?"
SIGN_IN = "http://127.0.0.1:47803"
IDENTIFIER = "zozer.varnu.app"


def write(path: str, text: str, mode: int = 0o644) -> None:
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)
    os.chmod(path, mode)


def prepare_session(root: str) -> tuple[str, str]:
    """A user prefix as the data home, the real xdg-open on PATH, and a fake browser.
    Answers the prefix and the browser's log."""
    prefix = os.path.join(root, "local")
    applications = os.path.join(prefix, "share", "applications")
    os.makedirs(applications)
    os.environ["XDG_DATA_HOME"] = os.path.join(prefix, "share")
    # The session's own bin holds a recording xdg-open and failing browsers; keep the browsers
    # (nothing may start the machine's real one) and let the real xdg-open run.
    guard = os.path.join(root, "guard-bin")
    os.makedirs(guard)
    session_bin = os.path.join(root, "bin")
    for name in os.listdir(session_bin):
        if name != "xdg-open":
            shutil.copy2(os.path.join(session_bin, name), guard)
    os.environ["PATH"] = guard + ":/usr/local/bin:/usr/bin:/bin"
    browser_log = os.path.join(root, "browser.log")
    browser = os.path.join(root, "fake-browser")
    write(browser, f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{browser_log}'\n", 0o755)
    write(os.path.join(applications, "fake-browser.desktop"),
          "[Desktop Entry]\nType=Application\nName=Fake browser\n"
          f"Exec={browser} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n")
    return prefix, browser_log


def install(build: str, prefix: str, out_dir: str) -> str:
    done = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
    with open(os.path.join(out_dir, "links-install.log"), "w") as log:
        log.write(done.stdout + done.stderr)
    check(done.returncode == 0, f"cmake --install failed: {done.stderr}")
    executable = os.path.join(prefix, "lib", "varnu-cloud", "varnu-cloud")
    check(os.access(executable, os.X_OK), f"no installed executable at {executable}")
    handler = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/ririvurezi"],
                             capture_output=True, text=True).stdout.strip()
    check(handler == f"{IDENTIFIER}.desktop", f"the link handler after installing is {handler!r}")
    with open(os.path.join(prefix, "share", "applications", "mimeinfo.cache")) as cache:
        check(f"x-scheme-handler/ririvurezi={IDENTIFIER}.desktop;" in cache.read(),
              "the prefix's MIME cache does not list the client for its scheme")
    subprocess.run(["xdg-mime", "default", "fake-browser.desktop", "x-scheme-handler/http",
                    "x-scheme-handler/https"], check=True)
    return executable


def browser_lines(log: str) -> list[str]:
    if not os.path.exists(log):
        return []
    with open(log) as lines:
        return lines.read().splitlines()


def loaded_at(standin: StandIn, href: str, timeout: float = 20.0) -> dict:
    return standin.wait_for_report(lambda r: r.get("kind") == "loaded" and r.get("href") == href, timeout,
                                   f"the stand-in page loaded at {href}")


def window_pid(xid: int) -> int:
    out = subprocess.run(["xdotool", "getwindowpid", str(xid)], capture_output=True, text=True)
    check(out.returncode == 0, f"window {xid:#x} names no process")
    return int(out.stdout.strip())


def run(_executable: str, out_dir: str) -> None:
    root = os.environ["SESSION_ROOT"]
    prefix, browser_log = prepare_session(root)
    installed = install(os.environ["VARNU_BUILD_DIR"], prefix, out_dir)

    client_pid = None
    opener = None
    with StandIn() as standin:
        try:
            # No client runs: the desktop's opener starts the installed one with the link.
            opener = subprocess.Popen(["xdg-open", "ririvurezi://auth/callback?code=first%20one&state=s#frag"],
                                      stdout=subprocess.DEVNULL, stderr=open(os.path.join(out_dir, "links-xdg-open.stderr"), "w"))
            first = loaded_at(standin, CALLBACK + "code=first+one", 45)
            check(first.get("bridge") == "object", "the callback page has no page bridge")
            main_xid = find_window(MAIN_TITLE)
            client_pid = window_pid(main_xid)
            check(os.path.realpath(f"/proc/{client_pid}/exe") == os.path.realpath(installed),
                  f"the window belongs to {os.path.realpath(f'/proc/{client_pid}/exe')}, not the installed copy")
            screenshot(main_xid, os.path.join(out_dir, "links-callback.png"))

            # Sign-in addresses: the normalised form goes to the default browser.
            cases = [
                ("HTTP://127.0.0.1:47803/start?p=g#x", None),
                (WEB_APP + "/desktop-login?next=%2F", None),
                (WEB_APP + "/desktop-login/", "Not a varnu.zozer sign-in address"),
                ("https://evil.example/", "Not a varnu.zozer sign-in address"),
                ("", "relative URL without a base"),
            ]
            for address, failure in cases:
                outcome = standin.invoke("open_sign_in", {"url": address}, timeout=30)
                if failure is None:
                    check(outcome.ok and outcome.value is None, f"open_sign_in({address!r}) answered {outcome}")
                else:
                    check(not outcome.ok and outcome.error == failure, f"open_sign_in({address!r}) answered {outcome}")
            expected = [SIGN_IN + "/start?p=g#x", WEB_APP + "/desktop-login?next=%2F"]
            wait_until(lambda: browser_lines(browser_log) == expected, 10, f"the fake browser to open {expected}")

            # The running copy, its main window hidden, gets links through gio and xdg-open.
            request_close(main_xid)
            wait_map_state(main_xid, "IsUnMapped")
            subprocess.run(["gio", "open", "ririvurezi://auth/callback?error=denied&x=1&code=2"], check=True, timeout=30)
            loaded_at(standin, CALLBACK + "error=denied&code=2")
            wait_map_state(main_xid, "IsViewable")
            request_close(main_xid)
            wait_map_state(main_xid, "IsUnMapped")
            for ignored in ("ririvurezi://AUTH/callback?code=no", "ririvurezi://auth/callback/?code=no"):
                subprocess.run(["xdg-open", ignored], check=True, timeout=30)
            subprocess.run(["xdg-open", "ririvurezi://auth/callback?Code=x&error=%7E"], check=True, timeout=30)
            loaded_at(standin, CALLBACK + "error=%7E")
            wait_map_state(main_xid, "IsViewable")
            check(not any(r.get("kind") == "loaded" and "code=no" in r.get("href", "") for r in standin.reports),
                  "an ignored link was navigated to")
        finally:
            if client_pid is not None:
                try:
                    os.kill(client_pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
            if opener is not None:
                try:
                    opener.wait(15)
                except subprocess.TimeoutExpired:
                    opener.kill()


if __name__ == "__main__":
    main("links_test", run)
