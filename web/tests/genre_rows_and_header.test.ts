// The genres list's rows: counts with their units and the button that opens
// the genre; the genre page's "more" button with the page's tracks.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { aGenre, aTrack } from './records';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
const address = vi.hoisted(() => ({ url: new URL('http://x/library/2/genres'), params: { library_id: '2' } as Record<string, string> }));
vi.mock('$app/state', () => ({ page: address }));

const { collectionMenu } = await import('../src/lib/library/menus');
const { viewMode } = await import('../src/lib/library/viewMode');
const { default: GenresPage } = await import('../src/routes/library/[library_id]/genres/+page.svelte');
const { default: GenrePage } = await import('../src/routes/library/[library_id]/genres/[genre]/+page.svelte');

const genres = [
  aGenre({ name: 'Jazz', total_tracks: 1200, total_albums: 1 }),
  aGenre({ name: 'Bossa', total_tracks: 1, total_albums: 2 })
];
const tracks = [aTrack({ id: 'b', path: '/b', title: 'B' }), aTrack({ id: 'a', path: '/a', title: 'A' })];
beforeAll(() => {
  installBridge({ get_genres: () => genres, get_tracks_by_genre: () => tracks });
});
let host: HTMLElement;
let component: Record<string, unknown>;
function show(Page: any, params: Record<string, string>) {
  address.params = { library_id: '2', ...params };
  host = document.createElement('div');
  document.body.append(host);
  component = mount(Page, { target: host });
  flushSync();
}
afterEach(() => {
  unmount(component);
  host.remove();
  collectionMenu.set(null);
  viewMode.set('grid');
});

describe('genre rows and header', () => {
  it('a row counts tracks and albums with their units and opens its genre', async () => {
    viewMode.set('list');
    show(GenresPage, {});
    await vi.waitFor(() => expect(host.querySelectorAll('[data-genre]').length).toBe(2));
    expect([...host.querySelectorAll('[data-genre-counts]')].map((c) => c.textContent)).toEqual(['1\u202f200 titres · 1 album', '1 titre · 2 albums']);
    const open = host.querySelector<HTMLAnchorElement>('[data-genre="Bossa"] [data-genre-open]')!;
    expect([open.getAttribute('href'), open.getAttribute('title')]).toEqual(['/library/2/genres/Bossa', 'Ouvrir le genre']);
  });

  it('the genre page\'s more button opens the genre menu with its tracks in order', async () => {
    show(GenrePage, { genre: 'Jazz' });
    await vi.waitFor(() => expect(host.querySelector('[data-genre-page-more] button')).not.toBeNull());
    expect([...host.querySelectorAll('[data-genre-facts] b')].map((b) => b.textContent)).toEqual(['2 titres']);
    host.querySelector<HTMLButtonElement>('[data-genre-page-more] button')!.click();
    const menu = get(collectionMenu)!;
    expect(menu).toMatchObject({ type: 'genre', id: 'Jazz', title: 'Jazz', libraryId: 2 });
    expect((await menu.loadTracks()).map((x: any) => x.id)).toEqual(['a', 'b']);
  });
});
