// Genres and periods: the view of the address, main genres, sorting,
// shares and the decade groups of the albums.
import { describe, expect, it } from 'vitest';
import { decadesOf, mainThreshold, shareText, sortGenres, viewOf } from '../src/lib/library/period';

describe('genres and periods', () => {
  it.each([
    ['artistes', 3, 'artistes'],
    ['bogus', 3, 'albums'],
    [null, 0, 'morceaux']
  ])('view %j with %i albums is %s', (raw, albums, view) => expect(viewOf(raw, albums)).toBe(view));

  it('keeps main genres above max(50, 3 %) and sorts with name ties', () => {
    expect([mainThreshold(100), mainThreshold(10_000)]).toEqual([50, 300]);
    const genres = [
      { name: 'Rock', total_tracks: 5, total_albums: 2, last_played_at: '2026-01-01' },
      { name: 'Jazz', total_tracks: 9, total_albums: 1 },
      { name: 'Blues', total_tracks: 5, total_albums: 2, last_played_at: '2026-02-01' }
    ];
    expect(sortGenres(genres, 'tracks').map((g) => g.name)).toEqual(['Jazz', 'Blues', 'Rock']);
    expect(sortGenres(genres, 'albums').map((g) => g.name)).toEqual(['Blues', 'Rock', 'Jazz']);
    expect(sortGenres(genres, 'recent').map((g) => g.name)).toEqual(['Blues', 'Rock', 'Jazz']);
  });

  it.each([[1, 200, '0.5'], [3, 200, '2'], [0, 0, '0']])('share of %i in %i is %s', (n, total, text) => expect(shareText(n, total)).toBe(text));

  it('groups dated albums by decade with their tracks, distinct artists and years', () => {
    const decades = decadesOf([
      { year: 1984, total_tracks: 10, artist_id: 1 }, { year: '1989', total_tracks: 5, artist_id: 1 }, { year: 1981, total_tracks: 2, artist: 'X' },
      { year: 2003, total_tracks: 1, artist_id: 2 }, { year: 1899, total_tracks: 9 }, { year: null }
    ]);
    expect(decades.map((d) => [d.decade, d.albums.length, d.tracks, d.artists, [...d.byYear.keys()].sort()])).toEqual([
      [2000, 1, 1, 1, [2003]], [1980, 3, 17, 2, [1981, 1984, 1989]]
    ]);
    expect(decadesOf([{ year: 2003 }, { year: 1984 }], true).map((d) => d.decade)).toEqual([1980, 2000]);
  });
});
