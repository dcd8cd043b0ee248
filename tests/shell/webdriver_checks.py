#!/usr/bin/python3
"""Drives the real program through WebKitWebDriver (plain W3C WebDriver over
HTTP) and prints one "name=value" line per check of the page's policy, the
local-file scope, the bridge and the opener. Last, the page closes the main
window. Arguments: driver port, program, home folder, folder outside, and
"restart" or "exit" to only ask the page for a restart or an exit with 7."""

import base64
import json
import os
import sys
import time
import urllib.error
import urllib.parse
import urllib.request
import zlib
import struct
import subprocess

port, program, home, outside = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]
mode = sys.argv[5] if len(sys.argv) > 5 else "checks"
base = f"http://127.0.0.1:{port}"


def request(method, path, body=None):
    data = json.dumps(body).encode() if body is not None else None
    req = urllib.request.Request(base + path, data=data, method=method,
                                 headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(req, timeout=90) as resp:
            return json.loads(resp.read())
    except urllib.error.HTTPError as e:
        return json.loads(e.read())


def png(path):
    raw = b"\x00\xff\x00\x00\xff"  # one red pixel, filter byte first
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 6, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def wait_for_window(pattern, seconds=60):
    """The id of a window whose title matches, once there is one. Not
    `search --sync`: a window that goes away while xdotool reads it ends
    xdotool at once, so each search is simply tried again."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--name", pattern], capture_output=True, text=True,
                               timeout=30).stdout.split()
        if found:
            return found[0]
        time.sleep(0.1)
    sys.exit(f"no window named {pattern} after {seconds} s")


driver_deadline = time.monotonic() + 60  # the driver may still be starting
while True:
    try:
        urllib.request.urlopen(base + "/status", timeout=2).read()
        break
    except Exception as e:
        if time.monotonic() > driver_deadline:
            sys.exit(f"WebKitWebDriver does not answer on port {port}: {e}")
        time.sleep(0.1)

os.makedirs(os.path.join(home, "covers"), exist_ok=True)
png(os.path.join(home, "covers", "inside.png"))
# The program's own data folder is in the scope; the rest of the home is not.
data_covers = os.path.join(home, "data", "io.tavrelo.desktop-player", "covers")
os.makedirs(data_covers, exist_ok=True)
png(os.path.join(data_covers, "inside.png"))
png(os.path.join(outside, "outside.png"))
if not os.path.exists(os.path.join(home, "link-out")):
    os.symlink(outside, os.path.join(home, "link-out"))

caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": program, "args": ["--automation"]},
                                         "timeouts": {"pageLoad": 3000, "script": 20000}}}}
session = request("POST", "/session", caps)
sid = session["value"].get("sessionId")
if not sid:
    print("session=" + json.dumps(session))
    sys.exit(1)
print("browser=" + session["value"]["capabilities"]["browserName"])


def wait_for_bridge(seconds=60):
    """Waits until the page has loaded and its bridge is there: on a loaded
    machine the first scripts may otherwise run before it."""
    deadline = time.monotonic() + seconds
    while True:
        answer = request("POST", f"/session/{sid}/execute/sync", {
            "script": "return document.readyState === 'complete' && typeof window.__TAVRELO__ === 'object';",
            "args": []})
        if answer.get("value") is True:
            return
        if time.monotonic() > deadline:
            sys.exit(f"the page's bridge is not there after {seconds} s: " + json.dumps(answer))
        time.sleep(0.1)


wait_for_bridge()


def end_program(script):
    """Runs a script that ends or replaces the program a little after it has
    answered. The answer may still be lost with the program (on a loaded
    machine the end can overtake it), so its absence is no failure: the
    caller checks the program's end itself."""
    try:
        request("POST", f"/session/{sid}/execute/async", {"script": script, "args": []})
    except Exception as e:  # the connection went down with the program
        print(f"the end's answer was lost: {e}", file=sys.stderr)


if mode == "exit":
    # The page ends the program with its own code. The refusal is answered
    # while the program still runs; the exit is asked for afterwards.
    refusal = request("POST", f"/session/{sid}/execute/async", {"script": """
        const done = arguments[0];
        window.__TAVRELO__.invoke('plugin:process|exit', {code: 2 ** 40}).then(
            () => done('accepted'), (e) => done(String(e)));""",
        "args": []})
    print("too-large=" + str(refusal.get("value")))
    sys.stdout.flush()
    end_program("""
        const done = arguments[0];
        setTimeout(() => window.__TAVRELO__.invoke('plugin:process|exit', {code: 7}), 50);
        done('exiting');""")
    print("exit=requested")
    sys.exit(0)

if mode == "restart":
    # Once the stand-in page is done, it asks for a restart; the session ends
    # with this process.
    print("window=" + wait_for_window("ready"))
    sys.stdout.flush()
    end_program("""
        const done = arguments[0];
        setTimeout(() => window.__TAVRELO__.invoke('plugin:process|restart'), 50);
        done('restarting');""")
    print("restart=requested")
    sys.exit(0)


def run(script, *args):
    """Runs an async script; its callback is the last argument."""
    answer = request("POST", f"/session/{sid}/execute/async", {"script": script, "args": list(args)})
    return answer["value"]


def asset(path):
    return "asset://localhost" + "/".join(urllib.parse.quote(p, safe="") for p in path.split("/"))


LOAD_IMAGE = """
const [src, done] = arguments;
const img = new Image();
let violated = false;
document.addEventListener('securitypolicyviolation', (e) => { if (e.blockedURI.startsWith(src.slice(0, 12))) violated = true; });
img.onload = () => done('loaded');
img.onerror = () => setTimeout(() => done(violated ? 'blocked by policy' : 'refused'), 100);
img.src = src;
"""

INVOKE = """
const [name, args, done] = arguments;
window.__TAVRELO__.invoke(name, args).then((v) => done('ok:' + JSON.stringify(v)), (e) => done('err:' + String(e)));
"""

print("url=" + request("GET", f"/session/{sid}/url")["value"])
request("POST", f"/session/{sid}/url", {"url": "http://localhost:1420/"})
print("after-dev-url=" + request("GET", f"/session/{sid}/url")["value"])

red = base64.b64encode(open(os.path.join(home, "covers", "inside.png"), "rb").read()).decode()
print("img-data=" + run(LOAD_IMAGE, "data:image/png;base64," + red))
print("img-other-host=" + run(LOAD_IMAGE, "https://images.example.org/cover.png"))
print("img-data-folder=" + run(LOAD_IMAGE, asset(os.path.join(data_covers, "inside.png"))))
print("img-home=" + run(LOAD_IMAGE, asset(os.path.join(home, "covers", "inside.png"))))
print("img-outside=" + run(LOAD_IMAGE, asset(os.path.join(outside, "outside.png"))))
print("img-link-out=" + run(LOAD_IMAGE, asset(os.path.join(home, "link-out", "outside.png"))))
print("img-dotdot=" + run(LOAD_IMAGE, "asset://localhost" + urllib.parse.quote(home) + "/%2e%2e/" +
                             urllib.parse.quote(os.path.basename(outside)) + "/outside.png"))
print("blob=" + run("""
const done = arguments[0];
const url = URL.createObjectURL(new Blob([Uint8Array.from(atob('%s'), c => c.charCodeAt(0))], {type: 'image/png'}));
const img = new Image(); img.onload = () => done('loaded'); img.onerror = () => done('refused'); img.src = url;
""" % red))

print("drag=" + run(INVOKE, "plugin:window|start_dragging", {"label": "main"}))
print("on-top=" + run(INVOKE, "plugin:window|set_always_on_top", {"label": "main", "value": True}))
print("on-top-now=" + run(INVOKE, "plugin:window|is_always_on_top", {"label": "main"}))
run(INVOKE, "plugin:window|set_always_on_top", {"label": "main", "value": False})
print("decorations=" + run(INVOKE, "plugin:window|set_decorations", {"label": "main", "value": True}))
print("open-mailto=" + run(INVOKE, "plugin:opener|open_url", {"url": "mailto:someone@example.org"}))
print("open-https=" + run(INVOKE, "plugin:opener|open_url", {"url": "https://example.org/page"}))
print("open-file-url=" + run(INVOKE, "plugin:opener|open_url", {"url": "file:///etc/passwd"}))
print("open-home-folder=" + run(INVOKE, "plugin:opener|open_path", {"path": os.path.join(home, "covers")}))
print("open-outside=" + run(INVOKE, "plugin:opener|open_path", {"path": outside}))
print("open-link-out=" + run(INVOKE, "plugin:opener|open_path", {"path": os.path.join(home, "link-out")}))
print("command=" + run(INVOKE, "no_such_command", {}).split(" not found")[0])


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True, timeout=30).stdout.strip()


def answer_dialog(title, *keys, text=None, seconds=90):
    """Answers the dialog named `title` with `keys`, then `text` and Return.
    On a loaded machine a key can reach the dialog before it takes input, so
    the whole answer is given again until the dialog has gone."""
    deadline = time.monotonic() + seconds
    while True:
        window = wait_for_window("^" + title + "$")
        xdotool("windowfocus", "--sync", window)
        time.sleep(0.3)
        for k in keys:
            xdotool("key", "--clearmodifiers", k)
            time.sleep(0.2)
        if text is not None:
            xdotool("type", "--delay", "10", text)
            time.sleep(0.2)
            # The location entry may take the first Return for its completion:
            # press again until the dialog has gone.
            for _ in range(10):
                xdotool("key", "Return")
                time.sleep(0.5)
                if not xdotool("search", "--onlyvisible", "--name", "^" + title + "$"):
                    break
        for _ in range(20):
            if not xdotool("search", "--onlyvisible", "--name", "^" + title + "$"):
                return
            time.sleep(0.1)
        if time.monotonic() > deadline:
            sys.exit(f"the dialog {title} did not close after {seconds} s")


START = """
const [name, args, slot, done] = arguments;
window[slot] = window.__TAVRELO__.invoke(name, args).then((v) => 'ok:' + JSON.stringify(v), (e) => 'err:' + String(e));
done('started');
"""
AWAIT = "const [slot, done] = arguments; window[slot].then(done);"


def await_slot(slot, seconds=90):
    """The settled value of the call kept in `slot`; a script time-out of the
    driver (a dict, not a text) only means the answer is not there yet."""
    deadline = time.monotonic() + seconds
    while True:
        value = run(AWAIT, slot)
        if isinstance(value, str) or time.monotonic() > deadline:
            return value if isinstance(value, str) else "no answer: " + json.dumps(value)

track = os.path.join(home, "music", "a.flac")
os.makedirs(os.path.dirname(track), exist_ok=True)
open(track, "wb").close()
run(START, "plugin:dialog|open", {"options": {"title": "Choisir une piste", "filters": [{"name": "Audio", "extensions": ["flac"]}]}}, "__open")
answer_dialog("Choisir une piste", "ctrl+l", text=track)
print("dialog-open=" + await_slot("__open"))
run(START, "plugin:dialog|save", {"options": {"title": "Enregistrer la liste", "defaultPath": os.path.join(home, "music", "liste.m3u")}}, "__save")
answer_dialog("Enregistrer la liste", "Return")
print("dialog-save=" + await_slot("__save"))
run(START, "plugin:dialog|message", {"message": "Supprimer ?", "title": "Confirmer", "kind": "warning", "buttons": "OkCancel"}, "__message")
answer_dialog("Confirmer", "Escape")
print("dialog-message=" + await_slot("__message"))
sys.stdout.flush()

# The page closes its window: the normal close request, then the exit.
end_program("const done = arguments[0]; setTimeout(() => window.__TAVRELO__.invoke('plugin:window|close', {label: 'main'}), 50); done('closing');")
print("closed=requested")
