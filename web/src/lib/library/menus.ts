// The context menus of the lists: the collection menu (albums, genres,
// composers), drawn by the library frame at the pointer; the menu of one
// track; the menu of an album or an artist (play, open, pin).
import { get as read, writable } from 'svelte/store';
import { errorText, invoke, toasts } from '$lib/stores/api';
import { t } from '$lib/stores/i18n';
import { queueState } from '$lib/stores/queue';
import { toQueueEntry } from '$lib/stores/queueEntries';
import { playlistAcceptsTrack } from '$lib/stores/trackActions';
import { isRemotePath, liked, offlineStore, playlistStore, type OfflineState, type Playlist } from '$lib/stores/collections';
import { replaceAndPlay } from './queueActions';
import { artistPageId } from './columns';

export interface CollectionMenuRequest {
  x: number;
  y: number;
  type: 'album' | 'artist' | 'composer' | 'genre';
  id: number | string;
  title: string;
  artist?: string | null;
  libraryId: number;
  loadTracks: () => Promise<any[]>;
  /** Plays the collection shuffled: offered only when given. */
  onshuffle?: () => void;
  editTags?: () => void;
  /** Called after the album's cover changed. */
  oncover?: () => void;
}

export const collectionMenu = writable<CollectionMenuRequest | null>(null);

/** The albums the albums tab shows, in its order (for previous/next on an album page). */
export const albumOrder = writable<{ libraryId: number; ids: (number | string)[] } | null>(null);

/** Bumped when a pin is added or removed, so the sidebar reloads its pins. */
export const pinsVersion = writable(0);

// ---------------------------------------------------------------- track menu
// The components draw what these functions decide, so that the rules can be
// checked without a page.

/** The corner of a menu kept inside the window: placed back from the right edge, and back from the bottom or upwards. */
export function menuCorner(x: number, y: number, width: number, height: number, box: { w: number; h: number; upwards: boolean }) {
  return {
    x: x + box.w > width ? width - box.w - 8 : x,
    y: y + box.h > height ? (box.upwards ? Math.max(8, y - box.h) : height - box.h - 8) : y
  };
}
export const TRACK_MENU_BOX = { w: 220, h: 350, upwards: false };
export const COLLECTION_MENU_BOX = { w: 232, h: 150, upwards: true };

/** A catalogue id: a text that is not the synthetic "path:" id of a file outside the catalogue. */
export const catalogueId = (track: { id?: unknown } | null | undefined): string | null =>
  typeof track?.id === 'string' && track.id !== '' && !track.id.startsWith('path:') ? track.id : null;

export interface TrackMenuOptions {
  libraryId?: number | string | null;
  showNavigation?: boolean;
  showDelete?: boolean;
  showAddToPlaylist?: boolean;
  canWriteTags?: boolean;
}

export type TrackMenuItem = 'play_now' | 'play_next' | 'enqueue' | 'like' | 'playlist' | 'view_track' | 'view_album' | 'view_artist' | 'offline' | 'edit_tags' | 'delete';

/** The items of a track's menu, in their order. */
export function trackMenuItems(track: any, o: TrackMenuOptions): TrackMenuItem[] {
  const items: TrackMenuItem[] = ['play_now', 'play_next', 'enqueue', 'like'];
  if (o.showAddToPlaylist !== false) items.push('playlist');
  if (o.showNavigation && o.libraryId != null) {
    if (catalogueId(track)) items.push('view_track');
    if (track?.album_id != null) items.push('view_album');
    if (trackArtistId(track) != null) items.push('view_artist');
  }
  if (isRemotePath(track?.path)) items.push('offline');
  if (o.canWriteTags) items.push('edit_tags');
  if (o.showDelete) items.push('delete');
  return items;
}

const trackArtistId = artistPageId;

/** Where a navigation item of the track menu leads. */
export function trackMenuLink(item: 'view_track' | 'view_album' | 'view_artist', track: any, libraryId: number | string): string {
  const base = `/library/${libraryId}`;
  if (item === 'view_track') return `${base}/tracks/${catalogueId(track)}`;
  if (item === 'view_album') return `${base}/albums/${track.album_id}`;
  return `${base}/artists/${trackArtistId(track)}`;
}

/** The playlists offered for a track: the arranged ones of the track's source. */
export const offeredPlaylists = (playlists: Playlist[], path: string | null | undefined) =>
  typeof path === 'string' ? playlists.filter((p) => !p.is_mix && !p.is_smart && playlistAcceptsTrack(p, path)) : [];

export const isKeptOffline = (state: OfflineState, path: string) => state.ready.has(path) || state.pending.has(path);

const success = (title: string, message: string) => toasts.push({ type: 'success', title, message });
const failure = (error: unknown) => toasts.push({ type: 'error', title: read(t)('notify.error'), message: errorText(error) });

export async function playTrackNext(track: any) {
  const tr = read(t);
  await queueState.addTrack(toQueueEntry(track));
  success(tr('notify.added_next'), tr('notify.track_next'));
}

export async function enqueueTrack(track: any) {
  const tr = read(t);
  await queueState.enqueue(toQueueEntry(track));
  success(tr('notify.queued'), tr('notify.track_queued'));
}

export function toggleTrackLike(track: any) {
  if (typeof track?.path !== 'string' || !track.path) return;
  liked.toggle(track.path)?.catch?.(failure);
}

export async function addTrackToPlaylist(track: any, playlist: Pick<Playlist, 'id' | 'name'>) {
  const tr = read(t);
  const id = catalogueId(track);
  const path = typeof track?.path === 'string' && track.path ? track.path : null;
  if (!id && !path) {
    toasts.push({ type: 'error', title: tr('notify.error'), message: tr('notify.track_unidentified') });
    return;
  }
  try {
    await invoke('add_track_to_playlist', id ? { playlistId: playlist.id, libraryTrackId: id } : { playlistId: playlist.id, path });
  } catch (error) {
    const text = errorText(error);
    toasts.push({ type: 'error', title: tr('notify.error'), message: text === 'server_playlist_foreign_track' ? tr('servers.playlist_foreign') : text });
    return;
  }
  await playlistStore.refresh();
  success(tr('notify.added'), tr('notify.added_to').replace('{name}', playlist.name));
}

export async function toggleOffline(track: any) {
  const path = track?.path;
  if (!isRemotePath(path)) return;
  const tr = read(t);
  try {
    if (isKeptOffline(read(offlineStore), path)) {
      await offlineStore.remove([path]);
    } else {
      await offlineStore.add([path]);
      success(tr('servers.offline_keep'), track?.title || tr('common.unknown_title'));
    }
  } catch (error) {
    failure(error);
  }
}

// ------------------------------------------------------ album and artist menu

export interface CollectionContextRequest {
  kind: 'album' | 'artist';
  id: number | string;
  title: string;
  libraryId: number;
  x: number;
  y: number;
}

/** The one album or artist menu open at a time, drawn by the root layout. */
export const collectionContextMenu = writable<CollectionContextRequest | null>(null);

export const collectionLink = (kind: 'album' | 'artist', libraryId: number | string, id: number | string) =>
  `/library/${libraryId}/${kind === 'album' ? 'albums' : 'artists'}/${id}`;

export async function playCollection(kind: 'album' | 'artist', libraryId: number, id: number | string) {
  try {
    const tracks =
      kind === 'album'
        ? await invoke('get_tracks_by_album', { libraryId, libraryAlbumId: String(id) })
        : await invoke('get_tracks_by_artist', { libraryId, artistId: String(id) });
    await replaceAndPlay(Array.isArray(tracks) ? tracks : []);
  } catch (error) {
    failure(error);
  }
}

/** Whether the album or artist is pinned in the library's sidebar (null when the pins cannot be read). */
export async function isCollectionPinned(kind: 'album' | 'artist', libraryId: number, id: number | string): Promise<boolean | null> {
  try {
    const list = await invoke('get_library_pins', { libraryId });
    return Array.isArray(list) && list.some((p) => p?.kind === kind && String(p.id) === String(id));
  } catch {
    return null;
  }
}

/** Pins or unpins an album or artist; answers whether it worked (a failure shows its text). */
export async function setCollectionPinned(kind: 'album' | 'artist', libraryId: number, id: number | string, pinned: boolean): Promise<boolean> {
  try {
    if (kind === 'album') await invoke(pinned ? 'pin_album' : 'unpin_album', { libraryId, albumId: String(id) });
    else await invoke(pinned ? 'pin_artist' : 'unpin_artist', { libraryId, artistId: String(id) });
  } catch (error) {
    failure(error);
    return false;
  }
  pinsVersion.update((n) => n + 1);
  return true;
}

