#!/usr/bin/env bash
# Start to first paint and idle memory of the program (with the stand-in
# page: the interface has a benchmark of its own), against WebKitGTK's own
# MiniBrowser loading the same built page from its folder, on an X server of
# the benchmark's own (Xvfb) with a session bus of its own. The program's
# database is created by a first start, so the measured starts find it up to
# date.
#
#   bench/first_paint_bench.sh [BUILD_DIR] [PAGE_DIR]     RUNS=N (default 5)
#   bench/first_paint_bench.sh --interface [BUILD_DIR]
#
# Prints "<figure>: <ours>, reference <ref>, ratio <r>" with its target; each
# figure is the median of RUNS runs. With --interface the real program and
# its built interface are read from the screen without WebDriver: when the
# start-up screen's logo (#16a34a) is first painted, when the frame behind
# it (the sidebar's #efece5) covers the screen, and whether the first frame
# was dark (the light theme is set first); the reference is MiniBrowser painting the same logo from the
# built page's folder (the page alone never leaves its start-up screen).
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
interface=
if [[ "${1:-}" == "--interface" ]]; then interface=1; shift; fi
BUILD=$(cd "${1:-$HERE/../build}" && pwd)
if [[ -n "$interface" ]]; then
    BIN="$BUILD/tavrelo"
    PAGE="$BUILD/web"
    export PAINT_COLOUR=16a34a GONE_COLOUR=efece5
    IDLE=${IDLE:-0}
else
    BIN="$BUILD/tavrelo_placeholder"   # the program carrying the same stand-in page
    PAGE=${2:-$HERE/../web/placeholder}
fi
MINI=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
RUNS=${RUNS:-5}
IDLE=${IDLE:-3}
PY=/usr/bin/python3

[[ -x "$BIN" ]] || { echo "no $(basename "$BIN") in $BUILD" >&2; exit 1; }
[[ -x "$MINI" ]] || { echo "MiniBrowser is not installed ($MINI)" >&2; exit 1; }

source "$HERE/desktop_session.sh"
WORK=$(mktemp -d /tmp/tavrelo-paint.XXXXXX)
cleanup() {
    stop_desktop_session
    rm -rf "$WORK"
}
trap cleanup EXIT

start_desktop_session "$WORK"

# The colours read are the light theme's: the interface is set to it before
# the first start, which remembers it for the host page.
if [[ -n "$interface" ]]; then
    "$BUILD/tavrelo_invoke" set_setting '{"key":"theme","value":"light"}' >/dev/null
fi
# The first start creates and migrates the database.
"$PY" "$HERE/first_paint.py" 1 "$BIN" >/dev/null

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.6f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$WORK/ours" ; : >"$WORK/ref"
for _ in $(seq "$RUNS"); do
    "$PY" "$HERE/first_paint.py" "$IDLE" "$BIN" >>"$WORK/ours"
    GONE_COLOUR= "$PY" "$HERE/first_paint.py" "$IDLE" "$MINI" "file://$(cd "$PAGE" && pwd)/index.html" >>"$WORK/ref"
done

report() {  # name column unit target
    local ours ref
    ours=$(awk -v c="$2" '{ print $c }' "$WORK/ours" | median)
    ref=$(awk -v c="$2" '{ print $c }' "$WORK/ref" | median)
    awk -v n="$1" -v o="$ours" -v r="$ref" -v u="$3" -v t="$4" \
        'BEGIN { ratio = o / r; printf "%s: %s %s, reference %s %s, ratio %.3f (target <= %s: %s)\n", n, o, u, r, u, ratio, t, (ratio <= t ? "met" : "MISSED") }'
}
report "start to first paint" 1 s 1.3
if [[ -n "$interface" ]]; then
    awk '{ print $1 }' "$WORK/ours" | median | awk '{ printf "start-up screen painted: %.0f ms after launch (target <= 400 ms: %s)\n", $1 * 1000, ($1 <= 0.4 ? "met" : "MISSED") }'
    awk '{ print $3 }' "$WORK/ours" | median | awk '{ printf "start-up screen gone: %.0f ms after launch (target <= 1200 ms: %s)\n", $1 * 1000, ($1 >= 0 && $1 <= 1.2 ? "met" : "MISSED") }'
    echo "first frame of each run: $(awk '{ printf "%s ", $4 }' "$WORK/ours")"
else
    report "idle RSS (process tree)" 2 KiB 1.3
fi
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
