// The artist page's lists: its own albums and the ones it only appears on,
// its tracks grouped by album or flat, and its similar artists.
import { collator, sortKey, trackOrder } from './text';
import type { ArtistSummary } from '$lib/generated/commands';

export type ArtistTrackSort = 'year' | 'album' | 'title';
export const ARTIST_TRACK_SORTS: ArtistTrackSort[] = ['year', 'album', 'title'];
/** A newly chosen key starts descending for the year, ascending otherwise. */
export const artistSortStart = (key: string): 'asc' | 'desc' => (key === 'year' ? 'desc' : 'asc');
/** Grouped by album for the year and album sorts; any other key lists the tracks flat. */
export const groupedSort = (key: string | null) => key === 'year' || key === 'album';

/** What the grouping reads of an album of the artist. */
export interface GroupedAlbum {
  id: string | number;
  title?: string | null;
  year?: number | string | null;
  cover_url?: string | null;
}

export interface ArtistTrackGroup<T, A extends GroupedAlbum = GroupedAlbum> {
  key: string;
  album: A | null;
  title: string;
  year: number | null;
  cover: string | null;
  tracks: T[];
}

interface GroupedTrack {
  album_id?: string | number | null;
  album?: string | null;
  year?: number | string | null;
  thumbnail_path?: string | null;
  disc_number?: number | null;
  track_number?: number | null;
  path?: string | null;
}

/** The tracks by album (tracks without an album id by their album text), ordered by year or by title in the direction given. */
export function artistTrackGroups<T extends GroupedTrack, A extends GroupedAlbum>(tracks: T[], albums: A[], key: 'year' | 'album', dir: 'asc' | 'desc', unknownAlbum: string): ArtistTrackGroup<T, A>[] {
  const byId = new Map(albums.map((a) => [String(a.id), a]));
  const groups = new Map<string, T[]>();
  for (const t of tracks) {
    const k = t.album_id != null ? String(t.album_id) : '?' + (t.album ?? '');
    const list = groups.get(k);
    if (list) list.push(t);
    else groups.set(k, [t]);
  }
  const sign = dir === 'asc' ? 1 : -1;
  const out = [...groups].map(([groupKey, members]) => {
    const album = groupKey.startsWith('?') ? null : (byId.get(groupKey) ?? null);
    const first = members[0];
    return {
      key: groupKey,
      album,
      title: album?.title || first.album || unknownAlbum,
      year: Number(album?.year ?? first.year) || null,
      cover: album?.cover_url ?? first.thumbnail_path ?? null,
      tracks: [...members].sort(trackOrder)
    };
  });
  const byTitle = (a: ArtistTrackGroup<T, A>, b: ArtistTrackGroup<T, A>) => collator.compare(sortKey(a.title), sortKey(b.title));
  return out.sort(key === 'album' ? (a, b) => sign * byTitle(a, b) : (a, b) => sign * ((a.year ?? 0) - (b.year ?? 0)) || byTitle(a, b));
}

/** Own albums (the artist's) and the ones it only appears on. */
export function splitDiscography<A extends { participation?: boolean | null }>(albums: A[]): { own: A[]; appearsOn: A[] } {
  return { own: albums.filter((a) => !a.participation), appearsOn: albums.filter((a) => !!a.participation) };
}

/** The discography's order: by title for the album and title sorts, else newest year first then title. */
export function discographyOrder<A extends { title?: string | null; year?: unknown }>(albums: A[], trackSort: string | null): A[] {
  const title = (a: A, b: A) => collator.compare(sortKey(a.title), sortKey(b.title));
  if (trackSort === 'album' || trackSort === 'title') return [...albums].sort(title);
  return [...albums].sort((a, b) => (Number(b.year) || 0) - (Number(a.year) || 0) || title(a, b));
}

const NOT_AN_ARTIST = /^(various artists?|va|artistes? divers|compilations?)$/i;
/** Similar artists without the "various artists" kinds of names, ten at most. */
export const similarArtistsShown = <A extends { name?: string | null }>(list: A[]) => list.filter((a) => !NOT_AN_ARTIST.test(String(a.name ?? '').trim())).slice(0, 10);

/** The years of the own albums above 0: one year, or the first and last joined by an en dash; empty without any. */
export function yearsText(albums: { year?: unknown }[]): string {
  const years = albums.map((a) => Number(a.year) || 0).filter((y) => y > 0);
  if (!years.length) return '';
  const first = Math.min(...years);
  const last = Math.max(...years);
  return first === last ? String(first) : `${first} – ${last}`;
}

/** The three genres with the most tracks, most first (ties in their first order). */
export function topGenres(tracks: { genre?: unknown }[], n = 3): string[] {
  const counts = new Map<string, number>();
  for (const t of tracks) if (t.genre) counts.set(String(t.genre), (counts.get(String(t.genre)) ?? 0) + 1);
  return [...counts].sort((a, b) => b[1] - a[1]).slice(0, n).map(([g]) => g);
}

/** The header's figures: counted from what was loaded once it is in, else the artist's own totals. */
export function artistFacts(artist: Partial<Pick<ArtistSummary, 'total_albums' | 'total_tracks' | 'total_duration'>> | null | undefined, own: { year?: unknown }[], tracks: { duration?: unknown }[], albumsLoaded: boolean, tracksLoaded: boolean) {
  return {
    albums: albumsLoaded ? own.length : Number(artist?.total_albums) || 0,
    tracks: tracksLoaded ? tracks.length : Number(artist?.total_tracks) || 0,
    duration: tracksLoaded ? tracks.reduce((s, t) => s + (Number(t.duration) || 0), 0) : Number(artist?.total_duration) || 0,
    years: yearsText(own)
  };
}

/** The page's image: the portrait, else the cover of the first album that has one. */
export const artistImage = (portrait: string | null | undefined, albums: { cover_url?: string | null }[]) =>
  portrait || (albums.find((a) => a.cover_url)?.cover_url ?? null);

/** The name's size: 72 px, 56 px beyond 24 characters. */
export const artistNameSize = (name: string | null | undefined) => ((name ?? '').length > 24 ? 56 : 72);
