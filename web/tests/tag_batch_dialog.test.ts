// The multi-file tag dialog, the batch it starts and the panel that follows
// it, and the selection bar's tag actions, on the real bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, tick } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { cloneLikeTheShell, show, unmountAll, until } from './tag_dialog_support';

const goto = vi.fn();
vi.mock('$app/navigation', () => ({ goto: (...a: unknown[]) => goto(...a) }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/library/4/albums'), params: { library_id: '4' } } }));

import TagEditorDialog from '../src/lib/tags/TagEditorDialog.svelte';
import BatchPanel from '../src/lib/tags/BatchPanel.svelte';
import SelectionBar from '../src/lib/tags/SelectionBar.svelte';
import { PROGRESS_STEP_MS, batchStore, createBatchStore, skippedCount } from '../src/lib/tags/batch';
import { workshopRequest } from '../src/lib/tags/selectionActions';
import { sharedWorkshop } from '../src/lib/tags/workshopRows';
import { selectionStore } from '../src/lib/library/selection';
import { popinStore } from '../src/lib/stores/popin';
import { toasts } from '../src/lib/stores/api';
import { libraryStore } from '../src/lib/stores/library';
import { dictionaries, lookup } from '../src/lib/stores/i18n';
import { aLibrary } from './records';

const fr = (key: string) => lookup(dictionaries.fr, key);

const type = (root: ParentNode, field: string, value: string) => {
  const input = root.querySelector(`[data-champ="${field}"] input, [data-champ="${field}"] textarea`) as HTMLInputElement;
  input.value = value;
  input.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
};
const key = (k: string, extra: KeyboardEventInit = {}) => {
  window.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, ...extra }));
  flushSync();
};

const TAGS: Record<string, any> = {
  '/m/a.flac': { title: 'Un', artist: 'Alpha', album: 'Disque', year: '2001', track_number: 1 },
  '/m/b.flac': { title: 'Deux', artist: 'Beta', album: 'Disque', year: '2001', track_number: 2 },
  '/m/c.flac': { title: 'Trois', artist: 'Alpha', album: 'Disque', year: '2001' },
  '/m/d.flac': { title: 'Quatre', artist: 'Alpha', album: 'Disque', year: '2001' },
  '/m/e.flac': { title: 'Cinq', artist: 'Alpha', album: 'Disque', year: '2001' }
};

let bridge: ReturnType<typeof installBridge>;
let jobs = 0;
beforeEach(() => {
  jobs = 0;
  bridge = installBridge(({ cmd, args }) => {
    if (cmd === 'plugin:event|listen') return null;
    if (cmd === 'read_track_tags') {
      if (!TAGS[args.path]) throw 'Lecture impossible';
      return TAGS[args.path];
    }
    if (cmd === 'can_write_tags') return !String(args.path).endsWith('.wma');
    if (cmd === 'write_tags_batch' || cmd === 'write_tags_each') return `job-${++jobs}`;
    if (cmd === 'plugin:dialog|open') return picked;
    if (cmd === 'prepare_image') {
      if (String(args.path).endsWith('.jpg')) throw "Ce fichier n'est pas une image lisible";
      return { src: 'data:image/png;base64,AA', mime_type: 'image/png', bytes: 3 * 1024 * 1024, recompressed: true };
    }
    return null;
  });
  cloneLikeTheShell();
});
let picked: string | null = null;
afterEach(() => {
  unmountAll();
  document.body.innerHTML = '';
  batchStore.dismiss();
  popinStore.close();
  selectionStore.stop();
});

const sent = (cmd: string) => bridge.posted.filter((p) => p.cmd === cmd).map((p) => p.args);

describe('TagEditorDialog', () => {
  it('leaves an untouched mixed field out, and erases a touched emptied one with the warning line', async () => {
    const paths = ['/m/a.flac', '/m/b.flac'];
    const root = show(TagEditorDialog, { paths });
    await until(() => root.querySelector('[data-champ="artist"] input'));
    const artist = root.querySelector('[data-champ="artist"] input') as HTMLInputElement;
    expect(artist.value).toBe('');
    expect(artist.placeholder).toBe(fr('tags.multiple_values'));
    expect((root.querySelector('[data-champ="album"] input') as HTMLInputElement).value).toBe('Disque');

    // Only the album changed: the mixed artist and title stay out of the edit.
    type(root, 'album', 'Disque 1');
    (root.querySelector('[data-submit]') as HTMLButtonElement).click();
    await until(() => get(batchStore).jobId);
    expect(sent('write_tags_batch')[0]).toEqual({ paths, edit: { album: 'Disque 1' } });
    expect(get(batchStore)).toMatchObject({ jobId: 'job-1', running: true, label: fr('batch.writing_tags') });
  });

  it('warns before erasing a mixed field on every file', async () => {
    const root = show(TagEditorDialog, { paths: ['/m/a.flac', '/m/b.flac'] });
    await until(() => root.querySelector('[data-champ="artist"] input'));
    type(root, 'artist', 'x');
    type(root, 'artist', '  ');
    const line = root.querySelector('[data-erasing]')?.textContent?.replace(/\s+/g, ' ');
    expect(line).toContain(`1 ${fr('tags.field_will_be_erased')} 2`);
    expect(line).toContain(fr('tags.files'));
    expect(root.querySelector('[data-champ="artist"]')?.textContent).toContain(fr('tags.will_erase'));
    (root.querySelector('[data-submit]') as HTMLButtonElement).click();
    await until(() => sent('write_tags_batch').length === 1);
    expect(sent('write_tags_batch')[0].edit).toEqual({ artist: '  ' });
  });

  it('numbers five files 1 to 5 in list order, sets the total, and a retry keeps each number', async () => {
    const paths = ['/m/e.flac', '/m/d.flac', '/m/c.flac', '/m/b.flac', '/m/a.flac'];
    const root = show(TagEditorDialog, { paths });
    await until(() => root.querySelector('[data-champ="artist"] input'));
    (root.querySelector('[data-numbering]') as HTMLButtonElement).click();
    flushSync();
    expect((root.querySelector('[data-champ="total_tracks"] input') as HTMLInputElement).value).toBe('5');
    key('Enter', { ctrlKey: true });
    await until(() => get(batchStore).jobId);
    const items = sent('write_tags_each')[0].items;
    expect(items.map((i: any) => [i.path, i.edit.track_number, i.edit.total_tracks])).toEqual(paths.map((p, i) => [p, String(i + 1), '5']));

    // The batch ends with two failures; retrying sends only those, with their first numbers.
    batchStore.done({ job_id: 'job-1', total: 5, succeeded: 3, cancelled: false, failures: [{ path: '/m/d.flac', error: 'lecture seule' }, { path: '/m/a.flac', error: 'lecture seule' }] });
    await get(batchStore).retry!(['/m/d.flac', '/m/a.flac']);
    expect(sent('write_tags_each')[1].items.map((i: any) => [i.path, i.edit.track_number])).toEqual([['/m/d.flac', '2'], ['/m/a.flac', '5']]);
    expect(get(batchStore)).toMatchObject({ jobId: 'job-2', running: true });
  });

  it('refuses a second batch while one runs, and sends nothing', async () => {
    batchStore.begin('autre', 'x');
    const root = show(TagEditorDialog, { paths: ['/m/a.flac', '/m/b.flac'] });
    await until(() => root.querySelector('[data-champ="album"] input'));
    type(root, 'album', 'Nouveau');
    (root.querySelector('[data-submit]') as HTMLButtonElement).click();
    await until(() => root.textContent?.includes(fr('tags.batch_already_running')));
    expect(sent('write_tags_batch')).toEqual([]);
  });

  it('holds the popin open on Escape with changes, and a second Escape only hides the bar', async () => {
    const { default: Dialog } = await import('../src/lib/tags/TagEditorDialog.svelte');
    const { default: Host } = await import('../src/lib/shell/PopinHost.svelte');
    const root = show(Host);
    popinStore.open('Tags', Dialog, { paths: ['/m/a.flac', '/m/b.flac'] }, { size: 'xl', flush: true });
    await until(() => root.querySelector('[data-champ="album"] input'));
    type(root, 'album', 'Autre');
    key('Escape');
    await until(() => root.textContent?.includes(fr('tags.unsaved')));
    expect(get(popinStore).isOpen).toBe(true);
    key('Escape');
    await tick();
    flushSync();
    expect(root.textContent).not.toContain(fr('tags.unsaved'));
    expect(get(popinStore).isOpen).toBe(true);
    // Discarding closes for good.
    key('Escape');
    await until(() => root.querySelector('[role="alertdialog"]'));
    ([...root.querySelectorAll('[role="alertdialog"] button')].find((b) => b.textContent?.includes(fr('tags.discard'))) as HTMLButtonElement).click();
    await until(() => !get(popinStore).isOpen);
  });

  it('sends a common cover as the front cover, and shows a picture the back end refuses', async () => {
    const root = show(TagEditorDialog, { paths: ['/m/a.flac', '/m/b.flac'] });
    await until(() => root.querySelector('[data-champ="album"] input'));
    picked = '/img/texte.jpg';
    (root.querySelector('[data-common-cover]') as HTMLButtonElement).click();
    await until(() => root.textContent?.includes("Ce fichier n'est pas une image lisible"));
    expect((root.querySelector('[data-submit]') as HTMLButtonElement).disabled).toBe(true);
    picked = '/img/pochette.png';
    (root.querySelector('[data-common-cover]') as HTMLButtonElement).click();
    await until(() => root.querySelector('.pochette img'));
    expect(root.textContent).toContain(`PNG · 3,0 Mo · ${fr('tags.reduced')}`);
    (root.querySelector('[data-submit]') as HTMLButtonElement).click();
    await until(() => get(batchStore).jobId);
    expect(sent('write_tags_batch')[0].edit).toEqual({ cover: { id: null, path: '/img/pochette.png', picture_type: 3, description: null } });
  });

  it('says so when no file can be read', async () => {
    const root = show(TagEditorDialog, { paths: ['/m/absent.flac'] });
    await until(() => root.textContent?.includes(fr('tags.batch_unreadable')));
  });
});

describe('batch store and panel', () => {
  it('ignores events of another job, draws progress at the next beat, and keeps the newest', () => {
    const waits: (() => void)[] = [];
    const frames: (() => void)[] = [];
    const store = createBatchStore((draw) => frames.push(draw), (then) => waits.push(then));
    store.begin('j1', 'Écriture');
    store.progress({ job_id: 'j1', done: 1, failed: 0, current: '/m/a.flac', total: 3 });
    store.progress({ job_id: 'autre', done: 9, failed: 9, current: '/x', total: 9 });
    store.progress({ job_id: 'j1', done: 2, failed: 1, current: '/m/b.flac', total: 3 });
    expect(get(store).progress).toBeNull();
    waits.shift()!();
    expect(get(store).progress).toBeNull();
    frames.shift()!();
    expect(get(store).progress).toMatchObject({ done: 2, failed: 1 });
    store.done({ job_id: 'autre', total: 1, succeeded: 1, failures: [], cancelled: false });
    expect(get(store).running).toBe(true);
    store.done({ job_id: 'j1', total: 3, succeeded: 2, failures: [{ path: '/m/b.flac', error: 'x' }], cancelled: false });
    expect(get(store)).toMatchObject({ running: false, cancelling: false, report: { succeeded: 2 } });
  });

  it('beats once a step while its job runs, with the newest progress and one loader step a beat, and stops at the end', () => {
    const waits: [() => void, number][] = [];
    const frames: (() => void)[] = [];
    const store = createBatchStore((draw) => frames.push(draw), (then, ms) => waits.push([then, ms]));
    const at = (done: number) => store.progress({ job_id: 'j', done, failed: 0, current: `/m/${done}.flac`, total: 1000 });
    const beat = () => {
      waits.shift()![0]();
      frames.shift()!();
    };
    store.begin('j', 'Écriture');
    expect(waits.map(([, ms]) => ms)).toEqual([PROGRESS_STEP_MS]);
    for (let n = 1; n <= 30; n++) at(n);
    expect(frames).toHaveLength(0);
    beat();
    expect(get(store)).toMatchObject({ beat: 1, progress: { done: 30 } });
    // No progress in a step: the loader still turns, the count stays.
    beat();
    expect(get(store)).toMatchObject({ beat: 2, progress: { done: 30 } });
    at(31);
    beat();
    expect(get(store)).toMatchObject({ beat: 3, progress: { done: 31 } });
    store.done({ job_id: 'j', total: 1000, succeeded: 1000, failures: [], cancelled: false });
    at(32);
    beat();
    expect(get(store)).toMatchObject({ beat: 3, running: false, progress: { done: 31 } });
    expect(waits).toHaveLength(0);
  });

  it('keeps the end of a job that finished before its id reached the page', () => {
    const store = createBatchStore((draw) => draw());
    store.done({ job_id: 'rapide', total: 1, succeeded: 1, failures: [], cancelled: false });
    store.begin('rapide', 'Écriture');
    expect(get(store)).toMatchObject({ jobId: 'rapide', running: false, report: { succeeded: 1 } });
    store.begin('suivant', 'Écriture');
    expect(get(store)).toMatchObject({ jobId: 'suivant', running: true, report: null });
  });

  it('counts the skipped files of a report', () => {
    expect(skippedCount({ total: 10, succeeded: 7, failures: [{ path: 'a', error: '' }, { path: 'b', error: '' }] })).toBe(1);
  });

  it('turns the loader a step at each beat while the job runs, and not once it ended', () => {
    vi.useFakeTimers();
    try {
      const root = show(BatchPanel);
      batchStore.begin('j2', 'Écriture des tags');
      flushSync();
      const angle = () => (root.querySelector('[data-batch-loader]') as HTMLElement).style.transform;
      expect(angle()).toBe('rotate(0deg)');
      vi.advanceTimersByTime(PROGRESS_STEP_MS * 3 + 40);
      flushSync();
      expect(angle()).toBe('rotate(135deg)');
      batchStore.done({ job_id: 'j2', total: 1, succeeded: 1, failures: [], cancelled: false });
      flushSync();
      expect(root.querySelector('[data-batch-loader]')).toBeNull();
      const beats = get(batchStore).beat;
      vi.advanceTimersByTime(PROGRESS_STEP_MS * 4);
      expect(get(batchStore).beat).toBe(beats);
      expect(vi.getTimerCount()).toBe(0);
      batchStore.dismiss();
    } finally {
      vi.useRealTimers();
    }
  });

  it('shows the report with skipped files and failures, retries the failures and cancels a run', async () => {
    const root = show(BatchPanel);
    const retry = vi.fn(async () => {});
    batchStore.begin('j1', 'Écriture des tags', retry);
    flushSync();
    (root.querySelector('[data-batch-cancel]') as HTMLButtonElement).click();
    await until(() => sent('cancel_batch').length === 1);
    expect(sent('cancel_batch')[0]).toEqual({ jobId: 'j1' });
    expect((root.querySelector('[data-batch-cancel]') as HTMLButtonElement).disabled).toBe(true);
    expect(root.textContent).toContain(fr('batch.cancelling'));

    batchStore.done({ job_id: 'j1', total: 10, succeeded: 7, cancelled: true, failures: [{ path: '/m/x/a.flac', error: 'Fichier en lecture seule' }, { path: '/m/b.flac', error: 'Disque plein' }] });
    flushSync();
    const report = root.querySelector('[data-batch-report]')!.textContent!.replace(/\s+/g, ' ');
    expect(report).toContain(`7 ${fr('batch.succeeded')}`);
    expect(report).toContain(`2 ${fr('batch.failures')}`);
    expect(report).toContain(`1 ${fr('batch.skipped')}`);
    expect(root.textContent).toContain('Fichier en lecture seule');
    (root.querySelector('[data-batch-retry]') as HTMLButtonElement).click();
    await until(() => retry.mock.calls.length === 1);
    expect(retry).toHaveBeenCalledWith(['/m/x/a.flac', '/m/b.flac']);
  });
});

describe('SelectionBar', () => {
  const select = (paths: string[]) => {
    selectionStore.start();
    for (const [i, path] of paths.entries()) selectionStore.toggle(i + 1, { id: i + 1, path, title: path });
    flushSync();
  };

  it('opens the dialog with the writable files and says how many were left out', async () => {
    const root = show(SelectionBar);
    const seen: string[] = [];
    const stop = toasts.subscribe((list) => list.forEach((n) => seen.push(n.message ?? '')));
    select(['/m/a.flac', '/m/x.wma', '/m/b.flac']);
    (root.querySelector('[data-edit-tags]') as HTMLButtonElement).click();
    await until(() => get(popinStore).isOpen);
    stop();
    expect(get(popinStore).props).toEqual({ paths: ['/m/a.flac', '/m/b.flac'] });
    expect(seen).toContain(`1 ${fr('tags.skipped_unsupported')}`);
    expect(get(selectionStore).active).toBe(false);
  });

  it('sends the writable files to the workshop with the page to come back to', async () => {
    const root = show(SelectionBar);
    select(['/m/a.flac', '/m/b.flac']);
    (root.querySelector('[data-open-workshop]') as HTMLButtonElement).click();
    await until(() => goto.mock.calls.length === 1);
    expect(goto).toHaveBeenCalledWith('/library/4/tags');
    // With the workshop built in, its store is loaded; else the request waits for its page.
    const workshop = sharedWorkshop() as any;
    if (workshop) expect(get(workshop)).toMatchObject({ source: fr('workshop.from_selection'), origin: '/library/4/albums' });
    else expect(get(workshopRequest)).toEqual({ paths: ['/m/a.flac', '/m/b.flac'], source: fr('workshop.from_selection'), origin: '/library/4/albums' });
  });

  it('has no tag buttons for a media-server library', () => {
    libraryStore.selectLibrary(aLibrary({ id: 4, name: 'Serveur', server_id: 2 }));
    const root = show(SelectionBar);
    select(['/m/a.flac']);
    expect(root.querySelector('[data-selection-bar]')).not.toBeNull();
    expect(root.querySelector('[data-edit-tags], [data-open-workshop]')).toBeNull();
    libraryStore.selectLibrary(null);
  });
});
