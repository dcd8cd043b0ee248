// Helpers shared by the page tests: commands called through the page's own
// bridge, polling from here, screenshots in both themes, the real GTK file
// choosers answered with xdotool, and a catalogue imported through the page.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { execFileSync } from 'node:child_process';
import { createServer, get as httpGet } from 'node:http';
import { Session, pollPause, processesOf } from './webdriver.mjs';

export const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
export const ORIGIN = 'tavrelo://localhost';
const here = new URL('.', import.meta.url).pathname;

export const call = (s, cmd, args) =>
  s.executeAsync(
    (cmd, args) =>
      window.__TAVRELO__.invoke(cmd, args).then(
        (value) => ({ ok: true, value }),
        (error) => ({ ok: false, error: String(error?.message ?? error) })
      ),
    cmd,
    args
  );

/** Adds keys to the program's configuration file, over the run's own (run_web_e2e.sh). */
export function writeConfig(keys) {
  const file = join(env('HOME'), '.tavrelo', 'config.json');
  let config = {};
  try {
    config = JSON.parse(readFileSync(file, 'utf8'));
  } catch {
    /* none yet */
  }
  mkdirSync(join(env('HOME'), '.tavrelo'), { recursive: true });
  writeFileSync(file, JSON.stringify({ ...config, ...keys }));
}

/** Polls a check made from here (a command's answer) until it gives a value. */
export async function until(check, what, timeoutMs = 20000) {
  const deadline = Date.now() + timeoutMs;
  for (let attempt = 0; ; attempt++) {
    const value = await check();
    if (value !== null && value !== undefined) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await pollPause(attempt);
  }
}

/** A TCP port of 127.0.0.1 that nothing listens on right now. */
export const freePort = () =>
  new Promise((resolve) => {
    const probe = createServer();
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });

/** The text a GET of `url` answers, or '' when nothing answers in time. */
export const bodyOf = (url, timeoutMs = 3000) =>
  new Promise((resolve) => {
    const req = httpGet(url, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => (text += chunk));
      res.on('end', () => resolve(text));
    });
    req.on('error', () => resolve(''));
    req.setTimeout(timeoutMs, () => req.destroy());
  });

/** Sets an input's value as typing does. */
export const typeInto = (s, css, value) =>
  s.execute((css, value) => {
    const input = document.querySelector(css);
    input.value = value;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, css, value);

/**
 * Stores settings through `set_setting`, then calls each switch command with
 * `enabled` true: the back end keeps its own switches, as the settings page
 * sets them after the stored value.
 */
export async function applySettings(s, pairs, switches = []) {
  for (const [key, value] of pairs) {
    const answer = await call(s, 'set_setting', { key, value });
    assert.ok(answer.ok, answer.error);
  }
  for (const cmd of switches) {
    const answer = await call(s, cmd, { enabled: true });
    assert.ok(answer.ok, answer.error);
  }
}

/** Clicks the first element matching `css` once it is there. */
/** Clicks the menu item of `menu` whose text is `label`. */
export const chooseMenuItem = (s, menu, label) =>
  s.waitFor(
    (menu, label) => {
      const item = [...document.querySelectorAll(`${menu} [role="menuitem"]`)].find((b) => b.textContent.trim() === label);
      if (!item) return null;
      item.click();
      return true;
    },
    `the item "${label}"`,
    20000,
    menu,
    label
  );

export const clickWhenThere = (s, css, what, timeoutMs = 20000) =>
  s.waitFor(
    (css) => {
      const el = document.querySelector(css);
      if (!el) return null;
      el.click();
      return true;
    },
    what,
    timeoutMs,
    css
  );

// The interface's version, as the page reads it.
const interfaceVersion = readFileSync(resolve(here, '../../web/src/lib/settings/updater.ts'), 'utf8').match(
  /INTERFACE_VERSION = '([^']+)'/
)[1];

/**
 * Marks this version's "what's new" slides seen and hidden. Each run starts
 * from an empty home, and without the marks the slides would open over the
 * page at the first load that finds a library (every navigation is one),
 * taking the clicks the checks make. Call it right after the first start.
 */
export async function markSlidesSeen(s) {
  await s.execute((version) => {
    localStorage.setItem('tv-whatsnew-viewed', version);
    localStorage.setItem('tv-whatsnew-hidden', version);
  }, interfaceVersion);
}

export async function startProgram() {
  const s = await Session.start(env('TAVRELO_WEBDRIVER'), { 'webkitgtk:browserOptions': { binary: env('TAVRELO_PROGRAM'), args: ['--automation'] } });
  // A loaded machine may take well over the usual few seconds to start.
  const ready = () => s.waitFor(() => document.readyState === 'complete' && !document.getElementById('demarrage'), 'the start-up screen to go', 60000);
  await ready();
  await markSlidesSeen(s);
  // A home whose catalogue was made before the start (the benchmarks') has a
  // library at the first load, which read the marks before they were set and
  // opens the slides a moment later: their animated art would then draw over
  // every figure taken. A reload reads the marks.
  const libraries = await call(s, 'get_libraries', { profilId: 1 });
  if (libraries.ok && libraries.value.length > 0) {
    await s.execute(() => ((window.__beforeReload = true), location.reload()));
    await s.waitFor(() => (!window.__beforeReload && document.readyState === 'complete' ? true : null), 'the page after a reload', 60000);
    await ready();
  }
  return s;
}

export async function endProgram(s) {
  if (s) await call(s, 'stop_play', {}).catch(() => {});
  let quit;
  try {
    await s?.quit();
  } catch (error) {
    quit = error; // the program may end with the session before it answers
  }
  await untilProgramEnded(env('TAVRELO_PROGRAM'), quit);
}

/**
 * Ends the session's program, then runs `stopPeers` (the file's servers and
 * children) even when the program does not end: left running, they would
 * keep the file's process alive until the run's time-out.
 */
export async function endProgramThen(s, stopPeers) {
  try {
    await endProgram(s);
  } finally {
    stopPeers();
  }
}

/**
 * Ends a session whose program may have restarted itself, out of the
 * driver's reach (a reset, an update): the program's own `--quit` asks the
 * running instance to end.
 */
export async function endRestartedProgram(s, program = env('TAVRELO_PROGRAM')) {
  let quit;
  try {
    await s?.quit();
  } catch (error) {
    quit = error; // the session ended with the restart
  }
  if (windowPids().length > 0 || programPids(program).length > 0) {
    try {
      execFileSync(program, ['--quit'], { stdio: 'ignore', timeout: 20000 });
    } catch {
      // already gone
    }
  }
  await untilProgramEnded(program, quit);
}

/**
 * Waits for the program to end. One that outlives its session is this
 * test's failure, not the next one's: left running it would hold the
 * single-instance name and swallow the next start, so it is killed first.
 */
async function untilProgramEnded(program, cause) {
  try {
    await untilProgramGone(program);
  } catch (error) {
    // Where its threads wait tells why it did not end.
    for (const pid of programPids(program)) console.error(stacksOf(pid));
    for (const pid of new Set([...programPids(program), ...windowPids()])) {
      try {
        process.kill(Number(pid), 'SIGKILL');
      } catch {
        // gone meanwhile
      }
    }
    throw new Error(`the program did not end after its session${cause ? ` (${cause.message})` : ''}: ${error.message}`);
  }
}

/** The threads' stacks of a running process, through gdb, or why there are none. */
function stacksOf(pid) {
  try {
    const quiet = { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 60000 };
    return `--- the stacks of process ${pid}\n` + execFileSync('gdb', ['-p', String(pid), '-batch', '-ex', 'thread apply all bt 16'], quiet);
  } catch (error) {
    return `--- no stacks of process ${pid}: ${error.message}`;
  }
}

/** The processes that own a window named Tavrelo. */
function windowPids() {
  try {
    const quiet = { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 20000 };
    return execFileSync('xdotool', ['search', '--name', '^Tavrelo$', 'getwindowpid', '%@'], quiet)
      .split('\n')
      .filter((pid) => /^\d+$/.test(pid.trim()))
      .map((pid) => pid.trim());
  } catch {
    return [];
  }
}

/** The running processes whose program file is `program`. */
export const programPids = (program = env('TAVRELO_PROGRAM')) => processesOf(program);

/**
 * Waits for the program's window and then its process to end. The next
 * session must start a program of its own: one still shutting down holds the
 * single-instance name, takes the next start's arguments and exits, and the
 * driver waits for a browser that never comes.
 */
export async function untilProgramGone(program = env('TAVRELO_PROGRAM'), timeoutMs = 30000) {
  await until(() => {
    try {
      execFileSync('xdotool', ['search', '--name', '^Tavrelo$'], { stdio: 'ignore', timeout: 20000 });
      return null;
    } catch (error) {
      if (error.code === 'ETIMEDOUT') return null; // no answer is not "no window"
      return programPids(program).length === 0 ? true : null;
    }
  }, 'the program to end', timeoutMs);
}

export async function shot(s, name) {
  const dir = env('TAVRELO_E2E_OUT');
  mkdirSync(dir, { recursive: true });
  writeFileSync(join(dir, name + '.png'), await s.screenshot());
}

/** One screenshot in the light theme and one in the dark theme. */
export async function shotsBothThemes(s, name) {
  for (const dark of [false, true]) {
    await s.execute((on) => document.documentElement.classList.toggle('dark', on), dark);
    await new Promise((r) => setTimeout(r, 150));
    await shot(s, `${name}-${dark ? 'dark' : 'light'}`);
  }
}

const xdotool = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', timeout: 20000 }).trim();
const visible = (title) => {
  try {
    return xdotool('search', '--onlyvisible', '--name', `^${title}$`).split('\n')[0] || null;
  } catch {
    return null;
  }
};

/**
 * Answers the real GTK chooser titled with one of `titles` with `path`: a
 * folder (typed with its final slash), a file to open, or, with `save`, the
 * full name to write (typed into the name field).
 */
export async function answerDialog(titles, path, { save = false, folder = false } = {}) {
  let title = null;
  const window = await until(() => {
    for (const t of titles) {
      const id = visible(t);
      if (id) {
        title = t;
        return id;
      }
    }
    return null;
  }, 'the chooser ' + titles.join(' / '));
  // Keys typed while a loaded machine is still drawing the chooser can land
  // before the field they are meant for: the whole answer is typed again
  // while the chooser stays open.
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  for (let attempt = 0; attempt < 3 && visible(title); attempt++) {
    xdotool('windowfocus', '--sync', window);
    await pause(300 * (attempt + 1));
    if (save) {
      xdotool('key', '--clearmodifiers', 'ctrl+a');
      await pause(150 * (attempt + 1));
      xdotool('type', '--delay', '10', path);
      await pause(300 * (attempt + 1));
      xdotool('key', 'Return');
    } else {
      // The chooser opens on its recent files: the home folder first, then the typed location.
      xdotool('key', '--clearmodifiers', 'alt+Home');
      await pause(400 * (attempt + 1));
      xdotool('key', '--clearmodifiers', 'ctrl+l');
      await pause(200 * (attempt + 1));
      xdotool('key', '--clearmodifiers', 'ctrl+a');
      xdotool('type', '--delay', '10', folder ? path.replace(/\/+$/, '') + '/' : path);
      await pause(400 * (attempt + 1));
      xdotool('key', 'Delete');
      await pause(200 * (attempt + 1));
      xdotool('key', 'Return');
    }
    // The chooser mostly closes on the Return; while it stays open its
    // button is pressed again, every half-second.
    const closedWithin = async (ms) => {
      for (const end = Date.now() + ms; Date.now() < end; await pause(50)) if (!visible(title)) return true;
      return !visible(title);
    };
    for (let i = 0; i < 10 && !(await closedWithin(500)); i++) xdotool('key', '--clearmodifiers', save ? 'alt+e' : 'alt+o');
  }
  if (visible(title)) {
    // What the display shows tells where the typed answer went.
    const picture = join(env('TAVRELO_E2E_OUT'), `chooser-still-open-${Date.now()}.png`);
    try {
      mkdirSync(env('TAVRELO_E2E_OUT'), { recursive: true });
      execFileSync('import', ['-window', 'root', picture], { stdio: 'ignore', timeout: 20000 });
    } catch {
      // no picture, the failure stands
    }
    assert.fail(`the chooser is still open (the display: ${picture})`);
  }
}

/**
 * Makes a music tree of `count` tracks and imports it through the libraries
 * page; answers the library id. A `count` of 0 imports `tree` as it is.
 */
export async function importThroughPage(s, tree, count, name = 'E2E') {
  if (count) execFileSync(resolve(here, '../../bench/make_music_tree'), [tree, String(count)], { stdio: 'ignore' });
  await s.navigate(`${ORIGIN}/library`);
  await s.waitFor(() => document.querySelector('[data-nouvelle-bibliotheque]')?.click() ?? document.querySelector('[data-formulaire-bibliotheque]') ?? null, 'the new-library button');
  await s.waitFor(() => !!document.querySelector('[data-formulaire-bibliotheque] input[name="nom"]') || null, 'the library form');
  await s.execute((n) => {
    const input = document.querySelector('[data-formulaire-bibliotheque] input[name="nom"]');
    input.value = n;
    input.dispatchEvent(new Event('input', { bubbles: true }));
  }, name);
  await s.execute(() => document.querySelector('[data-formulaire-bibliotheque] button[type="submit"]').click());
  const libraryId = Number(await s.waitFor(() => location.pathname.match(/^\/library\/(\d+)/)?.[1] ?? null, 'the new library to open'));
  await s.waitFor(() => !!document.querySelector('[data-testid="import-view"] [data-action="import-folder"]') || null, 'the import view of the empty library');
  await s.execute(() => document.querySelector('[data-testid="import-view"] [data-action="import-folder"]').click());
  await answerDialog(['Choisir un dossier', 'Choose a folder'], tree, { folder: true });
  // A few generated files are broken on purpose: the import is over when the
  // library holds tracks and the import screen is gone.
  let last = null;
  try {
    await until(async () => {
      last = await call(s, 'get_libraries', { profilId: 1 });
      return last.ok && last.value.some((l) => l.id === libraryId && l.total_tracks > 0) ? true : null;
    }, 'the imported tracks', 300000);
  } catch (error) {
    throw new Error(`${error.message} (library ${libraryId}, last answer ${JSON.stringify(last).slice(0, 400)})`);
  }
  await s.waitFor(() => !document.querySelector('[data-import-loader]') || null, 'the end of the import screen', 300000);
  return libraryId;
}

/** The albums of a freshly imported library, once there are some. */
export const importedAlbums = (s, libraryId) =>
  until(async () => {
    const answer = await call(s, 'get_albums', { libraryId, missingCover: false });
    return answer.ok && answer.value.length ? answer.value : null;
  }, 'the imported album');

/**
 * Clicks an in-app link to `href` and answers the milliseconds until
 * `drawnCss` matches (for benchmarks). The page keeps the figure and the
 * client polls for it, so a slow page never runs into the script time-out.
 */
export async function timeNavigation(s, href, drawnCss, timeoutMs = 300000) {
  await s.execute(
    (href, css) => {
      window.__navigation = null;
      window.__navigationDrawnAt = null;
      const a = document.createElement('a');
      a.href = href;
      document.body.appendChild(a);
      const t0 = performance.now();
      a.click();
      a.remove();
      // The moment seen is kept too: later reads of the clock would add the polling below.
      const check = () =>
        document.querySelector(css) ? (window.__navigation = (window.__navigationDrawnAt = performance.now()) - t0) : requestAnimationFrame(check);
      requestAnimationFrame(check);
    },
    href,
    drawnCss
  );
  return s.waitFor(() => window.__navigation, `${drawnCss} after opening ${href}`, timeoutMs);
}
