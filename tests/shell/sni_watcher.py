#!/usr/bin/python3
"""A StatusNotifierWatcher of the test's own, on the session bus it is given.

When a tray item registers, it prints the item's title, icon and menu labels,
then clicks the menu entries named on the command line, in order, one line
per click. Stops by itself after 60 seconds.

    sni_watcher.py "Afficher Tavrelo" "Quitter"

With --on-input, it clicks nothing by itself and does not stop: each line
read on its standard input names an entry of the last item registered,
which it clicks, printing "clicked=<label> at=<CLOCK_MONOTONIC ns>" with the
moment just before the click was sent (page tests time what follows).
"""

import sys
import time

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"
PROPS = "org.freedesktop.DBus.Properties"
MENU = "com.canonical.dbusmenu"

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
loop = GLib.MainLoop()
on_input = "--on-input" in sys.argv[1:]
to_click = [a for a in sys.argv[1:] if a != "--on-input"]
last_menu = {}


def say(line):
    print(line, flush=True)


def labels(layout, out):
    item_id, props, children = layout
    if "label" in props:
        out.append((int(item_id), str(props["label"])))
    for child in children:
        labels(child, out)
    return out


def inspect(service, path):
    item = bus.get_object(service, path)
    props = item.GetAll(ITEM, dbus_interface=PROPS)
    say("title=" + str(props.get("Title", "")))
    say("icon=" + str(props.get("IconName", "")))
    menu = bus.get_object(service, props["Menu"])
    _, layout = menu.GetLayout(0, -1, dbus.Array([], signature="s"), dbus_interface=MENU)
    entries = labels(layout, [])
    say("menu=" + "|".join(label for _, label in entries))
    last_menu["menu"], last_menu["entries"] = menu, entries
    for wanted in to_click:
        for item_id, label in entries:
            if label == wanted:
                menu.Event(item_id, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0), dbus_interface=MENU)
                say("clicked=" + label)
    return False


class Watcher(dbus.service.Object):
    def __init__(self):
        self.items = []
        name = dbus.service.BusName(WATCHER, bus)
        super().__init__(name, "/StatusNotifierWatcher")

    @dbus.service.method(WATCHER, in_signature="s", out_signature="", sender_keyword="sender")
    def RegisterStatusNotifierItem(self, service, sender=None):
        path = "/StatusNotifierItem"
        if service.startswith("/"):
            path, service = service, sender
        self.items.append(service + path)
        GLib.timeout_add(300, inspect, service, path)

    @dbus.service.method(WATCHER, in_signature="s", out_signature="")
    def RegisterStatusNotifierHost(self, service):
        pass

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, prop):
        return self.GetAll(interface)[prop]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {
            "IsStatusNotifierHostRegistered": dbus.Boolean(True),
            "ProtocolVersion": dbus.Int32(0),
            "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
        }


def click_named(channel, condition):
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    wanted = line.strip()
    for item_id, label in last_menu.get("entries", []):
        if label == wanted:
            at = time.clock_gettime_ns(time.CLOCK_MONOTONIC)
            last_menu["menu"].Event(item_id, "clicked", dbus.Int32(0, variant_level=1), dbus.UInt32(0),
                                    dbus_interface=MENU, ignore_reply=True)
            say("clicked=%s at=%d" % (label, at))
            return True
    say("not found=" + wanted)
    return True


watcher = Watcher()
say("watching")
if on_input:
    GLib.io_add_watch(sys.stdin.fileno(), GLib.IO_IN | GLib.IO_HUP, click_named)
else:
    GLib.timeout_add_seconds(60, loop.quit)
loop.run()
