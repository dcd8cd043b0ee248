// The composer page's lists: its albums, its performers, its view and the
// number of further tracks a "show more" adds.
import { sortKey, trackOrder } from './text';
import { sortTracks } from './columns';

export type ComposerView = 'albums' | 'morceaux' | 'interpretes';
const VIEWS: readonly string[] = ['albums', 'morceaux', 'interpretes'];

/** The view named in the address, else albums when there are some, else tracks. */
export function composerView(raw: string | null | undefined, albumCount: number): ComposerView {
  if (raw && VIEWS.includes(raw)) return raw as ComposerView;
  return albumCount > 0 ? 'albums' : 'morceaux';
}

/**
 * How many albums the tracks belong to, known with the tracks: the page's
 * view and its tabs' counts are drawn from it at once, before the library's
 * album list (read late in a large library) brings the albums themselves.
 */
export function composerAlbumCount(tracks: { album_id?: unknown }[]): number {
  return new Set(tracks.map((t) => String(t.album_id)).filter((id) => id !== 'undefined' && id !== 'null')).size;
}

/** The library albums the tracks belong to, newest first, then by title. */
export function composerAlbums<A extends { id: unknown; year?: number | null; title?: string | null }>(tracks: { album_id?: unknown }[], albums: A[]): A[] {
  const ids = new Set(tracks.map((t) => String(t.album_id)).filter((id) => id !== 'undefined' && id !== 'null'));
  return albums
    .filter((a) => ids.has(String(a.id)))
    .sort((a, b) => (b.year ?? 0) - (a.year ?? 0) || sortKey(a.title).localeCompare(sortKey(b.title)));
}

/** The library artists who play the tracks, the composer's own artist left out, most tracks first. */
export function composerPerformers<A extends { id: unknown; name?: string | null }>(tracks: { artist_id?: unknown }[], artists: A[], ownId: unknown): A[] {
  const counts = new Map<string, number>();
  for (const t of tracks) {
    if (t.artist_id == null) continue;
    const id = String(t.artist_id);
    counts.set(id, (counts.get(id) ?? 0) + 1);
  }
  if (ownId != null) counts.delete(String(ownId));
  return artists
    .filter((a) => counts.has(String(a.id)))
    .sort((a, b) => counts.get(String(b.id))! - counts.get(String(a.id))! || sortKey(a.name).localeCompare(sortKey(b.name)));
}

/** How many tracks the next "show more" adds: at most 200. */
export const shownCount = (total: number, limit: number) => Math.max(0, Math.min(200, total - limit));

/**
 * The composer's tracks in the order chosen: by album (either way), each
 * album keeping its own track order; any other key through `sortTracks`.
 */
export function composerTrackOrder<T extends Record<string, any>>(tracks: T[], key: string, dir: 'asc' | 'desc'): T[] {
  if (key !== 'album') return sortTracks(tracks as any, key, dir) as unknown as T[];
  const sign = dir === 'asc' ? 1 : -1;
  return [...tracks].sort((a, b) => sign * sortKey(a.album).localeCompare(sortKey(b.album)) || trackOrder(a as any, b as any));
}
