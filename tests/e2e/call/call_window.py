"""What the incoming-call tests read from the X server about the call window: window-manager
state, work area, frame position, stacking, and where the call page draws its buttons.

Runs inside tests/e2e/harness/session.sh with Debian's /usr/bin/python3.
"""
from __future__ import annotations

import re
import subprocess
import time

from desktop import Failure, check, find_colour

CALL_WINDOW_WIDTH = 360
CALL_WINDOW_TOP_MARGIN = 48

# The page's layout (1rem = 16 px): 2rem padding at the bottom; each button a 4rem circle
# with its 0.875rem label (1.25rem line) 0.5rem below; the two button columns 3rem apart and
# centred, Decline on the left.
_BOTTOM_PADDING = 32
_LABEL_LINE = 20
_LABEL_GAP = 8
BUTTON_SIZE = 64
_BUTTON_GAP = 48

# The buttons' colours as the engine draws them (sRGB of the page's oklch colours).
BUTTON_RGB = {"decline": (0xFB, 0x2C, 0x36), "answer": (0x00, 0xC9, 0x50)}
COLOUR_TOLERANCE = 24


def _xprop(*args: str) -> str:
    return subprocess.run(["xprop", *args], capture_output=True, text=True).stdout


def _numbers(text: str) -> list[int]:
    return [int(n, 0) for n in re.findall(r"-?(?:0x[0-9a-fA-F]+|\d+)", text.split("=", 1)[-1])]


def wm_state(xid: int) -> set[str]:
    """The atoms of the window's _NET_WM_STATE."""
    out = _xprop("-id", str(xid), "_NET_WM_STATE")
    if "=" not in out:
        return set()
    return {atom.strip() for atom in out.split("=", 1)[1].split(",") if atom.strip()}


ALL_DESKTOPS = 0xFFFFFFFF


def desktop(xid: int) -> int | None:
    """The window's _NET_WM_DESKTOP, or None."""
    values = _numbers(_xprop("-id", str(xid), "_NET_WM_DESKTOP"))
    return values[0] if values else None


def on_all_desktops(xid: int) -> bool:
    """Sticky: openbox has no _NET_WM_STATE_STICKY and puts a sticky window on desktop
    0xFFFFFFFF (every desktop) instead; other managers may set the state atom."""
    return desktop(xid) == ALL_DESKTOPS or "_NET_WM_STATE_STICKY" in wm_state(xid)


def switch_desktop(index: int) -> None:
    count = _numbers(_xprop("-root", "_NET_NUMBER_OF_DESKTOPS"))
    check(bool(count) and count[0] > index, f"the window manager has no desktop {index}: {count}")
    subprocess.run(["xdotool", "set_desktop", str(index)], check=True)
    for _ in range(50):
        current = _numbers(_xprop("-root", "_NET_CURRENT_DESKTOP"))
        if current and current[0] == index:
            return
        time.sleep(0.1)
    raise Failure(f"the window manager did not switch to desktop {index}")


def work_area() -> tuple[int, int, int, int]:
    """x, y, width, height of the current desktop's work area (_NET_WORKAREA)."""
    values = _numbers(_xprop("-root", "_NET_WORKAREA"))
    check(len(values) >= 4, "the window manager publishes no _NET_WORKAREA")
    desktop = _numbers(_xprop("-root", "_NET_CURRENT_DESKTOP"))
    index = desktop[0] if desktop else 0
    return tuple(values[4 * index:4 * index + 4])  # type: ignore[return-value]


def expected_position(area: tuple[int, int, int, int]) -> tuple[int, int]:
    """The call window's top-left on a monitor of scale 1 whose work area is `area`."""
    x, y, width, _ = area
    return x + int((width - CALL_WINDOW_WIDTH) / 2), y + CALL_WINDOW_TOP_MARGIN


def geometry(xid: int) -> dict[str, int]:
    """Absolute position and size of the window (xwininfo)."""
    info = subprocess.run(["xwininfo", "-id", str(xid)], capture_output=True, text=True).stdout
    fields = {"Absolute upper-left X": "x", "Absolute upper-left Y": "y", "Width": "width",
              "Height": "height"}
    found = {}
    for line in info.splitlines():
        key, _, value = line.strip().partition(":")
        if key in fields:
            found[fields[key]] = int(value)
    check(len(found) == 4, f"no geometry for window {xid:#x}")
    return found


def frame_position(xid: int) -> tuple[int, int]:
    """Top-left of the window manager's frame around the window."""
    extents = _numbers(_xprop("-id", str(xid), "_NET_FRAME_EXTENTS")) or [0, 0, 0, 0]
    where = geometry(xid)
    return where["x"] - extents[0], where["y"] - extents[2]


def stacking_order() -> list[int]:
    """Managed windows from bottom to top (_NET_CLIENT_LIST_STACKING)."""
    out = _xprop("-root", "_NET_CLIENT_LIST_STACKING")
    return [int(n, 16) for n in re.findall(r"0x[0-9a-fA-F]+", out)]


def button_centre(xid: int, action: str) -> tuple[int, int]:
    """Centre of the Decline or Answer circle, in the window's own pixels."""
    size = geometry(xid)
    y = size["height"] - _BOTTOM_PADDING - _LABEL_LINE - _LABEL_GAP - BUTTON_SIZE // 2
    offset = (BUTTON_SIZE + _BUTTON_GAP) // 2
    x = size["width"] // 2 + (offset if action == "answer" else -offset)
    return x, y


def buttons_drawn(xid: int, pixbuf) -> bool:
    """True when both buttons are drawn as circles of their colours where the layout puts them."""
    for action, rgb in BUTTON_RGB.items():
        box = find_colour(pixbuf, rgb, COLOUR_TOLERANCE)
        if box is None:
            return False
        cx, cy = (box[0] + box[2]) / 2, (box[1] + box[3]) / 2
        want = button_centre(xid, action)
        width = box[2] - box[0]
        if abs(cx - want[0]) > 3 or abs(cy - want[1]) > 3 or abs(width - BUTTON_SIZE) > 6:
            return False
    return True


def click_button(xid: int, action: str) -> None:
    x, y = button_centre(xid, action)
    subprocess.run(["xdotool", "mousemove", "--window", str(xid), str(x), str(y), "click", "1"],
                   check=True)


__all__ = ["Failure", "wm_state", "desktop", "on_all_desktops", "work_area", "expected_position", "frame_position",
           "stacking_order", "switch_desktop", "button_centre", "buttons_drawn", "click_button"]
