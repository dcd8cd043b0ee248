#!/usr/bin/env bash
# Start-up of the real program without WebDriver, read from the screen: when
# the start-up screen's logo (#16a34a) is first painted and when the frame
# behind it (the sidebar's #efece5) covers the screen, and whether the first
# frame was dark; against WebKitGTK's own MiniBrowser painting the same logo
# from the built page's folder. Xvfb and a session bus of its own; the first
# start creates the database.
#
#   bench/first_paint_screen.sh [BUILD_DIR]     RUNS=N (default 5)
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=$(cd "${1:-$HERE/../build}" && pwd)
BIN="$BUILD/tavrelo"
MINI=/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser
RUNS=${RUNS:-5}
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

export PAINT_COLOUR=16a34a GONE_COLOUR=efece5
"$PY" "$HERE/first_paint.py" 1 "$BIN" >/dev/null || true

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.4f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
: >"$WORK/ours" ; : >"$WORK/ref"
for _ in $(seq "$RUNS"); do
    "$PY" "$HERE/first_paint.py" 0 "$BIN" >>"$WORK/ours"
    # The built page alone never leaves its start-up screen: only its paint counts.
    GONE_COLOUR= "$PY" "$HERE/first_paint.py" 0 "$MINI" "file://$BUILD/web/index.html" >>"$WORK/ref"
done
painted=$(awk '{ print $1 }' "$WORK/ours" | median)
gone=$(awk '{ print $3 }' "$WORK/ours" | median)
ref=$(awk '{ print $1 }' "$WORK/ref" | median)
awk -v p="$painted" -v g="$gone" -v r="$ref" 'BEGIN {
    printf "start-up screen painted: %.0f ms after launch (target <= 400 ms: %s); reference (MiniBrowser, same page from its folder) %.0f ms, ratio %.2f\n", p * 1000, (p <= 0.4 ? "met" : "MISSED"), r * 1000, p / r
    printf "start-up screen gone: %.0f ms after launch (target <= 1200 ms: %s)\n", g * 1000, (g >= 0 && g <= 1.2 ? "met" : "MISSED")
}'
echo "first frame of each run: $(awk '{ printf "%s ", $4 }' "$WORK/ours")"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
