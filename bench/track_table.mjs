// The tracks and albums tabs over a catalogue of 100,000 tracks and 8,000
// albums (bench/gen_catalogue.py --size large), in the real program:
// - rows in the document while the tracks tab is scrolled end to end (≤ 500);
// - the 95th-percentile frame interval of that scroll against a static page
//   of 500 plain rows scrolled the same way in the same web view (≤ 1.5×), and
//   the frames over 100 ms that are not the arrival of a page of rows;
// - the first rows after opening the tab (from the albums tab, the back end
//   quiet; from home only printed) and a letter jump near offset 60,000
//   (≤ 300 ms each, the bound as reference);
// - the web process's RSS after the full scroll against after the first page
//   (≤ + 60 MB; 15 s later is printed beside it);
// - a filter keystroke in the albums tab (≤ 100 ms after the filter's own
//   150 ms pause; the whole time is printed too).
//   tests/e2e/run_web_e2e.sh build --script bench/track_table.mjs
// With TAVRELO_BENCH_CATALOGUE naming a file, a catalogue made earlier is
// copied from there (or the new one kept there for the next run): making it
// takes minutes. home_pages.mjs keeps the same one made with --browse, whose
// tracks carry tags and (four in five) a cover of their own, which the plain
// catalogue's do not: the covers, missing on disk, are still asked for and
// fetched.
// With TAVRELO_BENCH_SMAPS=1 the web process's memory is also printed by
// kind (its mappings' resident sizes from /proc/PID/smaps) after the first
// page, after the scroll and 15 s later, so that growth outside the script
// heap shows where it lies (the whole smaps of each moment is kept beside
// the screenshots, web-smaps-*.txt).
// A scroll of twenty rows a frame asks for no cover (rows passing fast wait
// for theirs), so the covers' own cost shows only in a slower one: with
// TAVRELO_BENCH_COVERS=N the run's cover cache gets N distinct pictures made
// by ffmpeg (500 px, with their 1x and mini thumbnails already beside them,
// as in a library shown before) and every track with a cover points at one
// of them; TAVRELO_BENCH_FRAMES=F then ends the tracks scroll after F frames
// (back and forth), e.g. TAVRELO_BENCH_STEP=58 TAVRELO_BENCH_FRAMES=3000 for
// a row a frame, each row's cover asked for and decoded as it comes in.
// TAVRELO_BENCH_STEP sets the scroll per frame in pixels (default 1160: 20 rows),
// TAVRELO_BENCH_RUNS the timed openings and jumps (default 5);
// the frames that brought a page of rows and the others are also printed
// apart (their p50 and p95), beside the reference's;
// TAVRELO_BENCH_SCROLL=0 leaves out the scroll, its reference and the memory figures.
// With JSC_logGC=1 in the environment the script engine logs its collections
// (the page's heap, and rarely the program's own), and those of the scroll are
// counted and printed with the heap's size before each (e young only, f full):
// what a young collection keeps waits for the next full one, which the engine
// starts only once the old generation has grown to about twice the young.
// The engine's whole log of them (pauses, sizes after) is kept beside the
// screenshots, gc-log.txt.
// Each command the page calls while the tab opens is printed with its start
// on the page's clock (from the click) and, when answered at once, its end
// ("later" when the answer came with the events), so a slow opening shows
// what the page waited for; beside them, when the table took each page
// before the frame and when its rows entered the document (the time between
// is the page's own work), and before the first visit whether the pages'
// code had been preloaded yet.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { call, endProgram, env, startProgram, timeNavigation } from '../tests/e2e/e2e_support.mjs';
import { figures, makeCatalogue, median } from './page_bench_support.mjs';

const STEP = Number(process.env.TAVRELO_BENCH_STEP ?? 1160);
const APP = 'io.tavrelo.desktop-player';
const runs = Number(process.env.TAVRELO_BENCH_RUNS ?? 5);
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor((xs.length * p) / 100))];
const { results, report } = figures();

/** N distinct covers in the run's cover cache, and the tracks with a cover pointed at them. */
function makeCovers(n) {
  const root = join(env('XDG_DATA_HOME'), APP, 'covers', 'albums');
  for (const size of ['full', '1x', 'mini']) mkdirSync(join(root, size), { recursive: true });
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=500x500:rate=25:duration=${n / 25}`,
    '-filter_complex', '[0]split=3[a][b][c];[b]scale=250:250[b1];[c]scale=80:80[c1]',
    '-map', '[a]', '-q:v', '4', join(root, 'full', '%d.jpg'), '-map', '[b1]', '-q:v', '4', join(root, '1x', '%d.jpg'),
    '-map', '[c1]', '-q:v', '4', join(root, 'mini', '%d.jpg')], { stdio: 'inherit' });
  const db = join(env('XDG_DATA_HOME'), APP, 'tavrelo.db');
  execFileSync('/usr/bin/python3', ['-c', [
    'import sqlite3, sys',
    'c = sqlite3.connect(sys.argv[1])',
    "c.execute(\"UPDATE library_cache SET thumbnail_path = ? || ((rowid % ?) + 1) || '.jpg' WHERE thumbnail_path IS NOT NULL AND thumbnail_path <> ''\", (sys.argv[2] + '/', int(sys.argv[3])))",
    'c.commit()'].join('\n'), db, join(root, 'full'), String(n)], { stdio: 'inherit' });
  console.log(`${n} covers made in ${root}`);
}

/** The program's web process: the WebKitWebProcess whose environment holds this run's home. */
function webProcess() {
  const home = `HOME=${env('HOME')}`;
  for (const pid of readdirSync('/proc').filter((x) => /^\d+$/.test(x))) {
    try {
      if (!readlinkSync(`/proc/${pid}/exe`).includes('WebKitWebProcess')) continue;
      if (readFileSync(`/proc/${pid}/environ`, 'utf8').split('\0').includes(home)) return pid;
    } catch {
      // a process that ended or is not ours
    }
  }
  throw new Error('no web process of this run');
}

function webProcessRss() {
  const kb = Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${webProcess()}/status`, 'utf8'))[1]);
  return kb / 1024;
}

/**
 * The web process's resident memory by kind of mapping, in MB: the malloc
 * heap, anonymous mappings (the script heap, malloc's other arenas, the
 * engine's own pools), shared memory (the backing store's tiles and the
 * compositor's buffers go through memfd or shm), the GPU's render node, the
 * libraries (code and data, per file), the rest.
 */
function memoryByKind(moment) {
  const kinds = new Map();
  let kind = null;
  const text = readFileSync(`/proc/${webProcess()}/smaps`, 'utf8');
  mkdirSync(env('TAVRELO_E2E_OUT'), { recursive: true });
  writeFileSync(join(env('TAVRELO_E2E_OUT'), `web-smaps-${moment}.txt`), text);
  for (const line of text.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head) {
      const name = head[1];
      kind =
        name === '' ? 'anonymous'
        : name === '[heap]' ? 'heap'
        : name.startsWith('[stack') ? 'stacks'
        : /memfd:|\/dev\/shm|SYSV/.test(name) ? 'shared memory'
        : name.startsWith('/dev/dri') ? 'render node'
        : name.includes('.so') ? `library ${name.replace(/^.*\//, '').replace(/\.so.*$/, '')}`
        : name.startsWith('/') ? 'other files'
        : name;
      continue;
    }
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss && kind) kinds.set(kind, (kinds.get(kind) ?? 0) + Number(rss[1]) / 1024);
  }
  return kinds;
}

/** The kinds of `after` that moved by 1 MB or more since `before`, largest first. */
function memoryMoves(before, after) {
  return [...after.keys(), ...before.keys()]
    .filter((k, i, all) => all.indexOf(k) === i)
    .map((k) => [k, (after.get(k) ?? 0) - (before.get(k) ?? 0), after.get(k) ?? 0])
    .filter(([, d]) => Math.abs(d) >= 1)
    .sort((a, b) => Math.abs(b[1]) - Math.abs(a[1]))
    .map(([k, d, v]) => `${k} ${d >= 0 ? '+' : ''}${d.toFixed(1)} (${v.toFixed(1)})`)
    .join(', ');
}
const smaps = process.env.TAVRELO_BENCH_SMAPS === '1';


/** The script heap's collections logged so far (JSC_logGC=1), or null without the log. */
function collections() {
  if (!process.env.JSC_logGC) return null;
  try {
    const log = readFileSync(join(env('HOME'), '..', 'webdriver.log'), 'utf8');
    return [...log.matchAll(/START \S+ (\d+)kb => (\w)\w*Collection/g)].map((m) => `${m[2].toLowerCase()}${Math.round(Number(m[1]) / 1024)}`);
  } catch {
    return null;
  }
}

/** The engine's whole log of its collections so far, kept beside the screenshots (gc-log.txt): their pauses and sizes. */
function keepCollectionLog() {
  const log = readFileSync(join(env('HOME'), '..', 'webdriver.log'), 'utf8');
  mkdirSync(env('TAVRELO_E2E_OUT'), { recursive: true });
  writeFileSync(join(env('TAVRELO_E2E_OUT'), 'gc-log.txt'), log.split('\n').filter((l) => l.includes('GC')).join('\n'));
}

/**
 * Scrolls `scroller` by STEP pixels a frame, from the top to the end (or, with
 * `frames`, that many frames back and forth), recording each frame's interval,
 * whether a page of rows arrived in it (the tracks page marks each one on the
 * timeline) and the most rows in the document. Runs in the
 * page; the results wait in window.__scroll.
 */
function startScroll(s, scrollerCss, rowCss, frames) {
  return s.execute(
    (scrollerCss, rowCss, step, frames) => {
      const scroller = document.querySelector(scrollerCss);
      const out = { intervals: [], arrivals: [], maxRows: 0, done: false };
      window.__scroll = out;
      scroller.scrollTop = 0;
      let last = 0;
      let dir = 1;
      let lastPage = null;
      let stuck = 0;
      let lastTop = -1;
      const tick = (now) => {
        const rows = scroller.querySelectorAll(rowCss);
        out.maxRows = Math.max(out.maxRows, rows.length);
        const page = performance.getEntriesByName('tavrelo:morceaux-page')[0]?.startTime ?? null;
        if (last) {
          out.intervals.push(now - last);
          out.arrivals.push(page !== lastPage);
        }
        lastPage = page;
        last = now;
        const end = scroller.scrollHeight - scroller.clientHeight;
        const atEnd = scroller.scrollTop >= end - 1;
        stuck = scroller.scrollTop === lastTop ? stuck + 1 : 0;
        lastTop = scroller.scrollTop;
        if (frames == null ? atEnd || stuck > 300 : out.intervals.length >= frames) {
          out.done = true;
          return;
        }
        if (frames != null) dir = atEnd ? -1 : scroller.scrollTop <= 0 ? 1 : dir;
        scroller.scrollTop += dir * step;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    },
    scrollerCss,
    rowCss,
    STEP,
    frames ?? null
  );
}

async function finishScroll(s, what) {
  await s.waitFor(() => window.__scroll?.done || null, what, 1800000);
  return s.execute(() => window.__scroll);
}

/** The scroll end to end against the static reference, and the web process's memory before and after. */
async function scrollFigures(page, scrollerCss, rssFirst) {
  const collectedBefore = collections();
  // The openings' record of calls would grow by every call of the scroll.
  await page.execute(() => (window.__calls = null));
  const kindsFirst = smaps ? memoryByKind('first-page') : null;
  if (kindsFirst) console.log(`memory after the first page by kind (MB): ${memoryMoves(new Map(), kindsFirst)}`);
  const frames = process.env.TAVRELO_BENCH_FRAMES ? Number(process.env.TAVRELO_BENCH_FRAMES) : undefined;
  await startScroll(page, scrollerCss, '[data-piste]', frames);
  const tracks = await finishScroll(page, 'the end of the tracks');
  const rssEnd = webProcessRss();
  const kindsEnd = smaps ? memoryByKind('scrolled') : null;
  if (kindsEnd) console.log(`memory moved by the scroll (MB, now in brackets): ${memoryMoves(kindsFirst, kindsEnd)}`);
  const collected = collections()?.slice(collectedBefore.length);
  if (collected) console.log(`script heap collections during the scroll: ${collected.length} (heap before each, MB: ${collected.join(' ')})`);
  if (collected) keepCollectionLog();
  // The same 15 s later, the view idle: memory the engine has not collected
  // yet shows as growth right after a fast scroll, not here.
  await new Promise((resolve) => setTimeout(resolve, 15000));
  const rssSettled = webProcessRss();
  if (smaps) console.log(`memory moved since the first page, 15 s after the scroll (MB): ${memoryMoves(kindsFirst, memoryByKind('settled'))}`);

  // The reference: 500 plain rows of the same height in a scroller of the same size, in the same view.
  await page.execute((scrollerCss) => {
    const box = document.querySelector(scrollerCss).getBoundingClientRect();
    const ref = document.createElement('div');
    ref.id = 'reference-rows';
    Object.assign(ref.style, { position: 'fixed', left: `${box.left}px`, top: `${box.top}px`, width: `${box.width}px`, height: `${box.height}px`, overflowY: 'auto', zIndex: 1000, background: 'var(--rg-bg)' });
    for (let i = 0; i < 500; i++) {
      const row = document.createElement('div');
      row.setAttribute('data-piste', String(i));
      Object.assign(row.style, { height: '58px', display: 'flex', gap: '16px', alignItems: 'center', padding: '0 16px', borderBottom: '1px solid var(--rg-line)' });
      row.innerHTML = `<span>${i + 1}</span><b>Titre ${i}</b><span>Artiste ${i % 97}</span><span>Album ${i % 31}</span><span>3:${String(i % 60).padStart(2, '0')}</span>`;
      ref.appendChild(row);
    }
    document.body.appendChild(ref);
  }, scrollerCss);
  await startScroll(page, '#reference-rows', '[data-piste]', tracks.intervals.length);
  const reference = await finishScroll(page, 'the reference scroll');
  await page.execute(() => document.getElementById('reference-rows').remove());

  const slow = tracks.intervals.filter((ms, i) => ms > 100 && !tracks.arrivals[i]);
  const arrivals = tracks.intervals.filter((_, i) => tracks.arrivals[i]);
  console.log(`tracks scroll: ${tracks.intervals.length} frames of ${STEP} px, ${arrivals.length} with new rows; reference: ${reference.intervals.length} frames`);
  // The frames that brought a page against the others: how much an arrival
  // costs its frame, and whether the scroll's p95 lies among the arrivals.
  const others = tracks.intervals.filter((_, i) => !tracks.arrivals[i]);
  const spread = (xs) => (xs.length ? `p50 ${pct(xs, 50).toFixed(1)}, p95 ${pct(xs, 95).toFixed(1)} ms` : 'none');
  console.log(`  frame intervals with new rows ${spread(arrivals)}; without ${spread(others)}; the reference's ${spread(reference.intervals)}`);
  report('most rows in the document while scrolling', tracks.maxRows, 500, 1, 'rows');
  report('p95 frame interval, tracks tab vs 500 static rows', pct(tracks.intervals, 95), pct(reference.intervals, 95), 1.5);
  report('frames over 100 ms without new rows', slow.length, 1, 0, 'frames');
  if (arrivals.length) report('longest frame with new rows', Math.max(...arrivals), 100, 1);
  report('web process RSS after the full scroll vs after the first page + 60 MB', rssEnd, rssFirst + 60, 1, 'MB');
  console.log(`  (RSS after the first page ${rssFirst.toFixed(1)} MB, after the scroll ${rssEnd.toFixed(1)} MB, 15 s later ${rssSettled.toFixed(1)} MB)`);
}

/**
 * Waits until the back end is quiet: ten cheap reads sent at once (as many
 * as the connection pool holds) all answer within 100 ms, so no connection
 * is held by a long statement.
 */
async function waitQuiet(page, libraryId) {
  const deadline = Date.now() + 300000;
  for (;;) {
    const slowest = await page.executeAsync((libraryId) => {
      const t0 = performance.now();
      const one = () => window.__TAVRELO__.invoke('get_library_last_scan', { libraryId }).then(() => performance.now() - t0);
      return Promise.all(Array.from({ length: 10 }, one)).then((xs) => Math.max(...xs));
    }, libraryId);
    if (slowest < 100) return;
    if (Date.now() > deadline) throw new Error(`the back end never went quiet (slowest read ${slowest.toFixed(0)} ms)`);
    await new Promise((r) => setTimeout(r, 500));
  }
}

/** Opens `href` and prints the commands the page sent meanwhile (see the top). */
async function traceOpening(page, href, what) {
  await page.execute(() => {
    // When the table took its first page: the answer's wait apart from the drawing that follows.
    window.__pageIn = [];
    window.__pageMarks?.disconnect();
    window.__pageMarks = new PerformanceObserver((list) => {
      for (const m of list.getEntries()) if (m.name === 'tavrelo:morceaux-page') window.__pageIn.push(m.startTime);
    });
    window.__pageMarks.observe({ type: 'mark' });
    // When the rows entered the document, before the frame that shows them.
    window.__rowsIn = null;
    window.__rowsWatch?.disconnect();
    window.__rowsWatch = new MutationObserver(() => {
      if (window.__rowsIn == null && document.querySelector('[data-piste]'))
        window.__rowsIn = [performance.now(), document.querySelectorAll('[data-piste]').length, document.getElementsByTagName('*').length];
    });
    window.__rowsWatch.observe(document.body, { childList: true, subtree: true });
    window.__calls = [];
  });
  const ms = await timeNavigation(page, href, '[data-piste]');
  const calls = await page.execute(() => window.__calls);
  // On the navigation's own clock (its click), as the figure is.
  const [pageIn, rowsIn, t0] = await page.execute(() => {
    window.__rowsWatch.disconnect();
    return [window.__pageIn.filter((at) => at <= window.__navigationDrawnAt), window.__rowsIn, window.__navigationDrawnAt - window.__navigation];
  });
  console.log(`  opening ${what}: first rows ${ms.toFixed(0)} ms (pages taken before their frame at ${pageIn.map((at) => (at - t0).toFixed(0)).join(', ') || 'none'} ms, ` +
    `rows in the document at ${rowsIn == null ? '?' : `${(rowsIn[0] - t0).toFixed(0)} ms (${rowsIn[1]} rows, ${rowsIn[2]} elements)`}); calls: ` +
    calls.map((c) => `${c.cmd} ${(c.start - t0).toFixed(0)}–${c.end == null ? 'later' : (c.end - t0).toFixed(0)}`).join(', '));
  return ms;
}

makeCatalogue(['--size', 'large']);
if (Number(process.env.TAVRELO_BENCH_COVERS ?? 0) > 0) makeCovers(Number(process.env.TAVRELO_BENCH_COVERS));
const page = await startProgram();
try {
  const libraries = await call(page, 'get_libraries', { profilId: 1 });
  const library = libraries.value.find((l) => l.total_tracks >= 100000);
  if (!library) throw new Error(`no library of 100,000 tracks: ${JSON.stringify(libraries).slice(0, 300)}`);
  const base = `/library/${library.id}`;
  console.log(`catalogue: ${library.total_tracks} tracks, ${library.total_albums} albums; load ${readFileSync('/proc/loadavg', 'utf8').trim()}`);

  // The bridge itself is frozen; its message handler's method is not.
  await page.execute(() => {
    const proto = Object.getPrototypeOf(window.webkit.messageHandlers.tavrelo);
    const post = proto.postMessage;
    window.__calls = [];
    proto.postMessage = function (message) {
      const entry = { cmd: message?.cmd, args: message?.args, start: performance.now(), end: null };
      window.__calls?.push(entry);
      const answer = post.call(this, message);
      answer.then((text) => (entry.end = String(text).includes('"later":true') ? null : performance.now()));
      return answer;
    };
  });
  // Opened from home, whose own look-ups (statistics, genres, mixes, every
  // album) may still hold the back end's connections: printed, not judged.
  const fromHome = [];
  const preloaded = await page.execute(() => [Math.round(performance.now()), performance.getEntriesByName('tavrelo:pages-preloaded')[0]?.startTime ?? null]);
  console.log(`first visit ${preloaded[0]} ms after the page's start; the pages' code ${preloaded[1] == null ? 'not preloaded yet' : `preloaded at ${Math.round(preloaded[1])} ms`}`);
  for (let i = 0; i < Math.min(runs, 2); i++) {
    await timeNavigation(page, '/', 'main');
    await page.waitFor(() => !document.querySelector('[data-piste]') || null, 'the tracks tab to close');
    fromHome.push(await traceOpening(page, `${base}/tracks`, `from home ${i + 1}`));
  }
  // The figure: the tab opened from another tab of the library once the back
  // end is quiet (the albums tab's own reads answered).
  const first = [];
  for (let i = 0; i < runs; i++) {
    await timeNavigation(page, `${base}/albums`, '[data-albums]');
    await page.waitFor(() => !document.querySelector('[data-piste]') || null, 'the tracks tab to close');
    await waitQuiet(page, library.id);
    first.push(await traceOpening(page, `${base}/tracks`, `from the albums tab ${i + 1}`));
  }
  console.log(`first rows opened from home (median): ${median(fromHome).toFixed(1)} ms`);
  const command = [];
  for (let i = 0; i < runs; i++)
    command.push(
      await page.executeAsync((libraryId) => {
        const t0 = performance.now();
        return window.__TAVRELO__.invoke('get_tracks_paginated', { libraryId, sortBy: 'title', sortDir: 'asc', offset: 0, limit: 100 }).then(() => performance.now() - t0);
      }, library.id)
  );
  console.log(`get_tracks_paginated (100 rows) alone: median ${median(command).toFixed(1)} ms`);
  // Each command of the last opening again, one at a time.
  const opened = await page.execute(() => window.__calls.filter((c) => !c.cmd.startsWith('plugin:')).map(({ cmd, args }) => ({ cmd, args })));
  const alone = [];
  for (const { cmd, args } of opened) {
    await waitQuiet(page, library.id);
    const ms = await page.executeAsync((cmd, args) => {
      const t0 = performance.now();
      const done = () => performance.now() - t0;
      return window.__TAVRELO__.invoke(cmd, args).then(done, done);
    }, cmd, args).catch(() => NaN);
    alone.push(`${cmd} ${Number.isNaN(ms) ? 'over 30 s' : ms.toFixed(0)}`);
  }
  console.log(`the opening's commands, each alone (ms): ${alone.join(', ')}`);
  report('first rows after opening the tracks tab (median)', median(first), 300, 1);

  // Memory after the first page, the scroll end to end, memory again.
  await page.waitFor(() => !!document.querySelector('[data-piste]') || null, 'the first page');
  // The element that scrolls the rows, as the table itself finds it.
  await page.execute(() => {
    for (let p = document.querySelector('[data-piste]').parentElement; p; p = p.parentElement) {
      const o = getComputedStyle(p).overflowY;
      if (o === 'auto' || o === 'scroll') return p.setAttribute('data-bench-scroller', '');
    }
  });
  const scrollerCss = '[data-bench-scroller]';
  const rssFirst = webProcessRss();
  if (process.env.TAVRELO_BENCH_SCROLL !== '0') await scrollFigures(page, scrollerCss, rssFirst);

  // A letter jump: the letter whose first track is nearest offset 60,000.
  const letters = await call(page, 'get_track_letter_offsets', { libraryId: library.id, sortDir: 'asc', filter: null, missingCover: false, quality: null, favorites: false, genre: null });
  const target = letters.value.reduce((a, b) => (Math.abs(b.offset - 60000) < Math.abs(a.offset - 60000) ? b : a));
  const at = await call(page, 'get_tracks_paginated', { libraryId: library.id, sortBy: 'title', sortDir: 'asc', offset: target.offset, limit: 1 });
  const targetId = at.value.tracks[0].id;
  const jumps = [];
  for (let i = 0; i < runs; i++) {
    await page.execute((css) => (document.querySelector(css).scrollTop = 0), scrollerCss);
    await page.waitFor(() => !!document.querySelector('[data-piste]') || null, 'rows at the top');
    await page.execute(
      (letter, id, css) => {
        window.__figure = null;
        const button = [...document.querySelectorAll('nav.barre-alphabet button')].find((b) => b.textContent.trim() === letter);
        const scroller = document.querySelector(css);
        const t0 = performance.now();
        button.click();
        const check = () => {
          const row = document.querySelector(`[data-piste="${CSS.escape(String(id))}"]`);
          const view = scroller.getBoundingClientRect();
          const box = row?.getBoundingClientRect();
          if (box && box.bottom > view.top && box.top < view.bottom) window.__figure = performance.now() - t0;
          else requestAnimationFrame(check);
        };
        requestAnimationFrame(check);
      },
      target.letter,
      targetId,
      scrollerCss
    );
    jumps.push(await page.waitFor(() => window.__figure, 'the row at the letter', 300000));
  }
  report(`letter jump to "${target.letter}" at offset ${target.offset} (median)`, median(jumps), 300, 1);

  // A filter keystroke in the albums tab over 8,000 albums: from the input
  // event to the paint after the list changed (the toolbar's own changes aside).
  await timeNavigation(page, `${base}/albums`, '[data-albums]');
  const keystrokes = [];
  for (const text of ['n', 'ni', 'nig', 'n', 'ri', '']) {
    await page.execute((text) => {
      window.__figure = null;
      const input = document.querySelector('.page-albums .outils input[type="search"]');
      const list = document.querySelector('.page-albums');
      const t0 = performance.now();
      const observer = new MutationObserver((changes) => {
        if (changes.every((c) => (c.target.nodeType === 1 ? c.target : c.target.parentElement)?.closest('.outils'))) return;
        observer.disconnect();
        requestAnimationFrame(() => (window.__figure = performance.now() - t0));
      });
      observer.observe(list, { childList: true, subtree: true, attributes: true, attributeFilter: ['data-albums'] });
      input.value = text;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    }, text);
    keystrokes.push(await page.waitFor(() => window.__figure, 'the filtered albums', 300000));
  }
  const whole = median(keystrokes);
  console.log(`albums filter keystroke, from the key to the next paint: median ${whole.toFixed(1)} ms (the filter waits 150 ms first)`);
  report('albums filter update after its 150 ms pause (median)', Math.max(0, whole - 150), 100, 1);
} finally {
  await endProgram(page);
}
console.log(results.includes('MISSED') ? 'some goals MISSED' : 'every goal met');
