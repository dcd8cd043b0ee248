#!/usr/bin/python3
"""A desktop notification server on the session bus of the test's own: each
Notify prints "notify app=… summary=… body=… icon=…". Its capabilities are
"body", plus those listed (comma-separated) in the file named by
$NOTIFY_CAPS_FILE when it exists, read at each query. Stops by itself after
60 seconds."""

import os

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

IFACE = "org.freedesktop.Notifications"

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
loop = GLib.MainLoop()


class Server(dbus.service.Object):
    def __init__(self):
        name = dbus.service.BusName(IFACE, bus)
        super().__init__(name, "/org/freedesktop/Notifications")
        self.next_id = 1

    @dbus.service.method(IFACE, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        print(f"notify app={app} summary={summary} body={body} icon={icon}", flush=True)
        self.next_id += 1
        return self.next_id - 1

    @dbus.service.method(IFACE, in_signature="", out_signature="as")
    def GetCapabilities(self):
        caps = ["body"]
        path = os.environ.get("NOTIFY_CAPS_FILE", "")
        if path and os.path.exists(path):
            with open(path) as f:
                caps += [c.strip() for c in f.read().split(",") if c.strip()]
        return caps

    @dbus.service.method(IFACE, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("test", "tavrelo", "1", "1.2")

    @dbus.service.method(IFACE, in_signature="u", out_signature="")
    def CloseNotification(self, id):
        pass


server = Server()
print("ready", flush=True)
GLib.timeout_add_seconds(60, loop.quit)
loop.run()
