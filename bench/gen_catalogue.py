#!/usr/bin/python3
"""Fills a migrated Tavrelo database with a catalogue of benchmark size.

Usage: gen_catalogue.py DB [--seed N] [--lyrics-chars N] [--size default|large|huge]
                        [--browse] [--remote SERVER_ID]

The database must already carry the schema (run the program once on an empty
data folder). Rows go in through ordinary INSERTs with foreign keys on, so the
counting triggers keep the library, artist and album totals right:

    1 library (created if the profile has none), 1 folder,
    50,000 cache rows, files and tracks (one track artist link each),
    2,000 artists with their library rows, 5,000 albums with their album
    artist links, 20 playlists holding 20,000 items, 5,000 lyrics.

--size large makes 100,000 tracks, 8,000 albums and 3,000 artists (the
track table's benchmark); --size huge makes 200,000 tracks, 20,000 albums
and 8,000 artists (the browsing benchmark); the other counts stay.

--browse adds what browsing reads beyond that (at every size 8,000 artists
at least): every track's tag document (all keys, a composer on 30 % of the
tracks, some names joined by "; " or " & ", custom tags on some), genres in
mixed case ("Rock", "rock", "ROCK"), covers and thumbnails, a second library
(a tenth of the tracks in a folder of its own, sharing artists), 3 smart
playlists, 5 % of the tracks liked, 2,000 history rows and 10 album and 10
artist pins in the first library.

--remote SERVER_ID gives every track the path of a media-server track,
"remote://SERVER_ID/_/ITEM" with ITEM the track's file id (the server row
itself is the caller's to add).

Ids of artists, albums, tracks and files are 32 lower-case hex characters,
drawn from a seeded generator so two runs make the same catalogue.
"""
import argparse
import json
import random
import sqlite3
import sys
import time

N_TRACKS = 50_000
N_ALBUMS = 5_000
N_ARTISTS = 2_000
N_PLAYLISTS = 20
N_PLAYLIST_ITEMS = 20_000
N_LYRICS = 5_000
SIZES = {"default": (50_000, 5_000, 2_000), "large": (100_000, 8_000, 3_000),
         "huge": (200_000, 20_000, 8_000)}
BROWSE_ARTISTS = 8_000
N_COMPOSERS = 600
N_LIKED_SHARE = 0.05
N_HISTORY = 2_000
N_PINS = 10

GENRES = ["Rock", "Jazz", "Pop", "Electronic", "Classical", "Hip-Hop",
          "Folk", "Metal", "Soul", "Reggae", "Blues", "Ambient"]
WORDS = ["night", "river", "blue", "stone", "light", "echo", "wild", "silver",
         "dream", "north", "fire", "glass", "storm", "golden", "shadow", "rain",
         "morning", "velvet", "iron", "paper", "ocean", "city", "quiet", "red"]
FIRST_NAMES = ["Johann", "Clara", "Maurice", "Lili", "Igor", "Nadia", "Erik", "Amy",
               "Philip", "Hildegard", "Arvo", "Fanny", "Claude", "Ennio", "Joni", "Burt"]


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("db")
    ap.add_argument("--seed", type=int, default=20261102)
    ap.add_argument("--lyrics-chars", type=int, default=2500,
                    help="approximate size of each plain lyrics text")
    ap.add_argument("--size", choices=sorted(SIZES), default="default",
                    help="catalogue size: tracks, albums and artists")
    ap.add_argument("--browse", action="store_true",
                    help="add tags, composers, covers, a second library, likes, history and pins")
    ap.add_argument("--remote", type=int, metavar="SERVER_ID",
                    help="remote://SERVER_ID/_/ITEM paths for every track")
    args = ap.parse_args()
    global N_TRACKS, N_ALBUMS, N_ARTISTS
    N_TRACKS, N_ALBUMS, N_ARTISTS = SIZES[args.size]
    if args.browse:
        N_ARTISTS = max(N_ARTISTS, BROWSE_ARTISTS)

    rng = random.Random(args.seed)
    used_ids = set()

    def hex_id() -> str:
        while True:
            v = "%032x" % rng.getrandbits(128)
            if v not in used_ids:
                used_ids.add(v)
                return v

    def phrase(n: int) -> str:
        return " ".join(rng.choice(WORDS) for _ in range(n))

    t0 = time.monotonic()
    con = sqlite3.connect(args.db, isolation_level=None)
    con.execute("PRAGMA foreign_keys=ON")
    con.execute("PRAGMA journal_mode=WAL")
    con.execute("PRAGMA synchronous=NORMAL")
    cur = con.cursor()

    # Older schemas (benchmarks of an upgrade start from one) lack some of
    # the columns written here: write only the columns the table has.
    columns = {}

    def insert_many(table: str, names: list, rows: list) -> None:
        if table not in columns:
            columns[table] = {r[1] for r in cur.execute(f"PRAGMA table_info({table})")}
        keep = [i for i, n in enumerate(names) if n in columns[table]]
        cols = ", ".join(names[i] for i in keep)
        marks = ", ".join("?" for _ in keep)
        cur.executemany(f"INSERT INTO {table} ({cols}) VALUES ({marks})",
                        [tuple(r[i] for i in keep) for r in rows])

    have = {r[0] for r in cur.execute("SELECT name FROM sqlite_master WHERE type='table'")}
    for table in ("library", "library_tracks", "library_albums", "artists", "lyrics"):
        if table not in have:
            print(f"gen_catalogue: table {table} is missing; migrate the database first",
                  file=sys.stderr)
            return 1
    if cur.execute("SELECT COUNT(*) FROM library_tracks").fetchone()[0]:
        print("gen_catalogue: the database already holds tracks", file=sys.stderr)
        return 1

    cur.execute("BEGIN")
    if cur.execute("SELECT COUNT(*) FROM profil WHERE id = 1").fetchone()[0] == 0:
        cur.execute("INSERT INTO profil (id, name) VALUES (1, 'Default')")
    row = cur.execute("SELECT id FROM library WHERE profil_id = 1 ORDER BY is_default DESC, id"
                      " LIMIT 1").fetchone()
    if row is None:
        cur.execute("INSERT INTO library (profil_id, name, is_default) VALUES (1, 'Music', 1)")
        library_id = cur.lastrowid
    else:
        library_id = row[0]

    browse = args.browse
    # The keys of a track's tag document, in the order the import writes them.
    tag_keys = ["id3_version", "title", "artist", "album", "year", "comment", "track_number", "genre",
                "rating", "album_artist", "composer", "original_artist", "part_of_set", "publisher",
                "encoded_by", "encoding_settings", "bpm", "duration", "language", "media_type", "file_type",
                "copyright", "internet_radio_station_name", "internet_radio_station_owner", "conductor",
                "lyricist", "remix_artist", "arranged_by", "interpreted_by", "mood", "isrc", "disc_number",
                "total_discs", "compilation", "subtitle", "key", "total_tracks", "lyrics",
                "unsynchronised_lyrics", "official_audio_source_url", "official_audio_file_url",
                "official_artist_url", "payment_url", "publisher_url", "custom_tags", "attached_images"]
    composers = []
    if browse:
        for i in range(N_COMPOSERS):
            composers.append(f"{rng.choice(FIRST_NAMES)} {rng.choice(WORDS).title()}{i:03d}")

    def genre_form(genre: str) -> str:
        """Mostly the usual spelling, sometimes lower or upper case."""
        r = rng.random()
        return genre if r < 0.8 else genre.lower() if r < 0.95 else genre.upper()

    def composer_text() -> str:
        r = rng.random()
        if r < 0.7:
            name = rng.choice(composers)
            return name.lower() if rng.random() < 0.05 else name
        sep = "; " if r < 0.9 else " & "
        return sep.join(rng.sample(composers, 2))

    def tag_document(title, artist, album, year, number, genre, duration) -> str:
        doc = dict.fromkeys(tag_keys)
        doc.update(id3_version="ID3v2.4", title=title, artist=artist, album=album, year=str(year),
                   track_number=number, genre=genre, album_artist=artist, duration=int(duration),
                   disc_number=1, file_type="FLAC", custom_tags=[], attached_images=[])
        if rng.random() < 0.3:
            doc["composer"] = composer_text()
        if rng.random() < 0.1:
            doc["custom_tags"] = [["MOOD_LABEL", rng.choice(WORDS)], ["SOURCE", "CD"]]
        if rng.random() < 0.2:
            doc["publisher"] = rng.choice(WORDS).title() + " Records"
        return json.dumps(doc, separators=(",", ":"), ensure_ascii=False)

    def fill_library(library_id, root, dir_id, n_tracks, n_albums, pool):
        """Albums, then cache rows, files and tracks (ten per album)."""
        albums = []
        album_rows = []
        for i in range(n_albums):
            alb = hex_id()
            artist_id, artist_name = pool[i % len(pool)]
            title = f"{phrase(3).title()} {i:05d}"
            album_dir = f"{root}/{artist_name}/{title}"
            genre = rng.choice(GENRES)
            year = rng.randint(1960, 2026)
            cover = None
            if browse:
                genre = genre_form(genre)
                if rng.random() < 0.9:
                    cover = f"/home/bench/.cache/tavrelo/covers/{alb}.jpg"
            albums.append((alb, artist_id, artist_name, title, album_dir, genre, year))
            album_rows.append((alb, library_id, artist_id, title, title.lower(), album_dir,
                               year, genre, cover))
        insert_many("library_albums", ['id', 'library_id', 'artist_id', 'title', 'title_normalized', 'album_dir', 'year', 'genre', 'cover_url'], album_rows)

        cache_rows, file_rows, track_rows, lta_rows = [], [], [], []
        tracks = []
        first_cache = (cur.execute("SELECT COALESCE(MAX(id), 0) FROM library_cache").fetchone()[0]) + 1
        for i in range(n_tracks):
            alb, artist_id, artist_name, album_title, album_dir, genre, year = albums[i % n_albums]
            number = i // n_albums + 1
            title = f"{phrase(rng.randint(1, 4)).capitalize()} {i:05d}"
            filename = f"{number:02d} - {title}.flac"
            path = f"{album_dir}/{filename}"
            duration = round(rng.uniform(90.0, 480.0), 3)
            size = rng.randint(8_000_000, 60_000_000)
            cache_id = first_cache + i
            tags = thumbnail = None
            if browse:
                if rng.random() < 0.1:
                    genre = genre_form(genre.title() if genre.isupper() or genre.islower() else genre)
                tags = tag_document(title, artist_name, album_title, year, number, genre, duration)
                if rng.random() < 0.8:
                    thumbnail = f"/home/bench/.cache/tavrelo/thumbnails/{cache_id}.jpg"
            fid = hex_id()  # drawn here, after every other draw of the track, as it always was
            if args.remote is not None:
                path = f"remote://{args.remote}/_/{fid}"
            cache_rows.append((cache_id, path, title, artist_name, album_title, artist_name,
                               str(year), genre, number, 1, duration, 1411, 16, 44100, 2,
                               "FLAC", "audio/flac", size, thumbnail))
            file_rows.append((fid, library_id, dir_id, cache_id, path, filename, "flac", size,
                              "%032x" % rng.getrandbits(128), "2026-01-01 00:00:00", "indexed"))
            tid = hex_id()
            tracks.append((tid, path, cache_id))
            track_rows.append((tid, library_id, fid, cache_id, artist_id, alb, title, title.lower(),
                               number, duration, 1411, 44100, rng.randint(0, 50), tags))
            lta_rows.append((hex_id(), library_id, tid, artist_id))
        insert_many("library_cache", ['id', 'path', 'title', 'artist', 'album', 'album_artist', 'year', 'genre', 'track_number', 'disc_number', 'duration', 'bitrate', 'bits_per_sample', 'sample_rate', 'channels', 'audio_format', 'mime_type', 'file_size', 'thumbnail_path'], cache_rows)
        insert_many("library_files", ['id', 'library_id', 'library_dir_id', 'cache_id', 'path', 'filename', 'extension', 'size', 'file_hash', 'modified_at', 'status'], file_rows)
        insert_many("library_tracks", ['id', 'library_id', 'file_id', 'cache_id', 'artist_id', 'library_album_id', 'title', 'title_normalized', 'track_number', 'duration', 'bitrate', 'sample_rate', 'play_count', 'tags'], track_rows)
        insert_many("library_track_artists", ['id', 'library_id', 'library_track_id', 'artist_id'], lta_rows)
        insert_many("library_album_artists", ['id', 'library_id', 'library_album_id', 'artist_id', 'role'], [(hex_id(), library_id, a[0], a[1], "primary") for a in albums])
        cur.execute("UPDATE library_albums SET total_duration ="
                    " (SELECT COALESCE(SUM(duration), 0) FROM library_tracks t"
                    "  WHERE t.library_album_id = library_albums.id) WHERE library_id = ?",
                    (library_id,))
        return albums, tracks

    root = "/home/bench/Music"
    dir_id = hex_id()
    cur.execute("INSERT INTO library_dirs (id, library_id, path, name, scan_status)"
                " VALUES (?, ?, ?, 'Music', 'done')", (dir_id, library_id, root))

    # Artists and their library rows (inserted before albums and tracks so
    # that the counting triggers find them).
    artists = []
    artist_rows, lib_artist_rows = [], []
    for i in range(N_ARTISTS):
        aid = hex_id()
        name = f"{phrase(2).title()} {i:04d}"
        artists.append((aid, name))
        artist_rows.append((aid, name, name.lower(), name, rng.choice(["FR", "GB", "US", "DE", None])))
        lib_artist_rows.append((hex_id(), library_id, aid))
    insert_many("artists", ['id', 'name', 'name_normalized', 'sort_name', 'country'], artist_rows)
    insert_many("library_artists", ['id', 'library_id', 'artist_id'], lib_artist_rows)

    albums, track_rows = fill_library(library_id, root, dir_id, N_TRACKS, N_ALBUMS, artists)
    tracks = [t[0] for t in track_rows]
    n_second = 0
    if browse:
        # A second library of the same profile: a tenth of the size, in a
        # folder of its own, its artists a quarter of the first library's.
        cur.execute("INSERT INTO library (profil_id, name, is_default) VALUES (1, 'Archive', 0)")
        second_id = cur.lastrowid
        second_dir = hex_id()
        cur.execute("INSERT INTO library_dirs (id, library_id, path, name, scan_status)"
                    " VALUES (?, ?, ?, 'Archive', 'done')", (second_dir, second_id, "/home/bench/Archive"))
        shared = artists[::4]
        insert_many("library_artists", ['id', 'library_id', 'artist_id'],
                    [(hex_id(), second_id, a[0]) for a in shared])
        _, second_tracks = fill_library(second_id, "/home/bench/Archive", second_dir,
                                        N_TRACKS // 10, N_ALBUMS // 10, shared)
        n_second = len(second_tracks)

    # Playlists and their items.
    per_list = N_PLAYLIST_ITEMS // N_PLAYLISTS
    item_rows = []
    for p in range(N_PLAYLISTS):
        cur.execute("INSERT INTO playlists (profil_id, library_id, name, track_count, position)"
                    " VALUES (1, ?, ?, ?, ?)", (library_id, f"Playlist {p + 1:02d}", per_list, p))
        pid = cur.lastrowid
        for k, tid in enumerate(rng.sample(tracks, per_list)):
            item_rows.append((pid, tid, k))
    insert_many("playlist_items", ['playlist_id', 'library_track_id', 'sort_index'], item_rows)

    # Lyrics, plain and synced.
    lyric_rows = []
    now = int(time.time())
    for tid in rng.sample(tracks, N_LYRICS):
        lines, chars = [], 0
        while chars < args.lyrics_chars:
            line = phrase(rng.randint(4, 9)).capitalize()
            lines.append(line)
            chars += len(line) + 1
        synced = "\n".join(f"[{(k * 4) // 60:02d}:{(k * 4) % 60:02d}.00]{line}"
                           for k, line in enumerate(lines))
        lyric_rows.append((tid, "\n".join(lines), synced, "lrclib", now, rng.randint(1, 10**7)))
    insert_many("lyrics", ['track_id', 'plain', 'synced', 'source', 'fetched_at', 'lrclib_id'], lyric_rows)

    if browse:
        # Smart playlists keep rules and no items.
        for k, genre in enumerate(["Rock", "Jazz", "Classical"]):
            rules = json.dumps({"all": [{"field": "genre", "op": "is", "value": genre}]})
            cur.execute("INSERT INTO playlists (profil_id, library_id, name, position, is_smart, rules)"
                        " VALUES (1, ?, ?, ?, 1, ?)", (library_id, f"Smart {genre}", N_PLAYLISTS + k, rules))
        # Likes, history, ratings and plays of the first library.
        liked = rng.sample(track_rows, int(len(track_rows) * N_LIKED_SHARE))
        insert_many("track_liked", ['profil_id', 'library_cache_id', 'path', 'created_at'],
                    [(1, cache_id, path, f"2026-{1 + k % 12:02d}-{1 + k % 28:02d} 12:{k % 60:02d}:00")
                     for k, (_, path, cache_id) in enumerate(liked)])
        played = rng.sample(track_rows, N_HISTORY)
        history_rows, played_rows = [], []
        for k, (tid, path, cache_id) in enumerate(played):
            when = f"2026-{1 + k % 12:02d}-{1 + k % 28:02d} {k % 24:02d}:{k % 60:02d}:00"
            history_rows.append((1, cache_id, path, when, rng.uniform(0, 200), rng.randint(1, 30), 0))
            played_rows.append((when, tid))
        insert_many("recent_files", ['profil_id', 'library_cache_id', 'path', 'last_played_at', 'last_position',
                                     'play_count', 'source_id'], history_rows)
        cur.executemany("UPDATE library_tracks SET last_played_at = ? WHERE id = ?", played_rows)
        cur.executemany("UPDATE library_tracks SET rating = ? WHERE id = ?",
                        [(rng.randint(1, 10) / 2, tid) for tid in rng.sample(tracks, len(tracks) // 10)])
        # Pins: albums and artists share one position sequence.
        pin_rows = []
        for k, album in enumerate(rng.sample(albums, N_PINS)):
            pin_rows.append((library_id, album[0], None, 2 * k))
        for k, artist in enumerate(rng.sample(artists, N_PINS)):
            pin_rows.append((library_id, None, artist[0], 2 * k + 1))
        insert_many("library_pins", ['library_id', 'library_album_id', 'artist_id', 'position'], pin_rows)

    bad = cur.execute("PRAGMA foreign_key_check").fetchall()
    if bad:
        cur.execute("ROLLBACK")
        print(f"gen_catalogue: {len(bad)} rows break foreign keys: {bad[:5]}", file=sys.stderr)
        return 1
    cur.execute("COMMIT")
    cur.execute("PRAGMA wal_checkpoint(TRUNCATE)")
    con.close()
    second = f" (+{n_second} in a second library)" if n_second else ""
    print(f"gen_catalogue: {N_TRACKS} tracks{second}, {N_ALBUMS} albums, {N_ARTISTS} artists,"
          f" {N_PLAYLIST_ITEMS} playlist items, {N_LYRICS} lyrics in"
          f" {time.monotonic() - t0:.1f} s", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
