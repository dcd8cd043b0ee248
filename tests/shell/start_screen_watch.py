#!/usr/bin/python3
"""Starts the program on the current X display and watches its start-up
screen on the screen: prints "first logo" or "first plain" for the first
frame that shows anything (whether the start-up screen's word mark, the
accent #16a34a, is already in it), "logo" once the word mark shows, and
"frame" once the interface's frame (the sidebar, #efece5) covers 100,000
pixels: the start-up screen, opaque over the whole window, is gone. Ends the program by its PID.

    start_screen_watch.py TIMEOUT_SECONDS PROGRAM [ARGS...]
"""

import os
import subprocess
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

LOGO = bytes.fromhex("16a34a")
FRAME = bytes.fromhex("efece5")

timeout = float(sys.argv[1])
root = Gdk.get_default_root_window()
width, height = root.get_width(), root.get_height()
blank = Gdk.pixbuf_get_from_window(root, 0, 0, width, height).get_pixels()
proc = subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
start = time.monotonic()
first = logo = False
try:
    while time.monotonic() - start < timeout:
        shot = Gdk.pixbuf_get_from_window(root, 0, 0, width, height)
        pixels = shot.get_pixels() if shot is not None else b""
        marked = pixels.count(LOGO) > 50
        if not first and pixels and pixels != blank:
            first = True
            print("first logo" if marked else "first plain", flush=True)
        if marked and not logo:
            logo = True
            print("logo", flush=True)
        if logo and pixels.count(FRAME) > 100000:
            print("frame", flush=True)
            break
        time.sleep(0.002)
finally:
    proc.kill()
    proc.wait()
