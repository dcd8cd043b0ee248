#!/usr/bin/python3
"""A small Secret Service on a bus of the test's own: plain sessions, one
"default" collection, items kept in memory. Prints "ready", then one line per
item created ("create <attributes>") and per secret handed out ("get").
Stops by itself after 60 seconds.

With --prompting it acts as a desktop keyring seen for the first time: there
is no default collection, and creating one opens a prompt that nobody
answers. It prints "prompt" when a client shows the prompt and "dismissed"
when the client gives it up."""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

SERVICE = "org.freedesktop.Secret.Service"
COLLECTION = "org.freedesktop.Secret.Collection"
ITEM = "org.freedesktop.Secret.Item"
SESSION = "org.freedesktop.Secret.Session"
PROPS = "org.freedesktop.DBus.Properties"
ROOT = "/org/freedesktop/secrets"
LOGIN = ROOT + "/collection/login"
PROMPT = "org.freedesktop.Secret.Prompt"
PROMPTING = "--prompting" in sys.argv[1:]

dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
bus = dbus.SessionBus()
loop = GLib.MainLoop()
items = {}  # path -> (attributes, secret bytes, content type)


def say(line):
    print(line, flush=True)


class NotSupported(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


class Session(dbus.service.Object):
    @dbus.service.method(SESSION, in_signature="", out_signature="")
    def Close(self):
        self.remove_from_connection()


class Item(dbus.service.Object):
    def __init__(self, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        attributes, _, _ = items[self.path]
        return {"Label": dbus.String("item"), "Attributes": dbus.Dictionary(attributes, signature="ss"),
                "Locked": dbus.Boolean(False), "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    @dbus.service.method(ITEM, in_signature="o", out_signature="(oayays)")
    def GetSecret(self, session):
        _, secret, content_type = items[self.path]
        return (session, dbus.ByteArray(b""), dbus.ByteArray(secret), content_type)


class Prompt(dbus.service.Object):
    @dbus.service.method(PROMPT, in_signature="s", out_signature="")
    def Prompt(self, window_id):
        say("prompt")  # and no answer: the user has walked away

    @dbus.service.method(PROMPT, in_signature="", out_signature="")
    def Dismiss(self):
        say("dismissed")
        self.Completed(True, dbus.ObjectPath("/", variant_level=1))

    @dbus.service.signal(PROMPT, signature="bv")
    def Completed(self, dismissed, result):
        pass


class Collection(dbus.service.Object):
    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"Items": dbus.Array(list(items), signature="o"), "Label": dbus.String("Login"),
                "Locked": dbus.Boolean(False), "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    @dbus.service.method(COLLECTION, in_signature="a{sv}(oayays)b", out_signature="oo")
    def CreateItem(self, properties, secret, replace):
        attributes = dict(properties.get(ITEM + ".Attributes", {}))
        for path, (existing, _, _) in list(items.items()):
            if replace and existing == attributes:
                del items[path]
        path = "%s/i%d" % (LOGIN, len(items) + 1)
        while path in items:
            path += "0"
        items[path] = (attributes, bytes(secret[2]), str(secret[3]))
        Item(path)
        say("create " + " ".join("%s=%s" % kv for kv in sorted(attributes.items())))
        return (dbus.ObjectPath(path), dbus.ObjectPath("/"))


class Service(dbus.service.Object):
    def __init__(self):
        name = dbus.service.BusName("org.freedesktop.secrets", bus)
        super().__init__(name, ROOT)
        self.sessions = 0

    @dbus.service.method(PROPS, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method(PROPS, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"Collections": dbus.Array([dbus.ObjectPath(LOGIN)], signature="o")}

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, value):
        if algorithm != "plain":
            raise NotSupported("only plain sessions here")
        self.sessions += 1
        path = "%s/session/s%d" % (ROOT, self.sessions)
        Session(bus, path)
        return (dbus.String("", variant_level=1), dbus.ObjectPath(path))

    @dbus.service.method(SERVICE, in_signature="a{sv}s", out_signature="oo")
    def CreateCollection(self, properties, alias):
        if PROMPTING:
            return (dbus.ObjectPath("/"), dbus.ObjectPath(ROOT + "/prompt/p1"))
        return (dbus.ObjectPath(LOGIN), dbus.ObjectPath("/"))

    @dbus.service.method(SERVICE, in_signature="s", out_signature="o")
    def ReadAlias(self, name):
        return dbus.ObjectPath(LOGIN if name == "default" and not PROMPTING else "/")

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, attributes):
        found = [dbus.ObjectPath(p) for p, (a, _, _) in items.items() if all(a.get(k) == v for k, v in attributes.items())]
        return (dbus.Array(found, signature="o"), dbus.Array([], signature="o"))

    @dbus.service.method(SERVICE, in_signature="ao", out_signature="aoo")
    def Unlock(self, objects):
        return (dbus.Array(objects, signature="o"), dbus.ObjectPath("/"))

    @dbus.service.method(SERVICE, in_signature="ao o".replace(" ", ""), out_signature="a{o(oayays)}")
    def GetSecrets(self, paths, session):
        out = {}
        for p in paths:
            if p in items:
                _, secret, content_type = items[p]
                out[p] = (session, dbus.ByteArray(b""), dbus.ByteArray(secret), content_type)
        say("get")
        return dbus.Dictionary(out, signature="o(oayays)")


service = Service()
collection = Collection(bus, LOGIN)
# Clients also reach the default collection through its alias path.
if not PROMPTING:
    default_alias = Collection(bus, ROOT + "/aliases/default")
prompt = Prompt(bus, ROOT + "/prompt/p1")
say("ready")
GLib.timeout_add_seconds(60, loop.quit)
loop.run()
