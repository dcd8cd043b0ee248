// Commands the page sends in one turn of its loop: are they answered at
// once or one after another? Over a catalogue of 100,000 tracks
// (bench/gen_catalogue.py --size large --browse), in the real program, the
// four reads of home (statistics, genres, mixes' genres, what home shows of
// the albums) timed from the page:
// - each alone, one after the other (medians);
// - the four sent together from an idle page: each answer's arrival after
//   the send, against the slowest alone and the sum of the four;
// - the four sent together and the page's own thread then held 30 ms (as a
//   navigation holds it): no answer can be read before the thread is free;
// - cold, each kept list made afresh (the catalogue's stamps moved from
//   outside before each exchange): alone, then the four together;
// - home opened by a click: when each of its calls was sent, its reply
//   read and its answer read by the page.
//   TAVRELO_BENCH_CATALOGUE=<kept copy> tests/e2e/run_web_e2e.sh build --script bench/calls_together.mjs
// TAVRELO_BENCH_RUNS sets the timed runs of each figure (default 9).
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { call, endProgram, env, startProgram, timeNavigation } from '../tests/e2e/e2e_support.mjs';

const here = dirname(new URL(import.meta.url).pathname);
const APP = 'io.tavrelo.desktop-player';
const runs = Number(process.env.TAVRELO_BENCH_RUNS ?? 9);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const range = (xs) => `${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)}`;

// The catalogue in a database the program's own start-up migrated: a kept
// copy (read only) when TAVRELO_BENCH_CATALOGUE names one, else a new one.
const invokeTool = join(dirname(env('TAVRELO_PROGRAM')), 'tavrelo_invoke');
execFileSync(invokeTool, ['get_all_profiles', '{}'], { stdio: 'ignore' });
const db = join(env('XDG_DATA_HOME'), APP, 'tavrelo.db');
const kept = process.env.TAVRELO_BENCH_CATALOGUE;
for (const suffix of ['-wal', '-shm']) rmSync(db + suffix, { force: true });
if (kept && existsSync(kept)) copyFileSync(kept, db);
else execFileSync('/usr/bin/python3', [resolve(here, 'gen_catalogue.py'), db, '--size', 'large', '--browse'], { stdio: 'inherit' });

const page = await startProgram();
try {
  const libraries = await call(page, 'get_libraries', { profilId: 1 });
  const library = libraries.value.find((l) => l.total_tracks >= 100000);
  if (!library) throw new Error('no library of 100,000 tracks');
  const libraryId = library.id;
  console.log(`catalogue: ${library.total_tracks} tracks; load ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
  const names = ['get_home_albums', 'get_library_stats', 'get_genres', 'get_mix_genres'];

  // One timed exchange inside the page: `hold` ms of the page's own thread
  // held right after the sends. The page keeps the times and the client polls.
  const exchange = async (cmds, hold = 0) => {
    await page.execute(
      (cmds, libraryId, hold) => {
        window.__together = null;
        const t0 = performance.now();
        const times = {};
        const all = cmds.map((cmd) =>
          window.__TAVRELO__.invoke(cmd, { libraryId }).then(() => (times[cmd] = performance.now() - t0))
        );
        if (hold > 0) while (performance.now() - t0 < hold);
        Promise.all(all).then(
          () => (window.__together = times),
          (error) => (window.__together = 'failed: ' + String(error?.message ?? error))
        );
      },
      cmds,
      libraryId,
      hold
    );
    const times = await page.waitFor(() => window.__together, 'the answers', 300000);
    if (typeof times !== 'object') throw new Error(String(times));
    return times;
  };

  // Warm: every kept list made once.
  await exchange(names);
  const alone = {};
  for (const name of names) {
    const t = [];
    for (let i = 0; i < runs; i++) t.push((await exchange([name]))[name]);
    alone[name] = t;
  }
  const together = Object.fromEntries(names.map((n) => [n, []]));
  const held = Object.fromEntries(names.map((n) => [n, []]));
  const lastTogether = [];
  const lastHeld = [];
  for (let i = 0; i < runs; i++) {
    const t = await exchange(names);
    for (const n of names) together[n].push(t[n]);
    lastTogether.push(Math.max(...Object.values(t)));
    const h = await exchange(names, 30);
    for (const n of names) held[n].push(h[n]);
    lastHeld.push(Math.max(...Object.values(h)));
  }
  // Cold: the stamps moved, so every read makes its list again (hundreds of
  // milliseconds): work that ran one after another would show plainly.
  const coldRuns = Math.max(3, Math.floor(runs / 3));
  const bump = () =>
    execFileSync('/usr/bin/python3', ['-c', `
import sqlite3, sys
con = sqlite3.connect(sys.argv[1], timeout=30)
con.execute("UPDATE catalogue_generation SET n = n + 1, shape = shape + 1 WHERE id = 1")
con.commit()
`, db]);
  const coldAlone = Object.fromEntries(names.map((n) => [n, []]));
  const coldTogether = [];
  for (let i = 0; i < coldRuns; i++) {
    for (const n of names) {
      bump();
      coldAlone[n].push((await exchange([n]))[n]);
    }
    bump();
    coldTogether.push(await exchange(names));
  }
  for (const n of names)
    console.log(`cold ${n}: alone ${median(coldAlone[n]).toFixed(1)} ms (${range(coldAlone[n])}), together ${median(coldTogether.map((t) => t[n])).toFixed(1)} ms (${range(coldTogether.map((t) => t[n]))})`);
  const coldLast = coldTogether.map((t) => Math.max(...Object.values(t)));
  const coldMedians = names.map((n) => median(coldAlone[n]));
  console.log(`cold, the four together, last answer: ${median(coldLast).toFixed(1)} ms (${range(coldLast)}); slowest alone ${Math.max(...coldMedians).toFixed(1)} ms, sum alone ${coldMedians.reduce((a, b) => a + b, 0).toFixed(1)} ms`);
  const aloneMedians = names.map((n) => median(alone[n]));
  for (const n of names)
    console.log(
      `${n}: alone ${median(alone[n]).toFixed(1)} ms (${range(alone[n])}), together ${median(together[n]).toFixed(1)} ms (${range(together[n])}), together and the page held 30 ms ${median(held[n]).toFixed(1)} ms (${range(held[n])})`
    );
  const slowest = Math.max(...aloneMedians);
  const sum = aloneMedians.reduce((a, b) => a + b, 0);
  console.log(`the four together, last answer: ${median(lastTogether).toFixed(1)} ms (${range(lastTogether)}); slowest alone ${slowest.toFixed(1)} ms, sum alone ${sum.toFixed(1)} ms`);
  console.log(`the four together with the page held 30 ms, last answer: ${median(lastHeld).toFixed(1)} ms (${range(lastHeld)})`);
  // Home from the feedback page, with each call's exchanges timed where the
  // page meets the shell: the message sent, its reply read, the batch
  // holding its later answer read. A reply or batch is read only when the
  // page's thread gets to it, whatever the time the shell sent it.
  const visits = [];
  for (let i = 0; i < Math.max(3, Math.floor(runs / 3)); i++) {
    await timeNavigation(page, '/feedback', '[data-feedback-page]');
    await page.execute((id) => {
      window.__visit = null;
      const handler = window.webkit.messageHandlers.tavrelo;
      const proto = Object.getPrototypeOf(handler);
      const post = proto.postMessage;
      const parse = JSON.parse;
      const calls = new Map();
      let t0 = 0;
      const at = () => performance.now() - t0;
      proto.postMessage = function (message) {
        const entry = { cmd: message.cmd, sent: at(), replied: null, answered: null };
        calls.set(message.id, entry);
        const reply = post.call(this, message);
        reply.then((text) => {
          entry.replied = at();
          if (!text.includes('"later":true')) entry.answered = entry.replied;
        });
        return reply;
      };
      JSON.parse = function (text, ...rest) {
        const value = parse.call(this, text, ...rest);
        if (typeof text === 'string' && text.startsWith('[[') && Array.isArray(value))
          for (const item of value)
            if (Array.isArray(item) && typeof item[0] === 'number' && calls.has(item[0])) calls.get(item[0]).answered = at();
        return value;
      };
      const a = document.createElement('a');
      a.href = '/';
      document.body.appendChild(a);
      t0 = performance.now();
      a.click();
      a.remove();
      const check = () => {
        if (!document.querySelector(`[data-home-complete="${id}"]`)) return requestAnimationFrame(check);
        const complete = at();
        proto.postMessage = post;
        JSON.parse = parse;
        window.__visit = { complete, calls: [...calls.values()] };
      };
      requestAnimationFrame(check);
    }, libraryId);
    visits.push(await page.waitFor(() => window.__visit, 'home', 60000));
  }
  for (const v of visits) {
    const home = v.calls.filter((c) => names.includes(c.cmd));
    const fmt = (x) => (x === null ? '—' : x.toFixed(0));
    console.log(
      `home opened, complete at ${v.complete.toFixed(0)} ms; ${home.map((c) => `${c.cmd} sent ${fmt(c.sent)}, reply read ${fmt(c.replied)}, answer read ${fmt(c.answered)}`).join('; ')}` +
        `; ${v.calls.length - home.length} other calls`
    );
  }
  console.log(`load ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
} finally {
  await endProgram(page);
}
