// The tag-editing model: common values and diffs, picture slots, the workshop
// store's recording, bulk operations, sorting, undo and writing, and the batch
// store fed by the real bridge's events.
import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';
import { installBridge } from './bridge_support';
import {
  MIXED,
  commonValues,
  diffMulti,
  diffSingle,
  imageSlotsPayload,
  imagesFromFile,
  imagesSignature,
  setFrontCover,
  titleCase,
  pictureTypeLabel,
  formatBytes,
  TAG_FIELDS
} from '../src/lib/tags/fields';
import { createTagWorkshop, hasChanges, valueOf, type WorkshopRow } from '../src/lib/tags/workshop';
import { writeTagsEach, canWriteTags, fileName } from '../src/lib/tags/client';
import { createBatchStore, listenBatchEvents, skippedCount } from '../src/lib/tags/batch';
import { pageCache } from '../src/lib/stores/pageCache';
import { aWorkshopRecord } from './records';
import type { EditableTags } from '../src/lib/generated/commands';

const record = (path: string, tags: Partial<EditableTags>, readable = true, writable = true) => aWorkshopRecord(path, tags, { readable, writable });

async function loaded(records: ReturnType<typeof record>[]) {
  const w = createTagWorkshop(async (paths) => records.filter((r) => paths.includes(r.path)));
  await w.load(records.map((r) => r.path), 'Album', '/library/1/albums');
  return w;
}
const row = (w: ReturnType<typeof createTagWorkshop>, path: string) => get(w).files.find((r) => r.path === path) as WorkshopRow;
const column = (w: ReturnType<typeof createTagWorkshop>, field: (typeof TAG_FIELDS)[number]) => get(w).files.map((r) => valueOf(r, field));

describe('common values and diffs', () => {
  it('a field the files disagree on is written only when touched; emptied, it clears every file', () => {
    const records = [{ title: 'A', year: '2001' }, { title: 'A', year: '2001' }, { title: 'B', year: '2001' }];
    const common = commonValues(records);
    expect(common.title).toBe(MIXED);
    expect(common.year).toBe('2001');
    expect(commonValues([])).toEqual({});
    // An absent value counts as the empty text.
    expect(commonValues([{ genre: null }, { genre: '' }, {}] as any).genre).toBe('');

    const untouched = diffMulti(common, { title: '', year: '2001' }, new Set());
    expect(untouched).toEqual({});
    expect(diffMulti(common, { title: '', year: '2002' }, new Set(['title']))).toEqual({ title: '', year: '2002' });
    expect(diffMulti(common, { title: undefined }, new Set(['title']))).toEqual({ title: '' });
  });

  it('the edit of one file holds only what differs from the values read', () => {
    expect(diffSingle({ title: 'A', year: '2001', genre: null }, { title: 'A', year: '2002', genre: '' })).toEqual({ year: '2002' });
    expect(diffSingle({ title: 'A' }, { title: '' })).toEqual({ title: '' });
  });

  it.each([
    ['HELLO WORLD', 'Hello World'],
    ["l'été (live)", "L'été (Live)"],
    ['rock-n-roll', 'Rock-N-Roll'],
    ['[intro] a/b "quoted"', '[Intro] A/B "Quoted"'],
    ['ÉCOLE DU MONDE', 'École Du Monde'],
    ['the BBC session', 'The BBC Session'],
    ['2001', '2001']
  ])('title case of %j is %j', (input, expected) => {
    expect(titleCase(input)).toBe(expected);
  });
});

describe('picture slots', () => {
  const pictures = [
    { id: 'aa', picture_type: 3, description: null, mime_type: 'image/jpeg', bytes: 10, src: 'data:a' },
    { id: 'bb', picture_type: 4, description: 'dos', mime_type: 'image/png', bytes: 20, src: 'data:b' }
  ];

  it('turn into slots and back, and a new image is named by its path in the signature', () => {
    const slots = imagesFromFile(pictures);
    expect(slots[0]).toEqual({ key: 'aa', id: 'aa', path: null, src: 'data:a', picture_type: 3, description: '', mime_type: 'image/jpeg', bytes: 10 });
    expect(imageSlotsPayload(slots)).toEqual([
      { id: 'aa', path: null, picture_type: 3, description: null },
      { id: 'bb', path: null, picture_type: 4, description: 'dos' }
    ]);
    const added = [...slots, { key: 'n1', id: null, path: '/tmp/x.png', src: 'data:x', picture_type: 0, description: '', mime_type: 'image/png', bytes: 5 }];
    expect(imagesSignature(added)).toBe('aa:3|bb:4|/tmp/x.png:0');
    expect(imagesSignature(imagesFromFile(pictures))).toBe(imagesSignature(slots));
  });

  it('a new front cover demotes the former one to "other" and keeps the rest', () => {
    const slots = setFrontCover(imagesFromFile([...pictures, { ...pictures[0], id: 'cc', picture_type: 8 }]), 1);
    expect(slots.map((s) => s.picture_type)).toEqual([0, 3, 8]);
    expect(pictureTypeLabel(3)).toBe('tags.pic.cover_front');
    expect(pictureTypeLabel(1)).toBeNull();
    expect(formatBytes(0)).toBe('0');
    expect(formatBytes(null)).toBe('0');
    expect(fileName('C:\\Musique\\a.flac')).toBe('a.flac');
    expect(fileName('/m/b/c.mp3')).toBe('c.mp3');
  });
});

describe('workshop store', () => {
  const album = () => [
    record('/m/1.flac', { title: 'A', artist: 'X', album: 'L', track_number: 1, year: '2001' }),
    record('/m/2.flac', { title: 'A', artist: 'X', album: 'L', track_number: null, year: '' }),
    record('/m/3.mp3', { title: 'B', artist: 'Y', album: 'L', track_number: 3, year: '1999' }),
    record('/m/4.ogg', { title: 'C' }, true, false)
  ];

  it('loads every field as text, selects the readable files and marks a workshop of unreadable files', async () => {
    const w = await loaded(album());
    const s = get(w);
    expect(s.source).toBe('Album');
    expect(s.origin).toBe('/library/1/albums');
    expect(row(w, '/m/1.flac').original.track_number).toBe('1');
    expect(row(w, '/m/2.flac').original.track_number).toBe('');
    expect(row(w, '/m/4.ogg').readable).toBe(false);
    expect([...s.selected]).toEqual(['/m/1.flac', '/m/2.flac', '/m/3.mp3']);
    expect(s.error).toBeNull();

    const none = await loaded([record('/x.wav', {}, false, false)]);
    expect(get(none).error).toBe('unreadable');
    const failing = createTagWorkshop(async () => {
      throw 'lecture impossible';
    });
    await failing.load(['/a.flac'], 'S');
    expect(get(failing)).toMatchObject({ files: [], error: null, loading: false });
  });

  it('a value edited back to the one read leaves no edit and no change', async () => {
    const w = await loaded(album());
    w.set('/m/1.flac', 'title', 'Autre');
    expect(row(w, '/m/1.flac').edits).toEqual({ title: 'Autre' });
    w.set('/m/1.flac', 'title', 'A');
    expect(row(w, '/m/1.flac').edits).toEqual({});
    expect(hasChanges(row(w, '/m/1.flac'))).toBe(false);
    expect(get(w).undoCount).toBe(2);
  });

  it('bulk operations act on the selected readable rows only, in display order', async () => {
    const w = await loaded(album());
    w.toggle('/m/2.flac');
    w.toggle('/m/4.ogg'); // unreadable: never selected
    expect(get(w).selected.has('/m/4.ogg')).toBe(false);
    w.setOnSelected('genre', 'Jazz');
    expect(column(w, 'genre')).toEqual(['Jazz', '', 'Jazz', '']);
    w.fillDown('year');
    expect(column(w, 'year')).toEqual(['2001', '', '2001', '']);
    w.selectAll();
    w.numberSelected();
    expect(column(w, 'track_number')).toEqual(['1', '2', '3', '']);
    expect(column(w, 'total_tracks')).toEqual(['3', '3', '3', '']);
    w.clearOnSelected('artist');
    expect(column(w, 'artist')).toEqual(['', '', '', '']);
    expect(row(w, '/m/4.ogg').edits).toEqual({});
  });

  it('numbering rows already numbered 1..n of n changes nothing and keeps the revision', async () => {
    const w = await loaded([1, 2, 3].map((n) => record(`/m/${n}.flac`, { title: `T${n}`, track_number: n, total_tracks: 3 })));
    const before = get(w).revision;
    w.numberSelected();
    expect(get(w).revision).toBe(before);
    expect(get(w).undoCount).toBe(0);
    w.titleCaseOnSelected('title');
    expect(get(w).revision).toBe(before);
  });

  it.each([
    ['year', true, ['1999', '2001', '2010', '', 'n/a']],
    ['year', false, ['2010', '2001', '1999', '', 'n/a']],
    ['title', true, ['piste 2', 'Piste 10', 'zeta', '', '']],
    ['title', false, ['zeta', 'Piste 10', 'piste 2', '', '']]
  ] as const)('sorting by %s (ascending %s) puts blanks last', async (field, ascending, expected) => {
    const values = field === 'year' ? ['2001', '', '2010', 'n/a', '1999'] : ['Piste 10', '', 'zeta', 'piste 2', ''];
    const w = await loaded(values.map((v, i) => record(`/m/${i}.flac`, { [field]: v })));
    const revision = get(w).revision;
    w.sortBy(field, ascending);
    const shown = column(w, field);
    // Blanks and non-numbers are equal among themselves: compare the numbers/texts first, then the rest as a set.
    expect(shown.slice(0, 3)).toEqual(expected.slice(0, 3));
    expect([...shown.slice(3)].sort()).toEqual([...expected.slice(3)].sort());
    expect(get(w).revision).toBe(revision);
    expect(get(w).undoCount).toBe(0);
  });

  it('keeps the last 50 undo steps; undo restores edits and covers, a group is one step', async () => {
    const w = await loaded(album());
    for (let i = 1; i <= 51; i++) w.set('/m/1.flac', 'comment', `c${i}`);
    expect(get(w).undoCount).toBe(50);
    for (let i = 0; i < 50; i++) w.undo();
    expect(get(w).undoCount).toBe(0);
    expect(valueOf(row(w, '/m/1.flac'), 'comment')).toBe('c1');
    w.undo();
    expect(valueOf(row(w, '/m/1.flac'), 'comment')).toBe('c1');

    const revision = get(w).revision;
    w.group(() => {
      w.setOnSelected('album', 'Nouveau');
      w.group(() => w.setCoverOnSelected({ path: '/tmp/c.jpg', src: 'data:c' }));
    });
    expect(get(w).revision).toBe(revision + 1);
    expect(get(w).undoCount).toBe(1);
    w.undo();
    expect(column(w, 'album')).toEqual(['L', 'L', 'L', '']);
    expect(row(w, '/m/1.flac').pendingCover).toBeNull();
    expect(valueOf(row(w, '/m/1.flac'), 'comment')).toBe('c1');
    expect(get(w).revision).toBe(revision + 1);
  });

  it('revert removes one edit or all, each an undo step', async () => {
    const w = await loaded(album());
    w.setOnSelected('genre', 'Rock');
    w.setCoverOn(['/m/3.mp3', '/m/4.ogg'], { path: '/c.png', src: 'data:p' });
    expect(row(w, '/m/3.mp3').pendingCover).toEqual({ path: '/c.png', src: 'data:p' });
    expect(row(w, '/m/4.ogg').pendingCover).toBeNull();
    w.revertField('/m/1.flac', 'genre');
    expect(column(w, 'genre')).toEqual(['', 'Rock', 'Rock', '']);
    w.revertAll();
    expect(get(w).files.some(hasChanges)).toBe(false);
    w.undo();
    expect(column(w, 'genre')).toEqual(['', 'Rock', 'Rock', '']);
    expect(row(w, '/m/3.mp3').pendingCover).not.toBeNull();
  });

  it('writes only readable changed rows and, once written, takes the written values as read', async () => {
    const w = await loaded(album());
    w.setOnSelected('artist', 'Z');
    w.set('/m/2.flac', 'track_number', '2');
    w.setCoverOn(['/m/2.flac'], { path: '/tmp/cover.png', src: 'data:new' });
    const items = w.pendingWrites();
    expect(items).toEqual([
      { path: '/m/1.flac', edit: { artist: 'Z' } },
      { path: '/m/2.flac', edit: { artist: 'Z', track_number: '2', cover: { path: '/tmp/cover.png', picture_type: 3 } } },
      { path: '/m/3.mp3', edit: { artist: 'Z' } }
    ]);
    w.markWritten(items.map((i) => i.path));
    const two = row(w, '/m/2.flac');
    expect(two.original).toMatchObject({ artist: 'Z', track_number: '2', title: 'A' });
    expect(two.edits).toEqual({});
    expect(two.cover).toBe('data:new');
    expect(two.pendingCover).toBeNull();
    expect(get(w).undoCount).toBe(0);
    expect(w.pendingWrites()).toEqual([]);
  });

  it('clear keeps the view and forgets the history; a late load answer is dropped', async () => {
    let answer: (v: any) => void = () => {};
    const w = createTagWorkshop(() => new Promise((r) => (answer = r)));
    w.setView('panel');
    const first = w.load(['/a.flac'], 'One');
    w.clear();
    answer([record('/a.flac', { title: 'A' })]);
    await first;
    expect(get(w)).toMatchObject({ files: [], view: 'panel', source: '', loading: false });
  });
});

// The edit records as the program describes them: what the page sends must use
// exactly their keys.
const invokeProgram = process.env.TAVRELO_INVOKE ?? resolve(process.cwd(), '../build/tavrelo_invoke');

describe.skipIf(!existsSync(invokeProgram))('edits against the program records', () => {
  it('items and edits use only the keys of TagEditItem, TagEditPayload and ImageSlotPayload, numbers as text', async () => {
    const out = spawnSync(invokeProgram, ['--describe-records'], { encoding: 'utf8' });
    expect(out.status, out.stderr).toBe(0);
    const keys = (name: string) =>
      new Set(
        out.stdout
          .split('\n')
          .map((line) => line.split('\t'))
          .filter((cells) => cells[0] === name && cells[1].includes('json_in'))
          .map((cells) => cells[3])
      );
    const item = keys('TagEditItem');
    const payload = keys('TagEditPayload');
    const slot = keys('ImageSlotPayload');
    expect(item).toEqual(new Set(['path', 'edit']));

    const w = await loaded([record('/m/1.flac', { title: 'A', track_number: 1 }), record('/m/2.flac', { title: 'B' })]);
    for (const field of TAG_FIELDS) w.setOnSelected(field, field.includes('number') || field.includes('total') || field === 'year' ? '7' : 'v');
    w.setCoverOnSelected({ path: '/tmp/c.jpg', src: 'data:c' });
    const items = w.pendingWrites();
    expect(items).toHaveLength(2);
    for (const sent of items) {
      expect(new Set(Object.keys(sent))).toEqual(item);
      const editKeys = Object.keys(sent.edit);
      expect(editKeys.filter((k) => !payload.has(k))).toEqual([]);
      expect(new Set([...payload].filter((k) => k !== 'images'))).toEqual(new Set(editKeys));
      for (const [k, v] of Object.entries(sent.edit)) if (k !== 'cover') expect(typeof v, k).toBe('string');
      expect(Object.keys(sent.edit.cover!).filter((k) => !slot.has(k))).toEqual([]);
    }
  });
});

describe('batch store', () => {
  it('follows only its own job; a "batch-done" of another job still refreshes the page cache', async () => {
    const { posted, dispatch } = installBridge((m) => (m.cmd === 'write_tags_each' ? 'job-1' : null));
    const batch = createBatchStore((draw) => draw());
    await listenBatchEvents(batch);
    const job = await writeTagsEach([{ path: '/m/1.flac', edit: { title: 'A' } }]);
    expect(posted.at(-1)).toEqual({ cmd: 'write_tags_each', args: { items: [{ path: '/m/1.flac', edit: { title: 'A' } }] } });
    batch.begin(job, 'batch.writing_tags');
    expect(batch.isRunning()).toBe(true);

    const spy = vi.spyOn(pageCache, 'invalidateDetails');
    dispatch([['batch-progress', { job_id: 'other', done: 1, failed: 0, current: '/x', total: 9 }]]);
    dispatch([['batch-done', { job_id: 'other', total: 9, succeeded: 9, failures: [], cancelled: false }]]);
    await vi.waitFor(() => expect(spy).toHaveBeenCalledTimes(1));
    expect(get(batch)).toMatchObject({ jobId: 'job-1', progress: null, report: null, running: true });

    dispatch([['batch-progress', { job_id: 'job-1', done: 1, failed: 1, current: '/m/1.flac', total: 3 }]]);
    await vi.waitFor(() => expect(get(batch).progress?.done).toBe(1));
    batch.markCancelling();
    expect(get(batch).cancelling).toBe(true);
    const report = { job_id: 'job-1', total: 3, succeeded: 1, failures: [{ path: '/m/1.flac', error: 'lecture seule' }], cancelled: true };
    dispatch([['batch-done', report]]);
    await vi.waitFor(() => expect(get(batch).running).toBe(false));
    expect(get(batch)).toMatchObject({ report, cancelling: false });
    expect(skippedCount(report)).toBe(1);
    batch.dismiss();
    expect(get(batch)).toMatchObject({ jobId: null, label: '', running: false, report: null });
    spy.mockRestore();
  });

  it('a failing writability check counts as not writable', async () => {
    installBridge((m) => {
      if (m.args.path === '/bad') throw 'Fichier introuvable';
      return true;
    });
    expect(await canWriteTags('/bad')).toBe(false);
    expect(await canWriteTags('/good')).toBe(true);
  });
});

describe('workshop page rules', async () => {
  const { fillAlbumArtist, issueCounts, mainArtist, moveMap } = await import('../src/lib/tags/workshopPage');

  it('filling the album artist from "X feat. Y", "X" and "Z" sets X on the rows without one, in one step', async () => {
    const w = await loaded([
      record('/m/1.flac', { title: 'a', artist: 'X feat. Y', album: 'L', genre: 'Pop' }),
      record('/m/2.flac', { title: 'b', artist: 'X', album: 'L', genre: 'Pop', album_artist: 'Déjà' }),
      record('/m/3.flac', { title: 'c', artist: 'Z', album: 'L' }),
      record('/m/4.flac', { title: 'd', artist: 'Z', album: '' }, false, false)
    ]);
    expect(issueCounts(get(w).files).map((k) => [k.key, k.count])).toEqual([
      ['genre', 1],
      ['album_artist', 2],
      ['featuring', 1]
    ]);
    expect(fillAlbumArtist(w, get(w).files)).toEqual({ name: 'X', count: 2 });
    expect(column(w, 'album_artist')).toEqual(['X', 'Déjà', 'X', '']);
    expect(get(w).undoCount).toBe(1);
    expect(issueCounts(get(w).files).map((k) => k.key)).toEqual(['genre', 'featuring']);
  });

  it.each([
    ['Artist ft. Other', 'Artist'],
    ['Artist FEATURING Someone Else', 'Artist'],
    ['Artist Feat Guest', 'Artist'],
    ['Daft Punk', 'Daft Punk'],
    ['Rafting', 'Rafting']
  ])('the main artist of %j is %j', (artist, expected) => {
    expect(mainArtist(artist)).toBe(expected);
  });

  it('the one-pass summary agrees with the header rules', async () => {
    const { workshopSummary, sharedValue, extensions, headerCover, changeCount } = await import('../src/lib/tags/workshopPage');
    const w = await loaded([
      { ...record('/m/1.flac', { title: 'a', artist: 'X', album: 'L', year: '2001' }), cover: 'data:one' },
      record('/m/2.MP3', { title: 'b', artist: 'X', album: 'L', year: '2001', album_artist: 'X' }),
      record('/m/3.ogg', { title: '', artist: 'Y' }, false, false)
    ]);
    w.set('/m/2.MP3', 'genre', 'Jazz');
    w.setCoverOn(['/m/2.MP3'], { path: '/c.png', src: 'data:new' });
    w.toggle('/m/1.flac');
    const rows = get(w).files;
    const summary = workshopSummary(rows, get(w).selected);
    expect(summary).toMatchObject({
      readable: 2,
      pending: 1,
      changes: changeCount(rows),
      selectedCount: 1,
      cover: headerCover(rows),
      sharedArtist: sharedValue(rows, 'artist'),
      sharedAlbumArtist: 'X',
      sharedYear: '2001',
      extensions: extensions(rows)
    });
    expect(summary.changes).toBe(2);
    expect(summary.cover).toBe('data:new');
    expect(summary.issues.map((k) => [k.key, k.count])).toEqual(issueCounts(rows).map((k) => [k.key, k.count]));
  });

  it('the summary and panel kept up to date after each step agree with a count from scratch', async () => {
    const { createWorkshopSummary, createPanelFacts, workshopSummary, panelValue, genreSuggestions, PANEL_MIXED } = await import('../src/lib/tags/workshopPage');
    const w = await loaded([
      { ...record('/m/1.flac', { title: 'a', artist: 'X', album: 'L', year: '2001', genre: 'Jazz' }), cover: 'data:one' },
      record('/m/2.mp3', { title: 'b', artist: 'X', album: 'L', year: '2001', genre: 'Rock' }),
      record('/m/3.ogg', { title: '', artist: 'Y' }, false, false),
      { ...record('/m/4.flac', { title: 'd', artist: 'X feat. Z', album: 'L', genre: 'Jazz' }), cover: 'data:four' }
    ]);
    const summary = createWorkshopSummary();
    const panel = createPanelFacts();
    const steps: [string, () => void][] = [
      ['an edit', () => w.set('/m/2.mp3', 'artist', 'X')],
      ['the same value again', () => w.set('/m/2.mp3', 'artist', 'X')],
      ['a genre emptied', () => w.set('/m/1.flac', 'genre', '')],
      ['a pending cover on the second row', () => w.setCoverOn(['/m/2.mp3'], { path: '/c.png', src: 'data:new' })],
      ['a pending cover on the first row', () => w.setCoverOn(['/m/1.flac'], { path: '/d.png', src: 'data:first' })],
      ['the first pending cover dropped', () => w.clearPendingCover('/m/1.flac')],
      ['an undo', () => w.undo()],
      ['a selection change', () => w.toggle('/m/4.flac')],
      ['an edit outside the selection', () => w.set('/m/4.flac', 'album', 'Autre')],
      ['a bulk edit', () => w.setOnSelected('year', '1999')],
      ['a sort', () => w.sortBy('title', false)],
      ['a field reverted', () => w.revertField('/m/2.mp3', 'artist')],
      ['everything reverted', () => w.revertAll()]
    ];
    for (const [name, step] of steps) {
      step();
      const { files, selected } = get(w);
      expect(summary(files, selected), name).toEqual(workshopSummary(files, selected));
      const facts = panel(files, selected);
      const chosen = files.filter((r) => r.readable && selected.has(r.path));
      expect(facts.selected, name).toEqual(chosen);
      for (const f of TAG_FIELDS) {
        expect(facts.values[f], `${name}: ${f}`).toBe(panelValue(chosen, f));
        expect(facts.dirty[f], `${name}: ${f}`).toBe(chosen.some((r) => f in r.edits));
      }
      expect(facts.pending, name).toBe(chosen.find((r) => r.pendingCover));
      expect(facts.withCover, name).toBe(chosen.filter((r) => r.cover).length);
      const common = facts.values.genre === PANEL_MIXED ? null : (facts.values.genre as string) || null;
      expect([...facts.suggestions].sort(), name).toEqual([...genreSuggestions(files, common)].sort());
    }
  });

  it('rename moves come as pairs or objects', () => {
    expect([...moveMap([['/a', '/b'], { old_path: '/c', new_path: '/d' }] as any)]).toEqual([
      ['/a', '/b'],
      ['/c', '/d']
    ]);
  });
});
