// The tag workshop over one album of 5,000 FLAC files imported through the
// page: the time from the in-app navigation to the first rows drawn and to
// the last row drawn after a scroll to the end, against the album page of the
// same 5,000 tracks (the library's own track table) in the same run; then a
// cell commit, from Enter to the new value in the cell's text. `read_workshop_tracks` alone is
// timed too, so that the drawing time after its answer can be read off.
//   tests/e2e/run_web_e2e.sh build --script bench/tag_workshop_bench.mjs
import { execFileSync } from 'node:child_process';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { call, endProgram, importThroughPage, startProgram, timeNavigation, until } from '../tests/e2e/e2e_support.mjs';

const COUNT = Number(process.env.TAVRELO_BENCH_FILES ?? 5000);
const TREE = join(process.env.HOME, 'Atelier-bench');
const runs = 3;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

function makeAlbum() {
  rmSync(TREE, { recursive: true, force: true });
  mkdirSync(TREE, { recursive: true });
  const seed = join(TREE, 'seed.flac.tmp');
  execFileSync('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=0.2', '-ar', '44100', '-c:a', 'flac', '-f', 'flac', seed]);
  execFileSync('/usr/bin/python3', [
    '-c',
    `import sys, shutil, os
from mutagen.flac import FLAC
tree, seed, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
for i in range(n):
    path = os.path.join(tree, "%05d.flac" % i)
    shutil.copyfile(seed, path)
    f = FLAC(path)
    f["TITLE"] = "Piste %d" % (i + 1); f["ARTIST"] = "Banc"; f["ALBUM"] = "Grand Album"; f["TRACKNUMBER"] = str(i + 1)
    f.save()
os.remove(seed)`,
    TREE,
    seed,
    String(COUNT)
  ]);
}

const s = await startProgram();
try {
  makeAlbum();
  const libraryId = await importThroughPage(s, TREE, 0, 'Banc');
  await until(async () => {
    const answer = await call(s, 'get_libraries', { profilId: 1 });
    return answer.ok && answer.value.some((l) => l.id === libraryId && l.total_tracks >= COUNT) ? true : null;
  }, 'every file imported', 600000);
  const albums = await call(s, 'get_albums', { libraryId, missingCover: false });
  const albumId = albums.value[0].id;
  const tracks = await call(s, 'get_tracks_by_album', { libraryId, libraryAlbumId: albumId });
  const paths = tracks.value.map((t) => t.path);

  const command = [];
  for (let i = 0; i < runs; i++) {
    const t = await s.executeAsync((paths) => {
      const t0 = performance.now();
      return window.__TAVRELO__.invoke('read_workshop_tracks', { paths }).then(() => performance.now() - t0);
    }, paths);
    command.push(t);
  }

  const home = `/library/${libraryId}`;
  const workshop = [];
  const workshopEnd = [];
  // From the answer of read_workshop_tracks in the page to the rows drawn.
  const afterAnswer = [];
  const album = [];
  for (let i = 0; i < runs; i++) {
    await timeNavigation(s, home, 'main');
    album.push(await timeNavigation(s, `${home}/albums/${albumId}`, '[data-piste]'));
    await s.execute(() => performance.clearMarks('tavrelo:atelier-lu'));
    workshop.push(await timeNavigation(s, `${home}/tags?album=${albumId}`, '[data-testid="tag-workshop"] .ligne[data-path]'));
    afterAnswer.push(await s.execute(() => window.__navigationDrawnAt - performance.getEntriesByName('tavrelo:atelier-lu')[0].startTime));
    if (process.env.TAVRELO_BENCH_DEBUG) console.log(await s.execute(() => document.querySelector('[data-testid="tag-workshop"]')?.outerHTML.slice(0, 3000)));
    workshopEnd.push(
      await s.executeAsync(
        (n) =>
          new Promise((resolve) => {
            const scroller = document.querySelector('[data-testid="tag-workshop"] [data-grid-scroller]');
            const t0 = performance.now();
            scroller.scrollTop = scroller.scrollHeight;
            const check = () => {
              const rows = document.querySelectorAll('[data-testid="tag-workshop"] .ligne[data-path]');
              const last = rows[rows.length - 1]?.dataset.path ?? '';
              return last.endsWith(String(n - 1).padStart(5, '0') + '.flac') ? resolve(performance.now() - t0) : requestAnimationFrame(check);
            };
            requestAnimationFrame(check);
          }),
        COUNT
      )
    );
    if (i < runs - 1) {
      // Leaving through the back button clears the workshop: the next run loads it again.
      await s.execute(() => document.querySelector('[data-testid="tag-workshop"] .retour').click());
      await s.waitFor(() => !document.querySelector('[data-testid="tag-workshop"]') || null, 'the workshop to close');
    }
  }

  // Cell commits: Enter in the title editor of one of the first rows.
  const commitAt = (k) => s.executeAsync(
    (k) =>
      new Promise((resolve) => {
        const cell = document.querySelectorAll('[data-testid="tag-workshop"] .ligne[data-path] [data-field="title"]')[k];
        cell.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
        requestAnimationFrame(() => {
          const input = document.querySelector('input.editeur');
          input.value = `Nouveau titre ${k}`;
          input.dispatchEvent(new Event('input', { bubbles: true }));
          // The time until the committed value is in the cell's text, as the
          // next paint will show it; and which other rows the commit changed.
          const grid = document.querySelector('[data-testid="tag-workshop"] [data-grid-scroller]');
          const own = cell.closest('.ligne[data-path]');
          const others = new Set();
          const rows = new MutationObserver((list) => {
            for (const m of list) {
              const line = (m.target instanceof Element ? m.target : m.target.parentElement)?.closest('.ligne[data-path]');
              if (line && line !== own) others.add(line.dataset.path);
            }
          });
          rows.observe(grid, { childList: true, characterData: true, attributes: true, subtree: true });
          const observer = new MutationObserver(() => {
            if (cell.textContent.trim() !== `Nouveau titre ${k}`) return;
            observer.disconnect();
            const ms = performance.now() - t0;
            setTimeout(() => {
              rows.disconnect();
              // Enter opens the editor of the next row: that row changes by design.
              others.delete(document.querySelector('input.editeur')?.closest('.ligne[data-path]')?.dataset.path);
              resolve({ ms, others: others.size });
            }, 100);
          });
          observer.observe(cell, { childList: true, characterData: true, subtree: true });
          const t0 = performance.now();
          input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
        });
      }),
    k
  );
  const commits = [];
  for (let k = 0; k < 11; k++) commits.push(await commitAt(k));
  const commit = { ms: median(commits.map((c) => c.ms)), others: Math.max(...commits.map((c) => c.others)) };

  const w = median(workshop);
  const a = median(album);
  console.log(`files: ${COUNT}`);
  console.log(`read_workshop_tracks alone: ${median(command).toFixed(0)} ms`);
  console.log(`workshop first rows: ${w.toFixed(0)} ms; reference album page first rows: ${a.toFixed(0)} ms; ratio ${(w / a).toFixed(2)}`);
  console.log(`workshop drawn after read_workshop_tracks answers: ${median(afterAnswer).toFixed(0)} ms (goal ≤ 2000 ms)`);
  console.log(`workshop scroll to the last row: ${median(workshopEnd).toFixed(0)} ms`);
  console.log(`cell commit to the new text, median of ${commits.length}: ${commit.ms.toFixed(1)} ms (goal ≤ 16 ms); other rows changed: ${commit.others}`);
  console.log(`cell commits: ${commits.map((c) => c.ms.toFixed(1)).join(', ')} ms`);
  console.log(`workshop drawn after the answer, each run: ${afterAnswer.map((x) => x.toFixed(0)).join(', ')} ms`);
} finally {
  await endProgram(s);
}
