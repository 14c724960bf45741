"""The tray icon in a real status tray (xfce4-panel's, which hosts StatusNotifierItems), and
the application menu's shortcuts, with a window manager.

The icon is drawn in the panel; a click opens the menu; "Check for Updates…" and
"Permissions…" bring the hidden main window back and reach the stand-in web app as
"desktop-update:check" and "open-permissions"; the icon comes back after the panel restarts;
"Quit" ends the client with status 0. Then in a second client: editing shortcuts work in a
page, Ctrl+W hides the main window and Ctrl+Q ends the client with status 0.

    WITH_WM=1 session.sh /usr/bin/python3 tray_test.py VARNU_CLOUD OUT_DIR
"""
import os
import subprocess
import sys
import time

from desktop import (main, MAIN_TITLE, Client, check, find_colour, find_window, map_state, request_close,
                     screenshot, wait_map_state, wait_until)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin"))
from standin import StandIn  # noqa: E402

# A panel along the top edge holding only the status tray; seeding the channel skips the
# panel's first-start dialog.
PANEL_CHANNEL = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="plugin-ids" type="array"><value type="int" value="1"/></property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""
ICON_BLUE = (54, 121, 241)  # the logo's blue


def seed_panel(root: str) -> None:
    folder = os.path.join(os.environ["XDG_CONFIG_HOME"], "xfce4", "xfconf", "xfce-perchannel-xml")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "xfce4-panel.xml"), "w") as channel:
        channel.write(PANEL_CHANNEL)


def start_panel(out_dir: str, name: str) -> subprocess.Popen:
    log = open(os.path.join(out_dir, f"{name}.log"), "w")
    return subprocess.Popen(["xfce4-panel"], stdout=log, stderr=log, stdin=subprocess.DEVNULL)


def registered_items() -> str:
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.kde.StatusNotifierWatcher",
                          "--object-path", "/StatusNotifierWatcher", "--method",
                          "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                          "RegisteredStatusNotifierItems"], capture_output=True, text=True)
    return out.stdout if out.returncode == 0 else ""


def panel_window() -> int | None:
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "xfce4-panel"],
                           capture_output=True, text=True).stdout.split()
    for xid in map(int, found):
        info = subprocess.run(["xwininfo", "-id", str(xid)], capture_output=True, text=True).stdout
        if "Width: 1920" in info:
            return xid
    return None


def icon_in_panel(out_dir: str, name: str):
    """The icon's box in the panel (panel coordinates), once it is drawn; saves the panel."""
    def drawn():
        panel = panel_window()
        if panel is None:
            return None
        box = find_colour(screenshot(panel), ICON_BLUE, tolerance=40)
        return (panel, box) if box else None
    panel, box = wait_until(drawn, 30, "the tray icon drawn in the panel", interval=0.5)
    screenshot(panel, os.path.join(out_dir, f"{name}.png"))
    return panel, box


def viewable_top_windows() -> set[int]:
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    ids = {int(line.split()[0], 16) for line in tree.splitlines() if line.strip().startswith("0x")}
    return {xid for xid in ids if map_state(xid) == "IsViewable"}


def choose(panel: int, box, downs: int, out_dir: str, shot: str | None = None) -> None:
    """Opens the menu with a primary click on the icon and picks its `downs`-th item."""
    before = viewable_top_windows()
    x, y = (box[0] + box[2]) // 2, (box[1] + box[3]) // 2
    subprocess.run(["xdotool", "mousemove", "--window", str(panel), str(x), str(y), "click", "1"], check=True)
    menu = wait_until(lambda: viewable_top_windows() - before, 10, "the tray menu to open")
    if shot:
        time.sleep(0.5)
        menu_xid = max(menu, key=lambda xid: _height(xid))
        check(_height(menu_xid) > 80, f"the opened menu is only {_height(menu_xid)} px high")
        screenshot(menu_xid, os.path.join(out_dir, shot))
    subprocess.run(["xdotool", "key", "--delay", "80", *(["Down"] * downs), "Return"], check=True)


def _height(xid: int) -> int:
    info = subprocess.run(["xwininfo", "-id", str(xid)], capture_output=True, text=True).stdout
    for line in info.splitlines():
        if line.strip().startswith("Height:"):
            return int(line.split(":")[1])
    return 0


def run(executable: str, out_dir: str) -> None:
    seed_panel(os.environ["SESSION_ROOT"])
    panel = start_panel(out_dir, "tray-panel")
    client = Client(executable, out_dir, "tray-client")
    try:
        with StandIn() as standin:
            wait_until(lambda: ":" in registered_items(), 30, "the item registered with the panel's watcher")
            standin.wait_for_page(30)
            updates = standin.listen("desktop-update:check")
            permissions = standin.listen("open-permissions")
            main_xid = find_window(MAIN_TITLE)
            panel_xid, box = icon_in_panel(out_dir, "tray-icon")

            request_close(main_xid)
            wait_map_state(main_xid, "IsUnMapped")
            choose(panel_xid, box, 3, out_dir, "tray-menu.png")
            wait_map_state(main_xid, "IsViewable")
            check(standin.wait_for_event(updates, 10)["payload"] is None, "desktop-update:check carried a payload")

            request_close(main_xid)
            wait_map_state(main_xid, "IsUnMapped")
            choose(panel_xid, box, 2, out_dir)
            wait_map_state(main_xid, "IsViewable")
            check(standin.wait_for_event(permissions, 10)["payload"] is None, "open-permissions carried a payload")
            check(len(standin.events(updates)) == 1, "Permissions… also sent desktop-update:check")

            # The panel goes away and comes back: the icon registers again by itself.
            panel.terminate()
            panel.wait(15)
            wait_until(lambda: panel_window() is None, 15, "the panel to go away")
            panel = start_panel(out_dir, "tray-panel-again")
            wait_until(lambda: ":" in registered_items(), 30, "the item registered after the panel restarted")
            panel_xid, box = icon_in_panel(out_dir, "tray-icon-again")

            choose(panel_xid, box, 4, out_dir)
            status = client.wait(15)
            check(status == 0, f"Quit ended the client with status {status}: {client.stderr()}")

        # The application menu's shortcuts, in a client of its own.
        keys = Client(executable, out_dir, "keys-client")
        client = keys
        with StandIn() as standin:
            standin.wait_for_page(30)
            main_xid = find_window(MAIN_TITLE)
            made = standin.evaluate("(() => { const i = document.createElement('input'); i.id = 'field';"
                                    " document.body.appendChild(i); i.focus(); return true; })()")
            check(made.ok, f"the text field could not be made: {made}")
            subprocess.run(["xdotool", "windowactivate", "--sync", str(main_xid)], check=True)
            subprocess.run(["xdotool", "type", "--delay", "50", "abc"], check=True)
            subprocess.run(["xdotool", "key", "--delay", "100", "ctrl+a", "ctrl+c", "End", "ctrl+v"], check=True)
            wait_until(lambda: standin.evaluate("document.getElementById('field').value").value == "abcabc", 10,
                       "the field to read abcabc after select all, copy and paste")
            subprocess.run(["xdotool", "key", "ctrl+w"], check=True)
            wait_map_state(main_xid, "IsUnMapped")
            check(keys.running(), "Ctrl+W ended the client")
            again = Client(executable, out_dir, "keys-reopen")
            again.wait(10)
            wait_map_state(main_xid, "IsViewable")
            subprocess.run(["xdotool", "windowactivate", "--sync", str(main_xid)], check=True)
            subprocess.run(["xdotool", "key", "ctrl+q"], check=True)
            status = keys.wait(15)
            check(status == 0, f"Ctrl+Q ended the client with status {status}: {keys.stderr()}")
    finally:
        if client.running():
            client.kill_tree()
        if panel.poll() is None:
            panel.terminate()
            try:
                panel.wait(10)
            except subprocess.TimeoutExpired:
                panel.kill()


if __name__ == "__main__":
    main("tray_test", run)
