#!/usr/bin/python3
"""Validates ListenBrainz submit-listens documents with python3-jsonschema.

Each input line is one request body; the schema is listenbrainz_listens.schema.json
beside this script. Prints "ok", or one line per document that fails.
"""
import json
import os
import sys

import jsonschema


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "listenbrainz_listens.schema.json"), encoding="utf-8") as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)
    bad = []
    with open(sys.argv[1], encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if not line.strip():
                continue
            for error in validator.iter_errors(json.loads(line)):
                bad.append(f"document {number}: {error.message}")
    print("\n".join(bad) if bad else "ok")


main()
