// A small client of the W3C WebDriver protocol, enough to drive
// WebKitWebDriver: a session on our own program, navigation, scripts in the
// page, element look-up, clicks, keys and pointer actions, and screenshots.

import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, readlinkSync, realpathSync } from 'node:fs';

export class WebDriverError extends Error {}
class WebDriverTimeout extends WebDriverError {}

// The pause before a polled check is made again. Most conditions hold
// within a few tenths of a second (a click's redraw, a command's answer):
// the first checks come close together, so that a run of hundreds of such
// waits does not spend half a poll on each; a long wait then polls ten
// times a second, and the page and the processor are left alone.
export const pollPause = (attempt) => new Promise((r) => setTimeout(r, attempt < 4 ? 25 : 100));

// The interface's CSS animations and transitions end at once in a driven
// document: the display has no GPU, and while one runs (a notice's countdown
// bar, a spinner, a pulsing dot, a colour fading) Mesa's software rasteriser
// composites the whole window sixty times a second, more than a processor of
// two. Nothing in the interface waits for their end, and each still reaches
// its last frame. Every script run in the page applies it first, so a
// document that replaced the last one (a navigation, a reload) gets it with
// its first check.
// The tests' runs ask for it (run_web_e2e.sh); the benchmarks' scripts, which
// measure what the interface costs, do not.
const STILL = !process.env.TAVRELO_E2E_STILL_ANIMATIONS ? '' : `if (!document.__stillAnimations) {
  try {
    const sheet = new CSSStyleSheet();
    sheet.replaceSync('*, *::before, *::after { animation-duration: 1ms !important; animation-delay: 0s !important; animation-iteration-count: 1 !important; transition-duration: 0s !important; transition-delay: 0s !important; }');
    document.adoptedStyleSheets = [...document.adoptedStyleSheets, sheet];
    document.__stillAnimations = true;
  } catch (error) {}
}`;

// What a screenshot draws first (Session.screenshot): a mark outside the
// body, so that nothing watching the page's own elements sees it, whose
// shade changes on each of the next frames; the last removes it.
const SHOT_FRAMES = 30;
function drawFrames(frames) {
  let mark = document.getElementById('e2e-frame-mark');
  if (!mark) {
    mark = document.createElement('div');
    mark.id = 'e2e-frame-mark';
    mark.style.cssText = 'position: fixed; left: 0; top: 0; width: 1px; height: 1px; pointer-events: none; z-index: 2147483647';
    document.documentElement.append(mark);
  }
  const token = (mark.token = {});
  let frame = 0;
  const step = () => {
    if (mark.token !== token) return; // a later shot's round took over
    if (++frame >= frames) return mark.remove();
    mark.style.backgroundColor = `rgba(128, 128, 128, ${frame % 2 ? 0.02 : 0.03})`;
    requestAnimationFrame(step);
  };
  requestAnimationFrame(step);
  return true;
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }

  static async start(base, capabilities) {
    // A loaded machine may take a minute to bring up the program's window.
    try {
      const answer = await request(base, 'POST', '/session', { capabilities: { alwaysMatch: capabilities } }, 180000);
      return new Session(base, answer.sessionId);
    } catch (error) {
      // A start that never answers says where the program stands.
      const binary = capabilities['webkitgtk:browserOptions']?.binary;
      if (error instanceof WebDriverError && binary) error.message += `\n${programStacks(binary)}\n${xServerState()}`;
      throw error;
    }
  }

  call(method, path, body) {
    return request(this.base, method, `/session/${this.id}${path}`, body);
  }

  navigate(url) {
    return this.call('POST', '/url', { url });
  }

  url() {
    return this.call('GET', '/url');
  }

  refresh() {
    return this.call('POST', '/refresh', {});
  }

  /** Runs `fn` (a function's source) in the page with `args`; answers its value. */
  execute(fn, ...args) {
    return this.call('POST', '/execute/sync', { script: `${STILL} return (${fn}).apply(null, arguments);`, args });
  }

  /** Like execute, for a function answering a promise. */
  executeAsync(fn, ...args) {
    const script = `${STILL} const done = arguments[arguments.length - 1];
      Promise.resolve((${fn}).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
        .then((value) => done({ value }), (error) => done({ error: String(error && error.message || error) }));`;
    return this.call('POST', '/execute/async', { script, args }).then((r) => {
      if (r && r.error !== undefined) throw new WebDriverError(r.error);
      return r?.value;
    });
  }

  /** The id of the first element matching a CSS selector (throws when none). */
  async find(css) {
    const found = await this.call('POST', '/element', { using: 'css selector', value: css });
    return Object.values(found)[0];
  }

  /** Waits until an element matches, then answers its id. */
  async findWhenThere(css, timeoutMs = 20000) {
    await this.waitFor((sel) => !!document.querySelector(sel), css, timeoutMs, css);
    return this.find(css);
  }

  /** Clicks the element matching a CSS selector, as a user would. */
  async click(css) {
    const id = await this.findWhenThere(css);
    return this.call('POST', `/element/${id}/click`, {});
  }

  /** Types text into the element matching a CSS selector. */
  async type(css, text) {
    const id = await this.findWhenThere(css);
    return this.call('POST', `/element/${id}/value`, { text });
  }

  /** Presses and releases keys (WebDriver key values such as "\uE00C" for Escape). */
  keys(...values) {
    const down = values.map((value) => ({ type: 'keyDown', value }));
    const up = values.reverse().map((value) => ({ type: 'keyUp', value }));
    return this.call('POST', '/actions', { actions: [{ type: 'key', id: 'clavier', actions: [...down, ...up] }] });
  }

  /** Moves the mouse onto an element (offsets from its centre), optionally pressing, moving and releasing. */
  async drag(fromCss, toCss) {
    const from = await this.findWhenThere(fromCss);
    const to = await this.findWhenThere(toCss);
    const origin = (id) => ({ 'element-6066-11e4-a52e-4f735466cecf': id });
    return this.call('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'souris',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', duration: 0, origin: origin(from), x: 0, y: 0 },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerMove', duration: 150, origin: origin(to), x: 0, y: 4 },
            { type: 'pointerUp', button: 0 }
          ]
        }
      ]
    });
  }

  /** A right click on the element matching a CSS selector (offsets from its centre), as a user would. */
  async contextClick(css, x = 0, y = 0) {
    const id = await this.findWhenThere(css);
    return this.pointer(id, x, y, [{ type: 'pointerDown', button: 2 }, { type: 'pointerUp', button: 2 }]);
  }

  /** Moves the mouse onto the element matching a CSS selector. */
  async hover(css) {
    return this.pointer(await this.findWhenThere(css), 0, 0, []);
  }

  pointer(id, x, y, then) {
    const origin = { 'element-6066-11e4-a52e-4f735466cecf': id };
    return this.call('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'souris', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', duration: 0, origin, x, y }, ...then] }]
    });
  }

  releaseActions() {
    return this.call('DELETE', '/actions');
  }

  /**
   * The screenshot as PNG bytes. The tests' view paints without compositing,
   * as for a listener without a GPU (run_web_e2e.sh), and then answers the
   * driver's screenshot once it has drawn its next frame: a page where
   * nothing changes draws none, and the shot never came. So a mark of one pixel in the
   * window's corner changes its shade over the next frames, then goes; a
   * shot still not there after a while (a loaded machine slowing the frames)
   * gets another round and is asked again.
   */
  async screenshot() {
    const deadline = Date.now() + 120000;
    for (;;) {
      await this.execute(drawFrames, SHOT_FRAMES);
      try {
        return Buffer.from(await request(this.base, 'GET', `/session/${this.id}/screenshot`, undefined, 15000), 'base64');
      } catch (error) {
        if (!(error instanceof WebDriverTimeout) || Date.now() > deadline) throw error;
      }
    }
  }

  /** Polls `fn` in the page until it answers a truthy value. */
  async waitFor(fn, what, timeoutMs = 20000, ...args) {
    const deadline = Date.now() + timeoutMs;
    let last;
    for (let attempt = 0; Date.now() < deadline; attempt++) {
      try {
        last = await this.execute(fn, ...args);
        if (last) return last;
      } catch (error) {
        last = error;
      }
      await pollPause(attempt);
    }
    throw new WebDriverError(`timed out waiting for ${what} (last: ${last})`);
  }

  quit() {
    return request(this.base, 'DELETE', `/session/${this.id}`, undefined, 60000);
  }
}

/**
 * The running processes whose program file is `binary` and that belong to
 * this run: started on its display. Another run's programs on the same
 * machine (a set beside this one) are none of its business; waiting for them
 * to end, or killing them as left over, would fail both runs.
 */
export function processesOf(binary) {
  const file = realpathSync(binary);
  const display = process.env.DISPLAY;
  return readdirSync('/proc').filter((pid) => {
    if (!/^\d+$/.test(pid)) return false;
    try {
      if (readlinkSync(`/proc/${pid}/exe`) !== file) return false;
      return !display || readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`DISPLAY=${display}`);
    } catch {
      return false; // gone, or a zombie whose file can no longer be read
    }
  });
}

/** What a process that does not answer is doing: its file and every thread's stack (gdb). */
export function whereItWaits(pid) {
  const lines = [];
  try {
    lines.push(`exe: ${readlinkSync(`/proc/${pid}/exe`)}`);
  } catch (error) {
    lines.push(`exe: ${error.message}`);
  }
  try {
    lines.push(execFileSync('gdb', ['-p', String(pid), '-batch', '-ex', 'thread apply all bt 25'], { encoding: 'utf8', timeout: 60000, stdio: ['ignore', 'pipe', 'pipe'], maxBuffer: 1 << 26 }));
  } catch (error) {
    lines.push(`gdb: ${error.message}`);
  }
  return lines.join('\n');
}

function programStacks(binary) {
  let pids;
  try {
    pids = processesOf(binary);
  } catch (error) {
    return `no program file ${binary} (${error.message})`;
  }
  return pids.length === 0 ? `no process of ${binary} is running` : pids.map(whereItWaits).join('\n');
}

// Whether the run's X server still takes new clients, and its stacks when it
// does not: a program whose start waits in XOpenDisplay is waiting for it.
function xServerState() {
  try {
    execFileSync('xdotool', ['getmouselocation'], { timeout: 10000, stdio: 'ignore' });
    return `the X server ${process.env.DISPLAY ?? ''} answers new clients`;
  } catch (error) {
    // A server that takes no new client while it waits for nothing is held
    // by one client's grab: the processes that could be that client.
    const pid = process.env.TAVRELO_E2E_XVFB_PID;
    let clients;
    try {
      clients = execFileSync('ps', ['-e', '-o', 'pid,ppid,stat,etime,wchan:24,args'], { encoding: 'utf8', timeout: 10000 })
        .split('\n')
        .filter((line, i) => i === 0 || /tavrelo|WebKit|xdotool|Xvfb|gdb|dbus/.test(line))
        .join('\n');
    } catch (e) {
      clients = `ps: ${e.message}`;
    }
    return `the X server ${process.env.DISPLAY ?? ''} does not answer a new client (${error.message})\n${clients}` +
      (pid ? `\n${whereItWaits(pid)}` : '');
  }
}

// Every request has a deadline: a driver or a program that stops answering
// fails the test with the request it hung on, well before CTest's own
// timeout, instead of holding the run until then.
async function request(base, method, path, body, timeoutMs = 120000) {
  let response, text;
  try {
    response = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs)
    });
    text = await response.text();
  } catch (error) {
    if (error?.name === 'TimeoutError') throw new WebDriverTimeout(`${method} ${path}: no answer within ${timeoutMs / 1000} s`);
    throw error;
  }
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    throw new WebDriverError(`${method} ${path}: HTTP ${response.status}: ${text.slice(0, 200)}`);
  }
  const value = json !== null && typeof json === 'object' && 'value' in json ? json.value : json;
  if (!response.ok || value?.error) throw new WebDriverError(`${method} ${path}: ${value?.error}: ${value?.message}`);
  return value;
}
