#!/usr/bin/env python3
"""Fails when a text of the back end that reaches the listener is English.

The page shows what the commands answer (a failure's text is the exception's
own: handler.cpp) and what the services put in their events (an import's
refused files and their reasons, a task's failure), and the window's
plug-ins answer its calls too (opening a folder, start at login). Those
texts are French sentences that say what failed; a library's own words (SQLite's, FFmpeg's,
curl's) may follow them as the detail, and the page translates the sentences
it knows into the interface's language. So the literals written
by src/commands/, src/service/ and src/shell/ are read here, as the compiler
would join them, and each one that holds an English word is named, unless it is:
  - in a log line (LOG_*, std::cerr), an assertion of the program's own
    (static_assert, std::logic_error) or a comment;
  - a key, a name or a word alone (no space in it), or an SQL fragment;
  - listed in cmake/listener_text_exceptions.txt, with its file: an
    exception that no longer occurs must leave the list, so that it only
    shrinks.
Names the languages share (FLAC, DSD, DoP, FFmpeg, ALSA, DLNA, …), what
stands between backticks (a key: `queueId`), placeholders ({}), paths,
addresses and identifiers (a word with _ . / or a digit) are not words.

Usage: check_listener_texts.py SOURCE_DIR
       check_listener_texts.py --self-test   (a tree of its own with texts it must find)
"""
import os
import re
import sys

from check_support import listed, run_on_tree

HOMES = ('src/commands', 'src/service', 'src/shell')
# The words that give an English sentence away and are no French words.
ENGLISH = re.compile(
    r"\b(the|could|couldn't|failed|failure|error|errors|unable|cannot|can't|not|invalid|missing|unknown|"
    r"found|with|without|while|for|from|of|to|is|are|was|been|has|have|this|that|which|should|must|no|"
    r"empty|timed|too|bad|wrong|unsupported|does|did|exist|exists|already|expected|got|unexpected|"
    r"malformed|denied|allowed|loading|unavailable|such|than|outside|inside|any|lies|insert|read|write|"
    r"find|get|update|upsert|delete|resolve|locate|check|search|begin|commit|acquire|download)\b",
    re.IGNORECASE)
# Names written alike in every language the page speaks.
NAMES = ('FLAC', 'DSD', 'DoP', 'DSF', 'DFF', 'FFmpeg', 'ALSA', 'SQLite', 'DLNA', 'UPnP', 'URL', 'JSON', 'HTTP',
         'HTTPS', 'ID3', 'MP3', 'MP4', 'IPv4', 'IPv6', 'NUL', 'UTF-8', 'API', 'ICU', 'LRCLIB', 'Deezer',
         'MusicBrainz', 'Subsonic', 'Jellyfin', 'AirPlay', 'Chromecast', 'MPD', 'ReplayGain', 'PCM', 'DB')
LOGGED = re.compile(r'\bLOG_[A-Z]+\b|std::cerr|std::clog|std::cout|\blog_task_\w+|\bstatic_assert\b|'
                    r'std::logic_error|\bspdlog::')
LITERAL = re.compile(r'(?<![A-Za-z0-9_])(?:u8)?"((?:[^"\\\n]|\\.)*)"')
RAW = re.compile(r'\bR"([^(\s"]{0,16})\((.*?)\)\1"', re.DOTALL)
COMMENT = re.compile(r'//[^\n]*|/\*.*?\*/', re.DOTALL)
CHAR = re.compile(r"'(?:[^'\\\n]|\\.)'")
SQL = re.compile(r'\b(SELECT|FROM|WHERE|IS NULL|IS NOT|AND|OR|JOIN|ORDER BY|GROUP BY|COALESCE|LIMIT|VALUES)\b')
NOT_WORDS = re.compile(r'`[^`]*`|\{[^}]*\}|\S*[_./\\0-9<>@:=%]\S*')


def blank(match):
    """The span replaced by spaces, its line breaks kept, so that the line numbers stay."""
    return re.sub(r'[^\n]', ' ', match.group(0))


def statements(text):
    """The code as statements, comments and raw literals (SQL, JSON) blanked,
    each with the line it starts on."""
    # Comments go first, but not the // inside a literal ("http://…").
    out = []
    i = 0
    while i < len(text):
        c = text[i]
        if c == '"' or (c == 'R' and text.startswith('R"', i)):
            m = RAW.match(text, i) if c == 'R' else None
            if m:
                out.append(blank(m))
                i = m.end()
                continue
            m = LITERAL.match(text, i)
            if m:
                out.append(m.group(0))
                i = m.end()
                continue
        if c == "'":
            m = CHAR.match(text, i)
            if m:
                out.append(' ' * len(m.group(0)))
                i = m.end()
                continue
        if text.startswith('//', i) or text.startswith('/*', i):
            m = COMMENT.match(text, i)
            out.append(blank(m))
            i = m.end()
            continue
        out.append(c)
        i += 1
    code = ''.join(out)
    start = 0
    for m in re.finditer(r'[;{}]', code):
        # A brace inside a literal does not end the statement.
        piece = code[start:m.end()]
        if piece.count('"') % 2:
            continue
        yield code.count('\n', 0, start) + 1, piece
        start = m.end()
    yield code.count('\n', 0, start) + 1, code[start:]


def english_words(text):
    plain = NOT_WORDS.sub(' ', text.replace('\\n', ' '))
    for name in NAMES:
        plain = re.sub(r'(?<![\w-])' + re.escape(name) + r'(?![\w-])', ' ', plain)
    return ENGLISH.findall(plain)


def findings(root):
    found = set()
    for home in HOMES:
        for folder, _, files in os.walk(os.path.join(root, home)):
            for name in sorted(files):
                if not name.endswith(('.cpp', '.hpp')):
                    continue
                full = os.path.join(folder, name)
                rel = os.path.relpath(full, os.path.join(root, 'src')).replace(os.sep, '/')
                with open(full, encoding='utf-8', errors='replace') as f:
                    text = f.read()
                for line, statement in statements(text):
                    if LOGGED.search(statement):
                        continue
                    # Literals side by side are one.
                    joined = re.sub(r'"\s*(?:u8)?"', '', statement)
                    for m in LITERAL.finditer(joined):
                        literal = m.group(1)
                        if not re.search(r'\s', literal.strip()) or SQL.search(literal):
                            continue
                        if english_words(literal):
                            found.add(f'{rel}: "{literal}"')
    return found


def main():
    root = sys.argv[1]
    exceptions = listed(os.path.join(root, 'cmake', 'listener_text_exceptions.txt'))
    found = findings(root)
    new = sorted(found - exceptions)
    gone = sorted(exceptions - found)
    for item in new:
        print(f'listener texts: {item} is English (see cmake/check_listener_texts.py)', file=sys.stderr)
    for item in gone:
        print(f'listener texts: {item} no longer occurs: take it out of cmake/listener_text_exceptions.txt',
              file=sys.stderr)
    return 1 if new or gone else 0


def self_test():
    """A tree with one text of each kind: the check must name exactly the English ones."""
    files = {
        'src/commands/a.cpp':
            'throw CommandError("Failed to get artist: " + e.what());\n'
            'throw CommandError("Lecture de l\'artiste impossible : " + e.what());\n'
            'LOG_WARN(kTarget, "could not read {}", path);\n'
            'std::cerr << "failed to " << "write" << "\\n";\n'
            '// "a comment that is not shown"\n'
            'auto key = json["not_found"];\n'
            'auto sql = "WHERE a IS NULL AND b = ?";\n'
            'auto joined = "the file " "is gone";\n'
            'auto raw = R"(SELECT the FROM t)";\n'
            'auto link = "http://127.0.0.1/x//y";\n'
            'auto named = "FLAC et DSD en DoP : `queueId` {} /m/a.flac";\n'
            'static_assert(true, "the table is sorted");\n'
            'auto c = \'"\'; auto after = "no such file";\n',
        'src/service/s.hpp': 'inline constexpr std::string_view kGone = "missing field `id`";\n'
                             'inline constexpr std::string_view kKept = "invalid type: expected u8";\n',
        'src/core/c.cpp': 'throw Error("not a command\'s text");\n',
        'cmake/listener_text_exceptions.txt': '# kept\nservice/s.hpp: "invalid type: expected u8"\n'
                                              'service/s.hpp: "no longer there"\n',
    }
    run = run_on_tree(__file__, files)
    expected = [
        'listener texts: commands/a.cpp: "Failed to get artist: " is English (see cmake/check_listener_texts.py)',
        'listener texts: commands/a.cpp: "no such file" is English (see cmake/check_listener_texts.py)',
        'listener texts: commands/a.cpp: "the file is gone" is English (see cmake/check_listener_texts.py)',
        'listener texts: service/s.hpp: "missing field `id`" is English (see cmake/check_listener_texts.py)',
        'listener texts: service/s.hpp: "no longer there" no longer occurs: take it out of '
        'cmake/listener_text_exceptions.txt',
    ]
    got = run.stderr.splitlines()
    if run.returncode != 1 or got != expected:
        print('self-test: expected', *expected, 'got', *got, sep='\n  ', file=sys.stderr)
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(self_test() if sys.argv[1:] == ['--self-test'] else main())
