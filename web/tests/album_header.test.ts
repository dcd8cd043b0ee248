// The album page's header beside its facts: the server badge, the artist's
// round thumbnail, the total size, the title's size and the tracks heading
// under the list, the mini header; and the albums and artists tabs of an
// empty library (their two import buttons) and of one still loading.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge, type Posted } from './bridge_support';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
const address = vi.hoisted(() => ({ url: new URL('http://x/library/2/albums/a1'), params: { library_id: '2', album_id: 'a1' } as Record<string, string> }));
vi.mock('$app/state', () => ({ page: address }));

const { pageCache } = await import('../src/lib/stores/pageCache');
const { libraryStore } = await import('../src/lib/stores/library');
const { profileSelector } = await import('../src/lib/profile/selector');
const { default: AlbumPage } = await import('../src/routes/library/[library_id]/albums/[album_id]/+page.svelte');
const { default: AlbumsPage } = await import('../src/routes/library/[library_id]/albums/+page.svelte');
const { default: ArtistsPage } = await import('../src/routes/library/[library_id]/artists/+page.svelte');

const long = 'A'.repeat(41);
const albums: Record<string, any> = {
  a1: { id: 'a1', title: 'Kind of Blue', artist: 'Miles Davis', artist_id: 'r4', year: 1959, cover_url: '/c/a1.jpg' },
  a2: { id: 'a2', title: long, artist: 'X', artist_id: null }
};
const tracks = [
  { id: 1, path: '/m/1.flac', title: 'So What', track_number: 1, duration: 600, file_size: 30 * 1024 * 1024 },
  { id: 2, path: '/m/2.flac', title: 'Freddie', track_number: 2, duration: 300, size: 20 * 1024 * 1024 }
];
let posted: Posted[];
let libraryArtists: any[] | null = [{ id: 'r4', name: 'Miles Davis', thumbnail_path: '/p/r4.jpg' }];
let libraryAlbums: any[] | null = [];

beforeAll(async () => {
  posted = installBridge(({ cmd, args }) => {
    if (cmd === 'get_all_profiles') return [{ id: 1, name: 'Moi' }];
    if (cmd === 'get_libraries') return [{ id: 2, name: 'Disques', profil_id: 1, server_id: null }];
    if (cmd === 'get_album') return albums[args.libraryAlbumId] ?? null;
    if (cmd === 'get_tracks_by_album') return args.libraryAlbumId === 'a1' ? tracks : [];
    if (cmd === 'get_artists') return libraryArtists ?? new Promise(() => {});
    if (cmd === 'get_albums') return libraryAlbums ?? new Promise(() => {});
    if (cmd === 'get_album_grid_page')
      return libraryAlbums ? { albums: libraryAlbums.slice(args.offset, args.offset + args.limit), total: libraryAlbums.length, library_total: libraryAlbums.length, letters: [], genres: [], years: [] } : new Promise(() => {});
    if (cmd === 'pick_audio_files' || cmd === 'plugin:dialog|open') return null;
    return null;
  }).posted;
  await profileSelector.init();
  await libraryStore.init();
});

let host: HTMLElement | null = null;
let component: Record<string, unknown> | null = null;
function show(Page: any, params: Record<string, string>) {
  pageCache.invalidateAll();
  address.params = { library_id: '2', ...params };
  host = document.createElement('div');
  document.body.append(host);
  component = mount(Page, { target: host! });
  flushSync();
}
afterEach(() => {
  if (component) unmount(component);
  host?.remove();
  component = host = null;
});

describe('album header', () => {
  it('links the artist with its round thumbnail, counts size and duration, and heads the list with both', async () => {
    show(AlbumPage, { album_id: 'a1' });
    await vi.waitFor(() => expect(host!.querySelector('[data-album-size]')?.textContent).toBe('50 Mo'));
    await vi.waitFor(() => expect(host!.querySelector('[data-album-artist] .vignette-artiste img, [data-album-artist] .vignette-artiste .couverture')).not.toBeNull());
    expect(host!.querySelector('[data-album-artist]')?.getAttribute('href')).toBe('/library/2/artists/r4');
    expect(host!.querySelector('[data-album-tracks-heading]')?.textContent).toBe('2 titres · 15 min');
    expect(host!.querySelector('h1')?.classList.contains('long')).toBe(false);
    const frame = host!.querySelector<HTMLElement>('.cadre-detail')!;
    frame.scrollTop = 400;
    frame.dispatchEvent(new Event('scroll'));
    flushSync();
    expect([...host!.querySelectorAll('[data-album-mini] > *')].map((e) => e.textContent)).toEqual(['Kind of Blue', 'Miles Davis']);
  });

  // (The 180 pixels of a narrow page are a container query of the page's style.)
  it('shows the cover at 232 pixels', async () => {
    show(AlbumPage, { album_id: 'a1' });
    await vi.waitFor(() => expect(host!.querySelector<HTMLElement>('[data-album-page="a1"] [data-zoomable-cover]')).not.toBeNull());
    expect(host!.querySelector<HTMLElement>('[data-album-page="a1"] [data-zoomable-cover]')!.style.width).toBe('232px');
  });

  it('sets a title of 41 characters smaller', async () => {
    show(AlbumPage, { album_id: 'a2' });
    await vi.waitFor(() => expect(host!.querySelector('[data-album-page="a2"]')).not.toBeNull());
    expect(host!.querySelector('h1')?.classList.contains('long')).toBe(true);
  });
});

describe('tabs of an empty or loading library', () => {
  it.each([
    ['albums', AlbumsPage, 'Aucun album trouvé'],
    ['artists', ArtistsPage, 'Aucun artiste trouvé']
  ])('the %s tab of an empty library offers both imports', async (_n, Page, title) => {
    libraryArtists = [];
    libraryAlbums = [];
    const { libraryContentStore } = await import('../src/lib/stores/library');
    await libraryContentStore.load(2);
    show(Page, {});
    await vi.waitFor(() => expect(host!.querySelector('[data-library-empty] h2')?.textContent).toBe(title));
    const before = posted.length;
    host!.querySelector<HTMLButtonElement>('[data-import-folder]')!.click();
    await vi.waitFor(() => expect(posted.slice(before).some((p) => /dialog/.test(p.cmd))).toBe(true));
    expect(host!.querySelector('[data-import-files]')?.textContent?.trim()).toBe('Importer des fichiers');
  });

  it('the artists tab shows 12 placeholder cards while its artists load', async () => {
    libraryArtists = null;
    show(ArtistsPage, {});
    expect(host!.querySelectorAll('[data-artists-loading] .squelette').length).toBe(12);
    libraryArtists = [];
  });
});
