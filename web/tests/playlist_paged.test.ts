// A long playlist read a page at a time: the page asks for the rows it
// shows, not the whole list; playing, shuffling and another sort read the
// whole list when asked; a row taken out leaves the right rows around it.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';
import { GROW, PAGE } from '../src/lib/library/trackWindow';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/playlist/5'), params: { id: '5' } } }));

const { default: PlaylistPage } = await import('../src/routes/playlist/[id]/+page.svelte');
const { viewMode } = await import('../src/lib/library/viewMode');
const { trackPlayback } = await import('../src/lib/library/playback');
const { PLAYLIST_FIRST_ROWS } = await import('../src/lib/playlists/playlists');

const SIZE = 20_000;
// Titles run against the list's order, so a sort by title is its reverse.
const track = (n: number) => ({ id: n, path: `/m/${n}.flac`, title: `T${String(SIZE - n).padStart(5, '0')}`, artist: 'Abe', album: 'X', duration: 60 });

describe('a long playlist page', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  afterEach(() => {
    unmount(component);
    host.remove();
    viewMode.set('grid');
  });

  // A native side holding one plain playlist of SIZE tracks, each once.
  function open(mode: 'list' | 'grid') {
    const list = Array.from({ length: SIZE }, (_, i) => track(i + 1));
    const { posted } = installBridge(({ cmd, args }) => {
      if (cmd === 'get_playlist') return { id: 5, name: 'Longue', is_smart: false, track_count: list.length, duration: 60 * list.length };
      if (cmd === 'get_playlist_tracks_view') return list.slice(args.offset ?? 0, args.limit == null ? undefined : (args.offset ?? 0) + args.limit);
      if (cmd === 'get_playlist_tracks') return list.map((tr) => ({ library_track_id: tr.id, playlist_item_id: 1000 + tr.id }));
      if (cmd === 'remove_track_from_playlist') {
        list.splice(list.findIndex((tr) => 1000 + tr.id === args.playlistItemId), 1);
        return null;
      }
      return null;
    });
    viewMode.set(mode);
    host = document.createElement('div');
    document.body.append(host);
    component = mount(PlaylistPage, { target: host });
    flushSync();
    const reads = () => posted.filter((p) => p.cmd === 'get_playlist_tracks_view').map((p) => p.args);
    return { posted, reads };
  }
  const shown = () => [...host.querySelectorAll<HTMLElement>('.table-morceaux [data-piste]')];
  const shownIds = () => shown().map((r) => Number(r.dataset.piste));
  const places = () => shown().map((r) => r.querySelector('[data-texte="numero"]')?.textContent?.trim());
  const button = (text: string) => [...host.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.includes(text) || b.title === text)!;

  it('asks for its first rows only, counts and times the whole list from the playlist, and plays or shuffles the whole list when asked', async () => {
    const played: [number, number[]][] = [];
    trackPlayback.update((p) => ({ ...p, play: (t, list) => played.push([t.id, list.map((x) => x.id)]) }));
    const { reads } = open('list');
    await vi.waitFor(() => expect(shownIds()[0]).toBe(1));
    // Then at most the next page, asked for ahead of the scroll.
    expect(reads()[0]).toEqual({ playlistId: 5, offset: 0, limit: PLAYLIST_FIRST_ROWS });
    for (const args of reads().slice(1)) expect(args).toEqual({ playlistId: 5, offset: PAGE, limit: GROW });
    expect(shown().length).toBeLessThan(PLAYLIST_FIRST_ROWS);
    expect(host.querySelector('.ligne')?.textContent?.replace(/\s/g, ' ')).toMatch(/20 000 .* 333 h 20 min/);
    host.querySelector<HTMLButtonElement>('.actions .bouton-lecture, .actions button')!.click();
    await vi.waitFor(() => expect(played.length).toBe(1));
    expect(played[0][0]).toBe(1);
    expect(played[0][1]).toEqual(Array.from({ length: SIZE }, (_, i) => i + 1));
    expect(reads().at(-1)).toEqual({ playlistId: 5, offset: 0 });
    button('Lecture aléatoire').click();
    await vi.waitFor(() => expect(played.length).toBe(2));
    expect([...played[1][1]].sort((a, b) => a - b)).toEqual(played[0][1]);
    expect(played[1][1]).not.toEqual(played[0][1]);
  });

  it('sorted another way, reads the whole list and shows it in that order with each row keeping its place', async () => {
    const { reads } = open('list');
    await vi.waitFor(() => expect(shownIds()[0]).toBe(1));
    host.querySelector<HTMLButtonElement>('[data-colonne="title"]')!.click();
    flushSync();
    await vi.waitFor(() => expect(shownIds()[0]).toBe(SIZE));
    expect(reads().at(-1)).toEqual({ playlistId: 5, offset: 0 });
    expect(places().slice(0, 2)).toEqual([String(SIZE), String(SIZE - 1)]);
  });

  it('a row taken out leaves the rows around it in place and the count one less; a failed removal leaves all as it was', async () => {
    const menus: any[] = [];
    trackPlayback.update((p) => ({ ...p, openMenu: (r) => menus.push(r) }));
    const { posted, reads } = open('list');
    await vi.waitFor(() => expect(shownIds()[0]).toBe(1));
    const row = (id: number) => host.querySelector(`.table-morceaux [data-piste="${id}"]`) as HTMLElement;
    row(3).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    const removal = menus.at(-1);
    await removal.onremove(removal.track);
    await vi.waitFor(() => expect(shownIds().slice(0, 4)).toEqual([1, 2, 4, 5]));
    expect(places().slice(0, 4)).toEqual(['1', '2', '3', '4']);
    expect(posted.filter((p) => p.cmd === 'remove_track_from_playlist').map((p) => p.args)).toEqual([{ playlistItemId: 1003 }]);
    expect(host.querySelector('.ligne')?.textContent?.replace(/\s/g, ' ')).toMatch(/19 999/);
    // Read again after the removal: the window, not the whole list.
    expect(reads().every((a) => a.limit != null)).toBe(true);
    // A row whose item cannot be found is not taken out.
    row(4).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    const stale = menus.at(-1);
    const before = reads().length;
    await stale.onremove({ ...stale.track, id: -1 });
    flushSync();
    expect(shownIds().slice(0, 4)).toEqual([1, 2, 4, 5]);
    expect(reads().length).toBe(before);
  });

  it('as cards, reads its first rows and 200 more at a time', async () => {
    const { reads } = open('grid');
    const more = () => [...host.querySelectorAll<HTMLButtonElement>('[data-playlist-more]')];
    await vi.waitFor(() => expect(more().map((b) => b.textContent?.trim())).toEqual(['Afficher 200 de plus']));
    expect(host.querySelector<HTMLElement>('[data-playlist-cards] [data-piste]')?.dataset.piste).toBe('1');
    more()[0].click();
    await vi.waitFor(() => expect(reads().length).toBe(2));
    expect(reads()).toEqual([{ playlistId: 5, offset: 0, limit: PLAYLIST_FIRST_ROWS }, { playlistId: 5, offset: PLAYLIST_FIRST_ROWS, limit: PLAYLIST_FIRST_ROWS }]);
  });
});
