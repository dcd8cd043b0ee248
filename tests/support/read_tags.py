#!/usr/bin/python3
"""Prints the tags of an audio file as mutagen reads them, as JSON: the
tag version (ID3) and every key with its values as texts; pictures as
"<mime>:<type>:<description>:<md5 of data>"."""
import hashlib
import json
import sys

import mutagen
from mutagen.flac import FLAC
from mutagen.id3 import ID3
from mutagen.mp4 import MP4


def text(value):
    if isinstance(value, (bytes, bytearray)):
        return "bytes:" + hashlib.md5(bytes(value)).hexdigest()
    if isinstance(value, tuple):
        return "/".join(str(v) for v in value)
    return str(value)


def main(path):
    out = {"tags": {}, "pictures": []}
    f = mutagen.File(path)
    if f is None:
        print(json.dumps({"error": "unreadable"}))
        return
    if isinstance(f, FLAC):
        for key, values in (f.tags or {}).as_dict().items():
            out["tags"][key.upper()] = values
        for p in f.pictures:
            out["pictures"].append(f"{p.mime}:{p.type}:{p.desc}:{hashlib.md5(p.data).hexdigest()}:{p.width}x{p.height}")
    elif isinstance(f, MP4):
        for key, values in (f.tags or {}).items():
            if key == "covr":
                for c in values:
                    out["pictures"].append(f"{c.imageformat}:{hashlib.md5(bytes(c)).hexdigest()}")
                continue
            out["tags"][key] = [text(v) for v in values]
    else:
        tags = ID3(path) if f.tags is None else f.tags
        out["version"] = ".".join(str(v) for v in tags.version)
        for frame in tags.values():
            if frame.FrameID == "APIC":
                out["pictures"].append(f"{frame.mime}:{int(frame.type)}:{frame.desc}:{hashlib.md5(frame.data).hexdigest()}")
                continue
            key = frame.FrameID
            values = out["tags"].setdefault(key, [])
            if hasattr(frame, "text"):
                values.extend(str(t) for t in frame.text)
            else:
                values.append(str(frame))
            if hasattr(frame, "encoding"):
                out["tags"].setdefault(key + ":enc", []).append(str(int(frame.encoding)))
    print(json.dumps(out))


main(sys.argv[1])
