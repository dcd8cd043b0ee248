// What the page benchmarks share: one line a figure beside its reference,
// and the catalogue they measure, made once and kept between runs.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { env } from '../tests/e2e/e2e_support.mjs';

const APP = 'io.tavrelo.desktop-player';
const here = dirname(new URL(import.meta.url).pathname);

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

/**
 * One command from the page, answered and parsed: milliseconds. The page
 * keeps the time and the client polls for it, so a slow command never runs
 * into the script time-out.
 */
export async function commandOnce(s, cmd, args) {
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
  // Boxed: an answer within the page clock's millisecond reads 0, which the poll would take for none yet.
  const [ms] = await s.waitFor(() => (window.__alone === null ? null : [window.__alone]), `${cmd} alone`, 300000);
  if (typeof ms !== 'number') throw new Error(`${cmd}: ${ms}`);
  return ms;
}

/** The verdicts so far, and `report`, which prints one figure with its reference; `max` is the largest ratio that meets the goal. */
export function figures() {
  const results = [];
  const report = (name, value, reference, max, unit = 'ms') => {
    const ratio = value / reference;
    const verdict = ratio <= max ? 'ok' : 'MISSED';
    results.push(verdict);
    console.log(`${name}: ${value.toFixed(1)} ${unit}, reference ${reference.toFixed(1)} ${unit}, ratio ${ratio.toFixed(2)} (goal ≤ ${max}) ${verdict}`);
  };
  return { results, report };
}

/**
 * The catalogue, in a database the program's own start-up migrated, made by
 * gen_catalogue.py with `args`. With TAVRELO_BENCH_CATALOGUE naming a file,
 * a catalogue made earlier by this build is copied from there, or the new
 * one is kept there for the next run. Answers the database's path.
 */
export function makeCatalogue(args) {
  const invoke = join(dirname(env('TAVRELO_PROGRAM')), 'tavrelo_invoke');
  execFileSync(invoke, ['get_all_profiles', '{}'], { stdio: 'ignore' });
  const db = join(env('XDG_DATA_HOME'), APP, 'tavrelo.db');
  const kept = process.env.TAVRELO_BENCH_CATALOGUE;
  if (kept && existsSync(kept)) {
    for (const suffix of ['-wal', '-shm']) rmSync(db + suffix, { force: true });
    copyFileSync(kept, db);
    console.log(`catalogue copied from ${kept}`);
    return db;
  }
  execFileSync('/usr/bin/python3', [resolve(here, 'gen_catalogue.py'), db, ...args], { stdio: 'inherit' });
  if (kept) copyFileSync(db, kept);
  return db;
}
