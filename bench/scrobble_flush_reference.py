#!/usr/bin/python3
"""The reference of scrobble_flush_bench: empties the same queue with the
sqlite3 program and curl, batch after batch, as the pass does (ListenBrainz
batches of 1000 as JSON, Last.fm batches of 50 as signed forms), deleting each
sent row by id with its own statement.

    scrobble_flush_reference.py DB PROFILE LB_URL LB_TOKEN LASTFM_URL SK KEY SECRET
"""
import hashlib
import json
import subprocess
import sys
import tempfile
import urllib.parse


def sqlite(db, sql, json_out=False):
    args = ["sqlite3", "-batch"] + (["-json"] if json_out else []) + [db, sql]
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return json.loads(out) if json_out and out.strip() else []


def batch(db, profile, service, limit):
    return sqlite(db, "SELECT id, listened_at, artist, title, album, duration_ms FROM scrobble_queue "
                      f"WHERE profil_id = {profile} AND service = '{service}' ORDER BY listened_at LIMIT {limit}",
                  json_out=True)


def delete(db, rows):
    # The program's own connections write with synchronous NORMAL too.
    sqlite(db, "PRAGMA synchronous = NORMAL;" + "".join(f"DELETE FROM scrobble_queue WHERE id = {r['id']};" for r in rows))


def post(url, headers, body):
    with tempfile.NamedTemporaryFile("wb") as f:
        f.write(body.encode("utf-8"))
        f.flush()
        args = ["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--data-binary", "@" + f.name, url]
        for h in headers:
            args += ["-H", h]
        return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def listenbrainz(db, profile, url, token):
    while rows := batch(db, profile, "listenbrainz", 1000):
        payload = []
        for r in rows:
            meta = {"artist_name": r["artist"], "track_name": r["title"],
                    "additional_info": {"submission_client": "Tavrelo", "submission_client_version": "0.4.3",
                                        "media_player": "Tavrelo"}}
            if r["album"] is not None:
                meta["release_name"] = r["album"]
            if r["duration_ms"] is not None:
                meta["additional_info"]["duration_ms"] = r["duration_ms"]
            payload.append({"track_metadata": meta, "listened_at": r["listened_at"]})
        doc = {"listen_type": "single" if len(rows) == 1 else "import", "payload": payload}
        post(url + "/submit-listens", ["Authorization: Token " + token, "Content-Type: application/json"],
             json.dumps(doc))
        delete(db, rows)


def lastfm(db, profile, url, sk, key, secret):
    while rows := batch(db, profile, "lastfm", 50):
        params = [("method", "track.scrobble"), ("sk", sk)]
        for i, r in enumerate(rows):
            params += [(f"artist[{i}]", r["artist"]), (f"track[{i}]", r["title"])]
            if r["album"] is not None:
                params.append((f"album[{i}]", r["album"]))
            if r["duration_ms"] is not None:
                params.append((f"duration[{i}]", str(r["duration_ms"] // 1000)))
            params.append((f"timestamp[{i}]", str(r["listened_at"])))
        params.append(("api_key", key))
        signed = sorted(params, key=lambda p: p[0].encode("utf-8"))
        sig = hashlib.md5(("".join(n + v for n, v in signed) + secret).encode("utf-8")).hexdigest()
        params += [("api_sig", sig), ("format", "json")]
        body = "&".join(urllib.parse.quote(n, safe="-._~") + "=" + urllib.parse.quote(v, safe="-._~")
                        for n, v in params)
        post(url, ["Content-Type: application/x-www-form-urlencoded"], body)
        delete(db, rows)


def main():
    db, profile, lb_url, lb_token, lastfm_url, sk, key, secret = sys.argv[1:9]
    listenbrainz(db, int(profile), lb_url, lb_token)
    lastfm(db, int(profile), lastfm_url, sk, key, secret)


main()
