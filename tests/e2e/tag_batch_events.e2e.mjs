// The events of a tag batch reach the page in order: a 1,000-file
// write_tags_batch started from the page's own bridge delivers one
// "batch-progress" per file, in list order, then one "batch-done", in the
// real program. The files lie outside any library, so each one is refused
// before anything is written and counted as failed; the order is the same
// either way. Started by run_web_e2e.sh.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { endProgram, env, startProgram } from './e2e_support.mjs';

const FILES = 1000;

describe('tag batch events', () => {
  let s;
  const paths = [];

  before(async () => {
    const dir = join(env('HOME'), 'Lot-evenements');
    mkdirSync(dir, { recursive: true });
    const first = join(dir, '0000.flac');
    execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=0.2', '-c:a', 'flac', first]);
    paths.push(first);
    for (let i = 1; i < FILES; i++) {
      const p = join(dir, `${String(i).padStart(4, '0')}.flac`);
      copyFileSync(first, p);
      paths.push(p);
    }
    s = await startProgram();
  });
  after(async () => {
    if (s) await endProgram(s);
  });

  it('1,000 "batch-progress" events arrive in list order before the one "batch-done"', async () => {
    await s.executeAsync(async (paths) => {
      const bridge = window.__TAVRELO__;
      // Every event is kept: the first ones may come before the job id.
      const seen = { job: null, events: [] };
      window.__batchEvents = seen;
      await bridge.listen('batch-progress', (e) => seen.events.push(['batch-progress', e.payload]));
      await bridge.listen('batch-done', (e) => seen.events.push(['batch-done', e.payload]));
      seen.job = await bridge.invoke('write_tags_batch', { paths, edit: { comment: 'ordre' } });
    }, paths);
    await s.waitFor(() => (window.__batchEvents.events.some(([name]) => name === 'batch-done') ? true : null), 'the batch to end', 300000);
    const { job, events } = await s.execute(() => window.__batchEvents);
    const ours = events.filter(([, payload]) => payload.job_id === job);
    assert.equal(ours.length, FILES + 1);
    assert.equal(ours.at(-1)[0], 'batch-done');
    const progress = ours.slice(0, FILES);
    let failed = 0;
    progress.forEach(([name, p], i) => {
      assert.equal(name, 'batch-progress', `event ${i}`);
      assert.equal(p.done, i + 1, `event ${i}`);
      assert.equal(p.total, FILES);
      assert.equal(p.current, paths[i], `event ${i}`);
      assert.ok(p.failed >= failed && p.failed <= i + 1, `event ${i}: failed ${p.failed}`);
      failed = p.failed;
    });
    const done = ours.at(-1)[1];
    assert.equal(done.total, FILES);
    assert.equal(done.cancelled, false);
    assert.equal(done.failures.length, failed);
    assert.deepEqual(
      done.failures.map((f) => f.path),
      paths.filter((p) => done.failures.some((f) => f.path === p))
    );
    // Refused, not written: a file of no library is not the batch's to change.
    assert.equal(done.failures.length, FILES);
    assert.doesNotMatch(execFileSync('metaflac', ['--show-tag=COMMENT', paths.at(-1)]).toString(), /=ordre/);
  });
});
