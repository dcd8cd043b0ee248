#!/usr/bin/python3
"""Starts a program on the current X display and answers, on one line, the
seconds from its start to the first paint of the stand-in page (the page's
text colour #d8dcd9 on screen) and, after it has been idle for a while, the
resident memory of the program and every process below it, in KiB. The
program and its processes are then killed by PID.

    first_paint.py IDLE_SECONDS PROGRAM [ARGS...]

With PAINT_COLOUR (six hex digits) another colour marks the first paint; with
GONE_COLOUR two more fields follow: the seconds until that colour covers a
tenth of the screen (the frame behind the start-up screen, once it is gone;
-1 when it never does) and "dark" or "light" for the first frame that showed
anything (a dark first frame flashes before a light theme).
"""

import os
import subprocess
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

TEXT = bytes.fromhex(os.environ.get("PAINT_COLOUR", "d8dcd9"))
GONE = bytes.fromhex(os.environ["GONE_COLOUR"]) if os.environ.get("GONE_COLOUR") else None
DARK = bytes.fromhex("0b0d0c")


def tree(pid):
    children = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            stat = open(f"/proc/{name}/stat").read()
        except OSError:
            continue
        parent = int(stat[stat.rfind(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(name))
    out, todo = [pid], [pid]
    while todo:
        for c in children.get(todo.pop(), []):
            out.append(c)
            todo.append(c)
    return out


def rss_kib(pids):
    total = 0
    for p in pids:
        try:
            for line in open(f"/proc/{p}/status"):
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


idle = float(sys.argv[1])
root = Gdk.get_default_root_window()
width, height = root.get_width(), root.get_height()
blank = Gdk.pixbuf_get_from_window(root, 0, 0, width, height).get_pixels()
start = time.monotonic()
proc = subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
painted = gone = first = None
while time.monotonic() - start < 60:
    shot = Gdk.pixbuf_get_from_window(root, 0, 0, width, height)
    pixels = shot.get_pixels() if shot is not None else b""
    if first is None and pixels and pixels != blank:
        first = "dark" if pixels.count(DARK) * 10 > width * height else "light"
    if painted is None and pixels.count(TEXT) > 50:
        painted = time.monotonic() - start
    if painted is not None and GONE is not None and pixels.count(GONE) * 10 > width * height:
        gone = time.monotonic() - start
    if painted is not None and (GONE is None or gone is not None):
        break
    time.sleep(0.002)
time.sleep(idle)
pids = tree(proc.pid)
memory = rss_kib(pids)
for p in reversed(pids):
    try:
        os.kill(p, 9)
    except OSError:
        pass
proc.wait()
if painted is None:
    print("never painted", file=sys.stderr)
    sys.exit(1)
if GONE is None:
    print(f"{painted:.4f} {memory}")
else:
    print(f"{painted:.4f} {memory} {gone if gone is not None else -1:.4f} {first}")
