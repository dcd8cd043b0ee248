// The album page's header facts and its empty and notes states: the type
// kicker, the unknown artist, the year and genre links, "about", and an
// album without tracks.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
const address = vi.hoisted(() => ({ url: new URL('http://x/library/2/albums/a1'), params: { library_id: '2', album_id: 'a1' } as Record<string, string> }));
vi.mock('$app/state', () => ({ page: address }));

const { albumGenres, albumTypeKey } = await import('../src/lib/library/albums');
const { default: AlbumPage } = await import('../src/routes/library/[library_id]/albums/[album_id]/+page.svelte');

const albums: Record<string, any> = {
  a1: { id: 'a1', title: 'Vers', artist: null, artist_id: null, year: 1999, album_type: 'single', genre: 'Jazz', notes: 'Enregistré en une nuit.' },
  a2: { id: 'a2', title: 'Vide', artist: 'X', artist_id: 7, year: null, album_type: 'live', genre: null },
  a3: { id: 'a3', title: 'Double', artist: 'Band', artist_id: 8, year: 2001, album_type: 'album', genre: null }
};
const tracks: Record<string, any[]> = {
  a1: [
    { id: 1, path: '/m/1.flac', title: 'Un', track_number: 1, duration: 60, genre: ' Jazz ' },
    { id: 2, path: '/m/2.flac', title: 'Deux', track_number: 2, duration: 60, genre: 'Soul' },
    { id: 3, path: '/m/3.flac', title: 'Trois', track_number: 3, duration: 60, genre: 'Jazz' }
  ],
  a2: [],
  a3: [
    { id: 31, path: '/d/1-1.flac', title: 'Un', track_number: 1, disc_number: 1, duration: 60, artist: 'Band' },
    { id: 32, path: '/d/1-2.flac', title: 'Deux', track_number: 2, disc_number: 1, duration: 60, artist: 'Guest' },
    { id: 33, path: '/d/2-1.flac', title: 'Trois', track_number: 1, disc_number: 2, duration: 60, artist: 'Band' }
  ]
};

beforeAll(() => {
  installBridge({
    get_album: (args) => albums[args.libraryAlbumId] ?? null,
    get_tracks_by_album: (args) => tracks[args.libraryAlbumId] ?? []
  });
});

let host: HTMLElement | null = null;
let component: Record<string, unknown> | null = null;
async function open(id: string) {
  address.params = { library_id: '2', album_id: id };
  host = document.createElement('div');
  document.body.append(host);
  component = mount(AlbumPage, { target: host! });
  flushSync();
  await vi.waitFor(() => expect(host!.querySelector(`[data-album-page="${id}"]`)).not.toBeNull());
}
afterEach(() => {
  if (component) unmount(component);
  host?.remove();
  component = host = null;
});

describe('album facts', () => {
  it.each([
    ['single', 'album_view.type_single'], [' EP ', 'album_view.type_ep'], ['Compilation', 'album_view.type_compilation'],
    ['album', 'album_view.type_album'], ['live', 'album_view.type_album'], [null, 'album_view.type_album']
  ])('type %j reads %s', (type, key) => expect(albumTypeKey(type)).toBe(key));

  it('lists the tracks distinct trimmed genres, four at most, else the album genre', () => {
    expect(albumGenres([{ genre: ' Jazz ' }, { genre: 'Jazz' }, { genre: '' }, { genre: 'a' }, { genre: 'b' }, { genre: 'c' }, { genre: 'd' }], 'Rock')).toEqual(['Jazz', 'a', 'b', 'c']);
    expect(albumGenres([{ genre: null }], ' Rock ')).toEqual(['Rock']);
    expect(albumGenres([], null)).toEqual([]);
  });
});

describe('album page', () => {
  it('shows the type, the unknown artist, the year and genre links and the notes', async () => {
    await open('a1');
    expect(host!.querySelector('[data-album-type]')?.textContent?.trim()).toBe('Single');
    expect(host!.querySelector('.ligne')?.textContent).toContain('Artiste inconnu');
    const year = host!.querySelector('[data-album-year]')!;
    expect([year.getAttribute('href'), year.getAttribute('title')]).toEqual(['/library/2/albums?annee=1999', 'Voir les albums de 1999']);
    await vi.waitFor(() => expect([...host!.querySelectorAll('[data-album-genres] a')].map((a) => [a.textContent, a.getAttribute('href')])).toEqual([
      ['Jazz', '/library/2/genres/Jazz'], ['Soul', '/library/2/genres/Soul']
    ]));
    expect(host!.querySelector('[data-album-about] p')?.textContent).toBe('Enregistré en une nuit.');
    expect(host!.querySelector('[data-album-empty]')).toBeNull();
  });

  it('says an album without tracks has none, reads an unknown type as an album, and has no notes section', async () => {
    await open('a2');
    await vi.waitFor(() => expect(host!.querySelector('[data-album-empty]')?.textContent).toBe('Aucun titre dans cet album.'));
    expect(host!.querySelector('[data-album-type]')?.textContent?.trim()).toBe('Album');
    expect([host!.querySelector('[data-album-about]'), host!.querySelector('[data-album-genres]')]).toEqual([null, null]);
  });
});

describe('album tracks in card and list mode', () => {
  it('card mode: album rows under each disc, the guest artist as subtitle, the covers switch kept; list mode: the table', async () => {
    const { viewMode } = await import('../src/lib/library/viewMode');
    localStorage.removeItem('album:jaquettes');
    viewMode.set('grid');
    await open('a3');
    await vi.waitFor(() => expect(host!.querySelectorAll('[data-album-cards] .row-album-track').length).toBe(3));
    expect([...host!.querySelectorAll('h3.disque')].map((h) => h.textContent)).toEqual(['Disque 1', 'Disque 2']);
    const subtitles = [...host!.querySelectorAll('.row-album-track')].map((r) => r.querySelector('.sous')?.textContent ?? null);
    expect(subtitles).toEqual([null, 'Guest', null]);
    expect(host!.querySelectorAll('.row-album-track .jaquette').length).toBe(3);
    const covers = host!.querySelector('[data-album-covers] button') as HTMLButtonElement;
    expect([covers.textContent?.trim(), covers.title, covers.getAttribute('aria-pressed')]).toEqual(['Jaquettes', 'Afficher / masquer les jaquettes', 'true']);
    covers.click();
    flushSync();
    expect(host!.querySelectorAll('.row-album-track .jaquette').length).toBe(0);
    expect(localStorage.getItem('album:jaquettes')).toBe('0');
    viewMode.set('list');
    flushSync();
    expect(host!.querySelector('[data-album-cards]')).toBeNull();
    expect(host!.querySelectorAll('.table-morceaux [data-piste]').length).toBe(3);
    expect(host!.querySelector('[data-album-covers]')).toBeNull();
    viewMode.set('grid');
  });
});
