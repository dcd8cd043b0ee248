// The genres tab: a genre's menu from its more button or a right click,
// selecting a whole genre, clearing the filters, and the letter anchors of
// the name sort.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/library/2/genres'), params: { library_id: '2' } } }));

const { collectionMenu } = await import('../src/lib/library/menus');
const { selectionStore } = await import('../src/lib/library/selection');
const { default: GenresPage } = await import('../src/routes/library/[library_id]/genres/+page.svelte');

const genres = [
  { name: 'Jazz', total_tracks: 40, total_albums: 4 },
  { name: 'Blues', total_tracks: 30, total_albums: 3 },
  { name: 'Bossa', total_tracks: 5, total_albums: 1 }
];

let host: HTMLElement;
let component: Record<string, unknown>;
let posted: { cmd: string; args: any }[];
beforeEach(async () => {
  localStorage.clear();
  ({ posted } = installBridge(({ cmd }) => (cmd === 'get_genres' ? genres : cmd === 'get_tracks_by_genre' ? [{ id: 'a', path: '/a' }, { id: 'b', path: '/b' }] : null)));
  host = document.createElement('div');
  document.body.append(host);
  component = mount(GenresPage, { target: host });
  flushSync();
  await vi.waitFor(() => expect(host.querySelectorAll('[data-genre]').length).toBe(3));
});
afterEach(() => {
  unmount(component);
  host.remove();
  collectionMenu.set(null);
  selectionStore.stop();
});

describe('genres page', () => {
  it('opens a genre menu whose tracks are the genre tracks, from its button or a right click', async () => {
    host.querySelector<HTMLButtonElement>('[data-genre="Blues"] [data-genre-more]')!.click();
    const request = get(collectionMenu)!;
    expect([request.type, request.id, request.title, request.libraryId]).toEqual(['genre', 'Blues', 'Blues', 2]);
    expect((await request.loadTracks()).map((x: any) => x.id)).toEqual(['a', 'b']);
    expect(posted.find((p) => p.cmd === 'get_tracks_by_genre')!.args).toEqual({ libraryId: 2, genre: 'Blues' });
    collectionMenu.set(null);
    host.querySelector('[data-genre="Jazz"]')!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    expect(get(collectionMenu)?.id).toBe('Jazz');
  });

  it('selects a whole genre in selection mode instead of opening it', async () => {
    selectionStore.start();
    flushSync();
    host.querySelector<HTMLAnchorElement>('[data-genre="Jazz"] a')!.click();
    await vi.waitFor(() => expect(get(selectionStore).groups.has('genre:2:Jazz')).toBe(true));
    flushSync();
    expect(host.querySelector('[data-genre="Jazz"]')!.classList.contains('coche')).toBe(true);
  });

  it('clears its filters, and anchors the first genre of each letter under the name sort', async () => {
    const field = host.querySelector<HTMLInputElement>('input')!;
    field.value = 'b';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(host.querySelectorAll('[data-genre]').length).toBe(2);
    host.querySelector<HTMLButtonElement>('[data-clear-filters]')!.click();
    flushSync();
    expect(host.querySelectorAll('[data-genre]').length).toBe(3);
    expect(host.querySelectorAll('[data-lettre-genre]').length).toBe(0);
    host.querySelector<HTMLButtonElement>('.declencheur')!.click();
    flushSync();
    [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === 'Nom A→Z')!.click();
    flushSync();
    expect([...host.querySelectorAll('[data-lettre-genre]')].map((e) => e.getAttribute('data-lettre-genre'))).toEqual(['Blues', 'Jazz']);
  });
});
