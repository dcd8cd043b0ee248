// The collection menu: "Lecture aléatoire" when the opener gives a shuffle
// (the genre and composer pages and cards do), adding every track to a
// playlist of the collection's source, and keeping a server collection
// offline.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { aLibrary, aPlaylist, aProfile, aTrack } from './records';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/'), params: { library_id: '2' } } }));

const { collectionMenu } = await import('../src/lib/library/menus');
beforeAll(() => {
  installBridge({ get_tracks_by_composer: () => [aTrack({ id: '1', path: '/b/1.flac', title: 'Aria' })] });
});
let host: HTMLElement;
let component: Record<string, unknown> | null = null;
function show(Component: any, props: Record<string, unknown>) {
  host = document.createElement('div');
  document.body.append(host);
  component = mount(Component, { target: host, props });
  flushSync();
}
afterEach(() => {
  if (component) unmount(component);
  component = null;
  host.remove();
  collectionMenu.set(null);
});
const entries = () => [...host.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')].map((b) => b.textContent?.trim());

describe('collection menu shuffle', () => {
  it.each([
    ['with a shuffle', true],
    ['without one', false]
  ])('%s', async (_n, given) => {
    const { default: CollectionMenu } = await import('../src/lib/library/CollectionMenu.svelte');
    const onshuffle = vi.fn();
    const request = { x: 0, y: 0, type: 'genre' as const, id: 'Jazz', title: 'Jazz', libraryId: 2, loadTracks: async () => [], ...(given ? { onshuffle } : {}) };
    collectionMenu.set(request);
    show(CollectionMenu, { request });
    expect(entries().includes('Lecture aléatoire')).toBe(given);
    if (!given) return;
    [...host.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')].find((b) => b.textContent?.trim() === 'Lecture aléatoire')!.click();
    expect(onshuffle).toHaveBeenCalledOnce();
    expect(get(collectionMenu)).toBeNull();
  });

  it('a composer card\'s menu offers the composer shuffled', async () => {
    const { default: ArtistCard } = await import('../src/lib/components/cards/ArtistCard.svelte');
    show(ArtistCard, { artist: { name: 'Bach' }, libraryId: 2, composer: true });
    host.querySelector('[data-compositeur="Bach"]')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    expect(get(collectionMenu)?.onshuffle).toBeTypeOf('function');
  });
});

describe('collection menu playlists and offline copies', () => {
  it('adds every track to a playlist of its own source, skipping one refused, and says how many', async () => {
    const { default: CollectionMenu } = await import('../src/lib/library/CollectionMenu.svelte');
    const { playlistStore } = await import('../src/lib/stores/collections');
    const { toasts } = await import('../src/lib/stores/api');
    const { profileSelector } = await import('../src/lib/profile/selector');
    const bridge = installBridge({
      get_all_profiles: () => [aProfile({ id: 1, name: 'Moi' })],
      get_playlists: () => [{ id: 4, name: 'Soir', source_id: 0 }, { id: 5, name: 'Distante', source_id: 3 }, { id: 6, name: 'Règles', is_smart: true }].map(aPlaylist),
      add_track_to_playlist: (args) => {
        if (args.path === '/b/2.flac') throw 'refusé';
        return null;
      }
    });
    await profileSelector.init();
    await playlistStore.refresh();
    const request = { x: 0, y: 0, type: 'genre' as const, id: 'Jazz', title: 'Jazz', libraryId: 2, loadTracks: async () => [{ id: 'a', path: '/b/1.flac' }, { id: 'b', path: '/b/2.flac' }, { id: 'c' }] };
    collectionMenu.set(request);
    show(CollectionMenu, { request });
    expect(entries().includes('Garder hors ligne')).toBe(false);
    [...host.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')].find((b) => b.textContent?.includes('Ajouter à une playlist') || b.textContent?.includes('playlist'))!.click();
    flushSync();
    expect([...host.querySelectorAll('[data-collection-playlists] [data-playlist]')].map((b) => b.getAttribute('data-playlist'))).toEqual(['4']);
    const before = get(toasts).length;
    host.querySelector<HTMLButtonElement>('[data-playlist="4"]')!.click();
    await vi.waitFor(() => expect(get(toasts).slice(before).map((n) => n.message)).toEqual(['1 morceau ajouté à Soir']));
    expect(bridge.posted.filter((p) => p.cmd === 'add_track_to_playlist').map((p) => p.args)).toEqual([
      { playlistId: 4, path: '/b/1.flac', libraryTrackId: 'a' }, { playlistId: 4, path: '/b/2.flac', libraryTrackId: 'b' }
    ]);
  });

  it('keeps a server collection offline, without the tag editing of local ones', async () => {
    const { default: CollectionMenu } = await import('../src/lib/library/CollectionMenu.svelte');
    const { libraryStore } = await import('../src/lib/stores/library');
    const { toasts } = await import('../src/lib/stores/api');
    const bridge = installBridge({
      get_all_profiles: () => [{ id: 1, name: 'Moi' }].map(aProfile),
      get_libraries: () => [{ id: 7, name: 'Maison', profil_id: 1, server_id: 3 }].map(aLibrary),
      offline_add: () => 2
    });
    await libraryStore.init();
    const request = { x: 0, y: 0, type: 'album' as const, id: 'a1', title: 'Kind of Blue', libraryId: 7, loadTracks: async () => [{ path: 'remote://3/a' }, { path: 'remote://3/b' }], editTags: () => {} };
    collectionMenu.set(request);
    show(CollectionMenu, { request });
    expect(entries().includes('Éditer les tags') || entries().some((e) => /tags/i.test(e ?? ''))).toBe(false);
    const before = get(toasts).length;
    [...host.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')].find((b) => b.textContent?.trim() === 'Garder hors ligne')!.click();
    await vi.waitFor(() => expect(get(toasts).slice(before).map((n) => [n.title, n.message])).toEqual([['Garder hors ligne', '2 morceaux mis en copie locale']]));
    expect(bridge.posted.find((p) => p.cmd === 'offline_add')?.args).toEqual({ paths: ['remote://3/a', 'remote://3/b'] });
  });
});
