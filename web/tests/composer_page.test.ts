import { describe, expect, it } from 'vitest';
import { composerAlbumCount, composerAlbums, composerPerformers, composerTrackOrder, composerView, shownCount } from '../src/lib/library/composer';

describe('composer page lists', () => {
  it('picks the view from the address, else albums when there are some', () => {
    expect([composerView('interpretes', 3), composerView('bogus', 3), composerView(null, 0), composerView('albums', 0)]).toEqual(['interpretes', 'albums', 'morceaux', 'albums']);
  });
  it('lists its albums newest first and its performers by track count without its own artist', () => {
    const tracks = [
      { album_id: 1, artist_id: 10 },
      { album_id: 2, artist_id: 11 },
      { album_id: 2, artist_id: 11 },
      { album_id: null, artist_id: 12 },
      { album_id: 3, artist_id: 12 }
    ];
    const albums = [{ id: 1, year: 1990, title: 'B' }, { id: 2, year: 2001, title: 'A' }, { id: 3, year: 1990, title: 'A' }, { id: 4, year: 2020, title: 'Other' }];
    expect(composerAlbums(tracks, albums).map((a) => a.id)).toEqual([2, 3, 1]);
    // Counted from the tracks alone, before the library's albums are in.
    expect([composerAlbumCount(tracks), composerAlbumCount([{ album_id: null }, {}]), composerAlbumCount([])]).toEqual([3, 0, 0]);
    const artists = [{ id: 10, name: 'Bach' }, { id: 11, name: 'Gould' }, { id: 12, name: 'Argerich' }, { id: 13, name: 'Nobody' }];
    expect(composerPerformers(tracks, artists, 10).map((a) => a.name)).toEqual(['Argerich', 'Gould']);
  });
  it('adds at most 200 tracks at a time', () => {
    expect([shownCount(450, 200), shownCount(450, 400), shownCount(450, 600), shownCount(100, 200)]).toEqual([200, 50, 0, 0]);
  });
  it('orders by album either way, each album keeping its track order; other keys sort the tracks', () => {
    const tracks = [
      { id: 1, album: 'Partitas', track_number: 2, title: 'b', year: 1990 },
      { id: 2, album: 'Goldberg', track_number: 1, title: 'c', year: 1955 },
      { id: 3, album: 'Partitas', track_number: 1, title: 'a', year: 1990 },
      { id: 4, album: 'Goldberg', track_number: 2, title: 'd', year: 1981 }
    ];
    expect(composerTrackOrder(tracks, 'album', 'asc').map((t) => t.id)).toEqual([2, 4, 3, 1]);
    expect(composerTrackOrder(tracks, 'album', 'desc').map((t) => t.id)).toEqual([3, 1, 2, 4]);
    expect(composerTrackOrder(tracks, 'year', 'desc').map((t) => t.id)).toEqual([1, 3, 4, 2]);
  });
});
