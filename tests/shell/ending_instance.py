#!/usr/bin/python3
"""A running instance that ends while a later start hands its arguments over.

It holds the program's single-instance name on the session bus it is given
and describes the hand-over action, so a start takes it for the running
program. The first call of that action is printed and then the process ends
without answering, as a program that was already on its way out would.
Stops by itself after 60 seconds.

    ending_instance.py io.tavrelo.desktop-player
"""

import os
import re
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

ACTIONS = "org.gtk.Actions"

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
name = sys.argv[1]
# The object path a GApplication of this id serves its actions on.
path = "/" + re.sub(r"[^A-Za-z0-9_/]", "_", name.replace(".", "/"))


class Actions(dbus.service.Object):
    @dbus.service.method(ACTIONS, in_signature="", out_signature="a{s(bgav)}")
    def DescribeAll(self):
        return {"second-instance": (True, dbus.Signature("(ass)"), dbus.Array([], signature="v"))}

    @dbus.service.method(ACTIONS, in_signature="sava{sv}", out_signature="",
                         async_callbacks=("reply", "error"))
    def Activate(self, action, parameter, platform_data, reply, error):
        args = [str(a) for a in parameter[0][0]] if parameter else []
        print(f"activate={action} args={' '.join(args)}", flush=True)
        os._exit(0)  # never answers: the connection goes with the process


Actions(bus, path)
owned = bus.request_name(name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
if owned != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
    print(f"could not own {name}: {owned}", flush=True)
    sys.exit(1)
print("ready", flush=True)
GLib.timeout_add_seconds(60, lambda: os._exit(2))
GLib.MainLoop().run()
