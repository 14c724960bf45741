"""A notification server that takes every call and never answers one (a test fixture).

    /usr/bin/python3 silent_notifications.py [--answer-server-information]

With --answer-server-information it answers GetServerInformation (so the server looks alive)
and still never answers a notification. Owns org.freedesktop.Notifications on the session bus
until it is ended.
"""
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Silent(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.pending = []  # kept, so the calls stay unanswered instead of failing

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u",
                         async_callbacks=("reply", "error"))
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints,  # noqa: N802
               timeout, reply, error):
        self.pending.append((reply, error))

    @dbus.service.method(NAME, in_signature="", out_signature="ssss", async_callbacks=("reply", "error"))
    def GetServerInformation(self, reply, error):  # noqa: N802
        if "--answer-server-information" in sys.argv[1:]:
            reply("silent", "test", "1.0", "1.2")
        else:
            self.pending.append((reply, error))


def main() -> None:
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Silent(bus)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    print("silent notification server ready", flush=True)
    GLib.MainLoop().run()
    del server, name


if __name__ == "__main__":
    main()
