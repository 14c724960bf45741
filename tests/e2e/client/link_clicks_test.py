"""Clicks on links meant for a new window, made with the real pointer and keyboard (xdotool) in
the client's main window on the stand-in web app: a Ctrl- or Shift-click, or a click on a
target=_blank link, is cancelled wherever the link sits (in the document, inside an open
shadow root, under a page handler that stops the click's propagation). The main window stays
on the web app, and nothing opens: the opener's own command is not granted to the page.

    session.sh /usr/bin/python3 link_clicks_test.py VARNU_CLOUD OUT_DIR
"""
import json
import os
import subprocess
import sys
import time

from desktop import MAIN_TITLE, Client, check, find_window, main, screenshot

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin"))
from standin import StandIn  # noqa: E402

WEB_APP = f"http://127.0.0.1:{os.environ.get('VARNU_WEB_APP_PORT', '47801')}"
SETTLE_SECONDS = 2.0  # long enough for a navigation to the stand-in to report its page

# A full-window link, built by the page: `place` is "document" or "shadow" (an open shadow
# root of a full-window host), `stop` has the link's own click handler stop propagation. The
# handler keeps the click, whose defaultPrevented the test reads once its dispatch has ended.
FIXTURE = """(() => {
  const options = %s;
  document.getElementById("link-fixture")?.remove();
  window.__linkClicks = window.__linkClicks || [];
  const host = document.createElement("div");
  host.id = "link-fixture";
  host.style = "position:fixed;inset:0;z-index:10";
  document.body.appendChild(host);
  const parent = options.place === "shadow" ? host.attachShadow({ mode: "open" }) : host;
  const link = document.createElement("a");
  link.href = options.href;
  if (options.target) link.target = options.target;
  link.textContent = options.name;
  link.style = "display:block;width:100%%;height:100%%;background:#ff00ff";
  link.addEventListener("click", (event) => {
    window.__linkClicks.push({ name: options.name, event });
    if (options.stop) event.stopPropagation();
  });
  parent.appendChild(link);
  return true;
})()"""

# name, where the link is, its target, whether its handler stops propagation, keys held,
# whether the click must be cancelled.
CASES = [
    ("ctrl-document", "document", "", False, ["ctrl"], True),
    ("ctrl-shadow", "shadow", "", False, ["ctrl"], True),
    ("shift-shadow", "shadow", "", False, ["shift"], True),
    ("blank-shadow", "shadow", "_blank", False, [], True),
    ("ctrl-stopped", "document", "", True, ["ctrl"], True),
    ("ctrl-shadow-stopped", "shadow", "", True, ["ctrl"], True),
    # A plain click on a link for this window is the page's own: it is followed.
    ("plain-shadow", "shadow", "", False, [], False),
]


def modified_click(xid: int, keys: list[str]) -> None:
    """A primary click in the middle of the window with `keys` held, released whatever happens."""
    command = ["xdotool", "mousemove", "--window", str(xid), "300", "300"]
    for key in keys:
        command += ["keydown", key]
    command += ["click", "1"]
    try:
        subprocess.run(command, check=True)
    finally:
        if keys:
            subprocess.run(["xdotool", "keyup", *keys], check=False)


def loads(standin: StandIn) -> list[str]:
    return [r["href"] for r in standin.reports if r.get("kind") == "loaded"]


def run(executable: str, out_dir: str) -> None:
    xdg_open_log = os.environ["XDG_OPEN_LOG"]
    with StandIn() as standin:
        client = Client(executable, out_dir, "link-clicks-client")
        try:
            main_xid = find_window(MAIN_TITLE)
            page = standin.wait_for_page(30)

            # The opener's command is not the web app's to call.
            refused = standin.invoke("plugin:opener|open_url", {"url": WEB_APP + "/elsewhere"})
            check(not refused.ok and refused.error == "Command plugin:opener|open_url not allowed by ACL",
                  f"the web app's call of the opener answered {refused}")

            for name, place, target, stop, keys, cancelled in CASES:
                href = f"{WEB_APP}/desktop-login?link={name}"
                options = {"name": name, "place": place, "href": href, "target": target, "stop": stop}
                made = standin.evaluate(FIXTURE % json.dumps(options))
                check(made.ok, f"{name}: the link could not be made: {made}")
                time.sleep(0.3)
                modified_click(main_xid, keys)
                time.sleep(SETTLE_SECONDS)
                if not cancelled:
                    landed = standin.wait_for_report(lambda r: r.get("kind") == "loaded" and r.get("href") == href,
                                                     15, f"{name}: the main window to follow the link")
                    check(landed.get("bridge") == "object", f"{name}: the followed page has no page bridge")
                    continue
                screenshot(main_xid, os.path.join(out_dir, f"link-clicks-{name}.png"))
                check(loads(standin) == [page["href"]],
                      f"{name}: the main window left the web app: pages loaded {loads(standin)}")
                clicks = standin.evaluate("window.__linkClicks.filter((c) => c.name === %s)"
                                          ".map((c) => ({ name: c.name, prevented: c.event.defaultPrevented }))"
                                          % json.dumps(name))
                check(clicks.ok, f"{name}: the web app's page no longer answers: {clicks}")
                check(clicks.value == [{"name": name, "prevented": True}],
                      f"{name}: the click reached the link as {clicks.value} (expected it once, cancelled)")

            opened = open(xdg_open_log).read() if os.path.exists(xdg_open_log) else ""
            check(opened == "", f"the clicks opened addresses: {opened!r}")
            windows = subprocess.run(["xdotool", "search", "--pid", str(client.pid), "--onlyvisible", "--name", "."],
                                     capture_output=True, text=True).stdout.split()
            check(len(windows) <= 1, f"the clicks made windows: {windows}")
        finally:
            client.kill_tree()


if __name__ == "__main__":
    main("link_clicks_test", run)
