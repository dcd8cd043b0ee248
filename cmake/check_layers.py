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
import sys

from check_support import listed, run_on_tree

RANK = {'platform': 0, 'helper': 1, 'app': 2, 'entity': 3, 'core': 4, 'repository': 4,
        'service': 5, 'commands': 6, 'startup': 7, 'shell': 8}
# Quoted and angle includes alike: <repository/x.hpp> reaches the layer as
# "repository/x.hpp" does through the include path.
INCLUDE = re.compile(r'\s*#\s*include\s*([<"])([^">]+)[">]')
# Where a string literal opens, plain or raw (R"(…)", R"sql(…)sql").
OPENER = r'(?:\bR"[^(\s"]{0,16}\(|")\s*'
# A literal that opens an SQL statement (a word and what follows it: a bare
# "DELETE" is an HTTP method, a bare "SELECT" a remote's key), in code rather
# than in a comment, spaces before it or not. Upper case, as the tree writes
# SQL, any keyword does; in any case, only a statement's shape does, so that
# a sentence such as "Select a folder" is not taken for one.
STATEMENT = re.compile(OPENER + r'(SELECT|INSERT|UPDATE|DELETE|REPLACE|WITH|CREATE|DROP|ALTER|PRAGMA|BEGIN|'
                       r'COMMIT|ROLLBACK|SAVEPOINT|RELEASE|VACUUM|ANALYZE)[ (;]')
SHAPED_STATEMENT = re.compile(OPENER + r'(?:select\s+(?:\*|distinct\s|count\s*\(|[\w.]+(?:\s*,\s*[\w.]+)*\s+from\s)'
                              r'|insert\s+(?:or\s+\w+\s+)?into\s|update\s+\w+\s+set\s|delete\s+from\s'
                              r'|replace\s+into\s|with\s+(?:recursive\s+)?\w+(?:\s*\([^)]*\))?\s+as\s*\('
                              r'|create\s+(?:unique\s+|temp\s+|temporary\s+|virtual\s+)*(?:table|index|view|trigger)\s'
                              r'|drop\s+(?:table|index|view|trigger)\s|alter\s+table\s|pragma\s+\w+\s*[=(;"]'
                              r'|begin\s+(?:immediate|exclusive|deferred)\b|savepoint\s+\w+\s*"|release\s+savepoint\s)',
                              re.IGNORECASE)
# A statement's fragment: a literal that holds a sub-select ("CASE WHEN …
# (SELECT COUNT(*) FROM t …) END").
LITERAL = re.compile(r'"((?:[^"\\]|\\.)*)"')
SUBSELECT = re.compile(r'\(\s*SELECT\s.*\sFROM\s', re.IGNORECASE)
# Literals side by side are one literal: "SEL" "ECT id FROM t" is a statement.
JOINED = re.compile(r'"\s*"')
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


def included(src, rel, quote, name):
    """The included file's path under src/: a quoted name is looked for beside
    the including file first, as the compiler does, so "../../repository/x.hpp"
    is the repository's header; otherwise the name is taken from src/."""
    if quote == '"':
        beside = os.path.normpath(os.path.join(os.path.dirname(rel), name)).replace(os.sep, '/')
        if name.startswith(('./', '../')) or os.path.isfile(os.path.join(src, beside)):
            return beside
    return os.path.normpath(name).replace(os.sep, '/')


def code_lines(f):
    """Each line with its number, comments' lines left out, a line that ends
    inside a run of literals joined with the next ("SELECT id "\n"FROM t")."""
    lines = [line.rstrip('\n') for line in f]
    for number, line in enumerate(lines, 1):
        if line.lstrip().startswith('//'):
            continue
        text = line
        if text.rstrip().endswith('"') and number < len(lines) and lines[number].lstrip().startswith('"'):
            text = text.rstrip() + lines[number].lstrip()
        yield number, line, JOINED.sub('', text)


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
                for number, line, joined in code_lines(f):
                    if not sql_home and (STATEMENT.search(joined) or SHAPED_STATEMENT.search(joined) or
                                         any(SUBSELECT.search(m.group(1)) for m in LITERAL.finditer(joined))):
                        found.add(f'sql:{rel}:{number}')
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    path = included(src, rel, m.group(1), m.group(2))
                    # <x.hpp> is a system header: the start-up's own files
                    # are included by their quoted names.
                    target = layer_of(path) if m.group(1) == '"' or '/' in path else None
                    if target is None or target == own:
                        continue
                    if RANK[target] >= RANK[own]:
                        found.add(f'{rel} -> {m.group(2)}')
    return found


def main():
    root = sys.argv[1]
    src = os.path.join(root, 'src')
    exceptions = listed(os.path.join(root, 'cmake', 'layer_exceptions.txt'))
    found = breaches(src)
    new = sorted(found - exceptions)
    gone = sorted(exceptions - found)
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
                          '// A "BEGIN" in a comment.\nsend("DELETE", "/Items/");\n'
                          'auto raw = R"sql(  DELETE FROM t WHERE id = ?)sql";\n'
                          'auto low = "select id, name from t";\n'
                          'auto spaced = " INSERT INTO t VALUES (1)";\n'
                          'auto joined = "SEL" "ECT id FROM t";\n'
                          'auto split = "update t "\n    "set a = 1";\n'
                          'auto text = "Select a folder";\nauto word = "update available";\n'
                          'auto part = "CASE WHEN a THEN (SELECT COUNT(*) FROM t) END";\n',
        'src/core/deep/d.cpp': '#include "../../repository/r.hpp"\n#include <repository/q.hpp>\n'
                               '#include "beside.hpp"\n#include <boost/json.hpp>\n#include <pugixml.hpp>\n',
        'src/core/deep/beside.hpp': '',
        'src/state.hpp': '',
        'src/repository/q.cpp': 'auto q = "SELECT id FROM t";\n',
        'src/helper/database/d.cpp': 'auto b = "BEGIN IMMEDIATE";\n',
        'src/repository/r.cpp': '#include "core/c.hpp"\n',
        'src/commands/k.cpp': '#include "service/s.hpp"\n#include "shell/w.hpp"\n',
        'src/shell/shell.cpp': '#include "commands/handler.hpp"\n',
        'src/lib.cpp': '#include "shell/shell.hpp"\n',
        'src/run_app.cpp': '#include "shell/shell.hpp"\n#include "lib.hpp"\n',
        'cmake/layer_exceptions.txt': 'repository/r.cpp -> core/c.hpp\nentity/gone.hpp -> core/x.hpp\n',
    }
    run = run_on_tree(__file__, files)
    expected = [
        'layers: app/app_state.hpp -> state.hpp includes a layer above its own (see cmake/check_layers.py)',
        'layers: commands/k.cpp -> shell/w.hpp includes a layer above its own (see cmake/check_layers.py)',
        'layers: core/c.cpp -> repository/r.hpp includes a layer above its own (see cmake/check_layers.py)',
        'layers: core/deep/d.cpp -> ../../repository/r.hpp includes a layer above its own (see cmake/check_layers.py)',
        'layers: core/deep/d.cpp -> repository/q.hpp includes a layer above its own (see cmake/check_layers.py)',
        'layers: helper/a.cpp -> service/s.hpp includes a layer above its own (see cmake/check_layers.py)',
        'layers: lib.cpp -> shell/shell.hpp includes a layer above its own (see cmake/check_layers.py)',
        'layers: platform/files/x.hpp -> helper/log/log.hpp includes a layer above its own (see cmake/check_layers.py)',
        'layers: core/c.cpp:10 holds SQL text outside repository/ (see cmake/check_layers.py)',
        'layers: core/c.cpp:11 holds SQL text outside repository/ (see cmake/check_layers.py)',
        'layers: core/c.cpp:15 holds SQL text outside repository/ (see cmake/check_layers.py)',
        'layers: core/c.cpp:3 holds SQL text outside repository/ (see cmake/check_layers.py)',
        'layers: core/c.cpp:7 holds SQL text outside repository/ (see cmake/check_layers.py)',
        'layers: core/c.cpp:8 holds SQL text outside repository/ (see cmake/check_layers.py)',
        'layers: core/c.cpp:9 holds SQL text outside repository/ (see cmake/check_layers.py)',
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
