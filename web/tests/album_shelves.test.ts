// The album page's shelves (the artist's other albums, albums and artists of
// the same genre) and its track sort control.
import { describe, expect, it } from 'vitest';
import { nextTrackSort, otherAlbums, sampleShuffle, similarAlbums, similarArtists } from '../src/lib/library/albums';

const album = (id: number, title: string, artist_id: number | null, year: number | null, genre: string | null = null) => ({ id, title, artist_id, year, genre });
// A random source that always picks the lowest index: a fixed, checkable draw.
const first = () => 0;

describe('other albums of the artist', () => {
  const list = [album(1, 'Shown', 7, 2001), album(2, 'Beta', 7, 1999), album(3, 'Alpha', 7, 1999), album(4, 'The Gamma', 7, null), album(5, 'Other', 8, 2020)];

  it('leaves out the album itself and other artists, newest first then by title', () => {
    expect(otherAlbums(list, list[0], 'year').map((a) => a.id)).toEqual([3, 2, 4]);
  });
  it('sorts by title key ("The" aside) on demand', () => {
    expect(otherAlbums(list, list[0], 'title').map((a) => a.id)).toEqual([3, 2, 4]);
    expect(otherAlbums([...list, album(6, 'Delta', 7, 2030)], list[0], 'title').map((a) => a.id)).toEqual([3, 2, 6, 4]);
  });
  it('has none for an album without an artist id (ids compared as text)', () => {
    expect(otherAlbums(list, album(9, 'X', null, 2000), 'year')).toEqual([]);
    expect(otherAlbums([{ ...list[1], artist_id: '7' as any }], list[0], 'year').map((a) => a.id)).toEqual([2]);
  });
});

describe('albums and artists of the same genre', () => {
  const list = [
    album(1, 'Shown', 7, 2001, 'Rock'),
    album(2, 'Same artist', 7, 2002, 'rock'),
    ...Array.from({ length: 14 }, (_, i) => album(10 + i, `R${i}`, 20 + (i % 3), 2000, i % 2 ? 'ROCK ' : 'rock')),
    album(30, 'Jazz', 21, 2000, 'Jazz')
  ];

  it('draws at most 10 of another artist, genre compared ignoring case and spaces', () => {
    const picked = similarAlbums(list, list[0], first);
    expect(picked).toHaveLength(10);
    expect(new Set(picked.map((a) => a.id)).size).toBe(10);
    for (const a of picked) {
      expect(a.artist_id).not.toBe(7);
      expect(a.genre!.trim().toLowerCase()).toBe('rock');
    }
  });
  it('has none without a genre', () => {
    expect(similarAlbums(list, album(1, 'Shown', 7, 2001, null), first)).toEqual([]);
    expect(similarAlbums(list, album(1, 'Shown', 7, 2001, '  '), first)).toEqual([]);
  });
  it('takes the artists among those albums only', () => {
    const artists = [20, 21, 22, 23, 7].map((id) => ({ id, name: `A${id}` }));
    const picked = similarAlbums(list, list[0], first);
    const ids = new Set(picked.map((a) => a.artist_id));
    expect(similarArtists(artists, picked, first).map((r) => r.id).sort()).toEqual([...ids].sort());
    expect(similarArtists(artists, [], first)).toEqual([]);
  });
  it('samples without repeats and never more than there are', () => {
    expect(sampleShuffle([1, 2, 3], 10, first).sort()).toEqual([1, 2, 3]);
    expect(sampleShuffle([1, 2, 3], -1)).toEqual([]);
  });
});

describe('track sort', () => {
  it.each([
    [{ key: null, dir: 'asc' }, 'title', { key: 'title', dir: 'asc' }],
    [{ key: 'title', dir: 'asc' }, 'title', { key: 'title', dir: 'desc' }],
    [{ key: 'title', dir: 'desc' }, 'title', { key: 'title', dir: 'asc' }],
    [{ key: 'title', dir: 'desc' }, 'duration', { key: 'duration', dir: 'asc' }],
    [{ key: 'duration', dir: 'desc' }, null, { key: null, dir: 'asc' }]
  ] as const)('%o then %s → %o', (current, key, next) => {
    expect(nextTrackSort(current as any, key)).toEqual(next);
  });
});
