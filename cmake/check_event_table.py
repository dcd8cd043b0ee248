#!/usr/bin/env python3
"""Every event the back end sends is in its event table (src/app/event_table.cpp),
and every row of the table is sent somewhere: the page's listeners are typed
from the table, so an event missing from it could not be listened to, and a
row no code sends would type a listener that never hears anything.

The events sent are the names written where an event is emitted: a
kebab-case literal as the name argument of an emitting call (`emit`,
`emit_record`, `emit_event`, `text_event`, `emit_failure`, the playback
helpers) and the event constants (`k…Event = "…"`)."""
import pathlib
import re
import sys

EMIT = re.compile(r'\b(?:\w*emit\w*|text_event)\(\s*(?:[^()"]{0,40}?,\s*)?"([a-z][a-z0-9]*(?:-[a-z0-9]+)+)"')
CONSTANT = re.compile(r'\bk\w*Event\s*=\s*"([a-z][a-z0-9]*(?:-[a-z0-9]+)+)"')
ROW = re.compile(r'^\s*\{"([a-z0-9-]+)",\s*"[^"]*"\},', re.M)


def sent(src: pathlib.Path) -> set[str]:
    names: set[str] = set()
    for path in src.rglob('*.[ch]pp'):
        if path.name.startswith('event_table'):
            continue
        text = path.read_text(encoding='utf-8', errors='replace')
        names.update(EMIT.findall(text))
        names.update(CONSTANT.findall(text))
    return names


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else '.')
    table = set(ROW.findall((root / 'src/app/event_table.cpp').read_text(encoding='utf-8')))
    names = sent(root / 'src')
    status = 0
    for name in sorted(names - table):
        print(f'sent but missing from src/app/event_table.cpp: "{name}"')
        status = 1
    for name in sorted(table - names):
        print(f'in src/app/event_table.cpp but sent nowhere: "{name}"')
        status = 1
    if status == 0:
        print(f'event table: {len(table)} events, each sent and each listed')
    return status


if __name__ == '__main__':
    sys.exit(main())
