#!/usr/bin/python3
"""Through WebKitWebDriver, measures inside the program's page: the round trip
of a no-op synchronous command (`set_compact_window_size` with null, null)
against a bare message to the shell that it refuses at once, and a burst of
10,000 events emitted through the shell against the same number dispatched
inside the page. Prints one JSON object.

    bridge.py DRIVER_PORT PROGRAM
"""

import json
import sys
import time
import urllib.request

port, program = sys.argv[1], sys.argv[2]
base = f"http://127.0.0.1:{port}"


def request(method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(base + path, data=data, method=method, headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=120) as resp:
            return json.loads(resp.read())
    except urllib.error.HTTPError as e:
        return json.loads(e.read())


for _ in range(100):
    try:
        urllib.request.urlopen(base + "/status", timeout=2).read()
        break
    except Exception:
        time.sleep(0.1)

caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]},
                                         "timeouts": {"script": 110000}}}}
sid = request("POST", "/session", caps)["value"]["sessionId"]
time.sleep(2)  # let the stand-in page finish its own start-up checks

SCRIPT = """
const done = arguments[0];
const t = window.__TAVRELO__;
const median = (xs) => { xs.sort((a, b) => a - b); return xs[Math.floor(xs.length / 2)]; };
// The page's clock is coarse (about 1 ms): each sample is the mean of a
// batch of 20 sequential calls, and the figure is the median batch.
const BATCHES = 150, PER = 20;
const sync = [], bare = [];
for (let i = 0; i < 200; i++) await t.invoke('set_compact_window_size', { width: null, height: null });
for (let i = 0; i < BATCHES; i++) {
  const a = performance.now();
  for (let j = 0; j < PER; j++) await t.invoke('set_compact_window_size', { width: null, height: null });
  sync.push((performance.now() - a) / PER);
  const b = performance.now();
  for (let j = 0; j < PER; j++) await window.webkit.messageHandlers.tavrelo.postMessage({ cmd: 'x', args: {} });
  bare.push((performance.now() - b) / PER);
}

// The burst, with a timer that shows how long the page's thread is held.
const E = 10000;
const got = [];
let last = performance.now(), stall = 0;
const probe = setInterval(() => { const n = performance.now(); stall = Math.max(stall, n - last); last = n; }, 10);
let finish;
const all = new Promise((r) => (finish = r));
const stop = await t.listen('bench-tick', (e) => { got.push(e.payload); if (got.length === E) finish(); });
const start = performance.now();
for (let i = 0; i < E; i++) t.invoke('plugin:event|emit', { event: 'bench-tick', payload: i });
const issued = performance.now() - start;
await Promise.race([all, new Promise((r) => setTimeout(r, 30000))]);
const burst = performance.now() - start;
clearInterval(probe);
await stop();
const ordered = got.length === E && got.every((v, i) => v === i);

const local = new EventTarget();
let seen = 0;
local.addEventListener('tick', () => seen++);
const l0 = performance.now();
for (let i = 0; i < E; i++) local.dispatchEvent(new CustomEvent('tick', { detail: i }));
const inPage = performance.now() - l0;
done(JSON.stringify({ sync_p50_ms: median(sync), bare_p50_ms: median(bare), burst_ms: burst, received: got.length,
                      ordered, longest_stall_ms: stall, issue_ms: issued, in_page_ms: inPage }));
"""
answer = request("POST", f"/session/{sid}/execute/async", {"script": SCRIPT, "args": []})
print(answer["value"])
request("POST", f"/session/{sid}/execute/async",
        {"script": "const d = arguments[0]; setTimeout(() => window.__TAVRELO__.invoke('plugin:window|close', {label: 'main'}), 50); d(1);", "args": []})
