#!/usr/bin/env bash
# Start to first paint and idle memory of the program (with the stand-in
# page: the interface has a benchmark of its own), against WebKitGTK's own
# MiniBrowser loading the same built page from its folder, on an X server of
# the benchmark's own (Xvfb) with a session bus of its own. The program's
# database is created by a first start, so the measured starts find it up to
# date.
#
#   bench/first_paint_bench.sh [BUILD_DIR] [PAGE_DIR]     RUNS=N (default 5)
#
# Prints "<figure>: <ours>, reference <ref>, ratio <r>" with its target; each
# figure is the median of RUNS runs.
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-$HERE/../build}
PAGE=${2:-$HERE/../web/placeholder}
BIN="$BUILD/tavrelo_placeholder"   # the program carrying the same stand-in page
MINI=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
RUNS=${RUNS:-5}
IDLE=${IDLE:-3}
PY=/usr/bin/python3

[[ -x "$BIN" ]] || { echo "no tavrelo in $BUILD" >&2; exit 1; }
[[ -x "$MINI" ]] || { echo "MiniBrowser is not installed ($MINI)" >&2; exit 1; }

source "$HERE/desktop_session.sh"
WORK=$(mktemp -d /tmp/tavrelo-paint.XXXXXX)
cleanup() {
    stop_desktop_session
    rm -rf "$WORK"
}
trap cleanup EXIT

start_desktop_session "$WORK"

# The first start creates and migrates the database.
"$PY" "$HERE/first_paint.py" 1 "$BIN" >/dev/null

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$WORK/ours" ; : >"$WORK/ref"
for _ in $(seq "$RUNS"); do
    "$PY" "$HERE/first_paint.py" "$IDLE" "$BIN" >>"$WORK/ours"
    "$PY" "$HERE/first_paint.py" "$IDLE" "$MINI" "file://$(cd "$PAGE" && pwd)/index.html" >>"$WORK/ref"
done

report() {  # name column unit target
    local ours ref
    ours=$(awk -v c="$2" '{ print $c }' "$WORK/ours" | median)
    ref=$(awk -v c="$2" '{ print $c }' "$WORK/ref" | median)
    awk -v n="$1" -v o="$ours" -v r="$ref" -v u="$3" -v t="$4" \
        'BEGIN { ratio = o / r; printf "%s: %s %s, reference %s %s, ratio %.3f (target <= %s: %s)\n", n, o, u, r, u, ratio, t, (ratio <= t ? "met" : "MISSED") }'
}
report "start to first paint" 1 s 1.3
report "idle RSS (process tree)" 2 KiB 1.3
