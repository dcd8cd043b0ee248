// Multi-selection, composer splitting and the page cache.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { createSelectionStore, groupSelection, splitComposers } from '../src/lib/library/selection';
import { createPageCache } from '../src/lib/library/cache';

const rec = (id: number) => ({ id, track: { id, title: `T${id}` } });
const order = [1, 2, 3, 4, 5].map(rec);
const ids = (s: ReturnType<typeof createSelectionStore>) => [...get(s).ids];

describe('selection', () => {
  it('shift-click without an anchor toggles just that track; with one it adds the range either way', () => {
    const s = createSelectionStore();
    s.start();
    s.setOrder(order);
    s.selectRange(3);
    expect(ids(s)).toEqual([3]);
    expect(get(s).ancre).toBe(3);
    s.selectRange(1);
    expect(ids(s).sort()).toEqual([1, 2, 3]);
    expect(get(s).ancre).toBe(3);
    s.selectRange(99);
    expect(get(s).count).toBe(3);
    s.toggle(5, rec(5).track);
    s.selectRange(4);
    expect(ids(s).sort()).toEqual([1, 2, 3, 4, 5]);
  });

  it('a group removes only what it added', () => {
    const s = createSelectionStore();
    s.start();
    s.toggle(1, rec(1).track);
    s.toggle(2, rec(2).track);
    s.toggleGroup('album:3:7', [1, 2, 3, 4].map(rec));
    expect(get(s).count).toBe(4);
    expect(s.hasGroup('album:3:7')).toBe(true);
    s.toggleGroup('album:3:7', []);
    expect(ids(s).sort()).toEqual([1, 2]);
    expect(get(s).groupes.size).toBe(0);
  });

  it('applies context actions to the selection only when the row is part of it', () => {
    const s = createSelectionStore();
    s.setOrder(order);
    expect(s.targetsFor(1, 'one')).toEqual(['one']);
    s.start();
    s.selectAllVisible();
    expect(s.targetsFor(2, 'two').length).toBe(5);
    s.deselectAll();
    expect(get(s)).toMatchObject({ active: true, count: 0, ancre: null });
    s.stop();
    expect(get(s).active).toBe(false);
  });

  it('group selection asks the back end once, removes without asking, and logs a failure', async () => {
    let fail = false;
    const { posted } = installBridge(({ cmd }) => {
      if (fail) throw 'base occupée';
      return cmd === 'get_tracks_by_album' ? [{ id: 10 }, { id: 11 }] : null;
    });
    const s = createSelectionStore();
    s.start();
    await groupSelection('album', 3, 7, s);
    expect(posted).toEqual([{ cmd: 'get_tracks_by_album', args: { libraryId: 3, libraryAlbumId: 7 } }]);
    expect(get(s).count).toBe(2);
    await groupSelection('album', 3, 7, s);
    expect(posted.length).toBe(1);
    expect(get(s).count).toBe(0);
    fail = true;
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    await groupSelection('playlist', 3, '12', s);
    expect(log.mock.calls[0][0]).toBe('Sélection playlist:3:12 :');
    expect(get(s).count).toBe(0);
    fail = false;
    await groupSelection('playlist', 3, '12', s);
    expect(posted.at(-1)).toEqual({ cmd: 'get_playlist_tracks_view', args: { playlistId: 12 } });
  });
});

describe('splitComposers', () => {
  const config = { junk: ['traditional', 'unknown'], rules: { 'lennon-mccartney': ['John Lennon', 'Paul McCartney'] } };
  it.each([
    ['Bach, Händel; bach', ['Bach', 'Händel']],
    ['  ', []],
    ['Traditional', []],
    ['Lennon-McCartney', ['John Lennon', 'Paul McCartney']],
    ['A / unknown / B\u0000C', ['A', 'B', 'C']],
    ['AC/DC', ['AC', 'DC']],
    ['Ravel', ['Ravel']]
  ])('%j', (raw, parts) => expect(splitComposers(raw, config)).toEqual(parts));
});

describe('pageCache', () => {
  it('evicts the least recently read detail entry past forty, never list entries', () => {
    const cache = createPageCache();
    cache.set('tracks:3:page', [1]);
    for (let i = 0; i < 40; i++) cache.set(`album:${i}`, { i });
    cache.get('album:0');
    cache.set('album:40', { i: 40 });
    expect(cache.has('album:0')).toBe(true);
    expect(cache.has('album:1')).toBe(false);
    expect(cache.has('tracks:3:page')).toBe(true);
    cache.invalidateDetails();
    expect(cache.keys()).toEqual(['tracks:3:page']);
  });

  it('shows a stale entry at once and refreshes it in place', async () => {
    let now = 0;
    const cache = createPageCache(() => now);
    cache.set('album:1', 'old');
    now = 31_000;
    const refreshed = vi.fn();
    let resolve!: (v: string) => void;
    const first = await cache.lire('album:1', () => new Promise<string>((r) => (resolve = r)), refreshed);
    expect(first).toBe('old');
    resolve('new');
    await vi.waitFor(() => expect(refreshed).toHaveBeenCalledWith('new'));
    expect(cache.get('album:1')).toEqual({ data: 'new', fresh: true });
  });

  it('does not store empty answers', async () => {
    const cache = createPageCache();
    expect(await cache.lire('album-tracks:1', async () => [])).toEqual([]);
    expect(await cache.lire('album:2', async () => null)).toBeNull();
    expect(cache.size()).toBe(0);
  });
});

describe('card helpers', () => {
  it('finds the dominant hue; near-white images have none', async () => {
    const { hueOfPixels, initials, monogramHue } = await import('../src/lib/library/cards');
    const fillPx = (rgb: number[], n = 16) => Array.from({ length: n }, () => [...rgb, 255]).flat();
    expect(hueOfPixels(fillPx([250, 250, 250]))).toEqual({ hue: 0, saturation: 0 });
    expect(hueOfPixels(fillPx([5, 5, 5]))).toEqual({ hue: 0, saturation: 0 });
    const red = hueOfPixels(fillPx([200, 30, 30]));
    expect(red.hue).toBeGreaterThan(15);
    expect(red.hue).toBeLessThan(40);
    expect(red.saturation).toBe(1);
    const blue = hueOfPixels([...fillPx([30, 60, 220], 4), ...fillPx([250, 250, 250], 12)]);
    expect(blue.hue).toBeGreaterThan(250);
    expect(blue.hue).toBeLessThan(275);
    expect([initials('  2 the Beatles'), initials('Daft Punk', true), initials('42'), initials('élodie frégé', true)]).toEqual(['T', 'DP', '', 'ÉF']);
    expect(monogramHue('Abc')).toBe(monogramHue('abc'));
  });
});
