// Helpers of the album and artist cards and detail pages: prefetching on
// hover, the dominant hue of a cover, monogram initials and colours.
import { invoke } from '$lib/stores/api';
import { pageCache } from './cache';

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

export async function prefetchAlbum(libraryId: number, albumId: number): Promise<void> {
  const key = 'album:' + albumId;
  if (pageCache.has(key) || running.has(key)) return;
  running.add(key);
  try {
    const [album, tracks] = await Promise.all([
      invoke('get_album', { libraryAlbumId: albumId }),
      invoke<unknown[]>('get_tracks_by_album', { libraryId, libraryAlbumId: albumId })
    ]);
    if (album) pageCache.set(key, album);
    if (Array.isArray(tracks) && tracks.length) pageCache.set('album-tracks:' + albumId, tracks);
  } catch {
    // a prefetch is only a head start
  } finally {
    running.delete(key);
  }
}

export async function prefetchArtist(artistId: number): Promise<void> {
  const key = 'artist:' + artistId;
  if (pageCache.has(key) || running.has(key)) return;
  running.add(key);
  try {
    const artist = await invoke('get_artist', { libraryArtistId: artistId });
    if (artist) pageCache.set(key, artist);
  } catch {
    // ignored, as above
  } finally {
    running.delete(key);
  }
}

// ----------------------------------------------------------- dominant hue

export interface Hue {
  hue: number;
  saturation: number;
}

const lin = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);

/** sRGB bytes to OKLab. */
export function oklab(r: number, g: number, b: number): [number, number, number] {
  const R = lin(r / 255), G = lin(g / 255), B = lin(b / 255);
  const l = Math.cbrt(0.4122214708 * R + 0.5363325363 * G + 0.0514459929 * B);
  const m = Math.cbrt(0.2119034982 * R + 0.6806995451 * G + 0.1073969566 * B);
  const s = Math.cbrt(0.0883024619 * R + 0.2817188376 * G + 0.6299787005 * B);
  return [
    0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
    1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s
  ];
}

/** The chroma-weighted mean hue of RGBA pixels, skipping near-black and near-white ones. */
export function hueOfPixels(data: ArrayLike<number>): Hue {
  let sa = 0, sb = 0, weight = 0;
  const pixels = data.length / 4;
  for (let i = 0; i < data.length; i += 4) {
    const [L, a, b] = oklab(data[i], data[i + 1], data[i + 2]);
    if (L < 0.18 || L > 0.96) continue;
    const w = a * a + b * b;
    sa += a * w;
    sb += b * w;
    weight += w;
  }
  if (weight === 0) return { hue: 0, saturation: 0 };
  const hue = Math.round(((Math.atan2(sb, sa) * 180) / Math.PI + 360) % 360);
  const length = Math.hypot(sa, sb) / weight;
  const saturation = Math.min(1, (length / 0.1) * Math.min(1, weight / pixels / 0.004));
  return { hue, saturation };
}

const hues = new Map<string, Promise<Hue | undefined>>();

export function dominantHue(address: string): Promise<Hue | undefined> {
  let p = hues.get(address);
  if (!p) {
    p = new Promise((resolve) => {
      const img = new Image();
      img.crossOrigin = 'anonymous';
      img.onload = () => {
        try {
          const canvas = document.createElement('canvas');
          canvas.width = canvas.height = 32;
          const ctx = canvas.getContext('2d');
          if (!ctx) return resolve(undefined);
          ctx.drawImage(img, 0, 0, 32, 32);
          resolve(hueOfPixels(ctx.getImageData(0, 0, 32, 32).data));
        } catch {
          resolve(undefined);
        }
      };
      img.onerror = () => resolve(undefined);
      img.src = address;
    });
    hues.set(address, p);
  }
  return p;
}

// --------------------------------------------------------------- monogram

export function initials(name: string, deux = false): string {
  const words = (name ?? '').split(/\s+/).filter((w) => /\p{L}/u.test(w));
  const letter = (w: string) => (w.match(/\p{L}/u)?.[0] ?? '').toUpperCase();
  if (!words.length) return '';
  return deux && words.length > 1 ? letter(words[0]) + letter(words[words.length - 1]) : letter(words[0]);
}

export function monogramHue(name: string): number {
  let h = 7;
  for (const ch of (name ?? '').toLowerCase()) h = (h * 31 + ch.charCodeAt(0)) % 360;
  return h;
}
