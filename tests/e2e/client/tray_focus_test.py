"""The tray menu brings the main window back with the focus under Xfce's window manager (xfwm4)
and status tray (xfce4-panel), while another application had the focus.

For each of "Open varnu.zozer", "Permissions…" and "Check for Updates…": the main window is
hidden with Ctrl+W, another application's window is clicked, then the tray icon and the item
are clicked (real pointer clicks): the main window is shown and is the active window. The
panel sends the click's time with its menu event; a window presented with an older time is
left inactive, marked as demanding attention. A second launch with a startup id focuses the
main window the same way.

    WITH_WM=xfwm4 session.sh /usr/bin/python3 tray_focus_test.py VARNU_CLOUD OUT_DIR
"""
import os
import re
import signal
import subprocess
import sys

import gi

from desktop import (main, MAIN_TITLE, Client, Failure, active_window, alive, check, find_window, screenshot,
                     wait_map_state, wait_until, wm_running)
from tray_test import icon_in_panel, registered_items, seed_panel, start_panel, viewable_top_windows

gi.require_version("GdkX11", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GdkX11, Gtk  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "standin"))
from standin import StandIn  # noqa: E402

OTHER_TITLE = "Another application"
# A plain window of another process, as a text editor or a browser would be.
OTHER_APP = f"""
import gi
gi.require_version("Gtk", "3.0")
from gi.repository import Gtk
window = Gtk.Window(title={OTHER_TITLE!r})
window.set_default_size(500, 300)
window.move(1200, 500)
window.connect("destroy", Gtk.main_quit)
window.show_all()
Gtk.main()
"""

# The menu's items from top to bottom, as the panel draws them (separators are not counted).
ITEMS = ["open", "permissions", "updates", "quit"]


def xprop_state(xid: int) -> str:
    out = subprocess.run(["xprop", "-id", str(xid), "_NET_WM_STATE"], capture_output=True, text=True).stdout
    return out.split("=", 1)[1].strip() if "=" in out else "none"


def item_rows(pixbuf) -> list[tuple[int, int]]:
    """Top and bottom of each label's line of text in a picture of the open menu.

    The menu's background is the colour of its top-left corner; a row of pixels with enough
    other colour in it holds text (a separator is a thin line, too thin to count)."""
    width, height = pixbuf.get_width(), pixbuf.get_height()
    stride, channels, data = pixbuf.get_rowstride(), pixbuf.get_n_channels(), pixbuf.get_pixels()
    corner = data[2 * stride + 2 * channels:2 * stride + 2 * channels + 3]

    def inked(y: int) -> bool:
        row = y * stride
        count = 0
        for x in range(4, width - 4):
            i = row + x * channels
            if sum(abs(data[i + c] - corner[c]) for c in range(3)) > 120:
                count += 1
        return count >= 3

    rows, start = [], None
    for y in range(height):
        if inked(y):
            start = y if start is None else start
        elif start is not None:
            if y - start >= 5:
                rows.append((start, y - 1))
            start = None
    return rows


def click_item(panel: int, box, item: str, out_dir: str, shot: str) -> None:
    """Opens the menu with a click on the icon and clicks the item."""
    before = viewable_top_windows()
    x, y = (box[0] + box[2]) // 2, (box[1] + box[3]) // 2
    subprocess.run(["xdotool", "mousemove", "--window", str(panel), str(x), str(y), "click", "1"], check=True)
    opened = wait_until(lambda: viewable_top_windows() - before, 10, "the tray menu to open")
    menu = max(opened, key=lambda xid: _size(xid)[1])

    def labels():
        found = item_rows(screenshot(menu))
        return found if len(found) == len(ITEMS) else None
    rows = wait_until(labels, 10, f"the menu to draw its {len(ITEMS)} items", interval=0.2)
    screenshot(menu, os.path.join(out_dir, shot))
    top, bottom = rows[ITEMS.index(item)]
    subprocess.run(["xdotool", "mousemove", "--window", str(menu), str(_size(menu)[0] // 2), str((top + bottom) // 2)],
                   check=True)
    subprocess.run(["xdotool", "click", "1"], check=True)


def _size(xid: int) -> tuple[int, int]:
    info = subprocess.run(["xwininfo", "-id", str(xid)], capture_output=True, text=True).stdout
    values = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        if key in ("Width", "Height"):
            values[key] = int(value)
    return values.get("Width", 0), values.get("Height", 0)


def hide_with_ctrl_w(main_xid: int) -> None:
    """Ctrl+W typed in the focused main window: the client's last user time is this key."""
    subprocess.run(["xdotool", "mousemove", "--window", str(main_xid), "200", "200", "click", "1"], check=True)
    wait_until(lambda: active_window() == main_xid, 10, "the main window to take the focus from a click")
    subprocess.run(["xdotool", "key", "ctrl+w"], check=True)
    wait_map_state(main_xid, "IsUnMapped")


def focus_other(other: int) -> None:
    subprocess.run(["xdotool", "mousemove", "--window", str(other), "250", "150", "click", "1"], check=True)
    wait_until(lambda: active_window() == other, 10, "the other application's window to take the focus")


def expect_focused(main_xid: int, what: str) -> None:
    wait_map_state(main_xid, "IsViewable")
    try:
        wait_until(lambda: active_window() == main_xid, 10, "the main window to be the active window")
    except Failure:
        active = active_window()
        raise Failure(f"{what}: the main window is shown but not active (active window "
                      f"{active and hex(active)}, main window state {xprop_state(main_xid)})") from None


def server_time() -> int:
    """The X server's current time, as a launcher puts it in a startup id (read from a window
    of this process that hears its own property changes)."""
    window = Gtk.Invisible()
    window.realize()
    try:
        return GdkX11.x11_get_server_time(window.get_window())
    finally:
        window.destroy()


def stop_settings_daemon() -> None:
    """Ends the session's xfconfd (started by the bus for xfwm4 and the panel) and waits for it:
    it saves the changed settings as it ends, which must happen before the session's folder
    is removed rather than after the bus has gone."""
    out = subprocess.run(["gdbus", "call", "--session", "--dest", "org.freedesktop.DBus", "--object-path",
                          "/org/freedesktop/DBus", "--method", "org.freedesktop.DBus.GetConnectionUnixProcessID",
                          "org.xfce.Xfconf"], capture_output=True, text=True).stdout
    found = re.search(r"uint32 (\d+)", out)
    if not found:
        return
    pid = int(found.group(1))
    os.kill(pid, signal.SIGTERM)
    wait_until(lambda: not alive(pid), 10, "xfconfd to end")


def run(executable: str, out_dir: str) -> None:
    check(wm_running(), "this test needs the window manager (WITH_WM=xfwm4)")
    seed_panel(os.environ["SESSION_ROOT"])
    panel = start_panel(out_dir, "focus-panel")
    other_app = subprocess.Popen(["/usr/bin/python3", "-c", OTHER_APP], stdin=subprocess.DEVNULL)
    client = Client(executable, out_dir, "focus-client")
    try:
        with StandIn() as standin:
            wait_until(lambda: ":" in registered_items(), 30, "the item registered with the panel's watcher")
            standin.wait_for_page(30)
            events = {"permissions": standin.listen("open-permissions"),
                      "updates": standin.listen("desktop-update:check")}
            sent = dict.fromkeys(events, 0)
            main_xid = find_window(MAIN_TITLE)
            other = find_window(OTHER_TITLE)
            panel_xid, box = icon_in_panel(out_dir, "focus-tray-icon")

            # xfwm4's own default leaves focus-stealing prevention off; with it on, a window
            # asking with an older time than the focused window's is only marked as urgent.
            for prevention in ("false", "true"):
                subprocess.run(["xfconf-query", "-c", "xfwm4", "-p", "/general/prevent_focus_stealing", "-n",
                                "-t", "bool", "-s", prevention], check=True)
                for item in ("open", "permissions", "updates"):
                    hide_with_ctrl_w(main_xid)
                    focus_other(other)
                    click_item(panel_xid, box, item, out_dir, f"focus-menu-{item}.png")
                    expect_focused(main_xid, f"focus-stealing prevention {prevention}, the tray item {item!r}")
                    if item in events:
                        sent[item] += 1
                        wait_until(lambda: len(standin.events(events[item])) == sent[item], 10,
                                   f"the event of {item!r} at the web app")

            # A second launch from a launcher carries the launch's time in its startup id.
            hide_with_ctrl_w(main_xid)
            focus_other(other)
            env = dict(os.environ, DESKTOP_STARTUP_ID=f"launcher-{os.getpid()}_TIME{server_time()}")
            second = subprocess.run([executable], env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                    timeout=20)
            check(second.returncode == 0, f"the second launch ended with {second.returncode}: {second.stderr!r}")
            expect_focused(main_xid, "a second launch")
            check(client.running(), f"the client ended: {client.stderr()}")
    finally:
        client.kill_tree()
        other_app.kill()
        other_app.wait(5)
        if panel.poll() is None:
            panel.terminate()
            try:
                panel.wait(10)
            except subprocess.TimeoutExpired:
                panel.kill()
        stop_settings_daemon()


if __name__ == "__main__":
    main("tray_focus_test", run)
