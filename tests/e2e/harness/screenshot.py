"""Screenshots of the test display as PNG files, for test artefacts.

Run with Debian's interpreter (/usr/bin/python3), which has the GTK bindings:

    /usr/bin/python3 screenshot.py OUT.png [WINDOW_TITLE]

Without a title the whole screen is saved; with one, the first top-level X window whose
name is exactly that title.
"""
import subprocess
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11  # noqa: E402


def find_window(root, title):
    """The first window of the X window tree (xwininfo) named exactly `title`."""
    display = root.get_display()
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True,
                          check=True)
    for line in tree.stdout.splitlines():
        line = line.strip()
        if line.startswith("0x") and f'"{title}"' in line:
            xid = int(line.split()[0], 16)
            return GdkX11.X11Window.foreign_new_for_display(display, xid)
    return None


def save(path, title=None):
    root = Gdk.get_default_root_window()
    window = root if title is None else find_window(root, title)
    if window is None:
        raise SystemExit(f"screenshot.py: no window titled {title!r}")
    width, height = window.get_width(), window.get_height()
    pixbuf = Gdk.pixbuf_get_from_window(window, 0, 0, width, height)
    if pixbuf is None:
        raise SystemExit("screenshot.py: the window could not be read")
    pixbuf.savev(path, "png", [], [])


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        raise SystemExit("usage: screenshot.py OUT.png [WINDOW_TITLE]")
    save(sys.argv[1], sys.argv[2] if len(sys.argv) == 3 else None)
