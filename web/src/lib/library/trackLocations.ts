// Where a file path lives in the catalogue: its library, track, artist and
// album, asked in one call for every path not yet known and kept until a
// rescan clears them.
import type { TrackLinkRow } from '$lib/generated/commands';
import { invoke } from '$lib/stores/api';
import { getTracksByAlbum } from '$lib/stores/library';

/** Where a path lives: the back end's row (its ids are text). */
export type TrackLocation = TrackLinkRow;

const cache = new Map<string, TrackLocation | null>();

export async function getTrackLocations(paths: string[]): Promise<Map<string, TrackLocation | null>> {
  const wanted = [...new Set(paths.filter((p) => typeof p === 'string' && p !== '' && !cache.has(p)))];
  if (wanted.length) {
    try {
      const answer = await invoke('get_track_locations', { paths: wanted });
      const found = new Map((Array.isArray(answer) ? answer : []).filter((l) => typeof l?.path === 'string').map((l) => [l.path, l]));
      for (const p of wanted) cache.set(p, found.get(p) ?? null);
    } catch (error) {
      console.error('Localisation des morceaux :', error);
    }
  }
  return new Map(paths.map((p) => [p, cache.get(p) ?? null]));
}

export async function getTrackLocation(path: string): Promise<TrackLocation | null> {
  if (!path) return null;
  return (await getTrackLocations([path])).get(path) ?? null;
}

export function clearTrackLocations(): void {
  cache.clear();
}

export const trackRoute = (loc: TrackLocation) => `/library/${loc.library_id}/tracks/${loc.library_track_id}`;
export const artistRoute = (loc: TrackLocation) => (loc.artist_id == null ? null : `/library/${loc.library_id}/artists/${loc.artist_id}`);
export const albumRoute = (loc: TrackLocation) => (loc.library_album_id == null ? null : `/library/${loc.library_id}/albums/${loc.library_album_id}`);
export const yearRoute = (loc: TrackLocation | null, year: number | string | null | undefined) =>
  loc && year != null && year !== '' ? `/library/${loc.library_id}/albums?annee=${encodeURIComponent(String(year))}` : null;

/** The tracks of the album a path belongs to, as the back end lists them; null without an album. */
export async function albumTracksOfPath(path: string): Promise<any[] | null> {
  const loc = await getTrackLocation(path);
  if (loc?.library_album_id == null) return null;
  return getTracksByAlbum(loc.library_id, loc.library_album_id);
}
