// The home page's choices: greeting hours, emptiness, the rows it keeps and
// the hero's side cards.
import { describe, expect, it } from 'vitest';
import { firstInOrder, greetingKey, historyGroups, homePlaylists, libraryEmpty, recentlyAdded, resumeWorthIt, sideCards, topGenres } from '../src/lib/home/home';

describe('home', () => {
  it.each([[0, 'night'], [5, 'night'], [6, 'morning'], [11, 'morning'], [12, 'afternoon'], [17, 'afternoon'], [18, 'evening'], [23, 'evening']])(
    'greets at %i h with %s', (hour, part) => expect(greetingKey(hour)).toBe(`home.greeting_${part}`));

  it.each([
    ['loading', { isLoading: true, libraries: [], librarySelected: null }, false],
    ['no library', { isLoading: false, libraries: [], librarySelected: null }, true],
    ['empty library', { isLoading: false, libraries: [{}], librarySelected: { total_tracks: 0 } }, true],
    ['filled library', { isLoading: false, libraries: [{}], librarySelected: { total_tracks: 3 } }, false]
  ])('empty when %s: %s', (_n, state, empty) => expect(libraryEmpty(state as any)).toBe(empty));

  it('keeps playlists without mixes, pinned first then newest, twelve at most', () => {
    const list = Array.from({ length: 15 }, (_, i) => ({ id: i, name: 'p' + i, created_at: `2026-01-${String(i + 1).padStart(2, '0')}`, pinned: i === 2, is_mix: i === 14 }));
    expect(homePlaylists(list as any).map((p) => p.id)).toEqual([2, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3]);
  });

  it('orders genres by tracks and albums by date added, undated last', () => {
    expect(topGenres([{ name: 'a', total_tracks: 1 }, { name: 'b', total_tracks: 9 }, { name: 'c' }], 2).map((g) => g.name)).toEqual(['b', 'a']);
    expect(recentlyAdded([{ id: 1, created_at: '2026-01-01' }, { id: 2 }, { id: 3, created_at: '2026-05-01' }]).map((a) => a.id)).toEqual([3, 1, 2]);
  });

  it.each([0, 1, 6, 40, 500])('takes the first %i in one pass as a stable sort would, ties in their order', (n) => {
    // Many equal dates (albums imported in the same second), some undated.
    let seed = 7;
    const albums = Array.from({ length: 300 }, (_, id) => {
      seed = (seed * 1103515245 + 12345) % 2 ** 31;
      return seed % 9 === 0 ? { id } : { id, created_at: `2026-0${1 + (seed % 3)}-01` };
    });
    const sorted = [...albums].sort((a, b) => ((b.created_at ?? '') > (a.created_at ?? '') ? 1 : (b.created_at ?? '') < (a.created_at ?? '') ? -1 : 0));
    expect(recentlyAdded(albums, n).map((a) => a.id)).toEqual(sorted.slice(0, n).map((a) => a.id));
    expect(firstInOrder([3, 1, 2], n, (a, b) => a < b)).toEqual([1, 2, 3].slice(0, n));
  });

  it('fills the side panel with up-next entries that have a real title, then history, four in all', () => {
    const queue = [{ path: '/0', title: 'zero' }, { path: '/1', title: 'Inconnu' }, { path: '/2', title: 'two' }, { path: '/3', title: 'three' }];
    const history = [{ path: '/0' }, { path: '/3' }, { path: '/h1' }, { path: '/h2' }, { path: '/h3' }];
    const side = sideCards(queue, 0, history, '/0');
    expect(side.upNext.map((e) => e.path)).toEqual(['/2', '/3']);
    expect(side.recents.map((e) => e.path)).toEqual(['/h1', '/h2']);
    expect(side.free).toBe(0);
    const allUnknown = sideCards([{ path: '/a', title: 'x' }, { path: '/b', title: 'Inconnu' }], 0, [], '/a');
    expect(allUnknown).toEqual({ upNext: [], recents: [], free: 4 });
  });

  it('groups the history by album and album artist, single tracks alone', () => {
    const groups = historyGroups([
      { path: '/1', album: 'Kind of Blue', album_artist: 'Miles Davis', last_played_at: 'b' },
      { path: '/2', album: ' kind of blue ', artist: 'Miles Davis; Miles Davis', thumbnail_path: '/t.jpg' },
      { path: '/3', title: 'single' },
      { path: '/4', album: 'Kind of Blue', album_artist: 'Other' }
    ]);
    expect(groups.map((g) => [g.key, g.entries.length, g.cover])).toEqual([
      ['kind of blue|miles davis', 2, '/t.jpg'], ['piste:/3', 1, null], ['kind of blue|other', 1, null]
    ]);
  });

  it('resumes only beyond five seconds', () => expect([resumeWorthIt(5), resumeWorthIt(5.1)]).toEqual([false, true]));
});

describe('statistics rings', () => {
  it('lays arcs one after the other in proportion, reusing the palette after eight formats', async () => {
    const { ringArcs, RING_CIRCUMFERENCE, FORMAT_PALETTE } = await import('../src/lib/home/home');
    const arcs = ringArcs([1, 1, 2]);
    expect(arcs.map((a) => [Math.round(a.length * 100) / 100, Math.round(a.offset * 100) / 100, a.share])).toEqual([
      [62.83, 0, 25], [62.83, 62.83, 25], [125.65, 125.65, 50]
    ]);
    expect(arcs.reduce((s, a) => s + a.length, 0)).toBeCloseTo(RING_CIRCUMFERENCE);
    expect(ringArcs(Array(9).fill(1)).map((a) => a.colour).at(-1)).toBe(FORMAT_PALETTE[0]);
    expect(ringArcs([0, 0, 0])).toEqual([]);
  });
});
