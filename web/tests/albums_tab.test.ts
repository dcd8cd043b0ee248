// The albums tab over the back end's grid window: it asks for the first
// block with the genre and year lists, draws the albums it received (the
// grid's count from the total, not from what it holds), starts again at the
// top with a new filter, and reads the albums in view again after an edit.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge, type Posted } from './bridge_support';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
const address = vi.hoisted(() => ({ url: new URL('http://127.0.0.1/library/2/albums'), params: { library_id: '2' } as Record<string, string> }));
vi.mock('$app/state', () => ({ page: address }));

const { catalogueEdits } = await import('../src/lib/stores/library');
const { keptWindows } = await import('../src/lib/library/albumWindow');
const { default: AlbumsPage } = await import('../src/routes/library/[library_id]/albums/+page.svelte');

const TOTAL = 20000;
let renamed = false;
const album = (i: number) => ({ id: `a${i}`, library_id: 2, title: renamed && i === 0 ? 'Renamed' : `Album ${i}`, artist: 'X', artist_id: 'r', year: 2000, cover_url: null });
let posted: Posted[];

beforeAll(() => {
  posted = installBridge(({ cmd, args }) => {
    if (cmd !== 'get_album_grid_page') return null;
    if (args.libraryId === 3) throw new Error('base occupée');
    const total = args.hires ? 3 : TOTAL;
    const albums = Array.from({ length: Math.max(0, Math.min(args.limit, total - args.offset)) }, (_, k) => album(args.offset + k));
    return {
      albums,
      total,
      library_total: TOTAL,
      letters: [{ letter: 'A', offset: 0 }],
      genres: args.withLists ? [{ genre: 'Jazz', count: 4 }] : [],
      years: args.withLists ? [{ year: 2000, count: TOTAL }] : []
    };
  }).posted;
});

let host: HTMLElement | null = null;
let component: Record<string, unknown> | null = null;
afterEach(() => {
  if (component) unmount(component);
  host?.remove();
  component = host = null;
  keptWindows.clear();
});
function show() {
  host = document.createElement('div');
  document.body.append(host);
  component = mount(AlbumsPage, { target: host });
  flushSync();
}
const grid = () => host!.querySelector<HTMLElement>('[data-albums]');
const gridCalls = () => posted.filter((p) => p.cmd === 'get_album_grid_page');

describe('albums tab', () => {
  it('asks for one block with the lists and draws its albums under the whole count', async () => {
    const before = gridCalls().length;
    show();
    await vi.waitFor(() => expect(host!.querySelector('[data-album="a0"]')).not.toBeNull());
    const first = gridCalls()[before];
    expect(first.args).toMatchObject({ libraryId: 2, offset: 0, withLists: true, sort: 'title', filter: null });
    expect(first.args.limit).toBeLessThanOrEqual(200);
    expect(grid()!.dataset.albums).toBe(String(TOTAL));
    // Nothing near the whole grid is asked for or drawn.
    expect(gridCalls().slice(before).reduce((n, p) => n + p.args.limit, 0)).toBeLessThan(1000);
    expect(host!.querySelectorAll('[data-album-item]').length).toBeLessThan(200);
    expect(host!.querySelector<HTMLInputElement>('input')?.placeholder).toContain('20');
  });

  it('a filter asks for the grid from its top again, and an edit reads the albums in view again', async () => {
    show();
    await vi.waitFor(() => expect(host!.querySelector('[data-album="a0"]')).not.toBeNull());
    const before = gridCalls().length;
    const chip = [...host!.querySelectorAll('button')].find((b) => /Hi-Res|haute/i.test(b.textContent ?? ''))!;
    chip.click();
    await vi.waitFor(() => expect(grid()?.dataset.albums).toBe('3'));
    expect(gridCalls()[before].args).toMatchObject({ offset: 0, hires: true });

    renamed = true;
    const edited = gridCalls().length;
    catalogueEdits.update((e) => ({ n: e.n + 1, paths: null }));
    await vi.waitFor(() => expect(host!.querySelector('[data-album="a0"]')?.textContent).toContain('Renamed'));
    expect(gridCalls()[edited].args).toMatchObject({ hires: true, offset: 0 });
    renamed = false;
  });

  it('a grid that fails to come shows the empty tab instead of its placeholders for ever', async () => {
    address.params = { library_id: '3' };
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    show();
    await vi.waitFor(() => expect(host!.querySelector('[data-library-empty]')).not.toBeNull());
    expect(host!.querySelector('.squelette')).toBeNull();
    expect(errors.mock.calls.some((c) => String(c[0]).startsWith('[albums]'))).toBe(true);
    errors.mockRestore();
    address.params = { library_id: '2' };
  });

  it('a visit back to the same grid draws it at once, then reads it again', async () => {
    show();
    await vi.waitFor(() => expect(host!.querySelector('[data-album="a0"]')).not.toBeNull());
    unmount(component!);
    host!.remove();
    const before = gridCalls().length;
    host = document.createElement('div');
    document.body.append(host);
    component = mount(AlbumsPage, { target: host });
    flushSync();
    expect(host.querySelector('[data-album="a0"]')).not.toBeNull();
    await vi.waitFor(() => expect(gridCalls().length).toBeGreaterThan(before));
  });
});
