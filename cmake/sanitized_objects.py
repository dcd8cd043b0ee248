#!/usr/bin/env python3
"""Joins sanitized copies of some of the library's sources to objects that
call them, in one relocatable object that links beside the library itself.

    sanitized_objects.py --out OUT.o --nm NM --objcopy OBJCOPY --ld LD \
        --sanitized LIB.a [--callers OBJ ...]

The sanitized sources are also in the layer libraries, built without the
sanitizers: the same names would be defined twice in one link. Every symbol
the sanitized archive defines for good (not the inline and template copies,
which the linker keeps once anyway) is renamed, `tavrelo::x` becoming
`tavrelo_sanitized::x`, in the archive's objects and in the callers' (the
fuzz targets), which therefore reach the sanitized copy; whatever the copy
itself calls and does not define stays the library's. The two copies share
no state: only parsers, which keep none, are built this way.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile

# The namespace's length-prefixed name in a mangled symbol; not the tail of
# a longer name ("17tavrelo_something").
NAMESPACE = re.compile(r"(?<![0-9])7tavrelo")
RENAMED = "17tavrelo_sanitized"
STRONG = {"T", "D", "B", "R"}


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def renamed(symbol):
    if NAMESPACE.search(symbol):
        return NAMESPACE.sub(RENAMED, symbol, count=1)
    # Not mangled in the namespace (none so far): a prefix keeps it apart.
    return "tavrelo_sanitized_" + symbol


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--out", required=True)
    parser.add_argument("--nm", required=True)
    parser.add_argument("--objcopy", required=True)
    parser.add_argument("--ld", required=True)
    parser.add_argument("--sanitized", required=True)
    parser.add_argument("--callers", nargs="*", default=[])
    args = parser.parse_args()

    strong = set()
    for line in run(args.nm, "--defined-only", "--extern-only", args.sanitized).splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[1] in STRONG:
            strong.add(fields[2])
    if not strong:
        sys.exit(f"sanitized_objects: {args.sanitized} defines nothing")

    with tempfile.TemporaryDirectory(dir=os.path.dirname(os.path.abspath(args.out))) as work:
        names = os.path.join(work, "names")
        with open(names, "w") as out:
            for symbol in sorted(strong):
                out.write(f"{symbol} {renamed(symbol)}\n")
        archive = os.path.join(work, "sanitized.a")
        run(args.objcopy, f"--redefine-syms={names}", args.sanitized, archive)
        callers = []
        for i, obj in enumerate(args.callers):
            copy = os.path.join(work, f"caller_{i}.o")
            run(args.objcopy, f"--redefine-syms={names}", obj, copy)
            callers.append(copy)
        # Every object of the archive goes in: the callers name only some,
        # and a sanitized parser left out would silently be the library's.
        run(args.ld, "-r", "-o", args.out + ".part", *callers, "--whole-archive", archive, "--no-whole-archive")
        os.replace(args.out + ".part", args.out)


if __name__ == "__main__":
    main()
