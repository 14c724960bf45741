"""Another application's window with a text entry: the window the user types in, for the
call-window tests (a test fixture).

    /usr/bin/python3 typing_app.py TITLE STATE_FILE

It writes its state to STATE_FILE as JSON whenever it changes: {"text": the entry's text,
"clicks": button presses it received, "fullscreen": bool}. SIGUSR1 makes the window
full-screen, SIGUSR2 ends that.
"""
import json
import os
import signal
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

title, state_file = sys.argv[1], sys.argv[2]
state = {"text": "", "clicks": 0, "fullscreen": False}


def save() -> None:
    temporary = state_file + ".tmp"
    with open(temporary, "w") as out:
        json.dump(state, out)
    os.replace(temporary, state_file)


def on_changed(entry) -> None:
    state["text"] = entry.get_text()
    save()


def on_press(*_) -> bool:
    state["clicks"] += 1
    save()
    return False


def on_state(_, event) -> bool:
    state["fullscreen"] = bool(event.new_window_state & Gdk.WindowState.FULLSCREEN)
    save()
    return False


# Typed text adds to what is there: a focus by click selects nothing that typing would replace.
Gtk.Settings.get_default().set_property("gtk-entry-select-on-focus", False)
window = Gtk.Window(title=title)
window.set_default_size(700, 400)
window.move(100, 500)
entry = Gtk.Entry()
entry.connect("changed", on_changed)
window.add(entry)
window.connect("button-press-event", on_press)
entry.connect("button-press-event", on_press)
window.connect("window-state-event", on_state)
window.connect("destroy", Gtk.main_quit)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, lambda: window.fullscreen() or True)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, lambda: window.unfullscreen() or True)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: Gtk.main_quit() or False)
save()
window.show_all()
Gtk.main()
