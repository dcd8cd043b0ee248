#!/usr/bin/python3
"""An independent DLNA client of the media server: it posts Browse requests
over HTTP, reads every Result with GUPnP-AV's DIDL-Lite parser, walks the
whole tree in pages and compares what it saw with the SQLite catalogue.

Usage: gupnp_browse.py BASE_URL DATABASE LIBRARY_ID
Prints one line per finding; exits 1 on the first mismatch."""

import html
import sqlite3
import sys
import urllib.request

import gi

gi.require_version("GUPnPAV", "1.0")
from gi.repository import GUPnPAV  # noqa: E402

BASE, DATABASE, LIBRARY = sys.argv[1], sys.argv[2], int(sys.argv[3])
PAGE = 4


def soap_browse(object_id, flag, start, count):
    body = (
        '<?xml version="1.0" encoding="utf-8"?>'
        '<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
        's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
        '<u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1">'
        f"<ObjectID>{html.escape(object_id, quote=False)}</ObjectID><BrowseFlag>{flag}</BrowseFlag>"
        f"<Filter>*</Filter><StartingIndex>{start}</StartingIndex><RequestedCount>{count}</RequestedCount>"
        "<SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>"
    )
    request = urllib.request.Request(
        BASE + "/control/ContentDirectory",
        data=body.encode(),
        headers={
            "Content-Type": 'text/xml; charset="utf-8"',
            "SOAPAction": '"urn:schemas-upnp-org:service:ContentDirectory:1#Browse"',
        },
    )
    with urllib.request.urlopen(request, timeout=10) as answer:
        text = answer.read().decode()
    # The arguments are plain elements of the answer; Result is escaped once.
    def arg(name):
        start = text.index(f"<{name}>") + len(name) + 2
        return text[start : text.index(f"</{name}>", start)]

    return html.unescape(arg("Result")), int(arg("NumberReturned")), int(arg("TotalMatches"))


def parse(didl):
    parser = GUPnPAV.DIDLLiteParser.new()
    found = []
    parser.connect(
        "container-available",
        lambda p, o: found.append(("container", o.get_id(), o.get_parent_id(), o.get_title(), o.get_child_count(), [])),
    )
    parser.connect(
        "item-available",
        lambda p, o: found.append(
            ("item", o.get_id(), o.get_parent_id(), o.get_title(), 0, [r.get_uri() for r in o.get_resources()])
        ),
    )
    parser.parse_didl(didl)
    return found


PARENTS = {}


def children(object_id):
    """Every child of a container, fetched in pages of PAGE."""
    out, start, total = [], 0, None
    while total is None or start < total:
        didl, returned, total = soap_browse(object_id, "BrowseDirectChildren", start, PAGE)
        # GUPnP-AV refuses a DIDL-Lite without objects.
        page = parse(didl) if returned else []
        if len(page) != returned:
            fail(f"{object_id}: NumberReturned {returned} but {len(page)} objects")
        for entry in page:
            if entry[2] != object_id:
                fail(f"{entry[1]}: parentID {entry[2]}, browsed {object_id}")
            # One parent per object: a control point keeps objects by id.
            if PARENTS.setdefault(entry[1], object_id) != object_id:
                fail(f"{entry[1]}: listed under {PARENTS[entry[1]]} and {object_id}")
        out += page
        if returned == 0:
            break
        start += returned
    if total != len(out):
        fail(f"{object_id}: TotalMatches {total} but {len(out)} listed")
    return out


def fail(message):
    print("MISMATCH " + message)
    sys.exit(1)


db = sqlite3.connect(DATABASE)
albums_in_db = {
    row[0]: (row[1], row[2])
    for row in db.execute(
        "SELECT la.id, la.title, (SELECT COUNT(*) FROM library_tracks lt WHERE lt.library_album_id = la.id) "
        "FROM library_albums la WHERE la.library_id = ?",
        (LIBRARY,),
    )
}

root = children("0")
views = {entry[1]: entry for entry in root}
prefix = f"0/lib/{LIBRARY}"
for view in ("artists", "albums", "folders"):
    if f"{prefix}/{view}" not in views:
        fail(f"root: no {view} view")

albums = children(f"{prefix}/albums")
seen = {}
tracks = 0
media = None
for _, album_id, _, title, child_count, _ in albums:
    key = album_id[len(prefix + "/albums/") :]
    items = children(album_id)
    tracks += len(items)
    if child_count != len(items):
        fail(f"{album_id}: childCount {child_count}, {len(items)} tracks")
    seen[key] = (title, len(items))
    for entry in items:
        if not entry[5]:
            fail(f"{entry[1]}: no res")
        media = media or entry[5][0]
if seen != albums_in_db:
    fail(f"albums {sorted(seen.items())} != catalogue {sorted(albums_in_db.items())}")

artists = children(f"{prefix}/artists")
for entry in artists:
    below = children(entry[1])
    if entry[4] != len(below):
        fail(f"{entry[1]}: childCount {entry[4]}, {len(below)} albums")
    for album in below:
        children(album[1])

folders = 0
pending = [entry[1] for entry in children(f"{prefix}/folders")]
folder_tracks = 0
while pending:
    folder = pending.pop()
    folders += 1
    for entry in children(folder):
        if entry[0] == "container":
            pending.append(entry[1])
        else:
            folder_tracks += 1

with urllib.request.urlopen(media, timeout=10) as answer:
    media_bytes = len(answer.read())
print(f"albums {len(albums)} tracks {tracks} artists {len(artists)} folders {folders} "
      f"folder_tracks {folder_tracks} media_bytes {media_bytes}")
