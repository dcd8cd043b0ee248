#!/usr/bin/python3
"""An evaluator of smart-playlist rule trees written apart from the SQL
compiler: it reads the catalogue's raw columns and decides each rule in
Python, so that the compiled statements can be checked against it.

  smart_rules_oracle.py fill DB SEED TREES COUNT   adds a random catalogue to
                                                   library 1 and writes COUNT
                                                   random trees, one per line
  smart_rules_oracle.py check DB TREES RESULTS     compares each line of
                                                   RESULTS (a JSON array of
                                                   track ids) with the trees
"""

import datetime
import json
import random
import re
import sqlite3
import sys

TEXT_FIELDS = ["title", "artist", "album", "album_artist", "genre", "year", "path", "tag:mood", "tag:custom:Humeur"]
NUMBER_FIELDS = ["duration", "rating", "play_count", "track_number"]
DATE_FIELDS = ["created_at", "last_played_at"]
BOOL_FIELDS = ["favorite", "is_available"]
TOP_FIELDS = ["artist", "genre", "album"]

WORDS = ["Été", "ÉTÉ", "été", "Zoë", "o'brien", "100%", "a_b", "back\\slash", "Rock", "rock", "ROCK", "Jazz",
         "Ünder", "straße", "  ", "", "x'; DROP TABLE library_tracks; --", "İstanbul", "Love", "lo_ve", "l%e"]
GENRES = ["Rock", "rock", "Jazz", "Électro", "Hip-Hop", "", "  ", None, "Pop", "pop%"]
YEARS = ["1999", "2005", "2024", " ", None, "1989"]
NOW = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)


def stamp(days_ago):
    # Half a day off every whole-day boundary, so that "in the last N days"
    # never depends on the seconds between this script and the query.
    return (NOW - datetime.timedelta(days=days_ago, hours=12)).strftime("%Y-%m-%d %H:%M:%S")


def fill(db_path, seed, trees_path, count):
    rng = random.Random(seed)
    db = sqlite3.connect(db_path)
    artists = []
    for i, name in enumerate(["Été", "ÉTÉ", "Zoë", "o'brien", "100%", "a_b", "Back\\Slash", "Nina", "nina", "Émile"]):
        aid = "fz-ar%d" % i
        db.execute("INSERT INTO artists (id, name, name_normalized, sort_name) VALUES (?, ?, ?, ?)",
                   (aid, name, "%s#%d" % (name.lower(), i), name))
        artists.append(aid)
    albums = []
    for i in range(12):
        alb = "fz-al%d" % i
        db.execute("INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized) "
                   "VALUES (?, 1, ?, ?, ?)", (alb, rng.choice(artists), "Album %s %d" % (rng.choice(WORDS), i),
                                              "album"))
        albums.append(alb)
    for i in range(300):
        tid = "fz-t%03d" % i
        path = "/music/fz/%s %s.flac" % (rng.choice(WORDS), i)
        tags = rng.choice([None, "", "not json", "5", json.dumps({"mood": rng.choice(WORDS)}),
                           json.dumps({"mood": "Calme", "custom_tags": [["Humeur", rng.choice(WORDS)],
                                                                         ["Humeur", "second"]]}),
                           json.dumps({"custom_tags": [["humeur", "lower key"], ["Humeur", "Joyeux"]]})])
        cur = db.execute(
            "INSERT INTO library_cache (path, title, album_artist, genre, year, duration) VALUES (?, ?, ?, ?, ?, ?)",
            (path, "c", rng.choice(WORDS + [None]), rng.choice(GENRES), rng.choice(YEARS),
             rng.choice([None, 61.5, 200.0, 30.25])))
        cache_id = cur.lastrowid
        db.execute("INSERT INTO library_files (id, library_id, path, filename, extension, is_available) "
                   "VALUES (?, 1, ?, ?, 'flac', ?)", (tid + "-f", path, path.rsplit("/", 1)[1],
                                                      rng.choice([0, 1, 1])))
        db.execute(
            "INSERT INTO library_tracks (id, library_id, file_id, cache_id, artist_id, library_album_id, title, "
            "title_normalized, track_number, duration, play_count, rating, favorite, created_at, last_played_at, "
            "tags) VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            (tid, tid + "-f", cache_id, rng.choice(artists + [None]), rng.choice(albums + [None]),
             " ".join(rng.choice(WORDS) for _ in range(rng.randint(1, 3))), "t",
             rng.choice([None, 1, 2, 3, 10]), rng.choice([None, 180.0, 245.5, 61.5]),
             rng.choice([None, 0, 1, 2, 5, 8, 13, 21, 34, 55, 89]),
             rng.choice([None, 0, 0.5, 2.5, 3, 4.5, 5]), rng.choice([None, 0, 1]),
             stamp(rng.randint(0, 60)), rng.choice([None, stamp(rng.randint(0, 60))]), tags))
    db.commit()
    rows = load_rows(db)
    with open(trees_path, "w", encoding="utf-8") as out:
        for _ in range(count):
            budget = [rng.randint(1, 100)]
            root = group(rng, rows, 0, budget)
            out.write(json.dumps({"match": root["match"], "rules": root["rules"], "limit": None},
                                 ensure_ascii=False) + "\n")


def group(rng, rows, depth, budget):
    rules = []
    for _ in range(rng.randint(0, 4)):
        if budget[0] <= 0:
            break
        if depth < 3 and rng.random() < 0.25:
            rules.append(group(rng, rows, depth + 1, budget))
        else:
            rule = leaf(rng, rows)
            if rule is not None:
                budget[0] -= 1
                rules.append(rule)
    return {"match": rng.choice(["all", "any"]), "rules": rules}


def leaf(rng, rows):
    kind = rng.choice(["text", "text", "number", "date", "bool", "top"])
    if kind == "text":
        field = rng.choice(TEXT_FIELDS)
        op = rng.choice(["contains", "not_contains", "is", "is_not", "starts_with", "ends_with", "is_empty",
                         "is_not_empty"])
        value = rng.choice(WORDS + ["é", "E", "o", "%", "_", "\\", "'", "Album"])
        return {"field": field, "op": op, "value": value}
    if kind == "number":
        field = rng.choice(NUMBER_FIELDS)
        op = rng.choice(["eq", "neq", "gt", "gte", "lt", "lte", "between", "is_empty", "is_not_empty"])
        if op == "between":
            return {"field": field, "op": op, "value": [rng.choice([0, 2.5, 5, 61.5, 200]),
                                                         rng.choice([1, 3, 13, 245.5])]}
        value = rng.choice([0, 1, 2.5, 3, 5, 13, 61.5, 180, " 2,5 ", "+3", "245.5"])
        return {"field": field, "op": op, "value": value}
    if kind == "date":
        field = rng.choice(DATE_FIELDS)
        op = rng.choice(["before", "after", "in_last", "not_in_last", "is_empty", "is_not_empty"])
        if op in ("in_last", "not_in_last"):
            return {"field": field, "op": op, "value": rng.choice([1, 7, 30, "15"])}
        return {"field": field, "op": op, "value": stamp(rng.randint(0, 60))[:10]}
    if kind == "bool":
        return {"field": rng.choice(BOOL_FIELDS), "op": rng.choice(["is_true", "is_false"])}
    field = rng.choice(TOP_FIELDS)
    sums = sorted(top_sums(rows, field).values(), reverse=True)
    # A tie at the cut leaves SQLite free to pick either side: no such rank.
    ranks = [n for n in range(1, len(sums) + 2) if n >= len(sums) or sums[n - 1] != sums[n]]
    return {"field": field, "op": "in_top_played", "value": rng.choice(ranks)}


def load_rows(db):
    db.row_factory = sqlite3.Row
    return [dict(r) for r in db.execute(
        "SELECT lt.id, lt.title, lt.duration AS lt_duration, lt.rating, lt.play_count, lt.track_number, "
        "lt.created_at, lt.last_played_at, lt.favorite, lt.tags, a.name AS artist, la.title AS album, "
        "lc.album_artist, lc.genre, lc.year, lc.duration AS lc_duration, lf.path, lf.is_available "
        "FROM library_tracks lt JOIN library_files lf ON lf.id = lt.file_id "
        "LEFT JOIN library_cache lc ON lc.id = lt.cache_id "
        "LEFT JOIN library_albums la ON la.id = lt.library_album_id "
        "LEFT JOIN artists a ON a.id = lt.artist_id")]


def tags_of(row):
    text = row["tags"]
    if text is None:
        return None
    try:
        return json.loads(text)
    except ValueError:
        return None


def field_value(row, field):
    if field == "duration":
        return row["lt_duration"] if row["lt_duration"] is not None else row["lc_duration"]
    if field.startswith("tag:custom:"):
        tags = tags_of(row)
        if not isinstance(tags, dict) or not isinstance(tags.get("custom_tags"), list):
            return None
        for pair in tags["custom_tags"]:
            if isinstance(pair, list) and pair and pair[0] == field[len("tag:custom:"):]:
                return pair[1] if len(pair) > 1 else None
        return None
    if field.startswith("tag:"):
        tags = tags_of(row)
        return tags.get(field[4:]) if isinstance(tags, dict) else None
    return row[field]


def as_text(value):
    if value is None:
        return None
    if isinstance(value, float):
        return repr(value)
    return str(value)


def number_of(value):
    if isinstance(value, (int, float)):
        return float(value)
    text = value.strip().replace(",", ".")
    if text.startswith("+"):
        text = text[1:]
    return float(text)


def value_text(value):
    if isinstance(value, str):
        return value
    text = "%f" % value
    return text.rstrip("0").rstrip(".") if "." in text else text


def like(text, pattern):
    regex = ""
    i = 0
    while i < len(pattern):
        c = pattern[i]
        if c == "\\" and i + 1 < len(pattern):
            regex += re.escape(pattern[i + 1])
            i += 2
            continue
        regex += ".*" if c == "%" else "." if c == "_" else re.escape(c)
        i += 1
    return re.fullmatch(regex, text, re.DOTALL) is not None


def escape(text):
    return "".join("\\" + c if c in "\\%_" else c for c in text)


def top_sums(rows, field):
    sums = {}
    for row in rows:
        v = field_value(row, field)
        if v is None or as_text(v).strip(" ") == "":
            continue
        sums[v] = sums.get(v, 0) + (row["play_count"] or 0)
    return sums


TOP_CACHE = {}


def decide(rule, row, rows):
    op, field, value = rule["op"], rule["field"], rule.get("value")
    v = field_value(row, field)
    if op in ("contains", "not_contains", "is", "is_not", "starts_with", "ends_with"):
        text = (as_text(v) if v is not None else "").lower()
        e = escape(value_text(value))
        pattern = {"contains": "%" + e + "%", "not_contains": "%" + e + "%", "starts_with": e + "%",
                   "ends_with": "%" + e}.get(op, e).lower()
        matched = like(text, pattern)
        return not matched if op in ("not_contains", "is_not") else matched
    if op == "is_empty":
        return v is None or as_text(v).strip(" ") == ""
    if op == "is_not_empty":
        return v is not None and as_text(v).strip(" ") != ""
    if op in ("eq", "neq", "gt", "gte", "lt", "lte"):
        if v is None:
            return False
        x, n = float(v), number_of(value)
        return {"eq": x == n, "neq": x != n, "gt": x > n, "gte": x >= n, "lt": x < n, "lte": x <= n}[op]
    if op == "between":
        if v is None:
            return False
        lo, hi = min(value), max(value)
        return lo <= float(v) <= hi
    if op in ("before", "after"):
        if v is None:
            return False
        text = value_text(value).strip()
        if len(text) == 4 and text.isdigit():  # a bare year: that whole year
            return v < text + "-01-01" if op == "before" else v >= "%d-01-01" % (int(text) + 1)
        return v < value_text(value) if op == "before" else v > value_text(value)
    if op in ("in_last", "not_in_last"):
        cut = (NOW - datetime.timedelta(days=number_of(value))).strftime("%Y-%m-%d %H:%M:%S")
        if op == "in_last":
            return v is not None and v >= cut
        return v is None or v < cut
    if op == "is_true":
        return (v if v is not None else 0) == 1
    if op == "is_false":
        return (v if v is not None else 0) == 0
    if op == "in_top_played":
        if v is None:
            return False
        key = (field, int(number_of(value)))
        if key not in TOP_CACHE:
            sums = top_sums(rows, field)
            TOP_CACHE[key] = set(sorted(sums, key=lambda k: sums[k], reverse=True)[: key[1]])
        return v in TOP_CACHE[key]
    raise ValueError("unknown operator " + op)


def matches(node, row, rows):
    if "field" in node:
        return decide(node, row, rows)
    results = (matches(n, row, rows) for n in node["rules"])
    return all(results) if node["match"] == "all" else (any(results) if node["rules"] else True)


def check(db_path, trees_path, results_path):
    rows = load_rows(sqlite3.connect(db_path))
    trees = open(trees_path, encoding="utf-8").read().splitlines()
    results = open(results_path, encoding="utf-8").read().splitlines()
    if len(trees) != len(results):
        print("lines: %d trees, %d results" % (len(trees), len(results)))
        return 1
    failures = 0
    for number, (tree_text, result_text) in enumerate(zip(trees, results), 1):
        tree = json.loads(tree_text)
        expected = sorted(r["id"] for r in rows if matches(tree, r, rows))
        got = sorted(json.loads(result_text))
        if expected != got:
            failures += 1
            if failures <= 3:
                print("tree %d: %s\n  only ours: %s\n  only SQL: %s" % (
                    number, tree_text, sorted(set(expected) - set(got))[:5], sorted(set(got) - set(expected))[:5]))
    print("ok %d" % len(trees) if failures == 0 else "%d of %d trees differ" % (failures, len(trees)))
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1] == "fill":
        fill(sys.argv[2], int(sys.argv[3]), sys.argv[4], int(sys.argv[5]))
    else:
        sys.exit(check(sys.argv[2], sys.argv[3], sys.argv[4]))
