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
// - the tab's first visit after the page is loaded again (nothing of the
//   grid held in the page), a letter jump until the scroll settles with
//   cards drawn, and a filter keystroke from the key to the filtered grid
//   drawn (the filter's own 150 ms pause included), printed;
// - right after a change of shape (an album's cover set), the first window
//   asked at once and 8 s later, once the program has made the grid's list
//   and window again, and the tab opened then, printed.
//   tests/e2e/run_web_e2e.sh build --script bench/album_grid.mjs
// With TAVRELO_BENCH_CATALOGUE naming a file, a catalogue made earlier is
// copied from there (or the new one kept there for the next run): making it
// takes minutes. TAVRELO_BENCH_RUNS sets the timed runs (default 7).
// The same script runs against a build of the former tab (which read the
// whole grid): its jump and filter figures then measure that page's own.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ORIGIN, call, endProgram, env, startProgram, timeNavigation } from '../tests/e2e/e2e_support.mjs';
import { commandOnce, figures, makeCatalogue, median } from './page_bench_support.mjs';

const APP = 'io.tavrelo.desktop-player';
const runs = Number(process.env.TAVRELO_BENCH_RUNS ?? 7);
const load = () => readFileSync('/proc/loadavg', 'utf8').trim().split(' ').slice(0, 3).join(' ');
const { results, report } = figures();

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

/** Records each command the page sends from now on (window.__calls: name, start, end). */
function traceCalls(s) {
  return s.execute(() => {
    const proto = Object.getPrototypeOf(window.webkit.messageHandlers.tavrelo);
    const post = proto.postMessage;
    window.__calls = [];
    proto.postMessage = function (message) {
      const entry = { cmd: message?.cmd, start: performance.now(), end: null };
      window.__calls?.push(entry);
      const answer = post.call(this, message);
      answer.then(() => (entry.end = performance.now()));
      return answer;
    };
  });
}

makeCatalogue(['--size', 'huge']);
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
  // One opening traced: each command the page sent, from the click.
  await traceCalls(page);
  await page.execute(() => (window.__calls = []));
  const traced = await timeNavigation(page, `${base}/albums`, '[data-albums] [data-album]');
  const calls = await page.execute(() => {
    const t0 = window.__navigationDrawnAt - window.__navigation;
    return window.__calls.map((c) => `${c.cmd} ${Math.round(c.start - t0)}→${c.end == null ? '…' : Math.round(c.end - t0)}`);
  });
  console.log(`one opening, ${traced.toFixed(0)} ms to the cards; the page's calls from the click (ms): ${calls.join(', ')}`);
  await timeNavigation(page, away, '[data-feedback-page]');
  console.log(`albums tab opened: ${opening.map((x) => x.toFixed(0)).join(' ')} ms; feedback page: ${leaving.map((x) => x.toFixed(0)).join(' ')} ms; load ${load()}`);
  report('albums tab opened (median)', median(opening), 150, 1);
  console.log(`navigation that reads nothing (feedback page), median ${median(leaving).toFixed(1)} ms; ratio of the tab to it ${(median(opening) / median(leaving)).toFixed(2)}`);

  // The first visit after the page is loaded again: nothing of the grid is
  // held in the page (the former tab then read the whole grid).
  const fresh = [];
  for (let i = 0; i < Math.min(runs, 3); i++) {
    await page.navigate(`${ORIGIN}${away}`);
    await page.waitFor(() => (document.querySelector('[data-feedback-page]') && performance.getEntriesByName('tavrelo:pages-preloaded').length) || null, 'the page after the reload, its pages preloaded', 60000);
    await new Promise((r) => setTimeout(r, 1000));
    fresh.push(await timeNavigation(page, `${base}/albums`, '[data-albums] [data-album]'));
  }
  console.log(`albums tab, first visit after the page's reload: ${fresh.map((x) => x.toFixed(0)).join(' ')} ms (median ${median(fresh).toFixed(1)}); load ${load()}`);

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
  // From the click on the middle letter of the bar to the frame where the
  // scroll has settled with cards (no placeholder) across the view; the
  // smooth scroll's own time is in it.
  const jumps = [];
  for (let i = 0; i < Math.min(runs, 3); i++) {
    await page.execute(() => {
      window.__scroller = (() => {
        for (let p = document.querySelector('.page-albums'); p; p = p.parentElement) {
          const o = getComputedStyle(p).overflowY;
          if (o === 'auto' || o === 'scroll') return p;
        }
        return document.scrollingElement;
      })();
      window.__scroller.scrollTo({ top: 0 });
    });
    await new Promise((r) => setTimeout(r, 800));
    const result = await page.executeAsync(
      () =>
        new Promise((done) => {
          const scroller = window.__scroller;
          const letters = [...document.querySelectorAll('.barre-alphabet button:not(:disabled)')];
          const letter = letters[Math.floor(letters.length / 2)];
          const t0 = performance.now();
          letter?.click();
          let last = -1;
          let still = 0;
          const check = () => {
            if (performance.now() - t0 > 20000) return done([-1, letter?.textContent, scroller.scrollTop]);
            still = scroller.scrollTop === last ? still + 1 : 0;
            last = scroller.scrollTop;
            const box = scroller.getBoundingClientRect();
            const inView = (e) => {
              const r = e.getBoundingClientRect();
              return r.bottom > box.top && r.top < box.bottom;
            };
            const waiting = [...document.querySelectorAll('.page-albums [data-attente]')].some(inView);
            const cards = [...document.querySelectorAll('.page-albums [data-album]')].some(inView);
            if (still >= 2 && last > 0 && cards && !waiting) done([performance.now() - t0, letter.textContent.trim(), last]);
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        })
    );
    if (result[0] < 0) throw new Error(`the jump to ${result[1]} never settled (scrolled to ${result[2]})`);
    jumps.push(result[0]);
    if (i === 0) console.log(`letter jumped to: ${result[1]} (scrolled to ${Math.round(result[2])} px)`);
  }
  console.log(`letter jump, until the scroll settles with cards drawn across the view: ${jumps.map((x) => x.toFixed(0)).join(' ')} ms`);
  // A word of an album's title: the filter keeps some albums, not all.
  const grid = (await call(page, 'get_albums', { libraryId, missingCover: false })).value;
  const word = String(grid[Math.floor(grid.length / 3)].title).split(/\s+/).sort((a, b) => b.length - a.length)[0];
  console.log(`filter text: "${word}"`);
  const keys = [];
  for (let i = 0; i < Math.min(runs, 3) * 2; i++) {
    const text = i % 2 ? '' : word;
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
            if (performance.now() - t0 > 20000) return done(-1);
            const now = document.querySelector('.page-albums [data-albums]')?.dataset.albums;
            if (now !== before && document.querySelector('.page-albums [data-album]')) done(performance.now() - t0);
            else requestAnimationFrame(check);
          };
          requestAnimationFrame(check);
        });
      }, text)
    );
    if (keys.at(-1) < 0) throw new Error(`the filter "${text}" never drew the grid`);
  }
  console.log(`filter keystroke, then cleared (its 150 ms pause included), until the grid is drawn: ${keys.map((x) => x.toFixed(0)).join(' ')} ms; load ${load()}`);

  // Right after a change of shape (an album's cover set): the grid's first
  // window asked at once, before the program has made the grid's list and
  // window again (it waits for that making), and 8 s later, once the
  // background pass has made them; then the tab opened. The former tab
  // read its list from the page's own cache for 30 s after its last read,
  // so it showed the grid as it was before the change.
  const png = join(env('XDG_DATA_HOME'), APP, 'bench-cover.png');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=red:s=300x300', '-frames:v', '1', png]);
  const first = { libraryId, offset: 0, limit: 120, sort: 'title', withLists: true };
  const atOnce = [];
  const later = [];
  const opened = [];
  for (let i = 0; i < Math.min(runs, 3); i++) {
    await timeNavigation(page, away, '[data-feedback-page]');
    const set = await call(page, 'set_album_cover', { albumId: grid[100 + i].id, imagePath: png });
    if (!set.ok) throw new Error(`set_album_cover: ${set.error}`);
    atOnce.push(await commandOnce(page, 'get_album_grid_page', first).catch(() => NaN));
    const again = await call(page, 'set_album_cover', { albumId: grid[200 + i].id, imagePath: png });
    if (!again.ok) throw new Error(`set_album_cover: ${again.error}`);
    await new Promise((r) => setTimeout(r, 8000));
    later.push(await commandOnce(page, 'get_album_grid_page', first).catch(() => NaN));
    opened.push(await timeNavigation(page, `${base}/albums`, '[data-albums] [data-album]'));
  }
  const list = (xs) => xs.map((x) => (Number.isFinite(x) ? x.toFixed(0) : '—')).join(' ');
  console.log(`after a change of shape: the first window asked at once ${list(atOnce)} ms, 8 s later ${list(later)} ms; the tab opened then ${list(opened)} ms; load ${load()}`);
} finally {
  await endProgram(page);
}
console.log(results.every((r) => r === 'ok') ? 'album grid: all goals met' : 'album grid: some goals MISSED');
