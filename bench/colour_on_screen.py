#!/usr/bin/python3
"""Watches the current X display and prints, on one line, the time since the
epoch in milliseconds at which a colour first covers more than 50 pixels of
the screen, or nothing when it never does within the time given.

    colour_on_screen.py RRGGBB TIMEOUT_SECONDS
"""

import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

colour = bytes.fromhex(sys.argv[1])
deadline = time.monotonic() + float(sys.argv[2])
root = Gdk.get_default_root_window()
width, height = root.get_width(), root.get_height()
print("watching", flush=True)
while time.monotonic() < deadline:
    shot = Gdk.pixbuf_get_from_window(root, 0, 0, width, height)
    seen = time.time()  # after the capture: the figure is never early
    if shot is not None and shot.get_pixels().count(colour) > 50:
        print(f"{seen * 1000:.1f}", flush=True)
        break
    time.sleep(0.002)
