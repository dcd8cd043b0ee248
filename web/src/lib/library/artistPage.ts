// The artist page's lists: its own albums and the ones it only appears on,
// its tracks grouped by album or flat, and its similar artists.
import { collator, sortKey, trackOrder } from './text';

export type ArtistTrackSort = 'year' | 'album' | 'title';
export const ARTIST_TRACK_SORTS: ArtistTrackSort[] = ['year', 'album', 'title'];
/** A newly chosen key starts descending for the year, ascending otherwise. */
export const artistSortStart = (key: string): 'asc' | 'desc' => (key === 'year' ? 'desc' : 'asc');
/** Grouped by album for the year and album sorts; any other key lists the tracks flat. */
export const groupedSort = (key: string | null) => key === 'year' || key === 'album';

export interface ArtistTrackGroup<T> {
  key: string;
  album: any | null;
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
export function artistTrackGroups<T extends GroupedTrack>(tracks: T[], albums: any[], key: 'year' | 'album', dir: 'asc' | 'desc', unknownAlbum: string): ArtistTrackGroup<T>[] {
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
  const byTitle = (a: ArtistTrackGroup<T>, b: ArtistTrackGroup<T>) => collator.compare(sortKey(a.title), sortKey(b.title));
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
