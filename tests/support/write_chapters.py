#!/usr/bin/python3
"""Writes CHAP frames (with a CTOC naming them) into the ID3v2 tag of an
existing file, through mutagen: write_chapters.py FILE VERSION START_MS:TITLE...
An empty TITLE gives a CHAP frame without TIT2. VERSION is 3 or 4."""

import sys

from mutagen.id3 import CHAP, CTOC, ID3, TIT2, CTOCFlags, ID3NoHeaderError

path, version = sys.argv[1], int(sys.argv[2])
try:
    tags = ID3(path)
except ID3NoHeaderError:
    tags = ID3()
ids = []
for i, spec in enumerate(sys.argv[3:]):
    start, _, title = spec.partition(":")
    subs = [TIT2(encoding=3, text=[title])] if title else []
    element = "chp%d" % i
    tags.add(CHAP(element_id=element, start_time=int(start), end_time=int(start) + 1000,
                  start_offset=0xFFFFFFFF, end_offset=0xFFFFFFFF, sub_frames=subs))
    ids.append(element)
tags.add(CTOC(element_id="toc", flags=CTOCFlags.TOP_LEVEL | CTOCFlags.ORDERED, child_element_ids=ids, sub_frames=[]))
tags.save(path, v2_version=version)
