// Multi-selection, composer splitting and the page cache.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { aTrack } from './records';
import { createSelectionStore, groupSelection, splitComposers } from '../src/lib/library/selection';
import { pageCache } from '../src/lib/stores/pageCache';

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
    expect(get(s).anchor).toBe(3);
    s.selectRange(1);
    expect(ids(s).sort()).toEqual([1, 2, 3]);
    expect(get(s).anchor).toBe(3);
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
    expect(get(s).groups.size).toBe(0);
  });

  it('applies context actions to the selection only when the row is part of it', () => {
    const s = createSelectionStore();
    s.setOrder(order);
    expect(s.targetsFor(1, 'one')).toEqual(['one']);
    s.start();
    s.selectAllVisible();
    expect(s.targetsFor(2, 'two').length).toBe(5);
    s.deselectAll();
    expect(get(s)).toMatchObject({ active: true, count: 0, anchor: null });
    s.stop();
    expect(get(s).active).toBe(false);
  });

  it('group selection asks the back end once, removes without asking, and logs a failure', async () => {
    let fail = false;
    const { posted } = installBridge({
      get_tracks_by_album: () => [aTrack({ id: '10', path: '/m/10.flac' }), aTrack({ id: '11', path: '/m/11.flac' })],
      get_playlist_tracks_view: () => {
        if (fail) throw 'base occupée';
        return [];
      }
    });
    const s = createSelectionStore();
    s.start();
    await groupSelection('album', 3, 7, s);
    expect(posted).toEqual([{ cmd: 'get_tracks_by_album', args: { libraryId: 3, libraryAlbumId: '7' } }]);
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
  afterEach(() => {
    pageCache.invalidateAll();
    vi.useRealTimers();
  });

  it('evicts the least recently read detail entry past forty, never list entries', () => {
    pageCache.set('tracks:3:page', [1]);
    for (let i = 0; i < 40; i++) pageCache.set(`album:${i}`, { i });
    pageCache.get('album:0');
    pageCache.set('album:40', { i: 40 });
    expect(pageCache.has('album:0')).toBe(true);
    expect(pageCache.has('album:1')).toBe(false);
    expect(pageCache.has('tracks:3:page')).toBe(true);
    pageCache.invalidateDetails();
    expect(pageCache.size()).toBe(1);
  });

  it('shows a stale entry at once and refreshes it in place', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(0);
    pageCache.set('album:1', 'old');
    vi.setSystemTime(31_000);
    const refreshed = vi.fn();
    let resolve!: (v: string) => void;
    const first = await pageCache.lire('album:1', () => new Promise<string>((r) => (resolve = r)), refreshed);
    expect(first).toBe('old');
    resolve('new');
    await vi.waitFor(() => expect(refreshed).toHaveBeenCalledWith('new'));
    expect(pageCache.get('album:1')).toEqual({ data: 'new', fresh: true });
  });

  it('does not store empty answers', async () => {
    expect(await pageCache.lire('album-tracks:1', async () => [])).toEqual([]);
    expect(await pageCache.lire('album:2', async () => null)).toBeNull();
    expect(pageCache.size()).toBe(0);
  });
});

describe('card helpers', () => {
  it('names monograms', async () => {
    const { initials, monogramHue } = await import('../src/lib/library/cards');
    expect([initials('  2 the Beatles'), initials('Daft Punk', true), initials('42'), initials('élodie frégé', true)]).toEqual(['T', 'DP', '', 'ÉF']);
    expect(monogramHue('Abc')).toBe(monogramHue('abc'));
  });
});

describe('track window', () => {
  it('opens on a small page, grows by larger ones, never holds more than the window, and jumps far with a reload', async () => {
    const { createTrackWindow, PAGE, GROW, WINDOW } = await import('../src/lib/library/trackWindow');
    const calls: [number, number][] = [];
    const total = 5000;
    const fetch = async (offset: number, limit: number) => {
      calls.push([offset, limit]);
      return { tracks: Array.from({ length: Math.max(0, Math.min(limit, total - offset)) }, (_, i) => offset + i), total };
    };
    let seen: any;
    const w = createTrackWindow(fetch, (s) => (seen = s), () => {});
    await w.reload(0);
    expect(seen).toMatchObject({ offset: 0, total: 5000 });
    expect(calls).toEqual([[0, PAGE]]);
    for (let i = 0; i < 60; i++) {
      const end = seen.offset + seen.rows.length;
      await w.visible(end - 15, end - 1);
      expect(seen.rows.length).toBeLessThanOrEqual(WINDOW);
      expect(seen.rows[0]).toBe(seen.offset);
    }
    expect(calls.slice(1).every(([, limit]) => limit === GROW)).toBe(true);
    expect(seen.offset + seen.rows.length).toBe(5000);
    expect(seen.rows.length).toBe(WINDOW);
    // Back within a page of the window's start: the page before it.
    await w.visible(seen.offset + 5, seen.offset + 20);
    expect(seen.offset).toBe(3000);
    expect(calls.at(-1)).toEqual([3000, GROW]);
    expect(seen.rows.slice(0, 2)).toEqual([3000, 3001]);
    // Far above it: a reload where the rows are.
    await w.visible(1000, 1012);
    expect(seen).toMatchObject({ offset: 980 });
    expect(seen.rows[0]).toBe(980);
    expect(calls.at(-1)).toEqual([980, PAGE]);
  });

  it('asks for the next page while the rows on screen are still a page from the edge, either way', async () => {
    const { createTrackWindow } = await import('../src/lib/library/trackWindow');
    const calls: number[] = [];
    const fetch = async (offset: number, limit: number) => (calls.push(offset), { tracks: Array.from({ length: limit }, (_, i) => offset + i), total: 5000 });
    let seen: any;
    const w = createTrackWindow(fetch, (s) => (seen = s), () => {});
    await w.reload(1000);
    // Rows 1000–1014 on screen with 1000–1099 loaded: the page after, then the page before.
    await w.visible(1000, 1014);
    expect(calls).toEqual([1000, 1100]);
    await w.visible(1001, 1015);
    expect(calls).toEqual([1000, 1100, 500]);
    // Beyond a page from both edges: nothing asked.
    await w.visible(1050, 1064);
    expect([calls.length, seen.offset, seen.rows.length]).toEqual([3, 500, 1100]);
  });

  it('keeps a fast scroll supplied both ways: answers that come late still come before their rows, and no arrival drops rows on screen', async () => {
    const { createTrackWindow } = await import('../src/lib/library/trackWindow');
    const total = 20000;
    const pending: { at: number; answer: () => void }[] = [];
    let step = 0;
    // Each call with the window's edges when it was made.
    const calls: [number, number, number, number][] = [];
    const fetch = (offset: number, limit: number) =>
      new Promise<{ tracks: number[]; total: number }>((resolve) => {
        calls.push([offset, limit, seen?.offset ?? 0, (seen?.offset ?? 0) + (seen?.rows.length ?? 0)]);
        pending.push({ at: step, answer: () => resolve({ tracks: Array.from({ length: Math.max(0, Math.min(limit, total - offset)) }, (_, i) => offset + i), total }) });
      });
    let seen: any = null;
    const w = createTrackWindow(fetch, (s) => (seen = s), () => {});
    const opened = w.reload(0);
    pending.shift()!.answer();
    await opened;
    const settle = () => new Promise((r) => setTimeout(r, 0));
    // Twenty rows a frame, fifteen on screen; each answer takes ten frames.
    let first = 0;
    let blank = 0;
    let dropped = 0;
    const frame = async (by: number) => {
      step++;
      const before = seen;
      first = Math.max(0, Math.min(total - 15, first + by));
      while (pending.length && step - pending[0].at >= 10) pending.shift()!.answer();
      await settle();
      const inside = (s: any, i: number) => i >= s.offset && i < s.offset + s.rows.length;
      if (seen !== before && inside(before, first) && !inside(seen, first)) dropped++;
      if (!inside(seen, first) || !inside(seen, first + 14)) blank++;
      void w.visible(first, first + 14);
    };
    for (let i = 0; i < 600; i++) await frame(20);
    expect(first).toBe(12000);
    for (let i = 0; i < 600; i++) await frame(-20);
    expect(first).toBe(0);
    // Only the very first frames, before the first page ahead came, may show blank rows.
    expect(blank).toBeLessThanOrEqual(10);
    expect(dropped).toBe(0);
    // No reload once the scroll is under way: every page extends the window at one of its edges.
    expect(calls.slice(1).filter(([offset, limit, start, end]) => offset !== end && offset + limit !== start)).toEqual([]);
    expect(calls.length).toBeLessThan(2 + (2 * 12000) / 500 + 2);
  });

  it('drops a stale answer when a newer load started', async () => {
    const { createTrackWindow } = await import('../src/lib/library/trackWindow');
    const pending: ((v: any) => void)[] = [];
    const w = createTrackWindow<number>(() => new Promise((r) => pending.push(r)), (s) => seen.push(s.total), () => {});
    const seen: number[] = [];
    const a = w.reload(0);
    const b = w.reload(0);
    pending[1]({ tracks: [1], total: 2 });
    pending[0]({ tracks: [9], total: 99 });
    await Promise.all([a, b]);
    expect(seen).toEqual([2]);
  });
});

describe('albums list', () => {
  it('reads the sort and the year parameter', async () => {
    const { yearParam, albumSortOf } = await import('../src/lib/library/albums');
    expect(['1999', 'abc', '0', '-3', '19999', null].map(yearParam)).toEqual([1999, null, null, null, null, null]);
    expect([albumSortOf('year'), albumSortOf('{"x"'), albumSortOf(null)]).toEqual(['year', 'title', 'title']);
  });
});

describe('library addresses and drops', () => {
  it.each([
    ['3', 3],
    ['abc', null],
    ['0', null],
    ['-4', null],
    ['99999999999999999999', null],
    ['3.5', null]
  ])('library id %j', async (raw, id) => {
    const { parseLibraryId } = await import('../src/lib/library/header');
    expect(parseLibraryId(raw)).toBe(id);
  });

  it('remembers tabs and reads tabs from addresses', async () => {
    const { rememberedTab, tabOf } = await import('../src/lib/library/header');
    const store: Record<string, string> = { 'lib-tab-7': 'albums', 'lib-tab-8': 'playlists', 'lib-tab-9': '<garbage>' };
    expect([7, 8, 9, 10].map((id) => rememberedTab(id, (k) => store[k] ?? null))).toEqual(['albums', 'tracks', 'tracks', 'tracks']);
    expect(['/library/3', '/library/3/albums/12', '/library/3/tags', '/playlist/liked', '/settings'].map(tabOf)).toEqual(['tracks', 'albums', null, 'playlists', null]);
  });

  it('parses uri lists and keeps audio files only', async () => {
    const { parseUriList, audioPaths } = await import('../src/lib/library/header');
    const list = '# comment\r\nfile:///home/a/Musique/01%20Intro.FLAC\r\nfile://localhost/tmp/x%25y.mp3\nhttps://example.org/a.mp3\nfile:///bad%E0.mp3\n\nfile:///tmp/notes.txt\nfile:///tmp/dossier\n';
    const paths = parseUriList(list);
    expect(paths).toEqual(['/home/a/Musique/01 Intro.FLAC', '/tmp/x%y.mp3', '/tmp/notes.txt', '/tmp/dossier']);
    expect(audioPaths(paths)).toEqual(['/home/a/Musique/01 Intro.FLAC', '/tmp/x%y.mp3']);
    expect(audioPaths(['/a/.mp3', 'C:\\m\\b.Opus', '/a/b.mp3.txt'])).toEqual(['C:\\m\\b.Opus']);
  });
});
