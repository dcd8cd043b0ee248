// The albums tab over a catalogue of 200,000 tracks and 20,000 albums
// (bench/gen_catalogue.py --size huge), in the real program:
// - the tab opened from the feedback page until its first cards are in the
//   document, once its list is kept (≤ 150 ms), beside the navigation back
//   to the feedback page, which reads nothing (the reference; both timed in
//   turn, medians);
// - what the page receives for it, timed from the page (the bridge and the
//   parse included): the grid's first window with its lists
//   (get_album_grid_page, 120 albums) beside the whole grid the tab read
//   before (get_albums), in turn;
// - a letter jump to "M" until the cards there are drawn, and a filter
//   keystroke from the key to the filtered grid drawn (the filter's own
//   150 ms pause included), printed.
//   tests/e2e/run_web_e2e.sh build --script bench/album_grid.mjs
// With TAVRELO_BENCH_CATALOGUE naming a file, a catalogue made earlier is
// copied from there (or the new one kept there for the next run): making it
// takes minutes. TAVRELO_BENCH_RUNS sets the timed runs (default 7).
// The same script runs against a build of the former tab (which read the
// whole grid): its jump and filter figures then measure that page's own.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { call, endProgram, env, startProgram, timeNavigation } from '../tests/e2e/e2e_support.mjs';

const here = dirname(new URL(import.meta.url).pathname);
const APP = 'io.tavrelo.desktop-player';
const runs = Number(process.env.TAVRELO_BENCH_RUNS ?? 7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const load = () => readFileSync('/proc/loadavg', 'utf8').trim().split(' ').slice(0, 3).join(' ');
const results = [];

function report(name, value, reference, max, unit = 'ms') {
  const ratio = value / reference;
  const verdict = ratio <= max ? 'ok' : 'MISSED';
  results.push(verdict);
  console.log(`${name}: ${value.toFixed(1)} ${unit}, reference ${reference.toFixed(1)} ${unit}, ratio ${ratio.toFixed(2)} (goal ≤ ${max}) ${verdict}`);
}

/** The catalogue goes into a database that the program's own start-up migrated. */
function makeCatalogue() {
  const invoke = join(dirname(env('TAVRELO_PROGRAM')), 'tavrelo_invoke');
  execFileSync(invoke, ['get_all_profiles', '{}'], { stdio: 'ignore' });
  const db = join(env('XDG_DATA_HOME'), APP, 'tavrelo.db');
  const kept = process.env.TAVRELO_BENCH_CATALOGUE;
  if (kept && existsSync(kept)) {
    for (const suffix of ['-wal', '-shm']) rmSync(db + suffix, { force: true });
    copyFileSync(kept, db);
    console.log(`catalogue copied from ${kept}`);
    return;
  }
  execFileSync('/usr/bin/python3', [resolve(here, 'gen_catalogue.py'), db, '--size', 'huge'], { stdio: 'inherit' });
  if (kept) copyFileSync(db, kept);
}

/** One command from the page, answered and parsed: milliseconds. */
async function commandOnce(s, cmd, args) {
  await s.execute(
    (cmd, args) => {
      window.__alone = null;
      const t0 = performance.now();
      window.__TAVRELO__.invoke(cmd, args).then(
        () => (window.__alone = performance.now() - t0),
        (error) => (window.__alone = 'failed: ' + String(error?.message ?? error))
      );
    },
    cmd,
    args
  );
  const [ms] = await s.waitFor(() => (window.__alone === null ? null : [window.__alone]), `${cmd} alone`, 300000);
  if (typeof ms !== 'number') throw new Error(`${cmd}: ${ms}`);
  return ms;
}

/** From `act` (run in the page) to the first frame where `css` is in the document. */
async function timeUntil(s, act, css, what) {
  await s.execute(
    (act, css) => {
      window.__until = null;
      const t0 = performance.now();
      new Function(act)();
      const check = () => (document.querySelector(css) ? (window.__until = performance.now() - t0) : requestAnimationFrame(check));
      requestAnimationFrame(check);
    },
    act,
    css
  );
  return s.waitFor(() => window.__until, what, 300000);
}

makeCatalogue();
const page = await startProgram();
try {
  const libraries = await call(page, 'get_libraries', { profilId: 1 });
  const library = libraries.value.find((l) => l.total_albums >= 20000);
  if (!library) throw new Error(`no library of 20,000 albums: ${JSON.stringify(libraries).slice(0, 300)}`);
  const libraryId = library.id;
  const base = `/library/${libraryId}`;
  console.log(`catalogue: ${library.total_tracks} tracks, ${library.total_albums} albums; load ${load()}`);

  // The kept list made once (seconds at this size), then the back end quiet.
  const away = '/feedback';
  await timeNavigation(page, away, '[data-feedback-page]');
  await timeNavigation(page, `${base}/albums`, '[data-albums] [data-album]');
  await timeNavigation(page, away, '[data-feedback-page]');

  const opening = [];
  const leaving = [];
  for (let i = 0; i < runs; i++) {
    opening.push(await timeNavigation(page, `${base}/albums`, '[data-albums] [data-album]'));
    leaving.push(await timeNavigation(page, away, '[data-feedback-page]'));
  }
  console.log(`albums tab opened: ${opening.map((x) => x.toFixed(0)).join(' ')} ms; feedback page: ${leaving.map((x) => x.toFixed(0)).join(' ')} ms; load ${load()}`);
  report('albums tab opened (median)', median(opening), 150, 1);
  console.log(`navigation that reads nothing (feedback page), median ${median(leaving).toFixed(1)} ms; ratio of the tab to it ${(median(opening) / median(leaving)).toFixed(2)}`);

  const windowed = [];
  const whole = [];
  for (let i = 0; i < runs; i++) {
    windowed.push(await commandOnce(page, 'get_album_grid_page', { libraryId, offset: 0, limit: 120, sort: 'title', withLists: true }).catch(() => NaN));
    whole.push(await commandOnce(page, 'get_albums', { libraryId, missingCover: false }));
  }
  const w = median(windowed);
  if (Number.isFinite(w)) report('the first window with its lists, from the page (median)', w, median(whole), 0.1);
  console.log(`the whole grid (get_albums) from the page: median ${median(whole).toFixed(1)} ms; load ${load()}`);

  // A letter jump and a filter keystroke, in the tab.
  await timeNavigation(page, `${base}/albums`, '[data-albums] [data-album]');
  // From the click to the frame where the scroll has settled and a card
  // (not a placeholder) is drawn in the middle of the view; the smooth
  // scroll's own time is in it.
  const jumps = [];
  for (let i = 0; i < Math.min(runs, 3); i++) {
    await page.execute(() => document.querySelector('.defile')?.scrollTo({ top: 0 }));
    await new Promise((r) => setTimeout(r, 500));
    jumps.push(
      await page.executeAsync(() => {
        const scroller = document.querySelector('.defile');
        const t0 = performance.now();
        [...document.querySelectorAll('.barre-alphabet button')].find((b) => b.textContent.trim() === 'M')?.click();
        let last = -1;
        let still = 0;
        return new Promise((done) => {
          const check = () => {
            const box = scroller.getBoundingClientRect();
            const at = document.elementFromPoint(box.left + box.width / 2 - 100, box.top + box.height / 2);
            still = scroller.scrollTop === last ? still + 1 : 0;
            last = scroller.scrollTop;
            if (still >= 2 && last > 0 && at?.closest('[data-album]')) done(performance.now() - t0);
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        });
      })
    );
  }
  console.log(`letter jump to M, until the scroll settles with cards drawn: ${jumps.map((x) => x.toFixed(0)).join(' ')} ms`);
  const keys = [];
  for (let i = 0; i < Math.min(runs, 3); i++) {
    const text = i % 2 ? '' : 'ab';
    keys.push(
      await page.executeAsync((text) => {
        const input = document.querySelector('.page-albums .outils input');
        const grid = document.querySelector('.page-albums [data-albums]');
        const before = grid?.dataset.albums;
        const t0 = performance.now();
        input.value = text;
        input.dispatchEvent(new Event('input', { bubbles: true }));
        return new Promise((done) => {
          const check = () => {
            const now = document.querySelector('.page-albums [data-albums]')?.dataset.albums;
            if (now !== before && document.querySelector('.page-albums [data-album]')) done(performance.now() - t0);
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        });
      }, text)
    );
  }
  console.log(`filter keystroke (its 150 ms pause included), until the grid is drawn: ${keys.map((x) => x.toFixed(0)).join(' ')} ms; load ${load()}`);
} finally {
  await endProgram(page);
}
console.log(results.every((r) => r === 'ok') ? 'album grid: all goals met' : 'album grid: some goals MISSED');
