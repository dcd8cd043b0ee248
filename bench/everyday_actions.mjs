// The everyday actions as a listener makes them, in the real program: real X
// clicks (xdotool) on a library of FLAC files made here, each timed from the
// input event to the first frame that shows its result, beside a bare
// WebKitGTK view (WebKitGTK's MiniBrowser on the same display, through a
// WebKitWebDriver of its own) making the same DOM change on the same click:
//   - the albums tab, opened from an album's page;
//   - an album opened from the albums tab;
//   - a playlist created from its form (the click on "Créer");
//   - play (an album's play button), skip (the bar's next button) and seek
//     (a click on the bar's progress), each also to the first sample at the
//     device: the run's sink (run_web_e2e.sh) writes when the first frame
//     that is not silence plays, and the tracks skipped from and the part of
//     the track sought from are digital silence.
//   tests/e2e/run_web_e2e.sh build --script bench/everyday_actions.mjs
//
// The frame: the page's input event (its timeStamp, the X event's time) to
// the end of the rendering update (a message posted from the
// requestAnimationFrame callback) of the first frame in which the result is
// in the document and shown (its opacity, through its ancestors, at least
// one half: a fade that starts from nothing is not the result yet). A
// MutationObserver notes when the result entered the document, which splits
// the figure into the page's own work with the bridge and its commands (input
// to DOM) and the drawing with its transitions (DOM to frame). The commands
// the page sent meanwhile are printed with their start and end.
//
// The bare view: the program's document as it stood before the click (its
// style sheets, the root's classes, the body), with animations and
// transitions off; the click (at the same place on the screen, the pointer
// resting there first as a listener's does) swaps in, as the program showed
// it, the deepest element of the region that holds every change the click
// made there (the page for a navigation, the title or the clock for the
// player bar), and the same probe times it. That is the floor of
// this renderer for that change; the ratio is the program's figure over it.
// A sound has no bare view: its reference is the bound the listener expects
// (150 ms).
//
// Every action runs TAVRELO_BENCH_RUNS times (default 5), each run of the
// program followed by its bare run; medians are printed with the load.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join, resolve, dirname } from 'node:path';
import { Session } from '../tests/e2e/webdriver.mjs';
import { call, endProgram, env, freePort, importThroughPage, startProgram, timeNavigation } from '../tests/e2e/e2e_support.mjs';

const here = dirname(new URL(import.meta.url).pathname);
const runs = Number(process.env.TAVRELO_BENCH_RUNS ?? 5);
const MINI = '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';
const FIRST_SOUND = process.env.TAVRELO_E2E_FIRST_SOUND;
const HOVER_MS = 150;
// TAVRELO_BENCH_ONLY=tab,open,playlist,play,skip,seek runs only those.
const only = process.env.TAVRELO_BENCH_ONLY ? new Set(process.env.TAVRELO_BENCH_ONLY.split(',')) : null;
const wanted = (name) => !only || only.has(name);
const median = (xs) => {
  const v = xs.filter((x) => Number.isFinite(x)).sort((a, b) => a - b);
  if (!v.length) return NaN;
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
};
const pause = (ms) => new Promise((r) => setTimeout(r, ms));
const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const xdo = (...args) => execFileSync('xdotool', args.map(String), { encoding: 'utf8', timeout: 20000 }).trim();

// ------------------------------------------------------------ the music
/** Albums of FLAC files made by sox: sound from the start, silence and sound by turns, silence then sound. */
function makeTree(root) {
  const flac = (path, seconds, silentSeconds, tags) => {
    const parts = [];
    if (silentSeconds > 0) parts.push(['-D', '-n', '-r', '44100', '-b', '16', '-c', '2', `${path}.a.wav`, 'trim', '0', String(silentSeconds)]);
    if (seconds > silentSeconds) parts.push(['-n', '-r', '44100', '-b', '16', '-c', '2', `${path}.b.wav`, 'synth', String(seconds - silentSeconds), 'sine', '440', 'vol', '0.4']);
    for (const p of parts) execFileSync('sox', p);
    const wavs = parts.map((p) => p.find((a) => a.endsWith('.wav')));
    execFileSync('sox', ['-D', ...wavs, path]);
    for (const w of wavs) rmSync(w);
    execFileSync('metaflac', [...Object.entries(tags).map(([k, v]) => `--set-tag=${k}=${v}`), path]);
  };
  const album = (name, tracks) => {
    const dir = join(root, name);
    mkdirSync(dir, { recursive: true });
    tracks.forEach(([seconds, silent], i) =>
      flac(join(dir, `${String(i + 1).padStart(2, '0')}.flac`), seconds, silent, { ALBUM: name, ALBUMARTIST: 'Banc', ARTIST: 'Banc', TITLE: `${name} ${i + 1}`, TRACKNUMBER: i + 1, DATE: 2020 })
    );
  };
  album('Son', [[30, 0], [30, 0], [30, 0]]);
  album('Saut', Array.from({ length: 2 * runs + 2 }, (_, i) => [30, i % 2 === 0 ? 30 : 0]));
  album('Recherche', [[60, 30]]);
  // A grid of some size around them.
  for (let a = 1; a <= 24; a++) album(`Zone ${a}`, [[2, 0], [2, 0]]);
}

// ------------------------------------------------------------ the probe
// Runs in both views: arms the timing of the next input event to the first
// frame showing `spec` (css, optional text as a pattern, optional absent css).
const ARM = (spec) => {
  const P = (window.__probe = { input: null, click: null, first: null, dom: null, shown: null, frame: null, after: null, calls: [] });
  const present = () => {
    if (spec.absent && document.querySelector(spec.absent)) return null;
    const el = document.querySelector(spec.css);
    if (!el) return null;
    if (spec.text && !new RegExp(spec.text).test(el.textContent.trim())) return null;
    return el;
  };
  const visible = (el) => {
    let opacity = 1;
    for (let e = el; e && e.nodeType === 1; e = e.parentElement) {
      const cs = getComputedStyle(e);
      if (cs.display === 'none' || cs.visibility === 'hidden') return false;
      opacity *= Number(cs.opacity);
    }
    return opacity >= 0.5;
  };
  addEventListener(spec.event || 'mousedown', (e) => (P.input ??= e.timeStamp), { capture: true, once: true });
  addEventListener('click', () => (P.click ??= performance.now()), { capture: true, once: true });
  // The page's long tasks: a message loop notes every stretch of over 8 ms the main thread was busy.
  P.busy = [];
  const ping = new MessageChannel();
  let last = performance.now();
  ping.port1.onmessage = () => {
    const now = performance.now();
    if (P.input !== null && now - last > 8) P.busy.push([Math.round(last - P.input), Math.round(now - last)]);
    last = now;
    if (P.frame === null) ping.port2.postMessage(0);
  };
  ping.port2.postMessage(0);
  // What the click changed inside the region, for the bare view's copy.
  const root = spec.region ? document.querySelector(spec.region) : null;
  const changed = new Set();
  const mo = new MutationObserver((records) => {
    if (P.input === null) return;
    P.first ??= performance.now();
    for (const r of records) {
      const el = r.target.nodeType === 1 ? r.target : r.target.parentElement;
      if (el && root?.contains(el)) changed.add(el);
    }
    if (P.dom === null && present()) P.dom = performance.now();
  });
  mo.observe(document, { subtree: true, childList: true, characterData: true, attributes: true });
  const tick = () => {
    if (P.input !== null) {
      const el = present();
      if (el && P.dom === null) P.dom = performance.now();
      if (el && visible(el)) {
        P.shown = performance.now();
        mo.disconnect();
        const channel = new MessageChannel();
        channel.port1.onmessage = () => {
          P.frame = performance.now();
          // The deepest element holding every change (the region when it was replaced), by its path from the body.
          let common = null;
          for (const el of changed) {
            if (!el.isConnected) continue;
            if (!common) common = el;
            while (common && !common.contains(el)) common = common.parentElement;
          }
          if (!common || !root?.isConnected || !root.contains(common)) common = document.querySelector(spec.region);
          const path = [];
          for (let e = common; e && e !== document.body; e = e.parentElement) path.unshift([...e.parentElement.children].indexOf(e));
          P.path = path;
          P.after = common?.outerHTML ?? null;
        };
        channel.port2.postMessage(0);
        return;
      }
    }
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  return true;
};

/** The program's commands sent from now on, with their start and end (the bridge itself is frozen; its handler's method is not). */
const TRACE_CALLS = () => {
  const handler = window.webkit?.messageHandlers?.tavrelo;
  if (!handler || window.__tracing) return;
  window.__tracing = true;
  const proto = Object.getPrototypeOf(handler);
  const post = proto.postMessage;
  proto.postMessage = function (message) {
    const entry = { cmd: message?.cmd, start: performance.now(), end: null };
    if (window.__probe && !String(message?.cmd).startsWith('plugin:')) window.__probe.calls.push(entry);
    const answer = post.call(this, message);
    answer.then((text) => (entry.end = String(text).includes('"later":true') ? 'later' : performance.now()));
    return answer;
  };
};

// ------------------------------------------------------------ the windows
class View {
  constructor(session, window) {
    this.s = session;
    this.window = window;
    this.dx = 0;
    this.dy = 0;
  }

  /** Raises the window over the other one, then finds where its page lies on the screen. */
  async front() {
    xdo('windowraise', this.window);
    await pause(250);
    const geo = xdo('getwindowgeometry', '--shell', this.window);
    const g = Object.fromEntries(geo.split('\n').map((l) => l.split('=')));
    await this.s.execute(() => {
      window.__offset = null;
      addEventListener('mousemove', (e) => (window.__offset = [e.screenX - e.clientX, e.screenY - e.clientY]), { once: true, capture: true });
    });
    xdo('mousemove', Number(g.X) + 200, Number(g.Y) + 200);
    await pause(30);
    xdo('mousemove', Number(g.X) + 210, Number(g.Y) + 205);
    [this.dx, this.dy] = await this.s.waitFor(() => window.__offset, 'the pointer over the page', 10000);
    await quiet(this.s);
  }

  /** Rests the pointer on the centre of `rect` (page pixels, with an x fraction), then clicks. */
  async click(rect, fraction = 0.5) {
    const x = Math.round(this.dx + rect.left + rect.width * fraction);
    const y = Math.round(this.dy + rect.top + rect.height / 2);
    xdo('mousemove', x, y);
    await pause(HOVER_MS);
    xdo('click', 1);
  }
}

/**
 * Waits until the view draws at its pace again (three frames in a row each
 * within 40 ms, or 3 s): the raise of its window, or a document just put in
 * the bare view, repaints the whole window, and a click then would wait.
 */
const quiet = (s) =>
  s.executeAsync(
    () =>
      new Promise((done) => {
        const end = performance.now() + 3000;
        let last = performance.now();
        let calm = 0;
        const tick = (now) => {
          calm = now - last < 40 ? calm + 1 : 0;
          last = now;
          if (calm >= 3 || now > end) done(true);
          else requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      })
  );

/** The page rectangle of the element `css` matches, scrolled into view, or null. */
const rectOf = (s, css) =>
  s.execute((css) => {
    const el = typeof css === 'string' ? document.querySelector(css) : null;
    if (!el) return null;
    el.scrollIntoView({ block: 'nearest' });
    const r = el.getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };
  }, css);

/** Marks the first element matching `css` whose text is `text` with data-bench-target. */
const markByText = (s, css, text) =>
  s.waitFor(
    (css, text) => {
      for (const e of document.querySelectorAll('[data-bench-target]')) e.removeAttribute('data-bench-target');
      const el = [...document.querySelectorAll(css)].find((e) => e.textContent.trim() === text);
      if (!el) return null;
      el.setAttribute('data-bench-target', '');
      return true;
    },
    `${css} "${text}"`,
    20000,
    css,
    text
  );

/** What the bare view needs to draw the program's document as it stands. */
const SNAPSHOT = () => {
  const css = [];
  for (const sheet of document.styleSheets) {
    try {
      for (const rule of sheet.cssRules) css.push(rule.cssText);
    } catch {
      /* a sheet of another origin */
    }
  }
  for (const sheet of document.adoptedStyleSheets ?? []) for (const rule of sheet.cssRules) css.push(rule.cssText);
  return { css: css.join('\n'), rootClass: document.documentElement.className, rootStyle: document.documentElement.getAttribute('style') ?? '', body: document.body.innerHTML };
};

// ------------------------------------------------------------ one run
const results = [];

/**
 * One timed click in the program, then the same DOM change in the bare view.
 * `target` is the clicked element's css; `spec` the result; `sound` whether
 * the first sample at the device is timed too.
 */
async function timedClick(app, bare, { target, fraction = 0.5, spec, sound = false }) {
  await app.front();
  const rect = await rectOf(app.s, target);
  if (!rect) throw new Error(`nothing to click: ${target}`);
  const before = await app.s.execute(SNAPSHOT);
  await app.s.execute(TRACE_CALLS);
  if (sound) {
    rmSync(FIRST_SOUND, { force: true });
    await pause(300);
    if (existsSync(FIRST_SOUND)) {
      const cap = readFileSync(process.env.TAVRELO_E2E_CAPTURE);
      throw new Error(`the track before the click is not digital silence: ${cap.length} bytes captured, the last ${[...cap.subarray(cap.length - 64)].join(' ')}`);
    }
  }
  await app.s.execute(ARM, spec);
  await app.click(rect, fraction);
  const P = await app.s.waitFor(() => (window.__probe.frame !== null ? window.__probe : null), `${spec.css} after the click`, 30000).catch(async (error) => {
    // Where the click went and what the page shows tell why.
    const state = await app.s.execute(() => JSON.stringify({ probe: window.__probe, at: location.pathname }));
    mkdirSync(env('TAVRELO_E2E_OUT'), { recursive: true });
    writeFileSync(join(env('TAVRELO_E2E_OUT'), 'everyday-missed.png'), await app.s.screenshot());
    throw new Error(`${error.message}; ${state}; clicked ${JSON.stringify(rect)} + (${app.dx}, ${app.dy})`);
  });
  const origin = await app.s.execute(() => performance.timeOrigin);
  let soundMs = NaN;
  if (sound) {
    const deadline = Date.now() + 20000;
    while (!existsSync(FIRST_SOUND) && Date.now() < deadline) await pause(20);
    if (existsSync(FIRST_SOUND)) {
      const monotonicMs = Number(BigInt(readFileSync(FIRST_SOUND, 'utf8').trim())) / 1e6;
      const wallOfMonotonic = Date.now() - Number(process.hrtime.bigint()) / 1e6;
      soundMs = monotonicMs + wallOfMonotonic - origin - P.input;
    }
  }
  // The bare view: the document before, the region as the program drew it after.
  await bare.front();
  await bare.s.execute(
    (snap, region, after, path, absent) => {
      let style = document.getElementById('programme');
      if (!style) {
        style = document.createElement('style');
        style.id = 'programme';
        document.head.appendChild(style);
      }
      style.textContent = snap.css + '\n*, *::before, *::after { animation: none !important; transition: none !important; }';
      document.documentElement.className = snap.rootClass;
      document.documentElement.setAttribute('style', snap.rootStyle);
      document.body.innerHTML = snap.body;
      addEventListener(
        'click',
        (e) => {
          e.preventDefault();
          e.stopPropagation();
          let old = document.body;
          for (const i of path) old = old?.children[i];
          old ??= document.querySelector(region);
          if (old) old.outerHTML = after;
          if (absent) for (const e of document.querySelectorAll(absent)) e.remove();
        },
        { capture: true, once: true }
      );
      // Nothing else of the click reaches the copied elements (a link, a form).
      addEventListener('submit', (e) => e.preventDefault(), { capture: true });
    },
    before,
    spec.region,
    P.after,
    P.path,
    spec.absent ?? null
  );
  await quiet(bare.s);
  await bare.s.execute(ARM, spec);
  const bareRect = await rectOf(bare.s, target);
  await bare.click(bareRect ?? rect, fraction);
  const B = await bare.s.waitFor(() => (window.__probe.frame !== null ? window.__probe : null), `${spec.css} in the bare view`, 60000);
  return {
    frame: P.frame - P.input,
    dom: P.dom - P.input,
    click: P.click - P.input,
    first: P.first - P.input,
    draw: P.frame - P.dom,
    bare: B.frame - B.input,
    bareDraw: B.frame - B.dom,
    sound: soundMs,
    // The back end's part: from the play (or seek) command's send to the first sample.
    start: (() => {
      const sent = P.calls.filter((c) => c.cmd === 'play_file' || c.cmd === 'seek_to').at(-1);
      return sent ? soundMs - (sent.start - P.input) : NaN;
    })(),
    busy: P.busy.map(([at, ms]) => `${at}+${ms}`).join(' '),
    calls: P.calls.map((c) => `${c.cmd} ${(c.start - P.input).toFixed(0)}–${c.end === 'later' || c.end === null ? 'later' : (c.end - P.input).toFixed(0)}`)
  };
}

function report(name, samples, { sound = false } = {}) {
  const f = median(samples.map((r) => r.frame));
  const b = median(samples.map((r) => r.bare));
  const goal = Math.max(100, 1.2 * b);
  console.log(`${name}: runs ${samples.map((r) => `${r.frame.toFixed(0)}/${r.bare.toFixed(0)}`).join(', ')} ms (program/bare)`);
  console.log(`  where it goes (medians): input to click ${median(samples.map((r) => r.click)).toFixed(1)} ms, to the first change of the document ${median(samples.map((r) => r.first)).toFixed(1)} ms, to the result in the DOM ${median(samples.map((r) => r.dom)).toFixed(1)} ms, from there to its frame ${median(samples.map((r) => r.draw)).toFixed(1)} ms (bare view ${median(samples.map((r) => r.bareDraw)).toFixed(1)} ms); commands of the last run: ${samples.at(-1).calls.join(', ') || 'none'}`);
  console.log(`  the page's main thread busy (from the input, ms: start+length) in each run: ${samples.map((r) => r.busy || '-').join(' | ')}`);
  const met = f <= goal;
  results.push(met);
  // The input's time is the X event's, converted by the engine to the page's
  // clock within a few milliseconds: a bare change drawn in the same frame
  // can read 0 or less. The ratio takes at least one frame as its reference.
  const reference = Math.max(b, 1000 / 60);
  console.log(`${name} to its first frame: ${f.toFixed(1)} ms, reference (bare view, at least one frame) ${reference.toFixed(1)} ms, ratio ${(f / reference).toFixed(2)} (goal ≤ 100 ms or ≤ 1.2× the bare view: ${met ? 'met' : 'MISSED'}); load ${load()}`);
  if (sound) {
    const s = median(samples.map((r) => r.sound));
    const ok = s <= 150;
    results.push(ok);
    console.log(`${name} to the first sample at the device: runs ${samples.map((r) => r.sound.toFixed(0)).join(', ')} ms; median ${s.toFixed(1)} ms, reference 150.0 ms (the bound), ratio ${(s / 150).toFixed(2)} (${ok ? 'met' : 'MISSED'})`);
    const start = median(samples.map((r) => r.start));
    console.log(`  of which the audio start (its command sent to the first sample: open, first decode, device start): runs ${samples.map((r) => r.start.toFixed(0)).join(', ')} ms; median ${start.toFixed(1)} ms, reference 100.0 ms (the bound), ratio ${(start / 100).toFixed(2)}`);
  }
}

// ------------------------------------------------------------ the run
if (!FIRST_SOUND) throw new Error('no test sound sink (build alsa_test_device): the sounds cannot be timed');
if (!existsSync(MINI)) throw new Error(`MiniBrowser is not installed (${MINI})`);
const tree = join(env('TAVRELO_E2E_OUTSIDE'), 'bench-music');
makeTree(tree);
const appSession = await startProgram();
const port = await freePort();
const driver = spawn('WebKitWebDriver', ['--host=127.0.0.1', `--port=${port}`], { stdio: 'ignore' });
let bareSession = null;
try {
  const libraryId = await importThroughPage(appSession, tree, 0, 'Banc');
  const albums = (await call(appSession, 'get_albums', { libraryId, missingCover: null })).value;
  const albumOf = (title) => albums.find((a) => a.title === title)?.id ?? (() => { throw new Error(`no album ${title}`); })();
  const son = albumOf('Son');
  const saut = albumOf('Saut');
  const recherche = albumOf('Recherche');

  for (let i = 0; ; i++) {
    try {
      bareSession = await Session.start(`http://127.0.0.1:${port}`, { 'webkitgtk:browserOptions': { binary: MINI, args: ['--automation'] } });
      break;
    } catch (error) {
      if (i > 50) throw error;
      await pause(200);
    }
  }
  await bareSession.navigate(`file://${resolve(here, 'everyday_actions_bare.html')}`);
  // The bare view gets the program's page size.
  const size = await appSession.execute(() => [innerWidth, innerHeight]);
  for (let i = 0; i < 3; i++) {
    const inner = await bareSession.execute(() => [innerWidth, innerHeight]);
    if (inner[0] === size[0] && inner[1] === size[1]) break;
    const rect = await bareSession.call('GET', '/window/rect');
    await bareSession.call('POST', '/window/rect', { width: rect.width + size[0] - inner[0], height: rect.height + size[1] - inner[1], x: 0, y: 0 });
    await pause(300);
  }
  const windows = (name) => xdo('search', '--onlyvisible', '--name', name).split('\n')[0];
  const app = new View(appSession, windows('^Tavrelo$'));
  const bare = new View(bareSession, windows('(bare|MiniBrowser)'));
  console.log(`program page ${size.join('×')}, bare view ${(await bareSession.execute(() => [innerWidth, innerHeight])).join('×')}; load ${load()}`);

  const base = `/library/${libraryId}`;
  // The bar's own stop: the page then knows nothing plays.
  const stop = async () => {
    await appSession.execute(() => document.querySelector('[data-testid="player-bar"] button.moyen:not([disabled])')?.click());
    await appSession.waitFor(() => document.querySelector('[data-testid="player-toggle"]')?.getAttribute('aria-label') !== 'Pause' || null, 'the player stopped');
  };
  const PAGE = 'main.contenu';
  const BAR = '[data-testid="player-bar"]';

  // ---------------------------------------------------------- albums tab
  if (wanted('tab')) {
  const tab = [];
  for (let i = 0; i < runs; i++) {
    await timeNavigation(appSession, `${base}/albums/${son}`, `[data-album-page="${son}"]`);
    await pause(300);
    await markByText(appSession, 'nav.onglets .pilule', 'Albums');
    tab.push(await timedClick(app, bare, { target: '[data-bench-target]', spec: { css: "[data-albums] [data-album]", region: PAGE } }));
  }
  report('albums tab from an album', tab);

  }
  // ---------------------------------------------------------- album open
  if (wanted('open')) {
  const open = [];
  for (let i = 0; i < runs; i++) {
    await timeNavigation(appSession, `${base}/albums`, `[data-albums] [data-album="${son}"]`);
    await pause(300);
    open.push(await timedClick(app, bare, { target: `[data-albums] [data-album="${son}"]`, spec: { css: ".contenu-page [data-piste]", region: PAGE } }));
  }
  report('album opened from the albums tab', open);

  }
  // ---------------------------------------------------------- playlist
  if (wanted('playlist')) {
  const made = [];
  for (let i = 0; i < runs; i++) {
    await timeNavigation(appSession, '/playlists', '[data-playlists-page]');
    await pause(200);
    await appSession.execute(() => document.querySelector('[data-new-playlist]').click());
    await appSession.waitFor(() => !!document.querySelector('[data-playlist-form] input[name="nom"]') || null, 'the playlist form');
    const name = `Banc ${Date.now() % 100000} ${i}`;
    await appSession.execute((n) => {
      const input = document.querySelector('[data-playlist-form] input[name="nom"]');
      input.value = n;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }, name);
    await pause(400);
    made.push(await timedClick(app, bare, { target: '[data-playlist-save]', spec: { css: '[data-playlists-page]', text: name.replace(/[.*+?^${}()|[\]\\]/g, '\\$&'), absent: '.fond-popin', region: PAGE } }));
  }
  report('playlist created', made);

  }
  // ---------------------------------------------------------- play
  if (wanted('play')) {
  const played = [];
  for (let i = 0; i < runs; i++) {
    await stop();
    await timeNavigation(appSession, `${base}/albums/${son}`, `[data-album-page="${son}"]`);
      await pause(500);
    await appSession.execute(() => {
      for (const e of document.querySelectorAll('[data-bench-target]')) e.removeAttribute('data-bench-target');
      document.querySelector('.tete-album .actions button, .tete-album button')?.setAttribute('data-bench-target', '');
    });
    // The bar's answer: its toggle in its playing look, the pause icon, said
    // "Préparation" (aria-busy) until the engine has started, "Pause" after.
    played.push(await timedClick(app, bare, { target: '[data-bench-target]', spec: { css: '[data-testid="player-toggle"]:is([aria-label="Pause"], [aria-busy="true"])', region: BAR }, sound: true }));
  }
  report('play an album', played, { sound: true });
  await stop();

  }
  // ---------------------------------------------------------- skip
  // The album alternates silence and sound: each timed skip goes from a
  // silent track to one that sounds, and an untimed one back to silence.
  if (wanted('skip')) {
  const skipped = [];
  const titled = (n) => appSession.waitFor((n) => document.querySelector('[data-testid="player-title"]')?.textContent.trim() === n || null, `the title ${n}`, 30000, n);
  await timeNavigation(appSession, `${base}/albums/${saut}`, `[data-album-page="${saut}"]`);
  await pause(300);
  await appSession.execute(() => document.querySelector('.tete-album .actions button, .tete-album button').click());
  await titled('Saut 1');
  for (let i = 0; i < runs; i++) {
    const from = 2 * i + 1;
    await titled(`Saut ${from}`);
    await pause(700);
    skipped.push(await timedClick(app, bare, { target: '[data-testid="player-next"]', spec: { css: '[data-testid="player-title"]', text: `^Saut ${from + 1}$`, region: BAR }, sound: true }));
    await pause(300);
    await appSession.execute(() => document.querySelector('[data-testid="player-next"]').click());
  }
  report('skip to the next track', skipped, { sound: true });

  }
  // ---------------------------------------------------------- seek
  // The track is silence for its first half: each timed seek goes from there
  // to three quarters (0:45), and an untimed one back to the start.
  if (wanted('seek')) {
  const sought = [];
  const titled = (n) => appSession.waitFor((n) => document.querySelector('[data-testid="player-title"]')?.textContent.trim() === n || null, `the title ${n}`, 30000, n);
  await stop();
  await timeNavigation(appSession, `${base}/albums/${recherche}`, `[data-album-page="${recherche}"]`);
  await pause(300);
  await appSession.execute(() => document.querySelector('.tete-album .actions button, .tete-album button').click());
  await titled('Recherche 1');
  const seekCss = `${BAR} .seek input`;
  for (let i = 0; i < runs; i++) {
    await appSession.waitFor(() => /^0:0[1-9]$/.test(document.querySelector('[data-testid="player-elapsed"]')?.textContent ?? '') || null, 'the start of the track', 30000);
    await pause(500);
    sought.push(await timedClick(app, bare, { target: seekCss, fraction: 0.75, spec: { css: '[data-testid="player-elapsed"]', text: '^0:4[4-7]$', region: BAR }, sound: true }));
    await pause(300);
    await app.front();
    await app.click(await rectOf(appSession, seekCss), 0.02);
  }
  report('seek by a click on the progress bar', sought, { sound: true });
  await stop();
  }
} finally {
  await bareSession?.quit().catch(() => {});
  driver.kill();
  await endProgram(appSession);
}
console.log(`load average at the end: ${load()}`);
console.log(results.every(Boolean) ? 'every goal met' : 'some goals MISSED');
