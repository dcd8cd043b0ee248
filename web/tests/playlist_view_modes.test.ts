// The playlist layout's two modes: album-style rows in two columns (card
// mode, the default) and the track table (list mode), with the view switch
// and selection toggle in its bar.
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { show as mountOwn, unmountAll } from './tag_dialog_support';
import PlaylistView from '../src/lib/playlists/PlaylistView.svelte';
import { viewMode } from '../src/lib/library/viewMode';
import { selectionStore } from '../src/lib/library/selection';
import { trackPlayback, type MenuRequest } from '../src/lib/library/playback';

beforeAll(() => installBridge(() => null));
afterEach(() => {
  unmountAll();
  document.body.innerHTML = '';
  selectionStore.stop();
  viewMode.set('grid');
});
const show = (props: Record<string, unknown>) =>
  mountOwn(PlaylistView, { title: 'Soirée', kicker: 'Playlist', emptyTitle: 'Vide', emptyDesc: '…', libraryId: 2, ...props });
const rows = [
  { id: 1, path: '/m/1.flac', title: 'Bravo', artist: 'Ann', album: 'Nuit', duration: 60 },
  { id: 2, path: '/m/2.flac', title: 'Alpha', artist: 'Bob', album: null, duration: 60 },
  { id: 3, path: '/m/3.flac', title: 'Charlie', artist: null, album: 'Jour', duration: 60 }
];

describe('PlaylistView card mode', () => {
  it('shows the rows in two columns numbered in the order shown, subtitled artist · album', () => {
    const root = show({ tracks: rows });
    const cards = [...root.querySelectorAll('[data-playlist-cards] .row-album-track')] as HTMLElement[];
    expect(cards.map((r) => [r.dataset.piste, r.querySelector('.chiffre')?.textContent?.trim(), r.querySelector('.sous')?.textContent ?? null])).toEqual([
      ['1', '1', 'Ann · Nuit'], ['2', '2', 'Bob'], ['3', '3', 'Jour']
    ]);
    expect(root.querySelectorAll('.colonne')[1].querySelectorAll('[data-piste]').length).toBe(1);
    expect(root.querySelector('.table-morceaux')).toBeNull();
  });

  it('hands the remove entry to the row menu and publishes the shown order for ranges', () => {
    const menus: MenuRequest[] = [];
    trackPlayback.update((p) => ({ ...p, openMenu: (r) => menus.push(r) }));
    const onremove = () => {};
    selectionStore.start();
    const root = show({ tracks: rows, onremove, removeLabel: 'Retirer de la playlist' });
    const row = (id: number) => root.querySelector(`[data-piste="${id}"]`) as HTMLElement;
    row(1).click();
    row(3).dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey: true }));
    expect([...get(selectionStore).ids].sort()).toEqual([1, 2, 3]);
    selectionStore.stop();
    flushSync();
    row(2).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    expect(menus.map((m) => [m.track.id, m.onremove === onremove, m.removeLabel])).toEqual([[2, true, 'Retirer de la playlist']]);
  });

  it('switches to the table from the bar and back', () => {
    const root = show({ tracks: rows });
    const list = root.querySelector('.choix-vue [aria-label="Liste"]') as HTMLElement;
    expect(root.querySelector('.barre [aria-pressed]')).not.toBeNull();
    list.click();
    flushSync();
    expect(root.querySelector('[data-playlist-cards]')).toBeNull();
    expect(root.querySelectorAll('.table-morceaux [data-piste]').length).toBe(3);
    (root.querySelector('.choix-vue [aria-label="Grille"]') as HTMLElement).click();
    flushSync();
    expect(root.querySelectorAll('[data-playlist-cards] [data-piste]').length).toBe(3);
  });
});
