#!/usr/bin/python3
"""Recomputes the api_sig of Last.fm requests as the Last.fm API documents it.

Each input line is {"secret": S, "pairs": [[name, value], ...]} with the form
pairs as the server decoded them. The signature is the MD5 of every name and
value (except format, callback and api_sig itself) sorted by name, followed
by the shared secret. Prints "ok", or one line per request that differs.
"""
import hashlib
import json
import sys


def expected_signature(pairs, secret):
    kept = [(n, v) for n, v in pairs if n not in ("format", "callback", "api_sig")]
    kept.sort(key=lambda p: p[0].encode("utf-8"))
    text = "".join(n + v for n, v in kept) + secret
    return hashlib.md5(text.encode("utf-8")).hexdigest()


def main():
    bad = []
    with open(sys.argv[1], encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip():
                continue
            request = json.loads(line)
            pairs = request["pairs"]
            sent = [v for n, v in pairs if n == "api_sig"]
            want = expected_signature(pairs, request["secret"])
            if sent != [want]:
                bad.append(f"request {number}: sent {sent}, expected {want}")
    print("\n".join(bad) if bad else "ok")


main()
