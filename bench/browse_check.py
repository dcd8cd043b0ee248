#!/usr/bin/python3
"""Checks the browsing lists of the real program against Python's own reading.

Usage: browse_check.py BUILD_DIR [--size default|large|huge]

Makes a data folder, lets `tavrelo_invoke` create and migrate its database,
fills it with bench/gen_catalogue.py --browse (50,000 tracks by default),
then asks the program for whole lists of the first library (get_tracks,
get_albums, get_genres, get_library_stats, get_library_tag_keys) and
recomputes each answer here from the raw rows with Python's sqlite3 and
json modules (no SQL of the program is reused: groupings, most frequent
spellings, covers and tag counts are done in Python). Prints one line per
check and exits 1 on the first list that disagrees.
"""
import argparse
import collections
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def invoke(build: str, home: str, command: str, args: dict):
    env = dict(os.environ, XDG_DATA_HOME=home)
    out = subprocess.run([os.path.join(build, "tavrelo_invoke"), command, json.dumps(args)],
                         env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=True)
    return json.loads(out.stdout)


def ascii_lower(text: str) -> str:
    return "".join(c.lower() if "A" <= c <= "Z" else c for c in text)


def null_first(v):
    return (v is not None, v)


failures = 0


def check(what: str, ok: bool, detail: str = "") -> None:
    global failures
    if not ok:
        failures += 1
    print(f"{'ok    ' if ok else 'FAILED'} {what}{(': ' + detail) if detail and not ok else ''}")


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("build")
    ap.add_argument("--size", default="default")
    args = ap.parse_args()
    home = tempfile.mkdtemp(prefix="tavrelo-browse-check-")
    invoke(args.build, home, "get_library_last_scan", {"libraryId": 1})  # creates and migrates
    db = os.path.join(home, "io.tavrelo.desktop-player", "tavrelo.db")
    subprocess.run(["/usr/bin/python3", os.path.join(HERE, "gen_catalogue.py"), db, "--size", args.size,
                    "--browse"], check=True, stdout=subprocess.DEVNULL)
    con = sqlite3.connect(db)
    con.row_factory = sqlite3.Row
    lib = con.execute("SELECT id FROM library WHERE profil_id = 1 ORDER BY is_default DESC, id LIMIT 1").fetchone()[0]

    # Raw rows, read table by table and joined here.
    files = {r["id"]: r for r in con.execute("SELECT * FROM library_files")}
    cache = {r["id"]: r for r in con.execute("SELECT * FROM library_cache")}
    albums = {r["id"]: r for r in con.execute("SELECT rowid AS rid, * FROM library_albums")}
    artists = {r["id"]: r for r in con.execute("SELECT * FROM artists")}
    tracks = [r for r in con.execute("SELECT * FROM library_tracks WHERE library_id = ?", (lib,))
              if r["file_id"] in files]

    # get_tracks: every track once, its joined values, in the list's order.
    answer = invoke(args.build, home, "get_tracks", {"libraryId": lib})
    by_id = {t["id"]: t for t in answer}
    check("get_tracks: the library's tracks, each once",
          len(answer) == len(by_id) == len(tracks) and set(by_id) == {t["id"] for t in tracks},
          f"{len(answer)} answered, {len(tracks)} expected")
    wrong = []
    for t in tracks:
        got = by_id.get(t["id"], {})
        c = cache.get(t["cache_id"])
        expected = {
            "path": files[t["file_id"]]["path"],
            "title": t["title"],
            "artist": artists[t["artist_id"]]["name"] if t["artist_id"] in artists else None,
            "album": albums[t["library_album_id"]]["title"] if t["library_album_id"] in albums else None,
            "genre": c["genre"] if c else None,
            "duration": t["duration"] if t["duration"] is not None else (c["duration"] if c else None),
            "play_count": t["play_count"],
            "rating": t["rating"],
            "tags": None,
        }
        for k, v in expected.items():
            if got.get(k) != v:
                wrong.append((t["id"], k, got.get(k), v))
    check("get_tracks: path, title, artist, album, genre, duration, plays, rating, no tags", not wrong,
          f"{len(wrong)} values differ, first {wrong[:3]}")
    keys = [(null_first(t["artist"]), null_first(t["album"]), null_first(t["disc_number"]),
             null_first(t["track_number"])) for t in answer]
    check("get_tracks: ordered by artist, album, disc, number", keys == sorted(keys))

    # get_albums: every album of the library with its title and genre.
    answer = invoke(args.build, home, "get_albums", {"libraryId": lib})
    mine = {a: r for a, r in albums.items() if r["library_id"] == lib}
    got = {a["id"]: a for a in answer}
    check("get_albums: the library's albums, each once", len(answer) == len(got) == len(mine) and set(got) == set(mine),
          f"{len(answer)} answered, {len(mine)} expected")
    check("get_albums: title, genre, cover, year",
          all((got[a]["title"], got[a]["genre"], got[a]["cover_url"], got[a]["year"]) ==
              (r["title"], r["genre"], r["cover_url"], r["year"]) for a, r in mine.items() if a in got))

    # get_genres: grouped by ASCII lower case; the most frequent spelling
    # (then the smallest); tracks and albums; four covers; three artists.
    spellings = collections.defaultdict(collections.Counter)
    genre_tracks = collections.defaultdict(set)
    genre_albums = collections.defaultdict(set)
    genre_artists = collections.defaultdict(collections.Counter)
    for t in tracks:
        c = cache.get(t["cache_id"])
        if not c or not c["genre"]:
            continue
        k = ascii_lower(c["genre"])
        spellings[k][c["genre"]] += 1
        genre_tracks[k].add(t["id"])
        if t["library_album_id"] in albums:
            genre_albums[k].add(t["library_album_id"])
        if t["artist_id"] in artists:
            genre_artists[k][t["artist_id"]] += 1
    covers = collections.defaultdict(list)
    for r in sorted(mine.values(), key=lambda r: r["rid"]):
        if r["genre"] is not None and r["cover_url"]:
            k = ascii_lower(r["genre"])
            if r["cover_url"] not in covers[k]:
                covers[k].append(r["cover_url"])
    answer = invoke(args.build, home, "get_genres", {"libraryId": lib})
    wrong = []
    for g in answer:
        k = ascii_lower(g["name"])
        name = sorted(spellings[k].items(), key=lambda kv: (-kv[1], kv[0].encode()))[0][0]
        top = sorted(genre_artists[k].items(), key=lambda kv: (-kv[1], artists[kv[0]]["name"].encode()))[:3]
        expected = (name, len(genre_tracks[k]), len(genre_albums[k]), covers[k][:4],
                    [artists[a]["name"] for a, _ in top])
        got = (g["name"], g["total_tracks"], g["total_albums"], g["covers"], g["top_artists"])
        if got != expected:
            wrong.append((got, expected))
    check(f"get_genres: {len(answer)} genres, spelling, tracks, albums, covers, leading artists",
          not wrong and len(answer) == len(spellings), f"{len(wrong)} differ, first {wrong[:1]}")
    check("get_genres: most tracks first",
          [g["total_tracks"] for g in answer] == sorted((g["total_tracks"] for g in answer), reverse=True))

    # get_library_stats: totals, formats, genres.
    stats = invoke(args.build, home, "get_library_stats", {"libraryId": lib})
    formats = collections.Counter((cache[t["cache_id"]]["audio_format"] or files[t["file_id"]]["extension"] or "").upper()
                                  for t in tracks)
    expected = {
        "total_tracks": len(tracks),
        "total_albums": len(mine),
        "total_genres": len(spellings),
        "total_size_bytes": sum(files[t["file_id"]]["size"] or 0 for t in tracks),
        "total_play_count": sum(t["play_count"] or 0 for t in tracks),
        "formats": dict(formats),
    }
    got = {k: stats[k] for k in expected if k != "formats"}
    got["formats"] = {f["name"]: f["count"] for f in stats["formats"]}
    duration = sum(t["duration"] or 0 for t in tracks)
    check("get_library_stats: tracks, albums, genres, size, plays, formats", got == expected,
          f"{got} against {expected}")
    check("get_library_stats: duration", abs(stats["total_duration_sec"] - duration) < 1e-6 * duration)

    # get_library_tag_keys: each key of the tag documents with the number of
    # tracks where it holds something; custom tags as "custom:NAME".
    filled = collections.Counter()
    seen = set()
    for t in tracks:
        try:
            doc = json.loads(t["tags"]) if t["tags"] else None
        except ValueError:
            doc = None
        if not isinstance(doc, dict):
            continue
        for key, value in doc.items():
            if key == "attached_images":
                continue
            if key == "custom_tags":
                names = {"custom:" + p[0] for p in value or [] if isinstance(p, list) and len(p) >= 2
                         and isinstance(p[0], str) and isinstance(p[1], str) and p[1].strip()}
                for n in names:
                    seen.add(n)
                    filled[n] += 1
                continue
            seen.add(key)
            if value is None or value == "" or (isinstance(value, str) and not value.strip()) \
                    or value == [] or value == {}:
                continue
            filled[key] += 1
    expected = sorted(((k, filled[k]) for k in seen), key=lambda kv: (-kv[1], kv[0].encode()))
    answer = invoke(args.build, home, "get_library_tag_keys", {"libraryId": lib})
    got = [(k["key"], k["filled"]) for k in answer]
    check(f"get_library_tag_keys: {len(expected)} keys and their counts", got == expected,
          f"{got[:5]} against {expected[:5]}")

    con.close()
    shutil.rmtree(home, ignore_errors=True)
    print(f"{failures} check(s) failed ({len(tracks)} tracks)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
