#!/usr/bin/python3
"""The reference of the tag write benchmark: sets album and genre on every
file given, with mutagen, flushing each file to disk before the next.

    tag_write_mutagen.py FILE...
"""
import os
import sys

import mutagen

for path in sys.argv[1:]:
    f = mutagen.File(path, easy=True)
    if f.tags is None:
        f.add_tags()
    f["album"] = "Album du banc"
    f["genre"] = "Jazz"
    f.save()
    fd = os.open(path, os.O_RDONLY)
    os.fsync(fd)
    os.close(fd)
