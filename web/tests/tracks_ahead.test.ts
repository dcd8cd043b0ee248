// The tracks tab's first page read ahead (at the click on the tab, or soon
// after start) is what the tab shows when it opens as it was read for: the
// same library, order, rows and catalogue, while fresh. Otherwise the tab
// reads its first page itself.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';
import { aTrack } from './records';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://127.0.0.1/library/2/tracks'), params: { library_id: '2' } } }));

const { catalogueEdits, finishedImports } = await import('../src/lib/stores/library');
const { firstTracksPage, openingQuery, startTracksPage } = await import('../src/lib/library/tracksAhead');
const { default: TracksPage } = await import('../src/routes/library/[library_id]/tracks/+page.svelte');

const TOTAL = 250;
let posted: { cmd: string; args: any }[];
// Each answer names the read it answers, so that a test tells the one read ahead from a later one.
let reads = 0;
beforeEach(() => {
  localStorage.clear();
  reads = 0;
  vi.useFakeTimers({ toFake: ['performance', 'Date'] });
  vi.stubGlobal('IntersectionObserver', undefined);
  ({ posted } = installBridge({
    get_tracks_paginated: (args) => {
      const n = ++reads;
      const tracks = Array.from({ length: Math.max(0, Math.min(args.limit, TOTAL - args.offset)) }, (_, k) =>
        aTrack({ id: `t${args.offset + k}`, path: `/m/${args.offset + k}.flac`, title: `Titre ${args.offset + k} (lecture ${n})`, duration: 60, thumbnail_path: null })
      );
      return { tracks, total: TOTAL };
    },
    get_track_letter_offsets: () => []
  }));
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});
const firstPages = () => posted.filter((p) => p.cmd === 'get_tracks_paginated' && p.args.offset === 0);

describe('the tracks tab read ahead', () => {
  it('opens with the first page read at the click, in its stored order, without reading it again', async () => {
    localStorage.setItem('morceaux:tri', JSON.stringify({ tri: 'artist', sens: 'desc' }));
    startTracksPage(2, '');
    expect(firstPages().map((p) => p.args)).toEqual([expect.objectContaining({ libraryId: 2, sortBy: 'artist', sortDir: 'desc', limit: 100, withoutTags: true, filter: null, genre: null })]);
    const host = document.createElement('div');
    document.body.append(host);
    const component = mount(TracksPage, { target: host });
    try {
      flushSync();
      await vi.waitFor(() => expect(host.querySelector('[data-piste="t0"]')?.textContent).toContain('(lecture 1)'));
      expect(firstPages()).toHaveLength(1);
    } finally {
      unmount(component);
      host.remove();
    }
  });

  it.each([
    ['another library', () => firstTracksPage(openingQuery(3, 'asc'), 'title', true)],
    ['another order', () => firstTracksPage(openingQuery(2, 'asc'), 'artist', true)],
    ['a filter', () => firstTracksPage({ ...openingQuery(2, 'asc'), favorites: true }, 'title', true)],
    ['a tag column shown', () => firstTracksPage(openingQuery(2, 'asc'), 'title', false)],
    ['an edit since', () => (catalogueEdits.update((e) => ({ n: e.n + 1, paths: null })), firstTracksPage(openingQuery(2, 'asc'), 'title', true))],
    ['an import ended since', () => (finishedImports.update((n) => n + 1), firstTracksPage(openingQuery(2, 'asc'), 'title', true))],
    ['a read started over 10 s ago', () => (vi.advanceTimersByTime(10_001), firstTracksPage(openingQuery(2, 'asc'), 'title', true))]
  ])('is read again for %s', async (_name, take) => {
    startTracksPage(2, JSON.stringify(['index', 'title', 'duration']));
    const page = (await take()) as { tracks: { title: string }[] };
    expect(page.tracks[0].title).toContain('(lecture 2)');
    expect(firstPages()).toHaveLength(2);
  });

  it('is read once when started twice, as a click and then its navigation do, and taken once within 10 s', async () => {
    startTracksPage(2, null);
    startTracksPage(2, null);
    // A first visit a few seconds after the read made at start takes it too.
    vi.advanceTimersByTime(6000);
    const taken = (await firstTracksPage(openingQuery(2, 'asc'), 'title', true)) as { tracks: { title: string }[] };
    expect(taken.tracks[0].title).toContain('(lecture 1)');
    expect(firstPages()).toHaveLength(1);
    // The next opening (another visit, an edit's reload) reads again.
    await firstTracksPage(openingQuery(2, 'asc'), 'title', true);
    expect(firstPages()).toHaveLength(2);
  });

  it('asks for the tag documents when a tag column is shown', () => {
    startTracksPage(2, JSON.stringify(['index', 'title', 'tag:composer']));
    expect(firstPages()[0].args).not.toHaveProperty('withoutTags');
  });
});
