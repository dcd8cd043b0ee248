// The track table rendered in the page's document: windowed rows, header
// sorting, selection clicks and the rating control.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import TrackTable from '../src/lib/components/tracks/TrackTable.svelte';
import RatingStars from '../src/lib/components/tracks/RatingStars.svelte';
import { columnsFromKeys, effectiveColumns } from '../src/lib/library/columns';
import { selectionStore } from '../src/lib/library/selection';
import { trackPlayback } from '../src/lib/library/playback';
import AlbumCard from '../src/lib/components/cards/AlbumCard.svelte';
import ArtistCard from '../src/lib/components/cards/ArtistCard.svelte';

const mounted: any[] = [];
function show(component: any, props: Record<string, unknown>) {
  const target = document.createElement('div');
  document.body.appendChild(target);
  const app = mount(component, { target, props });
  mounted.push(app);
  flushSync();
  return target;
}
afterEach(() => {
  while (mounted.length) unmount(mounted.pop());
  document.body.innerHTML = '';
  selectionStore.stop();
});

const many = (n: number) => Array.from({ length: n }, (_, i) => ({ id: i + 1, title: `Titre ${i + 1}`, path: `/m/${i + 1}.flac`, duration: 61, audio_format: 'FLAC', bits_per_sample: 24, sample_rate: 96000 }));

describe('TrackTable', () => {
  it('keeps only rows near the viewport in the document, and the full height', () => {
    const root = show(TrackTable, { libraryId: 3, tracks: many(20_000), columns: columnsFromKeys(effectiveColumns(null)) });
    const rows = root.querySelectorAll('[data-piste]');
    expect(rows.length).toBeGreaterThan(0);
    expect(rows.length).toBeLessThan(200);
    const spacers = [...root.querySelectorAll('.corps > div[aria-hidden]')] as HTMLElement[];
    const height = spacers.reduce((sum, s) => sum + parseFloat(s.style.height), 0) + rows.length * 58;
    expect(height).toBe(20_000 * 58);
    expect(root.querySelector('[data-piste="1"]')?.textContent).toContain('Hi-Res');
  }, 30_000);

  it('asks the page to sort: ascending first, descending on the sorted column; not on cover or index', () => {
    const onsort = vi.fn();
    const root = show(TrackTable, { libraryId: 3, tracks: many(3), columns: columnsFromKeys(['index', 'cover', 'title', 'artist']), sortKey: 'title', sortDir: 'asc', onsort });
    (root.querySelector('[data-colonne="title"]') as HTMLElement).click();
    (root.querySelector('[data-colonne="artist"]') as HTMLElement).click();
    expect(onsort.mock.calls).toEqual([['title', 'desc'], ['artist', 'asc']]);
    expect(root.querySelector('[data-colonne="cover"], [data-colonne="index"]')).toBeNull();
  });

  it('shows the position dimmed with its tooltip when a track has no number', () => {
    const root = show(TrackTable, { libraryId: 3, tracks: [{ id: 7, title: 'x', track_number: null }], columns: columnsFromKeys(['index', 'title']), positions: true });
    const dim = root.querySelector('[data-piste="7"] .estompe') as HTMLElement;
    expect(dim.textContent).toBe('1');
    expect(dim.title).toBe('Numéro absent des tags : rang dans l\u2019ordre des fichiers'.replace('\u2019', "'"));
  });

  it('in selection mode adds the check column, toggles on click and selects ranges on shift-click', () => {
    selectionStore.start();
    const root = show(TrackTable, { libraryId: 3, tracks: many(6), columns: columnsFromKeys(['title']) });
    const row = (id: number) => root.querySelector(`[data-piste="${id}"]`) as HTMLElement;
    row(2).click();
    row(5).dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey: true }));
    flushSync();
    expect([...get(selectionStore).ids].sort()).toEqual([2, 3, 4, 5]);
    expect(row(3).querySelector('.case.on')).not.toBeNull();
  });

  it('plays on double-click, or on one click with single_click_play, with the list as queue', async () => {
    const played: any[] = [];
    const prepared: any[] = [];
    trackPlayback.update((p) => ({ ...p, play: (t, list) => played.push([t.id, list.length]), prepare: (t) => prepared.push(t.id) }));
    const root = show(TrackTable, { libraryId: 3, tracks: many(4), columns: columnsFromKeys(['title']) });
    const row = root.querySelector('[data-piste="2"]') as HTMLElement;
    row.click();
    row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    expect(prepared).toEqual([2]);
    expect(played).toEqual([[2, 4]]);
    const { settingsStore } = await import('../src/lib/stores/settings');
    installBridge(() => null);
    await settingsStore.set('single_click_play', 'true');
    row.click();
    expect(played).toEqual([[2, 4], [2, 4]]);
    await settingsStore.set('single_click_play', 'false');
  });
});

describe('the links of a track row', () => {
  // The router follows a link from a click that reaches the document; any
  // click stopped on its way makes the web view load the address itself.
  it('leave the click and Enter of every link to the router, and the row plays nothing', () => {
    installBridge(() => null);
    const played: unknown[] = [];
    trackPlayback.update((p) => ({ ...p, play: (t) => played.push(['play', t.id]), prepare: (t) => played.push(['prepare', t.id]) }));
    const track = { id: 9, title: 'T', path: '/m/9.flac', artist: 'Ar', library_artist_id: 4, album: 'Al', album_id: 5, tags: JSON.stringify({ composer: 'Bach' }) };
    const seen: string[] = [];
    const router = (e: Event) => {
      const a = (e.target as Element).closest('a');
      if (a) seen.push(`${e.type} ${a.getAttribute('href')}`);
    };
    document.addEventListener('click', router);
    document.addEventListener('keydown', router);
    try {
      const root = show(TrackTable, { libraryId: 3, tracks: [track], columns: columnsFromKeys(['title', 'album', 'tag:composer']), detailed: true });
      const links = [...root.querySelectorAll('[data-piste="9"] a[href]')] as HTMLAnchorElement[];
      expect(links.map((a) => a.getAttribute('href')).sort()).toEqual(['/library/3/albums/5', '/library/3/albums/5', '/library/3/artists/4', '/library/3/composers/Bach']);
      for (const a of links) {
        a.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
        a.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
        a.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
      }
      expect(seen.sort()).toEqual(links.flatMap((a) => [`click ${a.getAttribute('href')}`, `keydown ${a.getAttribute('href')}`]).sort());
      expect(played).toEqual([]);
      // The row itself still plays from Enter.
      (root.querySelector('[data-piste="9"]') as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
      expect(played).toEqual([['play', 9]]);
    } finally {
      document.removeEventListener('click', router);
      document.removeEventListener('keydown', router);
    }
  });
});

describe('RatingStars', () => {
  const star = (root: HTMLElement, v: number) => root.querySelector(`[data-valeur="${v}"]`) as HTMLElement;
  /** The value the filled stars show, from their width (whole stars of 12 px and their 1 px gaps, then a half). */
  const filled = (root: HTMLElement) => {
    const width = parseFloat((root.querySelector('.pleines') as HTMLElement).style.width);
    return Math.floor(width / 13) + (width % 13 ? 0.5 : 0);
  };

  it('clears the rating when the current value is clicked; half steps from the left half', async () => {
    const { posted } = installBridge(() => null);
    const onchange = vi.fn();
    const root = show(RatingStars, { value: 3, trackId: 42, onchange });
    star(root, 3).click();
    await vi.waitFor(() => expect(onchange).toHaveBeenCalledWith(null));
    star(root, 2.5).click();
    await vi.waitFor(() => expect(onchange).toHaveBeenLastCalledWith(2.5));
    expect(posted.map((p) => p.args)).toEqual([{ trackId: '42', rating: null }, { trackId: '42', rating: 2.5 }]);
    flushSync();
    expect(filled(root)).toBe(2.5);
  });

  it('puts the stars back when the back end refuses, and does nothing without a track id', async () => {
    const { posted } = installBridge({
      set_track_rating: () => {
        throw 'disque plein';
      }
    });
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const root = show(RatingStars, { value: 4, trackId: 1 });
    star(root, 1).click();
    await vi.waitFor(() => expect(log).toHaveBeenCalledWith('Failed to set rating:', 'disque plein'));
    flushSync();
    expect(filled(root)).toBe(4);
    const none = show(RatingStars, { value: 2, trackId: null });
    star(none, 5).click();
    expect(posted.length).toBe(1);
    log.mockRestore();
  });
});

describe('the track table from the keyboard', () => {
  it('is one Tab stop whose arrows move between rows, Enter plays and the menu key opens the menu', () => {
    installBridge(() => null);
    const played: unknown[] = [];
    const menus: unknown[] = [];
    trackPlayback.update((p) => ({ ...p, play: (t) => played.push(t.id), openMenu: (r: any) => menus.push(r.track.id) }));
    const tracks = many(5).map((t) => ({ ...t, artist: 'A', library_artist_id: 1, album: 'B', album_id: 2 }));
    const root = show(TrackTable, { libraryId: 3, tracks, columns: columnsFromKeys(['index', 'title', 'album', 'rating']) });
    const body = root.querySelector('.corps') as HTMLElement;
    // Nothing inside the rows but the one row is in the Tab order.
    const tabbable = [...body.querySelectorAll<HTMLElement>('a[href], button, input, [tabindex]')].filter((el) => el.tabIndex >= 0);
    expect(tabbable.map((el) => el.dataset.piste)).toEqual(['1']);
    const row = (id: number) => body.querySelector(`[data-piste="${id}"]`) as HTMLElement;
    const key = (el: HTMLElement, k: string, init: KeyboardEventInit = {}) => el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));
    row(1).focus();
    key(row(1), 'ArrowDown');
    key(document.activeElement as HTMLElement, 'ArrowDown');
    expect((document.activeElement as HTMLElement).dataset.piste).toBe('3');
    key(document.activeElement as HTMLElement, 'ArrowUp');
    expect((document.activeElement as HTMLElement).dataset.piste).toBe('2');
    key(document.activeElement as HTMLElement, 'End');
    expect((document.activeElement as HTMLElement).dataset.piste).toBe('5');
    flushSync();
    // The stop follows the row last focused.
    expect([...body.querySelectorAll<HTMLElement>('[data-piste]')].filter((el) => el.tabIndex === 0).map((el) => el.dataset.piste)).toEqual(['5']);
    key(row(5), 'Enter');
    key(row(5), 'ContextMenu');
    expect(played).toEqual([5]);
    expect(menus).toEqual([5]);
  });
});

describe("the catalogue's names for what the tags leave out", () => {
  // Stored as "Unknown Artist" and "Unknown" (the catalogue's keys), shown
  // in the interface's language; a real name is shown as it is.
  it('shows them in French in the rows, the columns and the cards', () => {
    const stored = { id: 1, title: 'Sans tags', artist: 'Unknown Artist', artist_id: 'ar', album: 'Unknown', album_id: 'al', album_artist: 'Unknown Artist', path: '/m/1.flac' };
    const named = { ...stored, id: 2, artist: 'Unknown Mortal Orchestra', album: 'Unknown Pleasures', path: '/m/2.flac' };
    const root = show(TrackTable, { libraryId: 3, tracks: [stored, named], columns: columnsFromKeys(['title', 'artist', 'album', 'album_artist']) });
    const texts = (id: number) => root.querySelector(`[data-piste="${id}"]`)?.textContent ?? '';
    expect(texts(1)).toContain('Artiste inconnu');
    expect(texts(1)).toContain('Album inconnu');
    expect(texts(1)).not.toMatch(/Unknown/);
    expect(texts(2)).toContain('Unknown Mortal Orchestra');
    expect(texts(2)).toContain('Unknown Pleasures');
    const album = show(AlbumCard, { libraryId: 3, album: { id: 'al', title: 'Unknown', artist: 'Unknown Artist', total_tracks: 1 } });
    expect(album.textContent).toContain('Album inconnu');
    expect(album.textContent).toContain('Artiste inconnu');
    const artist = show(ArtistCard, { libraryId: 3, artist: { id: 'ar', name: 'Unknown Artist', total_albums: 1, total_tracks: 1 } });
    expect(artist.querySelector('.nom')?.textContent).toBe('Artiste inconnu');
  });
});
