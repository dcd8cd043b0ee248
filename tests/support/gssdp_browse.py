#!/usr/bin/python3
"""Searches with GSSDP (an independent SSDP stack) on one interface and
prints each resource found as "USN<TAB>location", then exits.

usage: gssdp_browse.py INTERFACE TARGET SECONDS
"""
import sys

import warnings

import gi

gi.require_version("GSSDP", "1.6")
from gi.repository import GLib, GSSDP  # noqa: E402


def main():
    warnings.simplefilter("ignore", DeprecationWarning)
    interface, target, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    client = GSSDP.Client.new(interface)
    browser = GSSDP.ResourceBrowser.new(client, target)
    seen = set()

    def available(_browser, usn, locations):
        for location in locations:
            if (usn, location) not in seen:
                seen.add((usn, location))
                print(f"{usn}\t{location}", flush=True)

    browser.connect("resource-available", available)
    browser.set_active(True)
    loop = GLib.MainLoop()
    GLib.timeout_add(int(seconds * 1000), loop.quit)
    loop.run()


if __name__ == "__main__":
    main()
