#!/usr/bin/env python3
"""Fails the build when a source includes a header of a layer above its own.

The layers of src/, from the bottom up, one static library each (a layer
uses the layers below it only):
  platform     the operating system's facilities (files, sockets, devices)
  helper       the shared helpers (logging, SQLite access, HTTP, strings …)
  app          the application's handles: AppHandle, AppState, handle slots
  entity       the records shared across layers
  core, repository
               the engines and the SQL: neither includes the other
  service      operations over engines and repositories
  commands     the command bodies and the table
  startup      the start-up sequence (the files directly under src/): the
               database opened and migrated, the start-up tasks
  shell        the window shell (src/shell/) and the program around it
               (src/run_app.cpp, src/main.cpp)
An include that breaks the order and is not in cmake/layer_exceptions.txt
stops the build, and so does a statement's text (a string that opens with
SELECT, INSERT, PRAGMA, BEGIN …) outside repository/ and helper/database/,
where SQL lives; an exception that no longer occurs must leave the list, so
that it only shrinks. The libraries' links follow the same order, so an
upward call that slipped past this check fails to link.

Usage: check_layers.py SOURCE_DIR
       check_layers.py --self-test   (a tree of its own with faults it must find)
"""
import os
import re
import subprocess
import sys
import tempfile

RANK = {'platform': 0, 'helper': 1, 'app': 2, 'entity': 3, 'core': 4, 'repository': 4,
        'service': 5, 'commands': 6, 'startup': 7, 'shell': 8}
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')
# A string literal that opens an SQL statement (a word and what follows it:
# a bare "DELETE" is an HTTP method, a bare "SELECT" a remote's key), in
# code rather than in a comment.
STATEMENT = re.compile(r'"(SELECT|INSERT|UPDATE|DELETE|REPLACE|WITH|CREATE|DROP|ALTER|PRAGMA|BEGIN|COMMIT|'
                       r'ROLLBACK|SAVEPOINT|RELEASE|VACUUM|ANALYZE)[ (;]')
SQL_HOMES = ('repository/', 'helper/database/')
SHELL_ROOT_FILES = {'run_app.cpp', 'main.cpp'}
# Configured by the build and included from every layer.
NO_LAYER_ROOT_FILES = {'pch.hpp', 'version.hpp'}


def layer_of(path):
    parts = path.split('/')
    if len(parts) == 1:
        if parts[0] in SHELL_ROOT_FILES:
            return 'shell'
        return 'startup' if parts[0].endswith(('.cpp', '.hpp')) and parts[0] not in NO_LAYER_ROOT_FILES else None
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
            sql_home = rel.startswith(SQL_HOMES)
            with open(full, encoding='utf-8', errors='replace') as f:
                for number, line in enumerate(f, 1):
                    if not sql_home and not line.lstrip().startswith('//') and STATEMENT.search(line):
                        found.add(f'sql:{rel}:{number}')
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = layer_of(m.group(1))
                    if target is None or target == own:
                        continue
                    if RANK[target] >= RANK[own]:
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
        if item.startswith('sql:'):
            print(f'layers: {item[4:]} holds SQL text outside repository/ (see cmake/check_layers.py)',
                  file=sys.stderr)
        else:
            print(f'layers: {item} includes a layer above its own (see cmake/check_layers.py)', file=sys.stderr)
    for item in gone:
        print(f'layers: {item} no longer occurs: take it out of cmake/layer_exceptions.txt', file=sys.stderr)
    return 1 if new or gone else 0


def self_test():
    """A tree with one include of each kind: the check must name exactly the faults."""
    files = {
        'src/helper/a.cpp': '#include "platform/files/x.hpp"\n#include "service/s.hpp"\n',
        'src/platform/files/x.hpp': '#include "helper/log/log.hpp"\n',
        'src/entity/e.hpp': '#include "app/app_state.hpp"\n',
        'src/app/app_state.hpp': '#include "state.hpp"\n',
        'src/core/c.cpp': '#include "repository/r.hpp"\n#include "entity/e.hpp"\n'
                          'auto q = "SELECT id FROM t";\nauto tag = "RELEASEDATE";\n'
                          '// A "BEGIN" in a comment.\nsend("DELETE", "/Items/");\n',
        'src/repository/q.cpp': 'auto q = "SELECT id FROM t";\n',
        'src/helper/database/d.cpp': 'auto b = "BEGIN IMMEDIATE";\n',
        'src/repository/r.cpp': '#include "core/c.hpp"\n',
        'src/commands/k.cpp': '#include "service/s.hpp"\n#include "shell/w.hpp"\n',
        'src/shell/shell.cpp': '#include "commands/handler.hpp"\n',
        'src/lib.cpp': '#include "shell/shell.hpp"\n',
        'src/run_app.cpp': '#include "shell/shell.hpp"\n#include "lib.hpp"\n',
        'cmake/layer_exceptions.txt': 'repository/r.cpp -> core/c.hpp\nentity/gone.hpp -> core/x.hpp\n',
    }
    with tempfile.TemporaryDirectory() as root:
        for rel, text in files.items():
            os.makedirs(os.path.dirname(os.path.join(root, rel)), exist_ok=True)
            with open(os.path.join(root, rel), 'w', encoding='utf-8') as f:
                f.write(text)
        run = subprocess.run([sys.executable, __file__, root], capture_output=True, text=True)
    expected = [
        'layers: app/app_state.hpp -> state.hpp includes a layer above its own (see cmake/check_layers.py)',
        'layers: commands/k.cpp -> shell/w.hpp includes a layer above its own (see cmake/check_layers.py)',
        'layers: core/c.cpp -> repository/r.hpp includes a layer above its own (see cmake/check_layers.py)',
        'layers: helper/a.cpp -> service/s.hpp includes a layer above its own (see cmake/check_layers.py)',
        'layers: lib.cpp -> shell/shell.hpp includes a layer above its own (see cmake/check_layers.py)',
        'layers: platform/files/x.hpp -> helper/log/log.hpp includes a layer above its own (see cmake/check_layers.py)',
        'layers: core/c.cpp:3 holds SQL text outside repository/ (see cmake/check_layers.py)',
        'layers: entity/gone.hpp -> core/x.hpp no longer occurs: take it out of cmake/layer_exceptions.txt',
    ]
    got = run.stderr.strip().splitlines()
    if run.returncode != 1 or got != expected:
        print('check_layers self-test failed: exit', run.returncode, file=sys.stderr)
        print('\n'.join(got), file=sys.stderr)
        return 1
    print('check_layers: the upward includes and the misplaced SQL of the test tree are refused, the rest is let through')
    return 0


if __name__ == '__main__':
    sys.exit(self_test() if sys.argv[1:] == ['--self-test'] else main())
