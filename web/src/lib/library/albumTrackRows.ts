// What the album-style track rows show and how their two-column grids are
// laid out: the number and subtitle of a row, the column-by-column fill of a
// grid seen through a window of rows, and the stored covers switches.
import { writable } from 'svelte/store';
import { storageGet, storageSet } from './text';

export interface RowNumber {
  text: string;
  /** Neither a given number nor a track number: the position or a dash, dimmed. */
  dimmed: boolean;
  /** The position stands in for a missing number (the row explains it). */
  fromPosition: boolean;
}

const known = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

/** The number a row shows: the one given, else the track number, else the position, else a dash. */
export function albumRowNumber(shown: number | null | undefined, trackNumber: number | null | undefined, position: number | null | undefined): RowNumber {
  if (known(shown)) return { text: String(shown), dimmed: false, fromPosition: false };
  if (known(trackNumber)) return { text: String(trackNumber), dimmed: false, fromPosition: false };
  if (known(position)) return { text: String(position), dimmed: true, fromPosition: true };
  return { text: '—', dimmed: true, fromPosition: false };
}

/** The subtitle given, else the track's artist when it is not the album's. */
export function albumRowSubtitle(subtitle: string | null | undefined, artist: string | null | undefined, albumArtist: string | null | undefined): string | null {
  if (subtitle) return subtitle;
  const a = (artist ?? '').trim();
  if (!a) return null;
  return a.localeCompare((albumArtist ?? '').trim(), undefined, { sensitivity: 'accent' }) === 0 ? null : a;
}

/** Parts joined by " · ", empty ones left out (a row's subtitle). */
export function joinedSubtitle(...parts: (string | number | null | undefined)[]): string | null {
  const kept = parts.map((p) => (p == null ? '' : String(p).trim())).filter((p) => p !== '');
  return kept.length ? kept.join(' · ') : null;
}

export interface ColumnRange {
  /** Items [from, to) of the list, drawn top to bottom in this column. */
  from: number;
  to: number;
}

/**
 * A list filled column by column into `columns` columns of ceil(n / columns)
 * rows, seen through the rows [firstRow, lastRow): the items each column
 * draws, and the number of rows of the whole grid.
 */
export function columnFill(count: number, columns: number, firstRow: number, lastRow: number): { rows: number; ranges: ColumnRange[] } {
  const n = Math.max(0, Math.floor(count));
  const cols = Math.max(1, Math.floor(columns) || 1);
  const rows = Math.ceil(n / cols);
  const r0 = Math.max(0, Math.min(rows, Math.floor(firstRow)));
  const r1 = Math.max(r0, Math.min(rows, Math.ceil(lastRow)));
  const ranges: ColumnRange[] = [];
  for (let c = 0; c < cols; c++) {
    const from = Math.min(n, c * rows + r0);
    ranges.push({ from, to: Math.max(from, Math.min(n, c * rows + r1, (c + 1) * rows)) });
  }
  return { rows, ranges };
}

/** A covers on/off switch kept in local storage as "1" or "0" (shown unless "0"). */
export function coversSwitch(key: string) {
  const store = writable(storageGet(key) !== '0');
  return {
    subscribe: store.subscribe,
    toggle: () =>
      store.update((v) => {
        storageSet(key, v ? '0' : '1');
        return !v;
      })
  };
}

export const albumCovers = coversSwitch('album:jaquettes');
export const artistCovers = coversSwitch('artiste:jaquettes');
