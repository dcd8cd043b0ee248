// What the interface costs while a track plays and the user does nothing:
// the CPU time of the program's web process over 60 s with the window shown,
// then 60 s with it hidden, against the web process of a bare WebKitGTK view
// (first_paint_bench) showing the same built interface, served over HTTP on
// 127.0.0.1, for the same time; also with the what's-new dialog open over
// the track list, while its picture moves and once it rests. Figures are
// percent of one core.
//   tests/e2e/run_web_e2e.sh build --script bench/ui_idle.mjs
// Under WebDriver the view composites (on a machine without a GPU, through
// Mesa's software GL); WEBKIT_DISABLE_COMPOSITING_MODE=1 measures it as the
// program draws outside the driver there.
// Needs the run's paced test sink (alsa_test_device) to play into.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { Session } from '../tests/e2e/webdriver.mjs';
import { markSlidesSeen } from '../tests/e2e/e2e_support.mjs';
import { chooseInDialog } from '../tests/e2e/chosen_paths.mjs';

const program = process.env.TAVRELO_PROGRAM;
const build = dirname(program);
const WINDOW_S = Number(process.env.UI_IDLE_SECONDS ?? 60);
const hz = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

if (!process.env.TAVRELO_E2E_CAPTURE) {
  console.log('skipped: no test sound sink (build alsa_test_device)');
  process.exit(0);
}

const stat = (pid) => {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const f = text.slice(text.lastIndexOf(')') + 2).split(' ');
  return { ppid: Number(f[1]), cpu: (Number(f[11]) + Number(f[12])) / hz };
};
const comm = (pid) => readFileSync(`/proc/${pid}/comm`, 'utf8').trim();

/**
 * The web process started by the program at `path` (the newest such). The
 * machine may run other copies of the program: only this path counts.
 */
function webProcessOf(path) {
  const parent = execFileSync('pgrep', ['-n', '-f', `^${path}( |$)`], { encoding: 'utf8' }).trim();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (stat(entry).ppid === Number(parent) && comm(entry).startsWith('WebKitWebProces')) return { parent, web: entry };
    } catch {
      // gone meanwhile
    }
  }
  throw new Error(`no web process under ${path} (${parent})`);
}

/** Percent of one core that `pid` used over `seconds`, and the wall time measured. */
async function cpuOver(pid, seconds) {
  const t0 = process.hrtime.bigint();
  const c0 = stat(pid).cpu;
  await sleep(seconds * 1000);
  const wall = Number(process.hrtime.bigint() - t0) / 1e9;
  return (100 * (stat(pid).cpu - c0)) / wall;
}

const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const call = (s, cmd, args = {}) => s.executeAsync((c, a) => window.__TAVRELO__.invoke(c, a), cmd, args);

async function ours() {
  const s = await Session.start(process.env.TAVRELO_WEBDRIVER, { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } });
  try {
    await s.waitFor(() => document.readyState === 'complete' && !document.getElementById('demarrage') && !!document.querySelector('[data-testid="player-bar"]'), 'the frame');
    // Without the marks, the what's-new slides (animated, over a blurred
    // backdrop) open over the page at the first load that finds a library
    // and stay open: the figure would be the dialog's, not the player's.
    await markSlidesSeen(s);
    const music = join(process.env.HOME, 'Music', 'idle');
    mkdirSync(music, { recursive: true });
    const file = join(music, 'long.flac');
    execFileSync('sox', ['-n', '--comment', 'TITLE=Longue', '-r', '44100', '-b', '16', '-c', '2', file, 'synth', String(3 * WINDOW_S + 60), 'sine', '440', 'vol', '0.3']);
    const library = await call(s, 'create_library', { payload: { profil_id: 1, name: 'Idle', description: null } });
    // The program adds from the page only what the listener chose.
    await chooseInDialog(s, file);
    await call(s, 'add_files', { libraryId: library.id, files: [file] });
    await s.navigate(`tavrelo://localhost/library/${library.id}/tracks`);
    await s.waitFor(() => {
      const play = document.querySelector('[data-piste] button.lire');
      if (!play) return null;
      play.click();
      return true;
    }, 'the track row', 30000);
    await s.waitFor(() => !['0:00', '', undefined].includes(document.querySelector('[data-testid="player-elapsed"]')?.textContent) || null, 'the track to play', 30000);
    const popin = await s.execute(() => document.querySelector('.fond-popin')?.textContent?.slice(0, 80) ?? null);
    if (popin) throw new Error(`a dialog is open over the page: ${popin}`);
    const { web } = webProcessOf(program);
    const shown = await cpuOver(web, WINDOW_S);
    // The what's-new dialog left open over the same page: once its slide has
    // settled it should cost what the page costs without it.
    await s.waitFor(() => {
      const b = document.querySelector('[data-whats-new-button]');
      if (!b) return null;
      b.click();
      return true;
    }, "the what's-new button", 10000);
    await s.waitFor(() => document.querySelector('[data-art-moving="true"]') || null, "the what's-new slides", 10000);
    // While its picture moves (its first seconds, or under the pointer), then
    // once it rests.
    const dialogMoving = await cpuOver(web, 8);
    await s.waitFor(() => !document.querySelector('[data-art-moving="true"]') || null, "the slide's picture to rest", 30000);
    await sleep(1000);
    const dialog = await cpuOver(web, WINDOW_S);
    await s.execute(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
    await s.waitFor(() => !document.querySelector('[data-art]') || null, "the what's-new dialog to close", 10000);
    // The same with a page that lists no track (no playing row), to tell the
    // list's share from the frame's.
    await s.execute(() => {
      // A link followed inside the page: the player keeps its state.
      const a = document.createElement('a');
      a.href = '/settings/about';
      document.body.append(a);
      a.click();
      a.remove();
    });
    await s.waitFor(() => location.pathname.startsWith('/settings') || null, 'a page without a track list');
    const shownNoList = await cpuOver(web, WINDOW_S);
    await call(s, 'plugin:window|hide', { label: 'main' });
    await s.waitFor(() => document.visibilityState === 'hidden' || null, 'the page to be hidden', 10000).catch(() => console.log('note: the page did not report itself hidden'));
    const hidden = await cpuOver(web, WINDOW_S);
    const state = await s.execute(() => ({ visibility: document.visibilityState, elapsed: document.querySelector('[data-testid="player-elapsed"]')?.textContent }));
    await call(s, 'plugin:window|show', { label: 'main' });
    await call(s, 'stop_play');
    return { shown, dialog, dialogMoving, shownNoList, hidden, state };
  } finally {
    try {
      await s.quit();
    } catch {}
  }
}

async function reference() {
  const port = Number(execFileSync('/usr/bin/python3', ['-c', 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'], { encoding: 'utf8' }));
  const server = spawn('/usr/bin/python3', ['-m', 'http.server', '--bind', '127.0.0.1', '--directory', join(build, 'web'), String(port)], { stdio: 'ignore' });
  try {
    await sleep(500);
    const s = await Session.start(process.env.TAVRELO_WEBDRIVER, {
      'webkitgtk:browserOptions': { binary: join(build, 'first_paint_bench'), args: ['--automation', `http://127.0.0.1:${port}/`] }
    });
    try {
      await s.waitFor(() => document.readyState === 'complete' || null, 'the reference page');
      await sleep(2000);
      return await cpuOver(webProcessOf(join(build, 'first_paint_bench')).web, WINDOW_S);
    } finally {
      try {
        await s.quit();
      } catch {}
    }
  } finally {
    server.kill();
  }
}

rmSync(join(process.env.XDG_DATA_HOME, 'io.tavrelo.desktop-player'), { recursive: true, force: true });
const loadBefore = load();
const mine = await ours();
// Printed before the reference starts: a reference session that never
// starts (WebKitWebDriver on a starved machine) must not lose them.
console.log(`web process while playing: window shown ${mine.shown.toFixed(2)} %, a page without the track list ${mine.shownNoList.toFixed(2)} %, window hidden ${mine.hidden.toFixed(2)} % of one core over ${WINDOW_S} s each`);
const ref = await reference();
console.log(`load average before: ${loadBefore}, after: ${load()}`);
console.log(`page state at the end of the hidden window: ${JSON.stringify(mine.state)}`);
console.log(`web process while playing, window shown: ${mine.shown.toFixed(2)} % of one core over ${WINDOW_S} s (target: <= 10 %); reference (bare WebKitGTK view of the same page, idle) ${ref.toFixed(2)} %, ratio ${(mine.shown / Math.max(ref, 0.01)).toFixed(2)}`);
console.log(`web process while playing, the what's-new dialog open and at rest: ${mine.dialog.toFixed(2)} % of one core over ${WINDOW_S} s (target: <= the page without it, ${mine.shown.toFixed(2)} %); ratio to the page ${(mine.dialog / Math.max(mine.shown, 0.01)).toFixed(2)}; while its picture moves (8 s): ${mine.dialogMoving.toFixed(2)} %`);
console.log(`web process while playing, window shown, a page without the track list: ${mine.shownNoList.toFixed(2)} % of one core over ${WINDOW_S} s; reference ${ref.toFixed(2)} %, ratio ${(mine.shownNoList / Math.max(ref, 0.01)).toFixed(2)}`);
console.log(`web process while playing, window hidden: ${mine.hidden.toFixed(2)} % of one core over ${WINDOW_S} s (target: <= 2 %); reference ${ref.toFixed(2)} %, ratio ${(mine.hidden / Math.max(ref, 0.01)).toFixed(2)}`);
