// The albums and artists pinned in the selected library, as the sidebar
// shows them, and the placement of the pin section's menu.
import { latestOnly } from '$lib/stores/latest';
import { get as read, writable } from 'svelte/store';
import { invoke } from '$lib/stores/api';
import { pinsVersion } from '$lib/library/menus';
import type { LibraryPinItem } from '$lib/generated/commands';

export type PinKind = 'album' | 'artist';
/** The back end's record, as the command table describes it. */
export type Pin = LibraryPinItem;

function createPinsStore() {
  const store = writable<{ libraryId: number | null; pins: Pin[] }>({ libraryId: null, pins: [] });
  const requests = latestOnly();

  /** Loads a library's pins; only the latest request's answer is kept, a failure keeps the previous pins. */
  async function load(libraryId: number) {
    const mine = requests.next();
    try {
      const pins = await (invoke('get_library_pins', { libraryId }) as Promise<Pin[]>);
      if (requests.current(mine)) store.set({ libraryId, pins: Array.isArray(pins) ? pins : [] });
    } catch (error) {
      if (requests.current(mine)) console.error('Épingles :', error);
    }
  }

  /** Pins or unpins; the pins are read again when that library is still the loaded one. Throws the back end's error. */
  async function setPinned(kind: PinKind, libraryId: number, itemId: number | string, pinned: boolean) {
    if (kind === 'album') await invoke(pinned ? 'pin_album' : 'unpin_album', { libraryId, albumId: String(itemId) });
    else await invoke(pinned ? 'pin_artist' : 'unpin_artist', { libraryId, artistId: String(itemId) });
    pinsVersion.update((n) => n + 1);
    if (read(store).libraryId === libraryId) await load(libraryId);
  }

  const isPinned = (kind: PinKind, id: number | string) => read(store).pins.some((p) => p.kind === kind && String(p.id) === String(id));

  return { subscribe: store.subscribe, load, setPinned, isPinned };
}

export const pinsStore = createPinsStore();

/** Where the pin section's menu opens: left of the point; above it when 210 px would pass the bottom edge. */
export function pinMenuPlace(x: number, y: number, width = window.innerWidth, height = window.innerHeight): { left: number; top?: number; bottom?: number } {
  const left = Math.max(8, Math.min(x - 248, width - 256));
  return y + 210 > height ? { left, bottom: height - y + 38 } : { left, top: y };
}

/** The playing album or artist of this library, from the playing track's location; null otherwise. */
export function playingItem(
  kind: PinKind,
  location: { library_id: number; library_album_id?: number | string | null; artist_id?: number | string | null } | null,
  libraryId: number
): number | string | null {
  if (!location || location.library_id !== libraryId) return null;
  return (kind === 'album' ? location.library_album_id : location.artist_id) ?? null;
}
