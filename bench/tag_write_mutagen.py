#!/usr/bin/python3
"""The reference of the tag write benchmark: sets album and genre on every
file given, with mutagen, flushing each file to disk before the next.

    tag_write_mutagen.py FILE...
    tag_write_mutagen.py --list LIST   (one path a line: no command line
                                        length limit, whatever the folder)
"""
import os
import sys

import mutagen

paths = sys.argv[1:]
if paths[:1] == ["--list"]:
    with open(paths[1], encoding="utf-8") as listed:
        paths = [line.rstrip("\n") for line in listed if line.strip()]
if not paths:
    sys.exit("no file given")

for path in paths:
    f = mutagen.File(path, easy=True)
    if f.tags is None:
        f.add_tags()
    f["album"] = "Album du banc"
    f["genre"] = "Jazz"
    f.save()
    fd = os.open(path, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
