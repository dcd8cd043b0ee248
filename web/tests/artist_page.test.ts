// The artist page: its discography and the albums it appears on, its tracks
// grouped by album (the first group open) or flat, and similar artists
// without the "various artists" names.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
const address = vi.hoisted(() => ({ url: new URL('http://x/library/2/artists/4'), params: { library_id: '2', artist_id: '4' } as Record<string, string> }));
vi.mock('$app/state', () => ({ page: address }));

const { artistTrackGroups, discographyOrder, similarArtistsShown } = await import('../src/lib/library/artistPage');
const { default: ArtistPage } = await import('../src/routes/library/[library_id]/artists/[artist_id]/+page.svelte');

const albums = [
  { id: 10, title: 'Kind of Blue', year: 1959 },
  { id: 11, title: 'Bitches Brew', year: 1970 },
  { id: 12, title: 'Jazz at the Plaza', year: 1958, participation: true }
];
const tracks = [
  { id: 1, path: '/m/1.flac', title: 'So What', album_id: 10, album: 'Kind of Blue', track_number: 1, duration: 60, genre: 'Jazz' },
  { id: 2, path: '/m/2.flac', title: 'Blue in Green', album_id: 10, album: 'Kind of Blue', track_number: 3, duration: 60, genre: 'Jazz' },
  { id: 3, path: '/m/3.flac', title: 'Pharaoh', album_id: 11, album: 'Bitches Brew', track_number: 1, duration: 60, genre: 'Fusion' },
  { id: 4, path: '/m/4.flac', title: 'Loose', album_id: null, album: null, year: 1965, duration: 60 }
];

describe('artist page lists', () => {
  it('groups tracks by album, newest first or by title, an album-less track under the unknown album', () => {
    const byYear = artistTrackGroups(tracks, albums, 'year', 'desc', 'Album inconnu');
    expect(byYear.map((g) => [g.title, g.year, g.tracks.map((p) => p.id)])).toEqual([
      ['Bitches Brew', 1970, [3]], ['Album inconnu', 1965, [4]], ['Kind of Blue', 1959, [1, 2]]
    ]);
    expect(artistTrackGroups(tracks, albums, 'album', 'asc', 'Album inconnu').map((g) => g.title)).toEqual(['Album inconnu', 'Bitches Brew', 'Kind of Blue']);
  });

  it('orders the discography by year or title, and drops the various-artists names from the similar ones', () => {
    expect(discographyOrder(albums.slice(0, 2), 'year').map((a) => a.id)).toEqual([11, 10]);
    expect(discographyOrder(albums.slice(0, 2), 'title').map((a) => a.id)).toEqual([11, 10]);
    const names = ['Various Artists', ' VA ', 'Artistes divers', 'Compilations', 'Coltrane', 'Variousa'];
    expect(similarArtistsShown(names.map((name, id) => ({ id, name }))).map((a) => a.name)).toEqual(['Coltrane', 'Variousa']);
  });
});

describe('artist page', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  let answer = { tracks, albums };
  beforeAll(() => {
    installBridge(({ cmd }) => {
      if (cmd === 'get_artist') return { id: 4, name: 'Miles Davis', total_albums: 2, total_tracks: 4 };
      if (cmd === 'get_albums_by_artist') return answer.albums;
      if (cmd === 'get_tracks_by_artist') return answer.tracks;
      if (cmd === 'get_similar_artists') return [{ id: 7, name: 'Various Artists' }, { id: 8, name: 'John Coltrane' }];
      return null;
    });
  });
  afterEach(() => {
    unmount(component);
    host.remove();
  });
  async function open(id: string) {
    address.params = { library_id: '2', artist_id: id };
    host = document.createElement('div');
    document.body.append(host);
    component = mount(ArtistPage, { target: host });
    flushSync();
    await vi.waitFor(() => expect(host.querySelector('[data-artist-page]')).not.toBeNull());
  }

  it('shows its discography, the albums it appears on and similar artists', async () => {
    await open('4');
    await vi.waitFor(() => expect(host.querySelector('[data-shelf="similar"]')).not.toBeNull());
    expect(host.querySelectorAll('[data-shelf="discography"] .case').length).toBe(2);
    expect(host.querySelectorAll('[data-shelf="appears-on"] .case').length).toBe(1);
    expect(host.querySelector('[data-shelf="similar"]')?.textContent).toContain('John Coltrane');
    expect(host.querySelector('[data-shelf="similar"]')?.textContent).not.toContain('Various Artists');
    expect(host.querySelector('[data-shelf="similar"] h2 + p')?.textContent).toBe('Du même genre · Jazz');
  });

  it('opens only the newest album at first, opens all on demand, and lists flat by title', async () => {
    await open('4');
    const shownRows = () => [...host.querySelectorAll('[data-piste]')].map((r) => r.getAttribute('data-piste'));
    expect([...host.querySelectorAll('[data-group]')].map((g) => [g.getAttribute('data-group'), g.getAttribute('aria-expanded')])).toEqual([
      ['11', 'true'], ['?', 'false'], ['10', 'false']
    ]);
    expect(shownRows()).toEqual(['3']);
    host.querySelector<HTMLButtonElement>('[data-expand-all]')!.click();
    flushSync();
    expect(shownRows()).toEqual(['3', '4', '1', '2']);
    expect(host.querySelector('[data-tracks-heading]')?.textContent).toContain('Regroupés par album');
    host.querySelector<HTMLButtonElement>('[data-artist-sort] .declencheur')!.click();
    flushSync();
    [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === 'Titre')!.click();
    flushSync();
    expect(host.querySelector('[data-group]')).toBeNull();
    expect(host.querySelector('[data-tracks-heading]')?.textContent).toContain('Tous albums confondus, de A à Z');
  });

  it('in card mode numbers the flat list by place with album · year, switches covers, and shows the table in list mode', async () => {
    const { viewMode } = await import('../src/lib/library/viewMode');
    localStorage.removeItem('artiste:jaquettes');
    viewMode.set('grid');
    await open('4');
    host.querySelector<HTMLButtonElement>('[data-artist-sort] .declencheur')!.click();
    flushSync();
    [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === 'Titre')!.click();
    flushSync();
    const rows = [...host.querySelectorAll('[data-artist-cards] .row-album-track')] as HTMLElement[];
    expect(rows.map((r) => [r.dataset.piste, r.querySelector('.chiffre')?.textContent?.trim(), r.querySelector('.sous')?.textContent ?? null])).toEqual([
      ['2', '1', 'Kind of Blue'], ['4', '2', '1965'], ['3', '3', 'Bitches Brew'], ['1', '4', 'Kind of Blue']
    ]);
    host.querySelector<HTMLButtonElement>('[data-artist-covers] button')!.click();
    flushSync();
    expect([host.querySelectorAll('.row-album-track .jaquette').length, localStorage.getItem('artiste:jaquettes')]).toEqual([0, '0']);
    viewMode.set('list');
    flushSync();
    expect(host.querySelector('[data-artist-cards]')).toBeNull();
    expect(host.querySelectorAll('.table-morceaux [data-piste]').length).toBe(4);
    viewMode.set('grid');
  });

  it('says an artist without tracks has none', async () => {
    answer = { tracks: [], albums: [] };
    await open('5');
    expect(host.querySelector('[data-artist-empty]')?.textContent).toBe('Aucun titre pour cet artiste.');
    answer = { tracks, albums };
  });
});
