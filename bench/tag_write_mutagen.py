#!/usr/bin/python3
"""The reference of the tag write benchmark: sets album and genre on every
file given, with mutagen, flushing each file to disk before the next.

    tag_write_mutagen.py [--grow N] FILE...
    tag_write_mutagen.py [--grow N] --list LIST   (one path a line: no
                                        command line length limit)

--grow N appends N letters "x" to the album, so that no tag fits in the
room the file had and every file is rewritten.
"""
import os
import sys

import mutagen

paths = sys.argv[1:]
album = "Album du banc"
if paths[:1] == ["--grow"]:
    album += " " + "x" * int(paths[1])
    paths = paths[2:]
if paths[:1] == ["--list"]:
    with open(paths[1], encoding="utf-8") as listed:
        paths = [line.rstrip("\n") for line in listed if line.strip()]
if not paths:
    sys.exit("no file given")

for path in paths:
    f = mutagen.File(path, easy=True)
    if f.tags is None:
        f.add_tags()
    f["album"] = album
    f["genre"] = "Jazz"
    f.save()
    fd = os.open(path, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
