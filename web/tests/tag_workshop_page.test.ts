// The workshop page over the real bridge: a write refused while another batch
// runs, Ctrl+S during a cell edit, the guard on leaving with corrections, and
// an album whose tracks have no path.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';

const nav = vi.hoisted(() => ({ guards: [] as ((n: { cancel: () => void }) => void)[], goto: vi.fn() }));
vi.mock('$app/navigation', () => ({ goto: nav.goto, beforeNavigate: (fn: any) => nav.guards.push(fn) }));
const where = vi.hoisted(() => ({ url: new URL('http://x/library/1/tags') }));
vi.mock('$app/state', () => ({
  page: {
    params: { library_id: '1' },
    get url() {
      return where.url;
    }
  }
}));

const { default: WorkshopPage } = await import('../src/routes/library/[library_id]/tags/+page.svelte');
const { tagWorkshop } = await import('../src/lib/tags/workshop');
const { batchStore } = await import('../src/lib/tags/batch');

const records = [
  { path: '/m/1.flac', tags: { title: 'Un', artist: 'X', album: 'L' }, readable: true, writable: true, cover: null },
  { path: '/m/2.flac', tags: { title: 'Deux', artist: 'X', album: 'L' }, readable: true, writable: true, cover: null }
];

let app: any;
async function open(native: (m: any) => unknown = () => null) {
  const bridge = installBridge((m) => (m.cmd === 'read_workshop_tracks' ? records.filter((r) => m.args.paths.includes(r.path)) : native(m)));
  const target = document.createElement('div');
  document.body.appendChild(target);
  app = mount(WorkshopPage, { target });
  flushSync();
  return { ...bridge, target };
}
afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
  nav.guards.length = 0;
  tagWorkshop.clear();
  batchStore.dismiss();
  where.url = new URL('http://x/library/1/tags');
});

const text = (root: HTMLElement) => root.textContent ?? '';

describe('workshop page', () => {
  it('refuses a write while another batch runs and keeps the corrections', async () => {
    const { posted, target } = await open((m) => (m.cmd === 'write_tags_each' ? 'job-2' : null));
    await tagWorkshop.load(records.map((r) => r.path), 'L');
    tagWorkshop.setOnSelected('genre', 'Jazz');
    batchStore.begin('job-1', 'batch.writing_tags');
    flushSync();
    (target.querySelector('[data-action="write"]') as HTMLButtonElement).click();
    await vi.waitFor(() => expect(text(target)).toContain("Un traitement est déjà en cours. Attendez qu'il se termine."));
    expect(posted.some((p) => p.cmd === 'write_tags_each')).toBe(false);
    expect(tagWorkshop.pendingWrites()).toHaveLength(2);
  });

  it('Ctrl+S during a cell edit writes the value just typed', async () => {
    const { posted, target } = await open((m) => (m.cmd === 'write_tags_each' ? 'job-3' : null));
    await tagWorkshop.load(records.map((r) => r.path), 'L');
    flushSync();
    const cell = target.querySelector('[data-path="/m/2.flac"] [data-field="title"]') as HTMLElement;
    cell.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    flushSync();
    await tick();
    const input = target.querySelector('input.editeur') as HTMLInputElement;
    input.focus();
    input.value = 'Deux bis';
    input.dispatchEvent(new Event('input', { bubbles: true }));
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true }));
    await vi.waitFor(() => expect(posted.find((p) => p.cmd === 'write_tags_each')).toBeDefined());
    expect(posted.find((p) => p.cmd === 'write_tags_each')!.args).toEqual({ items: [{ path: '/m/2.flac', edit: { title: 'Deux bis' } }] });
    expect(get(batchStore)).toMatchObject({ jobId: 'job-3', label: 'Écriture des tags', running: true });
    expect(tagWorkshop.pendingWrites()).toEqual([]);
  });

  it('a write follows the shared batch card: its retry sends again only the failed files\' edits', async () => {
    const { posted, target } = await open((m) => (m.cmd === 'write_tags_each' ? `job-${posted.length}` : null));
    await tagWorkshop.load(records.map((r) => r.path), 'L');
    tagWorkshop.setOnSelected('genre', 'Jazz');
    flushSync();
    (target.querySelector('[data-action="write"]') as HTMLButtonElement).click();
    await vi.waitFor(() => expect(get(batchStore).running).toBe(true));
    const first = get(batchStore).jobId!;
    batchStore.done({ job_id: first, total: 2, succeeded: 1, cancelled: false, failures: [{ path: '/m/2.flac', error: 'lecture seule' }] });
    expect(get(batchStore)).toMatchObject({ running: false, report: { succeeded: 1 } });
    await get(batchStore).retry!(['/m/2.flac']);
    const writes = posted.filter((p) => p.cmd === 'write_tags_each');
    expect(writes).toHaveLength(2);
    expect(writes[1].args).toEqual({ items: [{ path: '/m/2.flac', edit: { genre: 'Jazz' } }] });
    expect(get(batchStore)).toMatchObject({ running: true, label: 'Écriture des tags' });
    expect(get(batchStore).jobId).not.toBe(first);
  });

  it('a cell commit redraws its own row and no other', async () => {
    const many = Array.from({ length: 8 }, (_, i) => ({ path: `/m/${i}.flac`, tags: { title: `T${i}`, artist: 'X', album: 'L' }, readable: true, writable: true, cover: null }));
    installBridge((m) => (m.cmd === 'read_workshop_tracks' ? many : null));
    const target = document.createElement('div');
    document.body.appendChild(target);
    app = mount(WorkshopPage, { target });
    flushSync();
    await tagWorkshop.load(many.map((r) => r.path), 'L');
    flushSync();
    const grid = target.querySelector('[data-grid-scroller]')!;
    expect(grid.querySelectorAll('.ligne[data-path]')).toHaveLength(8);
    const touched = new Set<string>();
    const observer = new MutationObserver((list) => {
      for (const m of list) {
        const line = (m.target instanceof Element ? m.target : m.target.parentElement)?.closest('.ligne[data-path]');
        touched.add(line ? line.getAttribute('data-path')! : 'outside the rows');
      }
    });
    observer.observe(grid, { subtree: true, childList: true, characterData: true, attributes: true });
    tagWorkshop.set('/m/3.flac', 'title', 'Nouveau');
    flushSync();
    await new Promise((r) => setTimeout(r));
    observer.disconnect();
    expect([...touched]).toEqual(['/m/3.flac']);
    expect(grid.querySelector('[data-path="/m/3.flac"] [data-field="title"]')!.textContent!.trim()).toBe('Nouveau');
  });

  it('stops the first navigation away with corrections and shows the bar; the second goes through', async () => {
    const { target } = await open();
    await tagWorkshop.load(records.map((r) => r.path), 'L');
    tagWorkshop.set('/m/1.flac', 'title', 'Autre');
    flushSync();
    const cancel = vi.fn();
    nav.guards.forEach((g) => g({ cancel }));
    flushSync();
    expect(cancel).toHaveBeenCalledTimes(1);
    expect(text(target)).toContain('correction non enregistrée sera perdue');
    const again = vi.fn();
    nav.guards.forEach((g) => g({ cancel: again }));
    expect(again).not.toHaveBeenCalled();
  });

  it('an album whose tracks have no path gives the empty workshop', async () => {
    where.url = new URL('http://x/library/1/tags?album=al-1');
    const { posted, target } = await open((m) => (m.cmd === 'get_tracks_by_album' ? [{ id: 't', path: null, album: 'L' }] : null));
    await vi.waitFor(() => expect(posted.some((p) => p.cmd === 'get_tracks_by_album')).toBe(true));
    expect(posted.find((p) => p.cmd === 'get_tracks_by_album')!.args).toEqual({ libraryId: 1, libraryAlbumId: 'al-1' });
    await vi.waitFor(() => expect(get(tagWorkshop).loading).toBe(false));
    flushSync();
    expect(posted.some((p) => p.cmd === 'read_workshop_tracks')).toBe(false);
    // The empty workshop offers the library's audit, whose groups load into it.
    expect(target.querySelector('[data-audit]')).not.toBeNull();
  });
});
