// Helpers of the album and artist cards: prefetching on hover, monogram
// initials and colours.
import { invoke } from '$lib/stores/api';
import { pageCache } from '$lib/stores/pageCache';

/** Runs `loader` once the pointer has rested 250 ms on the element. */
export function hoverPrefetch(element: HTMLElement, loader: () => void) {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const enter = () => {
    clearTimeout(timer);
    timer = setTimeout(loader, 250);
  };
  const leave = () => clearTimeout(timer);
  element.addEventListener('pointerenter', enter);
  element.addEventListener('pointerleave', leave);
  return {
    destroy() {
      clearTimeout(timer);
      element.removeEventListener('pointerenter', enter);
      element.removeEventListener('pointerleave', leave);
    }
  };
}

const running = new Set<string>();

export async function prefetchAlbum(libraryId: number, albumId: number | string): Promise<void> {
  const key = 'album:' + albumId;
  if (pageCache.has(key) || running.has(key)) return;
  running.add(key);
  try {
    const [album, tracks] = await Promise.all([
      invoke('get_album', { libraryAlbumId: String(albumId) }),
      (invoke('get_tracks_by_album', { libraryId, libraryAlbumId: String(albumId) }) as Promise<unknown[]>)
    ]);
    if (album) pageCache.set(key, album);
    if (Array.isArray(tracks) && tracks.length) pageCache.set('album-tracks:' + albumId, tracks);
  } catch {
    // a prefetch is only a head start
  } finally {
    running.delete(key);
  }
}

export async function prefetchArtist(artistId: number | string): Promise<void> {
  const key = 'artist:' + artistId;
  if (pageCache.has(key) || running.has(key)) return;
  running.add(key);
  try {
    const artist = await invoke('get_artist', { libraryArtistId: String(artistId) });
    if (artist) pageCache.set(key, artist);
  } catch {
    // ignored, as above
  } finally {
    running.delete(key);
  }
}

// --------------------------------------------------------------- monogram

export function initials(name: string, twoLetters = false): string {
  const words = (name ?? '').split(/\s+/).filter((w) => /\p{L}/u.test(w));
  const letter = (w: string) => (w.match(/\p{L}/u)?.[0] ?? '').toUpperCase();
  if (!words.length) return '';
  return twoLetters && words.length > 1 ? letter(words[0]) + letter(words[words.length - 1]) : letter(words[0]);
}

export function monogramHue(name: string): number {
  let h = 7;
  for (const ch of (name ?? '').toLowerCase()) h = (h * 31 + ch.charCodeAt(0)) % 360;
  return h;
}

/** The hue of a name for placeholder tints: a 31-multiplier hash over unsigned 32 bits, mod 360. */
export function nameHue(name: string | null | undefined): number {
  let h = 0;
  const text = name ?? '';
  for (let i = 0; i < text.length; i++) h = (Math.imul(h, 31) + text.charCodeAt(i)) >>> 0;
  return h % 360;
}
