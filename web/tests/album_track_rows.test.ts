// The album-style track rows and their two-column grid: what a row numbers
// and subtitles, the column-by-column fill through a window of rows, the
// clicks, selection and menu of a row, and the stored covers switch.
import { afterEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { show as mountOwn, unmountAll } from './tag_dialog_support';
import AlbumTrackGrid from '../src/lib/components/tracks/AlbumTrackGrid.svelte';
import { albumRowNumber, albumRowSubtitle, columnFill, coversSwitch, joinedSubtitle } from '../src/lib/library/albumTrackRows';
import { selectionStore } from '../src/lib/library/selection';
import { trackPlayback, type MenuRequest } from '../src/lib/library/playback';

const show = (props: Record<string, unknown>) => mountOwn(AlbumTrackGrid, { libraryId: 3, ...props });
afterEach(() => {
  unmountAll();
  document.body.innerHTML = '';
  selectionStore.stop();
});

const many = (n: number, extra: (i: number) => Record<string, unknown> = () => ({})) =>
  Array.from({ length: n }, (_, i) => ({ id: i + 1, title: `Titre ${i + 1}`, path: `/m/${i + 1}.flac`, duration: 125, artist: 'A', ...extra(i) }));

describe('what an album row shows', () => {
  it.each([
    [7, 3, 2, { text: '7', dimmed: false, fromPosition: false }],
    [null, 3, 2, { text: '3', dimmed: false, fromPosition: false }],
    [null, 0, 2, { text: '0', dimmed: false, fromPosition: false }],
    [null, null, 2, { text: '2', dimmed: true, fromPosition: true }],
    [null, null, null, { text: '—', dimmed: true, fromPosition: false }]
  ])('shown %j, track number %j, position %j', (shown, n, position, want) => expect(albumRowNumber(shown, n, position)).toEqual(want));

  it('subtitles with the text given, else the artist only when it is not the album artist', () => {
    expect(albumRowSubtitle('Album · 1999', 'X', 'Y')).toBe('Album · 1999');
    expect(albumRowSubtitle(null, 'Guest', 'Band')).toBe('Guest');
    expect(albumRowSubtitle(null, ' band ', 'Band')).toBeNull();
    expect(albumRowSubtitle(null, '', 'Band')).toBeNull();
    expect(albumRowSubtitle(null, 'Solo', null)).toBe('Solo');
    expect(joinedSubtitle('A', null, '', ' B ', 1999)).toBe('A · B · 1999');
    expect(joinedSubtitle(null, '')).toBeNull();
  });

  it('fills columns top to bottom, the first column holding the extra row', () => {
    expect(columnFill(5, 2, 0, 10)).toEqual({ rows: 3, ranges: [{ from: 0, to: 3 }, { from: 3, to: 5 }] });
    expect(columnFill(1, 2, 0, 10)).toEqual({ rows: 1, ranges: [{ from: 0, to: 1 }, { from: 1, to: 1 }] });
    expect(columnFill(0, 2, 0, 10).ranges).toEqual([{ from: 0, to: 0 }, { from: 0, to: 0 }]);
    // Rows 100 to 120 of a 1,000-track grid of two columns (500 rows each).
    expect(columnFill(1000, 2, 100, 120).ranges).toEqual([{ from: 100, to: 120 }, { from: 600, to: 620 }]);
    expect(columnFill(5, 1, 1, 3)).toEqual({ rows: 5, ranges: [{ from: 1, to: 3 }] });
  });

  it('keeps the covers switch in local storage, shown unless "0"', () => {
    localStorage.removeItem('test:jaquettes');
    const s = coversSwitch('test:jaquettes');
    expect(get(s)).toBe(true);
    s.toggle();
    expect([get(s), localStorage.getItem('test:jaquettes')]).toEqual([false, '0']);
    expect(get(coversSwitch('test:jaquettes'))).toBe(false);
    s.toggle();
    expect(localStorage.getItem('test:jaquettes')).toBe('1');
  });
});

describe('AlbumTrackGrid', () => {
  const column = (root: HTMLElement, c: number) => [...root.querySelectorAll('.colonne')[c].querySelectorAll('[data-piste]')].map((r) => r.getAttribute('data-piste'));

  it('lays out five tracks column by column, with positions, duration, and covers only when asked', () => {
    const root = show({ tracks: many(5) });
    expect([column(root, 0), column(root, 1)]).toEqual([['1', '2', '3'], ['4', '5']]);
    const row = root.querySelector('[data-piste="4"]') as HTMLElement;
    expect(row.classList.contains('row-album-track')).toBe(true);
    expect(row.querySelector('.chiffre')?.textContent?.trim()).toBe('4');
    expect((row.querySelector('.chiffre') as HTMLElement).title).toBe("Numéro absent des tags : rang dans l'ordre des fichiers");
    expect(row.querySelector('.duree')?.textContent).toBe('2:05');
    expect(row.querySelector('.jaquette .hachures')).not.toBeNull();
    const bare = show({ tracks: many(2), showCover: false });
    expect(bare.querySelector('.jaquette')).toBeNull();
  });

  it('draws only the rows near the viewport of a 20,000-track list, and its full height', () => {
    const root = show({ tracks: many(20_000) });
    const rows = root.querySelectorAll('[data-piste]').length;
    expect(rows).toBeGreaterThan(0);
    expect(rows).toBeLessThan(200);
    // Both columns start at their top: track 1 and track 10,001.
    expect([column(root, 0)[0], column(root, 1)[0]]).toEqual(['1', '10001']);
    const spacers = [...root.querySelectorAll('.grille-pistes > div[aria-hidden]')] as HTMLElement[];
    const drawnRows = column(root, 0).length;
    expect(spacers.reduce((s, d) => s + parseFloat(d.style.height), 0) + drawnRows * 64).toBe(10_000 * 64);
  }, 30_000);

  it('marks a row, numbers and subtitles it as the page asks', () => {
    const root = show({ tracks: many(3), numberOf: (_t: any, i: number) => 10 + i, subtitleOf: (t: any) => `S${t.id}`, markedOf: (t: any) => t.id === 2 });
    const row = root.querySelector('[data-piste="2"]') as HTMLElement;
    expect([row.classList.contains('marque'), row.querySelector('.chiffre')?.textContent?.trim(), row.querySelector('.sous')?.textContent]).toEqual([true, '11', 'S2']);
    expect(root.querySelectorAll('.marque').length).toBe(1);
  });

  it('prepares on click, plays the whole queue on double-click or the play button, toggles the like', () => {
    installBridge(() => null);
    const seen: unknown[] = [];
    trackPlayback.update((p) => ({ ...p, play: (t, list) => seen.push(['play', t.id, list.length]), prepare: (t, list) => seen.push(['prepare', t.id, list.length]), toggleLike: (t) => seen.push(['like', t.id]) }));
    const queue = many(9);
    const root = show({ tracks: queue.slice(0, 3), queueList: queue });
    const row = root.querySelector('[data-piste="2"]') as HTMLElement;
    row.click();
    row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));
    (row.querySelector('.lire') as HTMLElement).click();
    (row.querySelector('.aimer') as HTMLElement).click();
    expect(seen).toEqual([['prepare', 2, 9], ['play', 2, 9], ['play', 2, 9], ['like', 2]]);
  });

  it('opens the row menu from the more button and a right-click, with the remove entry the page gave', () => {
    const menus: MenuRequest[] = [];
    trackPlayback.update((p) => ({ ...p, openMenu: (r) => menus.push(r) }));
    const onremove = () => {};
    const root = show({ tracks: many(2), onremove, removeLabel: 'Retirer' });
    const row = root.querySelector('[data-piste="1"]') as HTMLElement;
    (row.querySelector('.plus') as HTMLElement).click();
    row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 50 }));
    expect(menus.map((m) => [m.track.id, m.onremove === onremove, m.removeLabel, m.showNavigation])).toEqual([[1, true, 'Retirer', true], [1, true, 'Retirer', true]]);
    expect([menus[1].x, menus[1].y]).toEqual([40, 50]);
  });

  it('in selection mode hides the buttons, shows check boxes, toggles and selects ranges in the grid order', () => {
    const played: unknown[] = [];
    trackPlayback.update((p) => ({ ...p, play: () => played.push(1), prepare: () => played.push(1) }));
    selectionStore.start();
    const root = show({ tracks: many(6) });
    const row = (id: number) => root.querySelector(`[data-piste="${id}"]`) as HTMLElement;
    expect(row(1).querySelector('.boutons button')).toBeNull();
    row(2).click();
    row(5).dispatchEvent(new MouseEvent('click', { bubbles: true, shiftKey: true }));
    flushSync();
    expect([...get(selectionStore).ids].sort()).toEqual([2, 3, 4, 5]);
    expect(row(4).querySelector('.case.on')).not.toBeNull();
    expect(played).toEqual([]);
  });
});

describe('AlbumTrackGrid from the keyboard', () => {
  it('is one Tab stop; the arrows move within a column and across, and the stop follows the focus', () => {
    const root = show({ tracks: many(5) });
    const row = (id: number) => root.querySelector(`[data-piste="${id}"]`) as HTMLElement;
    const stops = () => [...root.querySelectorAll('[data-piste]')].filter((r) => (r as HTMLElement).tabIndex === 0).map((r) => r.getAttribute('data-piste'));
    expect(stops()).toEqual(['1']);
    row(1).focus();
    const press = (key: string) => (document.activeElement as HTMLElement).dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    press('ArrowDown');
    expect(document.activeElement).toBe(row(2));
    press('ArrowRight');
    expect(document.activeElement).toBe(row(5));
    press('ArrowUp');
    expect(document.activeElement).toBe(row(4));
    press('ArrowLeft');
    expect(document.activeElement).toBe(row(1));
    press('End');
    expect(document.activeElement).toBe(row(5));
    flushSync();
    expect(stops()).toEqual(['5']);
  });
});
