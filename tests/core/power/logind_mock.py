#!/usr/bin/python3
"""logind's Inhibit on a bus of the test's own (given as the session bus).

Each Inhibit prints its arguments and hands out the write end of a pipe; when
the caller closes it the lock is over and "released" is printed. Stops by
itself after 60 seconds.
"""

import os

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

MANAGER = "org.freedesktop.login1.Manager"

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
loop = GLib.MainLoop()


def say(line):
    print(line, flush=True)


class Manager(dbus.service.Object):
    def __init__(self):
        name = dbus.service.BusName("org.freedesktop.login1", bus)
        super().__init__(name, "/org/freedesktop/login1")

    @dbus.service.method(MANAGER, in_signature="ssss", out_signature="h")
    def Inhibit(self, what, who, why, mode):
        read_end, write_end = os.pipe()
        say("inhibit what=%s who=%s why=%s mode=%s" % (what, who, why, mode))

        def closed(fd, condition):
            say("released")
            os.close(fd)
            return False

        GLib.io_add_watch(read_end, GLib.IO_HUP | GLib.IO_ERR, closed)
        handed = dbus.types.UnixFd(write_end)  # a duplicate goes to the caller
        os.close(write_end)
        return handed


manager = Manager()
say("ready")
GLib.timeout_add_seconds(60, loop.quit)
loop.run()
