// The albums tab's sorts and year parameter (the back end filters and sorts
// the grid), and the release facts that an album page reads from its tracks' tags.
import { collator, sortKey } from './text';
import { customTagValue, tagValue, type Track } from './columns';
import { fill } from '$lib/stores/i18n';
import { fisherYates, randomIndex, type RandomIndex } from '$lib/stores/random';

export const ALBUM_SORTS = ['title', 'artist', 'year', 'added'] as const;
export type AlbumSort = (typeof ALBUM_SORTS)[number];
export const albumSortOf = (v: string | null): AlbumSort => ((ALBUM_SORTS as readonly string[]).includes(v ?? '') ? (v as AlbumSort) : 'title');

/** The `annee` address parameter: a year, or null for anything else. */
export function yearParam(v: string | null): number | null {
  if (!v || !/^\d{1,4}$/.test(v)) return null;
  const n = Number(v);
  return n > 0 ? n : null;
}

// ------------------------------------------------------- release facts

const FULL_DATE = /^(\d{4}-\d{2}-\d{2})/;

/**
 * The label and the release date from the tracks' tags, in track order,
 * stopping once both are found. The date is the first of RELEASEDATE, DATE,
 * the year field and ORIGINALDATE that starts with a full date.
 */
export function releaseFacts(tracks: Track[]): { label?: string; date?: string } {
  let label: string | undefined;
  let date: string | undefined;
  for (const track of tracks) {
    label ??= tagValue(track, 'tag:publisher') ?? customTagValue(track, 'LABEL') ?? customTagValue(track, 'ORGANIZATION') ?? customTagValue(track, 'PUBLISHER');
    if (!date)
      for (const candidate of [customTagValue(track, 'RELEASEDATE'), customTagValue(track, 'DATE'), tagValue(track, 'tag:year'), customTagValue(track, 'ORIGINALDATE')]) {
        const m = candidate ? FULL_DATE.exec(candidate) : null;
        if (m) {
          date = m[1];
          break;
        }
      }
    if (label && date) break;
  }
  return { label, date };
}

/** "Sortie le 12 mars 2001" from a full date (read at noon, so no time zone moves the day), else "Sortie en 2001" from the album year. */
export function releaseText(date: string | undefined, year: number | null | undefined, translate: (key: string) => string, locale: string): string | null {
  if (date) {
    const at = new Date(`${date}T12:00:00`);
    if (!Number.isNaN(at.getTime())) return fill(translate('album_view.released_on'), { d: at.toLocaleDateString(locale, { day: 'numeric', month: 'long', year: 'numeric' }) });
  }
  return year ? fill(translate('album_view.released_in'), { d: year }) : null;
}

const parentOf = (path: string) => path.replace(/[\\/][^\\/]*$/, '');

/** The folder that holds every track: the first folder, shortened one level at a time until it covers all; null when nothing is shared. */
export function commonFolder(paths: string[]): string | null {
  const folders = paths.filter(Boolean).map(parentOf);
  if (!folders.length) return null;
  let prefix = folders[0];
  const covers = (f: string) => f === prefix || f.startsWith(prefix + '/') || f.startsWith(prefix + '\\');
  while (prefix && !folders.every(covers)) {
    const shorter = parentOf(prefix);
    prefix = shorter === prefix ? '' : shorter;
  }
  return prefix || null;
}

// ------------------------------------------------------------ album page

/** Up to `n` items drawn at random without repeats. */
export function sampleShuffle<T>(list: T[], n: number, random: RandomIndex = randomIndex): T[] {
  return fisherYates([...list], random).slice(0, Math.max(0, n));
}

export type OtherAlbumsSort = 'year' | 'title';

type ShelfAlbum = { id: string | number; title?: string | null; artist_id?: string | number | null; genre?: string | null; year?: number | null };

/** The artist's other albums in the library: newest first then by title, or by title. */
export function otherAlbums<A extends ShelfAlbum>(albums: A[], album: ShelfAlbum, by: OtherAlbumsSort): A[] {
  if (album.artist_id == null) return [];
  const same = albums.filter((a) => a.artist_id != null && String(a.artist_id) === String(album.artist_id) && String(a.id) !== String(album.id));
  const title = (a: A, b: A) => collator.compare(sortKey(a.title), sortKey(b.title));
  return same.sort(by === 'title' ? title : (a, b) => (b.year ?? 0) - (a.year ?? 0) || title(a, b));
}

/** Albums of the same genre (ignoring case) by another artist, up to 10 at random. */
export function similarAlbums<A extends ShelfAlbum>(albums: A[], album: ShelfAlbum, random: RandomIndex = randomIndex): A[] {
  const genre = album.genre?.trim().toLowerCase();
  if (!genre) return [];
  const other = (a: A) => album.artist_id == null || a.artist_id == null || String(a.artist_id) !== String(album.artist_id);
  const pool = albums.filter((a) => String(a.id) !== String(album.id) && a.genre?.trim().toLowerCase() === genre && other(a));
  return sampleShuffle(pool, 10, random);
}

/** Up to 10 artists, at random, among the artists of `similar`. */
export function similarArtists<R extends { id: string | number }>(artists: R[], similar: ShelfAlbum[], random: RandomIndex = randomIndex): R[] {
  const ids = new Set(similar.map((a) => a.artist_id).filter((x) => x != null).map(String));
  return sampleShuffle(artists.filter((r) => ids.has(String(r.id))), 10, random);
}

export type TrackSortKey = 'title' | 'duration' | null;

/** The album's track sort after a click on `key`: the same key flips, another starts ascending, null goes back to the numbers. */
export function nextTrackSort(current: { key: TrackSortKey; dir: 'asc' | 'desc' }, key: TrackSortKey): { key: TrackSortKey; dir: 'asc' | 'desc' } {
  if (key === null) return { key: null, dir: 'asc' };
  if (current.key === key) return { key, dir: current.dir === 'asc' ? 'desc' : 'asc' };
  return { key, dir: 'asc' };
}

/** The dictionary key of an album's type; any type not known reads as an album. */
export function albumTypeKey(type: string | null | undefined): string {
  const known: Record<string, string> = { single: 'album_view.type_single', ep: 'album_view.type_ep', compilation: 'album_view.type_compilation' };
  return known[String(type ?? '').trim().toLowerCase()] ?? 'album_view.type_album';
}

/** The distinct trimmed genres of the tracks in their order (the album's own when they name none), four at most. */
export function albumGenres(tracks: { genre?: string | null }[], albumGenre: string | null | undefined): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const t of tracks) {
    const g = typeof t.genre === 'string' ? t.genre.trim() : '';
    if (!g || seen.has(g)) continue;
    seen.add(g);
    out.push(g);
  }
  if (!out.length && albumGenre?.trim()) out.push(albumGenre.trim());
  return out.slice(0, 4);
}
