#!/usr/bin/python3
"""Starts a program on the current X display and answers, on one line, the
seconds from its start to the first paint of the stand-in page (the page's
text colour #d8dcd9 on screen) and, after it has been idle for a while, the
resident memory of the program and every process below it, in KiB. The
program and its processes are then killed by PID.

    first_paint.py IDLE_SECONDS PROGRAM [ARGS...]
"""

import os
import subprocess
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

TEXT = b"\xd8\xdc\xd9"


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
start = time.monotonic()
proc = subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
painted = None
while time.monotonic() - start < 60:
    shot = Gdk.pixbuf_get_from_window(root, 0, 0, width, height)
    if shot is not None and shot.get_pixels().count(TEXT) > 50:
        painted = time.monotonic() - start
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
print(f"{painted:.4f} {memory}")
