// The composer page in its two modes: the tracks as album rows numbered by
// place (cards) or as the table (list), its sort menu, and the albums as
// cards or rows.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';
import { aTrack, anAlbum } from './records';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
const address = vi.hoisted(() => ({ url: new URL('http://x/library/2/composers/Bach?vue=morceaux'), params: { library_id: '2', composer: 'Bach' } as Record<string, string> }));
vi.mock('$app/state', () => ({ page: address }));

const { libraryContentStore } = await import('../src/lib/stores/library');
const { viewMode } = await import('../src/lib/library/viewMode');
const { default: ComposerPage } = await import('../src/routes/library/[library_id]/composers/[composer]/+page.svelte');

const tracks = [
  { id: '1', path: '/b/1.flac', title: 'Aria', artist: 'Gould', album: 'Goldberg', album_id: '7', track_number: 1, year: '1981', duration: 60 },
  { id: '2', path: '/b/2.flac', title: 'Gigue', artist: 'Gould', album: 'Partitas', album_id: '8', track_number: 1, year: '1957', duration: 60 },
  { id: '3', path: '/b/3.flac', title: 'Courante', artist: 'Argerich', album: 'Goldberg', album_id: '7', track_number: 2, year: '1981', duration: 60 }
].map(aTrack);
beforeAll(async () => {
  installBridge({
    get_tracks_by_composer: () => tracks,
    get_albums: () => [anAlbum({ id: '7', title: 'Goldberg', year: 1981 }), anAlbum({ id: '8', title: 'Partitas', year: 1957 })],
    get_artists: () => []
  });
  await libraryContentStore.load(2);
});
let host: HTMLElement;
let component: Record<string, unknown>;
afterEach(() => {
  unmount(component);
  host.remove();
  viewMode.set('grid');
});
async function open(vue: string) {
  address.url = new URL(`http://x/library/2/composers/Bach?vue=${vue}`);
  host = document.createElement('div');
  document.body.append(host);
  component = mount(ComposerPage, { target: host });
  flushSync();
}

describe('composer page modes', () => {
  it('lists the tracks by album as numbered album rows, sorts them from its menu, and shows the table in list mode', async () => {
    viewMode.set('grid');
    await open('morceaux');
    const rows = () => [...host.querySelectorAll('[data-composer-cards] .row-album-track')].map((r) => [r.getAttribute('data-piste'), r.querySelector('.chiffre')?.textContent?.trim(), r.querySelector('.sous')?.textContent]);
    await vi.waitFor(() => expect(rows()).toEqual([['1', '1', 'Gould · Goldberg'], ['3', '2', 'Argerich · Goldberg'], ['2', '3', 'Gould · Partitas']]));
    host.querySelector<HTMLButtonElement>('[data-composer-track-sort] .declencheur')!.click();
    flushSync();
    [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === 'Artiste')!.click();
    flushSync();
    expect(rows().map((r) => r[0])).toEqual(['3', '1', '2']);
    viewMode.set('list');
    flushSync();
    expect(host.querySelector('[data-composer-cards]')).toBeNull();
    expect(host.querySelectorAll('.table-morceaux [data-piste]').length).toBe(3);
  });

  it('shows its albums as cards, or as rows in list mode', async () => {
    viewMode.set('list');
    await open('albums');
    await vi.waitFor(() => expect(host.querySelectorAll('.rangs > *').length).toBe(2));
    expect(host.querySelector('.grille')).toBeNull();
    viewMode.set('grid');
    flushSync();
    expect(host.querySelector('.grille')).not.toBeNull();
  });
});
