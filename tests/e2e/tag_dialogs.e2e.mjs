// The tag dialogs in the real program over a real catalogue: four FLAC files
// made by ffmpeg and tagged by metaflac, imported through the page. The
// selection bar opens the multi-file tag dialog; one file cannot be
// rewritten (immutable), so the batch panel reports a partial failure, and
// its retry writes that file once it can be. metaflac reads every file
// after each write: exactly the fields changed differ. Then the folders
// tab, down to the album folder, and its entry into the tag workshop.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ORIGIN, call, clickWhenThere, endProgram, importThroughPage, shot, startProgram } from './e2e_support.mjs';

const HOME = process.env.HOME;
const TREE = join(HOME, 'Musique-tags');
const ALBUM = join(TREE, 'Quatuor', 'Saisons');
const FILES = ['Printemps', 'Été', 'Automne', 'Hiver'].map((title, i) => ({ title, path: join(ALBUM, `0${i + 1} ${title}.flac`) }));
const LOCKED = FILES[2].path;

// The interface's texts in French and English, as its dictionaries hold them.
const dictionaries = ['fr', 'en'].map((lang) => JSON.parse(readFileSync(new URL(`../../web/src/lib/dictionaries/${lang}.json`, import.meta.url), 'utf8')));
const texts = (key) => dictionaries.map((d) => key.split('.').reduce((node, part) => node?.[part], d)).filter((v) => typeof v === 'string');

const run = (cmd, ...args) => execFileSync(cmd, args, { encoding: 'utf8' });
/** Every tag of a FLAC file as metaflac exports it, one "NAME=value" a line, sorted. */
const tagsOf = (path) => run('metaflac', '--export-tags-to=-', path).split('\n').filter(Boolean).sort();
const withTags = (tags, changes) =>
  [...tags.filter((line) => !Object.keys(changes).includes(line.split('=')[0].toUpperCase())), ...Object.entries(changes).map(([k, v]) => `${k}=${v}`)].sort();

function makeTree() {
  mkdirSync(ALBUM, { recursive: true });
  for (const [i, f] of FILES.entries()) {
    run('ffmpeg', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=${440 + i * 110}:duration=0.6`, '-c:a', 'flac', f.path);
    run('metaflac', '--remove-all-tags', `--set-tag=TITLE=${f.title}`, '--set-tag=ARTIST=Quatuor', '--set-tag=ALBUM=Saisons', `--set-tag=TRACKNUMBER=${i + 1}`, '--set-tag=DATE=1999', '--set-tag=GENRE=Classique', f.path);
  }
}

const lock = (on) => {
  // Root writes through permissions: the immutable flag stops it too (and
  // must be gone before the permissions can change back).
  const flag = () => {
    try {
      run('chattr', on ? '+i' : '-i', LOCKED);
    } catch {
      // without chattr (or as a plain user) the permissions are enough
    }
  };
  if (!on) flag();
  run('chmod', on ? '444' : '644', LOCKED);
  if (on) flag();
};

const setField = (s, field, value) =>
  s.execute(
    (field, value) => {
      const input = document.querySelector(`[data-tag-editor] [data-champ="${field}"] input`);
      input.value = value;
      input.dispatchEvent(new Event('input', { bubbles: true }));
    },
    field,
    value
  );

describe('tag dialogs on an imported album', () => {
  let s;
  let libraryId;
  let before0;

  before(async () => {
    makeTree();
    before0 = Object.fromEntries(FILES.map((f) => [f.path, tagsOf(f.path)]));
    s = await startProgram();
    libraryId = await importThroughPage(s, TREE, 0, 'Tags');
  });
  after(async () => {
    lock(false);
    await endProgram(s);
  });

  it('writes artist and year to the selection, reports the immutable file, and retries it', async () => {
    lock(true);
    await s.navigate(`${ORIGIN}/library/${libraryId}/tracks`);
    await s.waitFor(() => document.querySelectorAll('.table-morceaux [data-piste]').length === 4 || null, 'the four rows', 30000);
    await s.execute((labels) => [...document.querySelectorAll('button[aria-pressed]')].find((b) => labels.includes(b.title)).click(), texts('albums_view.select'));
    await s.execute(() => document.querySelectorAll('.table-morceaux [data-piste]').forEach((row) => row.click()));
    await s.waitFor(() => /4/.test(document.querySelector('[data-selection-bar]')?.textContent ?? '') || null, 'the selection bar with four tracks');
    await shot(s, 'selection-bar');

    await s.execute(() => document.querySelector('[data-selection-bar] [data-edit-tags]').click());
    await s.waitFor(() => document.querySelector('[data-tag-editor] [data-champ="album"] input')?.value === 'Saisons' || null, 'the dialog with the shared values', 20000);
    const title = await s.execute(() => document.querySelector('[data-tag-editor] [data-champ="title"] input').placeholder);
    assert.match(title, /Valeurs multiples|Multiple values/);
    await setField(s, 'artist', 'Quatuor Ébène');
    await setField(s, 'year', '2001');
    await shot(s, 'tag-editor-dialog');
    await s.execute(() => document.querySelector('[data-tag-editor] [data-submit]').click());

    const report = await s.waitFor(() => document.querySelector('[data-batch-panel] [data-batch-report]')?.textContent ?? null, 'the batch report', 60000);
    assert.match(report.replace(/\s+/g, ' '), /3 \S+ · 1 /);
    const failures = await s.execute(() => [...document.querySelectorAll('[data-batch-panel] li')].map((li) => li.querySelector('span').title));
    assert.deepEqual(failures, [LOCKED]);
    await shot(s, 'batch-panel-failure');
    for (const f of FILES) {
      const expected = f.path === LOCKED ? before0[f.path] : withTags(before0[f.path], { ARTIST: 'Quatuor Ébène', DATE: '2001' });
      assert.deepEqual(tagsOf(f.path), expected, f.path);
    }

    lock(false);
    await s.execute(() => document.querySelector('[data-batch-panel] [data-batch-retry]').click());
    await s.waitFor(() => {
      const r = document.querySelector('[data-batch-panel] [data-batch-report]');
      return (r && !document.querySelector('[data-batch-panel] [data-batch-retry]') && /1/.test(r.textContent)) || null;
    }, 'the retry report', 60000);
    assert.deepEqual(tagsOf(LOCKED), withTags(before0[LOCKED], { ARTIST: 'Quatuor Ébène', DATE: '2001' }));
    await shot(s, 'batch-panel-retried');
    // ffprobe, a reader of its own, sees the same artist.
    const probed = JSON.parse(run('ffprobe', '-v', 'error', '-show_entries', 'format_tags=artist', '-of', 'json', LOCKED));
    assert.equal(probed.format.tags.ARTIST ?? probed.format.tags.artist, 'Quatuor Ébène');
  });

  it('browses the folders down to the album and sends its files to the workshop', async () => {
    await s.navigate(`${ORIGIN}/library/${libraryId}/folders`);
    await clickWhenThere(s, '[data-watched]', 'the watched folder');
    await clickWhenThere(s, '[data-dir]', 'the artist folder');
    await s.waitFor(() => document.querySelector('[data-breadcrumb] .dernier')?.textContent === 'Quatuor' || null, 'the artist folder to open');
    await clickWhenThere(s, '[data-dir]', 'the album folder');
    const files = await s.waitFor(() => (document.querySelectorAll('[data-file]').length === 4 ? [...document.querySelectorAll('[data-file]')].map((e) => e.dataset.file) : null), 'the album files', 20000);
    assert.deepEqual(files, FILES.map((f) => f.path).sort((a, b) => a.localeCompare(b)));
    const crumbs = await s.execute(() => [...document.querySelectorAll('[data-breadcrumb] [data-crumb]')].map((b) => b.textContent));
    assert.deepEqual(crumbs.slice(-2), ['Quatuor', 'Saisons']);
    await shot(s, 'folders-view');
    await s.execute((labels) => [...document.querySelectorAll('[data-folders-view] .outils button')].find((b) => labels.includes(b.textContent.trim())).click(), texts('workshop.fix_tags'));
    await s.waitFor((id) => location.pathname === `/library/${id}/tags` || null, 'the tag workshop', 20000, libraryId);
    const known = await call(s, 'get_library_dirs', { libraryId });
    assert.ok(known.ok && known.value.length === 1, JSON.stringify(known));
  });
  it('renames the album into a tree from the workshop and undoes it, every path back on disk', async () => {
    await s.navigate(`${ORIGIN}/library/${libraryId}/folders`);
    await clickWhenThere(s, '[data-watched]', 'the watched folder');
    await clickWhenThere(s, '[data-dir]', 'the artist folder');
    await s.waitFor(() => document.querySelector('[data-breadcrumb] .dernier')?.textContent === 'Quatuor' || null, 'the artist folder to open');
    await clickWhenThere(s, '[data-dir]', 'the album folder');
    await s.waitFor(() => document.querySelectorAll('[data-file]').length === 4 || null, 'the album files');
    await s.execute((labels) => [...document.querySelectorAll('[data-folders-view] .outils button')].find((b) => labels.includes(b.textContent.trim())).click(), texts('workshop.fix_tags'));
    // The rename dialog opens from the workshop page's files menu.
    await s.waitFor(() => !!document.querySelector('[data-testid="tag-workshop"]') || null, 'the tag workshop page', 20000);
    const press = (css, labels, what) =>
      s.waitFor((css, labels) => {
        const button = [...document.querySelectorAll(css)].find((b) => labels.some((l) => b.textContent.trim().startsWith(l)));
        if (!button) return null;
        button.click();
        return true;
      }, what, 20000, css, labels);
    await press('[data-testid="tag-workshop"] button', texts('workshop.menu_files'), 'the files menu');
    await press('[role="menuitem"]', texts('workshop.rename_files'), 'the rename entry');
    await s.waitFor(() => !!document.querySelector('[data-rename-dialog]') || null, 'the rename dialog');
    await s.execute(() => document.querySelector('[data-rename-dialog] [data-mode="tree"]').click());
    const targets = await s.waitFor(() => {
      const rows = [...document.querySelectorAll('[data-rename-dialog] [data-move]')];
      return rows.length === 4 && rows.every((r) => r.querySelector('input[type="checkbox"]')) ? rows.map((r) => [r.dataset.move, r.querySelector('.nom.fort')?.title]) : null;
    }, 'four movable files in the preview', 20000);
    for (const [, to] of targets) assert.ok(to.startsWith(join(TREE, 'Quatuor Ébène', 'Saisons') + '/'), to);
    await shot(s, 'rename-dialog');
    await s.execute(() => document.querySelector('[data-rename-dialog] [data-apply]').click());
    await s.execute(() => [...document.querySelectorAll('[data-rename-dialog] [role="alertdialog"] button')].at(-1).click());
    await s.waitFor(() => !!document.querySelector('[data-rename-dialog] [data-outcome]') || null, 'the rename outcome', 30000);
    await shot(s, 'rename-applied');
    for (const [from, to] of targets) {
      assert.equal(existsSync(to), true, to);
      assert.equal(existsSync(from), false, from);
    }
    await s.execute(() => document.querySelector('[data-rename-dialog] [data-undo]').click());
    await s.waitFor(() => !document.querySelector('[data-rename-dialog] [data-outcome]') || null, 'the undo', 30000);
    for (const [from, to] of targets) {
      assert.equal(existsSync(from), true, from);
      assert.equal(existsSync(to), false, to);
    }
  });
});
