// Genres, decades and years: the genre hue, the view kept in the address,
// the main-genre threshold, genre sorting and the decade groups of the albums.
import { collator, decadeOf, isYear, sortKey } from './text';
import { nameHue } from './cards';

export type PeriodView = 'albums' | 'morceaux' | 'artistes';
export const PERIOD_VIEWS: PeriodView[] = ['albums', 'morceaux', 'artistes'];

/** The view of the address when valid, else albums when there are albums, else tracks. */
export const viewOf = (raw: string | null, albums: number): PeriodView =>
  PERIOD_VIEWS.includes(raw as PeriodView) ? (raw as PeriodView) : albums > 0 ? 'albums' : 'morceaux';

export const genreAccent = (name: string) => `oklch(0.7 0.17 ${nameHue(name)})`;

export function tileGradient(hue: number, i: number, untagged = false): string {
  const chroma = untagged ? 0 : 0.1;
  const h = (hue + 23 * i) % 360;
  return `linear-gradient(${135 + 40 * i}deg, oklch(${0.55 - 0.06 * i} ${chroma} ${h}), oklch(0.2 ${untagged ? 0 : 0.04} ${h}))`;
}

/** Main genres hold at least max(50, 3 % of the library's tracks). */
export const mainThreshold = (libraryTracks: number) => Math.max(50, libraryTracks * 0.03);

export type GenreSort = 'tracks' | 'albums' | 'name' | 'recent';
export const readGenreSort = (v: string | null): GenreSort => (['tracks', 'albums', 'name', 'recent'].includes(v ?? '') ? (v as GenreSort) : 'tracks');

export function sortGenres<T extends { name: string; total_tracks?: number; total_albums?: number; last_played_at?: string | null }>(list: T[], sort: GenreSort): T[] {
  const byName = (a: T, b: T) => collator.compare(sortKey(a.name), sortKey(b.name));
  const out = [...list];
  switch (sort) {
    case 'albums':
      return out.sort((a, b) => (b.total_albums ?? 0) - (a.total_albums ?? 0) || byName(a, b));
    case 'name':
      return out.sort(byName);
    case 'recent':
      return out.sort((a, b) => {
        const x = a.last_played_at ?? '';
        const y = b.last_played_at ?? '';
        return x < y ? 1 : x > y ? -1 : byName(a, b);
      });
    default:
      return out.sort((a, b) => (b.total_tracks ?? 0) - (a.total_tracks ?? 0) || byName(a, b));
  }
}

/** A genre's share of the library: one decimal below 1 %, none otherwise. */
export const shareText = (n: number, total: number) => {
  if (total <= 0) return '0';
  const p = (n / total) * 100;
  return p < 1 ? p.toFixed(1) : String(Math.round(p));
};

export interface Decade<A> {
  decade: number;
  albums: A[];
  tracks: number;
  artists: number;
  byYear: Map<number, A[]>;
}

/** The dated albums (1900 or later) grouped by decade, newest first unless `oldestFirst`. */
export function decadesOf<A extends { year?: unknown; total_tracks?: unknown; artist_id?: unknown; artist?: unknown }>(albums: A[], oldestFirst = false): Decade<A>[] {
  const map = new Map<number, Decade<A>>();
  const artists = new Map<number, Set<string>>();
  for (const a of Array.isArray(albums) ? albums : []) {
    const year = typeof a?.year === 'string' ? Number.parseInt(a.year, 10) : a?.year;
    if (!isYear(year)) continue;
    const d = decadeOf(year);
    let entry = map.get(d);
    if (!entry) map.set(d, (entry = { decade: d, albums: [], tracks: 0, artists: 0, byYear: new Map() }));
    entry.albums.push(a);
    entry.tracks += typeof a.total_tracks === 'number' ? a.total_tracks : 0;
    if (!entry.byYear.has(year)) entry.byYear.set(year, []);
    entry.byYear.get(year)!.push(a);
    const set = artists.get(d) ?? new Set<string>();
    set.add(String(a.artist_id ?? a.artist ?? ''));
    artists.set(d, set);
  }
  for (const [d, set] of artists) map.get(d)!.artists = set.size;
  return [...map.values()].sort((x, y) => (oldestFirst ? x.decade - y.decade : y.decade - x.decade));
}

// ------------------------------------------------------------ view sorts

export type PeriodAlbumSort = 'year' | 'title' | 'artist';

/** The albums of a period or genre: newest year first then title, by title, or by artist then newest year. */
export function sortPeriodAlbums<A extends { year?: unknown; title?: string | null; artist?: string | null }>(albums: A[], by: PeriodAlbumSort): A[] {
  const year = (a: A) => Number(a.year) || 0;
  const title = (a: A, b: A) => collator.compare(sortKey(a.title), sortKey(b.title));
  const list = [...albums];
  if (by === 'title') return list.sort(title);
  if (by === 'artist') return list.sort((a, b) => collator.compare(sortKey(a.artist), sortKey(b.artist)) || year(b) - year(a) || title(a, b));
  return list.sort((a, b) => year(b) - year(a) || title(a, b));
}

/** The tracks' sort keys offered by the views, and the direction a newly chosen key starts in. */
export const PERIOD_TRACK_SORTS = ['title', 'artist', 'year', 'created_at'] as const;
/** A period's tracks read a page at a time in one of those orders ("title": the list's own), and the count of them all. */
export interface PagedTracks {
  total: number;
  /** The count comes with the first page only. */
  read: (sortBy: string, sortDir: 'asc' | 'desc', offset: number, limit: number) => Promise<{ tracks: any[]; total?: number }>;
}
export const firstDirection = (key: string): 'asc' | 'desc' => (key === 'year' || key === 'created_at' ? 'desc' : 'asc');

/** The next sort after choosing `key`: the active key flips, another starts in its own direction. */
export function nextSort(current: { key: string | null; dir: 'asc' | 'desc' }, key: string): { key: string; dir: 'asc' | 'desc' } {
  if (current.key === key) return { key, dir: current.dir === 'asc' ? 'desc' : 'asc' };
  return { key, dir: firstDirection(key) };
}
