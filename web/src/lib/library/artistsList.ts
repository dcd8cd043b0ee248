// The artists tab's list: its sorts, its filters and its two modes (the
// library's artists, or the composers of its tracks).
import { collator, initialLetter, sortKey } from './text';

export const ARTIST_SORTS = ['name', 'albums', 'tracks', 'duration'] as const;
export type ArtistSort = (typeof ARTIST_SORTS)[number];
export const ARTIST_SORT_KEY = 'artistes:tri';
/** A stored sort, or the name sort for anything not known. */
export const artistSortOf = (v: string | null | undefined): ArtistSort => ((ARTIST_SORTS as readonly string[]).includes(v ?? '') ? (v as ArtistSort) : 'name');

export interface ListedArtist<A> {
  a: A;
  key: string;
  letter: string;
  lower: string;
}

interface Countable {
  name?: string | null;
  total_albums?: number | null;
  total_tracks?: number | null;
  total_duration?: number | null;
}

/** Each item with its sort key, initial and lower-cased name, made once. */
export function listArtists<A extends Countable>(items: A[]): ListedArtist<A>[] {
  return items.map((a) => ({ a, key: sortKey(a.name ?? ''), letter: initialLetter(a.name ?? ''), lower: (a.name ?? '').toLowerCase() }));
}

/** Sorted copy: by name, or by the most albums, tracks or listening time, the name breaking ties. */
export function sortArtists<A extends Countable>(list: ListedArtist<A>[], by: ArtistSort): ListedArtist<A>[] {
  const byName = (x: ListedArtist<A>, y: ListedArtist<A>) => collator.compare(x.key, y.key);
  const field = by === 'albums' ? 'total_albums' : by === 'tracks' ? 'total_tracks' : by === 'duration' ? 'total_duration' : null;
  if (!field) return [...list].sort(byName);
  return [...list].sort((x, y) => (Number(y.a[field]) || 0) - (Number(x.a[field]) || 0) || byName(x, y));
}

/** The items whose name holds `text` (trimmed, any case), and, with `noPortrait`, only those without a picture. */
export function filterArtists<A>(list: ListedArtist<A>[], text: string, noPortrait: boolean, hasPortrait: (a: A) => boolean): ListedArtist<A>[] {
  const wanted = text.trim().toLowerCase();
  if (!wanted && !noPortrait) return list;
  return list.filter((x) => (!wanted || x.lower.includes(wanted)) && (!noPortrait || !hasPortrait(x.a)));
}
