// The one collection menu open at a time (albums, artists, composers…),
// drawn by the library frame at the pointer.
import { writable } from 'svelte/store';

export interface CollectionMenuRequest {
  x: number;
  y: number;
  type: 'album' | 'artist' | 'composer' | 'genre';
  id: number | string;
  title: string;
  artist?: string | null;
  libraryId: number;
  loadTracks: () => Promise<any[]>;
  editTags?: () => void;
  /** Called after the album's cover changed. */
  oncover?: () => void;
}

export const collectionMenu = writable<CollectionMenuRequest | null>(null);

/** The albums the albums tab shows, in its order (for previous/next on an album page). */
export const albumOrder = writable<{ libraryId: number; ids: (number | string)[] } | null>(null);

/** Bumped when a pin is added or removed, so the sidebar reloads its pins. */
export const pinsVersion = writable(0);
