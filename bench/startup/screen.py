"""What the X server shows, read by the start-up benchmark on a connection of its own: the
moment a top-level window first holds painted content.

A window counts as painted once a band across its centre (where the launcher page writes its
line of text) is no longer one flat colour: the window's background and an empty web view are
flat, the first frame of a page with text is not.
"""
from __future__ import annotations

import ctypes
import time

Z_PIXMAP = 2
ALL_PLANES = (1 << 64) - 1
IS_VIEWABLE = 2
BAND_WIDTH, BAND_HEIGHT = 480, 48


class WindowAttributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("c_class", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


class _Image(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


# Windows come and go while they are looked at (GTK may replace a window's X window when it
# first shows it); a request about a window that is gone must not end the benchmark.
_ERROR_HANDLER_TYPE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ERROR_HANDLER_TYPE(lambda display, event: 0)


class Screen:
    def __init__(self) -> None:
        x11 = ctypes.CDLL("libX11.so.6")
        x11.XOpenDisplay.restype = ctypes.c_void_p
        x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x11.XDefaultRootWindow.restype = ctypes.c_ulong
        x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x11.XQueryTree.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.c_ulong),
                                   ctypes.POINTER(ctypes.POINTER(ctypes.c_ulong)),
                                   ctypes.POINTER(ctypes.c_uint)]
        x11.XGetWindowAttributes.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(WindowAttributes)]
        x11.XGetImage.restype = ctypes.POINTER(_Image)
        x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int,
                                  ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x11.XFree.argtypes = [ctypes.c_void_p]
        x11.XSetErrorHandler.argtypes = [_ERROR_HANDLER_TYPE]
        x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self._x11 = x11
        self._display = x11.XOpenDisplay(None)
        if not self._display:
            raise SystemExit("bench_startup: cannot open the X display")
        x11.XSetErrorHandler(_ignore_errors)
        self._root = x11.XDefaultRootWindow(self._display)

    def close(self) -> None:
        self._x11.XCloseDisplay(self._display)

    def _shown_toplevels(self, min_width: int) -> list[tuple[int, WindowAttributes]]:
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self._x11.XQueryTree(self._display, self._root, ctypes.byref(root), ctypes.byref(parent),
                                    ctypes.byref(children), ctypes.byref(count)):
            return []
        found = []
        try:
            for i in range(count.value):
                attributes = WindowAttributes()
                if not self._x11.XGetWindowAttributes(self._display, children[i], ctypes.byref(attributes)):
                    continue
                if (attributes.map_state == IS_VIEWABLE and not attributes.override_redirect
                        and attributes.width >= min_width):
                    found.append((children[i], attributes))
        finally:
            if children:
                self._x11.XFree(children)
        return found

    def _band_is_painted(self, window: int, attributes: WindowAttributes) -> bool:
        width = min(BAND_WIDTH, attributes.width)
        height = min(BAND_HEIGHT, attributes.height)
        x, y = (attributes.width - width) // 2, (attributes.height - height) // 2
        image = self._x11.XGetImage(self._display, window, x, y, width, height, ALL_PLANES, Z_PIXMAP)
        if not image:
            return False
        try:
            picture = image.contents
            row_bytes = width * picture.bits_per_pixel // 8
            first = ctypes.string_at(picture.data, picture.bits_per_pixel // 8)
            flat_row = first * width
            for row in range(height):
                if ctypes.string_at(picture.data + row * picture.bytes_per_line, row_bytes) != flat_row:
                    return True
            return False
        finally:
            self._x11.XFree(picture.data)
            self._x11.XFree(image)

    def wait_for_first_paint(self, min_width: int, timeout: float, interval: float = 0.004) -> float:
        """Monotonic time at which a shown top-level window at least `min_width` wide was
        first seen with painted content."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for window, attributes in self._shown_toplevels(min_width):
                if self._band_is_painted(window, attributes):
                    return time.monotonic()
            time.sleep(interval)
        raise TimeoutError(f"no painted window within {timeout:g} s")
