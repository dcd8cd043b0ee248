#!/usr/bin/env python3
"""Fails the build when a source includes a header of a layer above its own.

The layers of src/, from the bottom up (a layer uses the layers below it):
  platform, helper   the operating system's facilities and the shared helpers
  entity             the records shared across layers
  core, repository   the engines and the SQL: neither includes the other
  service            operations over engines and repositories
  commands           the command bodies and the table
  shell              the window shell on top (platform/shell/)
The files directly under src/ (the start-up, AppState, AppHandle) and
src/state/ belong to no layer. An include that breaks the order and is not
in cmake/layer_exceptions.txt stops the build; an exception that no longer
occurs must leave the list, so that it only shrinks.

Usage: check_layers.py SOURCE_DIR
       check_layers.py --self-test   (a tree of its own with faults it must find)
"""
import os
import re
import subprocess
import sys
import tempfile

RANK = {'platform': 0, 'helper': 0, 'entity': 1, 'core': 2, 'repository': 2,
        'service': 3, 'commands': 4, 'shell': 5}
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def layer_of(path):
    parts = path.split('/')
    if len(parts) < 2:
        return None
    if parts[0] == 'platform' and parts[1] == 'shell':
        return 'shell'
    return parts[0] if parts[0] in RANK else None


def breaches(src):
    found = set()
    for root, _, files in os.walk(src):
        for name in files:
            if not name.endswith(('.cpp', '.hpp', '.h')):
                continue
            full = os.path.join(root, name)
            rel = os.path.relpath(full, src).replace(os.sep, '/')
            own = layer_of(rel)
            if own is None:
                continue
            with open(full, encoding='utf-8', errors='replace') as f:
                for line in f:
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = layer_of(m.group(1))
                    if target is None or target == own:
                        continue
                    if RANK[target] > RANK[own] or (RANK[target] == RANK[own] and own not in ('platform', 'helper')):
                        found.add(f'{rel} -> {m.group(1)}')
    return found


def main():
    root = sys.argv[1]
    src = os.path.join(root, 'src')
    listed = set()
    with open(os.path.join(root, 'cmake', 'layer_exceptions.txt'), encoding='utf-8') as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith('#'):
                listed.add(line)
    found = breaches(src)
    new = sorted(found - listed)
    gone = sorted(listed - found)
    for item in new:
        print(f'layers: {item} includes a layer above its own (see cmake/check_layers.py)', file=sys.stderr)
    for item in gone:
        print(f'layers: {item} no longer occurs: take it out of cmake/layer_exceptions.txt', file=sys.stderr)
    return 1 if new or gone else 0


def self_test():
    """A tree with one include of each kind: the check must name exactly the faults."""
    files = {
        'src/helper/a.cpp': '#include "platform/files/x.hpp"\n#include "service/s.hpp"\n',
        'src/platform/files/x.hpp': '#include "helper/log/log.hpp"\n',
        'src/core/c.cpp': '#include "repository/r.hpp"\n#include "entity/e.hpp"\n',
        'src/repository/r.cpp': '#include "core/c.hpp"\n',
        'src/commands/k.cpp': '#include "service/s.hpp"\n#include "platform/shell/w.hpp"\n',
        'src/platform/shell/shell.cpp': '#include "commands/handler.hpp"\n',
        'src/lib.cpp': '#include "platform/shell/shell.hpp"\n',
        'cmake/layer_exceptions.txt': 'repository/r.cpp -> core/c.hpp\nentity/gone.hpp -> core/x.hpp\n',
    }
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), 'w', encoding='utf-8') as f:
                f.write(text)
        run = subprocess.run([sys.executable, __file__, root], capture_output=True, text=True)
    expected = [
        'layers: commands/k.cpp -> platform/shell/w.hpp includes a layer above its own (see cmake/check_layers.py)',
        'layers: core/c.cpp -> repository/r.hpp includes a layer above its own (see cmake/check_layers.py)',
        'layers: helper/a.cpp -> service/s.hpp includes a layer above its own (see cmake/check_layers.py)',
        'layers: entity/gone.hpp -> core/x.hpp no longer occurs: take it out of cmake/layer_exceptions.txt',
    ]
    got = run.stderr.strip().splitlines()
    if run.returncode != 1 or got != expected:
        print('check_layers self-test failed: exit', run.returncode, file=sys.stderr)
        print('\n'.join(got), file=sys.stderr)
        return 1
    print('check_layers: the upward includes of the test tree are refused, the rest is let through')
    return 0


if __name__ == '__main__':
    sys.exit(self_test() if sys.argv[1:] == ['--self-test'] else main())
