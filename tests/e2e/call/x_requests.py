"""What the X clients of the test display ask of the X server about their windows, recorded
with the server's RECORD extension: where a window asks to be put (CreateWindow,
ConfigureWindow), the window-manager state it asks for (_NET_WM_STATE, set before it is
mapped or asked of the window manager by a client message), and when it asks to be mapped.

Under a window manager that ignores a request (weston's XWayland window manager keeps no
window above another and places windows itself) this is the only place the request shows.

Runs with Debian's /usr/bin/python3; libXtst is xdotool's own dependency.
"""
from __future__ import annotations

import ctypes
import struct
import threading
import time
from dataclasses import dataclass, field

_CREATE_WINDOW, _MAP_WINDOW, _CONFIGURE_WINDOW, _CHANGE_PROPERTY, _SEND_EVENT = 1, 8, 12, 18, 25
_CLIENT_MESSAGE = 33
_FROM_CLIENT = 1
_ALL_CLIENTS = 3
_CONFIGURE_X, _CONFIGURE_Y = 1, 2
_NET_WM_STATE_ADD = 1


class _Range8(ctypes.Structure):
    _fields_ = [("first", ctypes.c_ubyte), ("last", ctypes.c_ubyte)]


class _Range16(ctypes.Structure):
    _fields_ = [("first", ctypes.c_ushort), ("last", ctypes.c_ushort)]


class _ExtRange(ctypes.Structure):
    _fields_ = [("ext_major", _Range8), ("ext_minor", _Range16)]


class _Range(ctypes.Structure):
    _fields_ = [("core_requests", _Range8), ("core_replies", _Range8), ("ext_requests", _ExtRange),
                ("ext_replies", _ExtRange), ("delivered_events", _Range8), ("device_events", _Range8),
                ("errors", _Range8), ("client_started", ctypes.c_int), ("client_died", ctypes.c_int)]


class _Intercepted(ctypes.Structure):
    _fields_ = [("id_base", ctypes.c_ulong), ("server_time", ctypes.c_ulong), ("client_seq", ctypes.c_ulong),
                ("category", ctypes.c_int), ("client_swapped", ctypes.c_int),
                ("data", ctypes.POINTER(ctypes.c_ubyte)), ("data_len", ctypes.c_ulong)]


_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.POINTER(_Intercepted))


def _libraries():
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xtst = ctypes.CDLL("libXtst.so.6")
    xtst.XRecordAllocRange.restype = ctypes.POINTER(_Range)
    xtst.XRecordCreateContext.restype = ctypes.c_ulong
    xtst.XRecordCreateContext.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.POINTER(ctypes.c_ulong), ctypes.c_int,
                                          ctypes.POINTER(ctypes.POINTER(_Range)), ctypes.c_int]
    xtst.XRecordEnableContextAsync.argtypes = [ctypes.c_void_p, ctypes.c_ulong, _CALLBACK, ctypes.c_void_p]
    xtst.XRecordProcessReplies.argtypes = [ctypes.c_void_p]
    xtst.XRecordDisableContext.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xtst.XRecordFreeContext.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    xtst.XRecordFreeData.argtypes = [ctypes.POINTER(_Intercepted)]
    return x11, xtst


@dataclass
class WindowRequests:
    """What one window was asked to be, in the order the requests came."""
    positions: list[tuple[int, int]] = field(default_factory=list)  # CreateWindow / ConfigureWindow x, y
    states_set: list[set[int]] = field(default_factory=list)  # _NET_WM_STATE written on the window
    states_added: set[int] = field(default_factory=set)  # _NET_WM_STATE "add" messages to the manager
    maps: int = 0
    position_at_map: tuple[int, int] | None = None  # the last position asked for before a map


class RequestRecorder:
    """Records the window requests of every client of the display from `start()` on."""

    def __init__(self, display_name: str | None = None):
        self._x11, self._xtst = _libraries()
        name = display_name.encode() if display_name else None
        self._control = self._x11.XOpenDisplay(name)
        self._data = self._x11.XOpenDisplay(name)
        if not self._control or not self._data:
            raise RuntimeError("cannot open the X display for recording")
        self.net_wm_state = self.atom("_NET_WM_STATE")
        self._raw: list[tuple[int, bytes]] = []  # (the client's resource base, the request)
        self._lock = threading.Lock()
        self._callback = _CALLBACK(self._intercept)
        self._stop = threading.Event()
        self._thread: threading.Thread | None = None
        self._context = 0

    def atom(self, name: str) -> int:
        return self._x11.XInternAtom(self._control, name.encode(), 0)

    def start(self) -> None:
        ranges = []
        for opcode in (_CREATE_WINDOW, _MAP_WINDOW, _CONFIGURE_WINDOW, _CHANGE_PROPERTY, _SEND_EVENT):
            one = self._xtst.XRecordAllocRange()
            one.contents.core_requests.first = one.contents.core_requests.last = opcode
            ranges.append(one)
        clients = ctypes.c_ulong(_ALL_CLIENTS)
        array = (ctypes.POINTER(_Range) * len(ranges))(*ranges)
        self._context = self._xtst.XRecordCreateContext(self._control, 0, ctypes.byref(clients), 1, array, len(ranges))
        if not self._context:
            raise RuntimeError("the X server refused a RECORD context")
        self._x11.XSync(self._control, 0)
        if not self._xtst.XRecordEnableContextAsync(self._data, self._context, self._callback, None):
            raise RuntimeError("the X server refused to record")
        self._thread = threading.Thread(target=self._pump, daemon=True)
        self._thread.start()

    def stop(self) -> None:
        self._stop.set()
        if self._thread:
            self._thread.join(5)
        if self._context:
            self._xtst.XRecordDisableContext(self._control, self._context)
            self._xtst.XRecordFreeContext(self._control, self._context)
            self._x11.XSync(self._control, 0)
        self._x11.XCloseDisplay(self._control)
        # The data connection is left to the process's end: closing it while the server still
        # sends recorded data can block.

    def __enter__(self) -> "RequestRecorder":
        self.start()
        return self

    def __exit__(self, *_) -> None:
        self.stop()

    def _pump(self) -> None:
        while not self._stop.is_set():
            self._xtst.XRecordProcessReplies(self._data)
            time.sleep(0.01)

    def _intercept(self, _closure, data) -> None:
        record = data.contents
        if record.category == _FROM_CLIENT and record.data_len:
            raw = ctypes.string_at(record.data, record.data_len * 4)
            with self._lock:
                self._raw.append((record.id_base, raw))
        self._xtst.XRecordFreeData(data)

    def window(self, xid: int) -> WindowRequests:
        """The requests about window `xid` that the client who made it sent so far (a window
        manager's own requests about it, such as moving it into its frame, are not counted)."""
        with self._lock:
            raw = list(self._raw)
        owner = next((client for client, request in raw
                      if request[0] == _CREATE_WINDOW and len(request) >= 8
                      and struct.unpack_from("<I", request, 4)[0] == xid), None)
        found = WindowRequests()
        for client, request in raw:
            if client != owner:
                continue
            opcode = request[0]
            if opcode == _CREATE_WINDOW and len(request) >= 16:
                wid, _, x, y = struct.unpack_from("<IIhh", request, 4)
                if wid == xid:
                    found.positions.append((x, y))
            elif opcode == _CONFIGURE_WINDOW and len(request) >= 12:
                window, mask = struct.unpack_from("<IH", request, 4)
                if window == xid and mask & (_CONFIGURE_X | _CONFIGURE_Y) == _CONFIGURE_X | _CONFIGURE_Y:
                    x, y = struct.unpack_from("<ii", request, 12)
                    found.positions.append((x, y))
            elif opcode == _MAP_WINDOW and len(request) >= 8:
                if struct.unpack_from("<I", request, 4)[0] == xid:
                    found.maps += 1
                    found.position_at_map = found.positions[-1] if found.positions else None
            elif opcode == _CHANGE_PROPERTY and len(request) >= 24:
                window, prop, _, fmt = struct.unpack_from("<IIIB", request, 4)
                count = struct.unpack_from("<I", request, 20)[0]
                if window == xid and prop == self.net_wm_state and fmt == 32:
                    found.states_set.append(set(struct.unpack_from(f"<{count}I", request, 24)))
            elif opcode == _SEND_EVENT and len(request) >= 44:
                code, fmt = request[12] & 0x7F, request[13]
                window, message_type, action, first, second = struct.unpack_from("<IIiII", request, 16)
                if (code == _CLIENT_MESSAGE and fmt == 32 and window == xid and message_type == self.net_wm_state
                        and action == _NET_WM_STATE_ADD):
                    found.states_added.update({first, second} - {0})
        return found
