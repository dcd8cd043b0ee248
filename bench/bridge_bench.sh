#!/usr/bin/env bash
# The command bridge and the event channel as the page sees them, in the real
# program under Xvfb, driven through WebKitWebDriver:
# - a no-op synchronous command's round trip (p50), against a bare message
#   that the shell refuses at once (what WebKit's message channel costs);
# - 10,000 events emitted through the shell: time until all arrived, order,
#   longest hold of the page's thread, against dispatching as many inside the
#   page.
#
#   bench/bridge_bench.sh [BUILD_DIR]
set -euo pipefail

HERE=$(cd "$(dirname "$0")" && pwd)
BUILD=${1:-$HERE/../build}
BIN="$BUILD/tavrelo"
PY=/usr/bin/python3
[[ -x "$BIN" ]] || { echo "no tavrelo in $BUILD" >&2; exit 1; }
command -v WebKitWebDriver >/dev/null || { echo "WebKitWebDriver is needed" >&2; exit 1; }

source "$HERE/desktop_session.sh"
WORK=$(mktemp -d /tmp/tavrelo-bridge.XXXXXX)
DRIVER_PID=
cleanup() {
    if [[ -n "$DRIVER_PID" ]]; then
        for p in $(pgrep -P "$DRIVER_PID" || true); do kill -9 "$p" 2>/dev/null || true; done
        kill "$DRIVER_PID" 2>/dev/null || true
    fi
    stop_desktop_session
    rm -rf "$WORK"
}
trap cleanup EXIT

start_desktop_session "$WORK"

PORT=$("$PY" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
WebKitWebDriver --port="$PORT" >"$WORK/driver.log" 2>&1 &
DRIVER_PID=$!

RESULT=$("$PY" "$HERE/bridge.py" "$PORT" "$BIN")
"$PY" - "$RESULT" <<'PY'
import json, sys
r = json.loads(sys.argv[1])
def line(name, ours, ref, unit, target=None, note=""):
    ratio = ours / ref if ref else float("inf")
    verdict = "" if target is None else f" (target {target}: {'met' if note == 'met' else 'MISSED'})"
    print(f"{name}: {ours:.4f} {unit}, reference {ref:.4f} {unit}, ratio {ratio:.2f}{verdict}")
line("no-op sync command p50 (20-call batch means)", r["sync_p50_ms"], r["bare_p50_ms"], "ms", "<= 1 ms",
     "met" if r["sync_p50_ms"] <= 1 else "")
ok = r["burst_ms"] <= 1000 and r["ordered"] and r["received"] == 10000
line("10,000 events delivered", r["burst_ms"], r["in_page_ms"], "ms", "<= 1000 ms, in order", "met" if ok else "")
print(f"   received {r['received']}, in order: {r['ordered']}, longest hold of the page thread {r['longest_stall_ms']:.1f} ms"
      f" (the page's own loop of 10,000 calls took {r['issue_ms']:.1f} ms of it)")
PY
