// The palette's first search right after the program starts, over a
// catalogue of 200,000 tracks (bench/gen_catalogue.py --size huge --browse)
// whose kept lists are not made yet: the start-up's own calls (home's
// lists) and the background pass are then making them, seconds each.
// Printed: the first search from the page as soon as the page stands,
// beside the searches of other words asked right after it, under the same
// load (the reference: their median), and the same searches once the
// program is quiet. Goal: the first within 2× the reference. Before the
// searches had a lane of their own they waited in the blocking pool's
// queue behind those lists (5.9–7.2 s on a machine of 3 processors, whose
// pool has 6 threads).
//   TAVRELO_BENCH_CATALOGUE=/tmp/cat.db tests/e2e/run_web_e2e.sh build --script bench/first_search.mjs
// The catalogue's search index must have caught up (a catalogue made by the
// script is indexed once by tavrelo_invoke before the start).
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { endProgram, env, startProgram } from '../tests/e2e/e2e_support.mjs';
import { commandOnce, figures, makeCatalogue } from './page_bench_support.mjs';

const { results, report } = figures();
const search = (query) => ({ query, limit: 10, profilId: 1 });
const words = ['river', 'stone', 'golden', 'velvet', 'storm'];

makeCatalogue(['--size', 'huge', '--browse']);
// The index folded before the start, as a library used before has it.
execFileSync(join(dirname(env('TAVRELO_PROGRAM')), 'tavrelo_invoke'), ['search', JSON.stringify(search('night'))], {
  stdio: 'ignore',
});
// Kept lists of an earlier run are dropped: the start makes them again.
execFileSync('/usr/bin/python3', ['-c', [
  'import sqlite3, sys',
  'c = sqlite3.connect(sys.argv[1])',
  'c.execute("DELETE FROM kept_library_lists")',
  'c.execute("DELETE FROM kept_track_orders")',
  'c.commit()'].join('\n'), join(env('XDG_DATA_HOME'), 'io.tavrelo.desktop-player', 'tavrelo.db')], { stdio: 'inherit' });

const s = await startProgram();
try {
  const first = await commandOnce(s, 'search', search(words[0]));
  console.log(`first search after the start ("${words[0]}"): ${first.toFixed(1)} ms`);
  const next = [];
  for (const word of words.slice(1)) next.push(await commandOnce(s, 'search', search(word)));
  console.log(`next searches right after: ${next.map((x) => x.toFixed(1)).join(', ')} ms`);
  // Quiet: the start's lists made (the pass settles within seconds).
  await new Promise((r) => setTimeout(r, 30000));
  const quiet = [];
  for (const word of words) quiet.push(await commandOnce(s, 'search', search(word)));
  console.log(`the same searches once quiet: ${quiet.map((x) => x.toFixed(1)).join(', ')} ms`);
  const reference = [...next].sort((a, b) => a - b)[Math.floor(next.length / 2)];
  report('first search after the start, against the next ones right after', first, reference, 2);
} finally {
  await endProgram(s);
}
if (results.includes('MISSED')) process.exitCode = 1;
