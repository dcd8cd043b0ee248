// A 1,000-file tag batch through the interface (the folder selected in the
// folders tab, the multi-file tag dialog, its submit, until the batch panel
// shows the report) against the same write_tags_each started alone from the
// page (until its "batch-done"), in the real program. Also counts how often
// the panel's progress changed against the animation frames of the run.
//   tests/e2e/run_web_e2e.sh build --script bench/tag_batch_bench.mjs
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { ORIGIN, call, clickWhenThere, endProgram, importThroughPage, startProgram } from '../tests/e2e/e2e_support.mjs';

const FILES = 1000;
const TREE = join(process.env.HOME, 'Musique-lot');
const ALBUM = join(TREE, 'Lot');
mkdirSync(ALBUM, { recursive: true });
const first = join(ALBUM, '0000.flac');
execFileSync('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=0.3', '-c:a', 'flac', first]);
execFileSync('metaflac', ['--set-tag=ARTIST=Lot', '--set-tag=ALBUM=Lot', '--set-tag=TITLE=Morceau', first]);
const paths = [first];
for (let i = 1; i < FILES; i++) {
  const p = join(ALBUM, `${String(i).padStart(4, '0')}.flac`);
  copyFileSync(first, p);
  paths.push(p);
}

const s = await startProgram();
const libraryId = await importThroughPage(s, TREE, 0, 'Lot');

/** write_tags_each alone, from the page: ms until its "batch-done". */
const direct = (value) =>
  s.executeAsync(async (paths, value) => {
    const bridge = window.__TAVRELO__;
    let job = null;
    let end = null;
    const done = new Promise((resolve) => (end = resolve));
    const stop = await bridge.listen('batch-done', (e) => e.payload.job_id === job && end(performance.now()));
    const t = performance.now();
    job = await bridge.invoke('write_tags_each', { items: paths.map((path) => ({ path, edit: { comment: value } })) });
    const finished = await done;
    await stop();
    return finished - t;
  }, paths, value);

/** The same write through the interface: ms from the submit click to the report; progress changes and frames meanwhile. */
async function throughInterface(value) {
  await s.navigate(`${ORIGIN}/library/${libraryId}/folders`);
  await clickWhenThere(s, '[data-watched]', 'the watched folder');
  await s.waitFor(() => !!document.querySelector('[data-dir]') || null, 'the album folder');
  await s.execute(() => [...document.querySelectorAll('button[aria-pressed]')].find((b) => ['Sélectionner', 'Select'].includes(b.title)).click());
  await clickWhenThere(s, '[data-dir]', 'the album folder to select');
  await s.waitFor((n) => (document.querySelector('[data-selection-bar] span')?.textContent ?? '').replace(/\D/g, '') === n || null, 'the selection bar', 60000, String(FILES));
  await clickWhenThere(s, '[data-selection-bar] [data-edit-tags]', 'the tags button');
  await s.waitFor(() => document.querySelector('[data-tag-editor] [data-champ="album"] input')?.value === 'Lot' || null, 'the dialog', 120000);
  return s.executeAsync(
    (value) =>
      new Promise((resolve) => {
        const input = document.querySelector('[data-tag-editor] [data-champ="comment"] textarea');
        input.value = value;
        input.dispatchEvent(new Event('input', { bubbles: true }));
        let frames = 0;
        let changes = 0;
        let changedThisFrame = false;
        let framesWithChange = 0;
        let running = true;
        const tick = () => {
          frames++;
          if (changedThisFrame) framesWithChange++;
          changedThisFrame = false;
          if (running) requestAnimationFrame(tick);
        };
        const observer = new MutationObserver(() => {
          if (document.querySelector('[data-batch-progress]')) {
            changes++;
            changedThisFrame = true;
          }
          if (document.querySelector('[data-batch-report]')) {
            const end = performance.now();
            running = false;
            observer.disconnect();
            resolve({ ms: end - t, frames, changes, framesWithChange });
          }
        });
        observer.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
        requestAnimationFrame(tick);
        const t = performance.now();
        document.querySelector('[data-tag-editor] [data-submit]').click();
      }),
    value
  );
}

const reference = [];
const ui = [];
for (let round = 0; round < 2; round++) {
  reference.push(await direct(`direct ${round}`));
  const run = await throughInterface(`page ${round}`);
  ui.push(run);
  await clickWhenThere(s, '[data-batch-panel] button[aria-label]', 'the panel close button');
}
const check = await call(s, 'read_track_tags', { path: paths.at(-1) });
await endProgram(s);

const best = (list) => Math.min(...list);
const uiMs = best(ui.map((r) => r.ms));
const refMs = best(reference);
console.log(`1,000-file batch through the interface: ${uiMs.toFixed(0)} ms, reference (write_tags_each alone) ${refMs.toFixed(0)} ms, ratio ${(uiMs / refMs).toFixed(2)} (target: <= 1.1)`);
for (const [i, r] of ui.entries())
  console.log(`run ${i + 1}: ${r.framesWithChange} frames with a progress change out of ${r.frames} frames (${r.changes} mutation batches; target: at most one change drawn a frame)`);
if (!check.ok || check.value?.comment !== 'page 1') console.log(`warning: the last file reads ${JSON.stringify(check).slice(0, 200)}`);
