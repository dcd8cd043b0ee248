// The collection menu's "Lecture aléatoire", offered when the opener gives a
// shuffle: the genre and composer pages and cards do.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';

vi.setConfig({ testTimeout: 20000 });
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/'), params: { library_id: '2' } } }));

const { collectionMenu } = await import('../src/lib/library/menus');
beforeAll(() => {
  installBridge(({ cmd }) => (cmd === 'get_tracks_by_composer' ? [{ id: 1, path: '/b/1.flac', title: 'Aria' }] : null));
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
