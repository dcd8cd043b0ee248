// Addresses of covers: a stored cover path at full size, as a 1x/2x
// thumbnail or a row's vignette ("mini", 80 px: a 40 px box at twice the
// pixel density decodes no more than it shows), or blurred; the lazy visibility watch of cover images and the
// dominant hue that tints detail pages.
import { convertFileSrc, invoke } from '../stores/api';

export type CoverSize = 'full' | '1x' | '2x' | 'mini';

const PASSTHROUGH = /^(https?:|data:|blob:)/i;
const isPassthrough = (path: string) => PASSTHROUGH.test(path) || path.startsWith('http') || path.startsWith('/images/');

/** The shell's address of a local file ("%2F" kept as "/"). */
export function assetUrl(path: string): string {
  return convertFileSrc(path).replace(/%2F/gi, '/');
}

/** A bounded cache of promises: the oldest goes first, a hit becomes the newest. */
function promiseCache<T>(limit: number) {
  const map = new Map<string, Promise<T>>();
  return {
    get(key: string): Promise<T> | undefined {
      const hit = map.get(key);
      if (hit) {
        map.delete(key);
        map.set(key, hit);
      }
      return hit;
    },
    set(key: string, value: Promise<T>) {
      map.delete(key);
      map.set(key, value);
      while (map.size > limit) map.delete(map.keys().next().value as string);
    },
    drop(key: string, value?: Promise<T>) {
      if (value === undefined || map.get(key) === value) map.delete(key);
    },
    size: () => map.size,
    clear: () => map.clear()
  };
}

export const THUMBNAIL_CACHE = 2000;
export const BLURRED_CACHE = 500;
const thumbnails = promiseCache<string>(THUMBNAIL_CACHE);
const blurred = promiseCache<string | null>(BLURRED_CACHE);

/** Forgets every cached address (tests, and after the cover cache is rebuilt). */
export function clearCoverCaches() {
  thumbnails.clear();
  blurred.clear();
  hues.clear();
}

/** The address of a thumbnail, asked of the back end once (which may make it). */
export function resolveThumbnail(thumbnailPath: string, fullPath: string): Promise<string> {
  const cached = thumbnails.get(thumbnailPath);
  if (cached) return cached;
  const promise: Promise<string> = (invoke('resolve_cover_thumbnail', { path: thumbnailPath }) as Promise<string>).then(
    (answer) => {
      const resolved = typeof answer === 'string' && answer !== '' ? answer : fullPath;
      // A different answer (the full cover while the thumbnail is being made)
      // is not kept: the next request asks again.
      if (resolved !== thumbnailPath) thumbnails.drop(thumbnailPath, promise);
      return assetUrl(resolved);
    },
    () => {
      thumbnails.drop(thumbnailPath, promise);
      return assetUrl(fullPath);
    }
  );
  thumbnails.set(thumbnailPath, promise);
  return promise;
}

const FULL_FOLDER = /([\\/])full([\\/])/;

/** The address of a stored cover at a size; null without a path. */
export async function coverUrl(path: string | null | undefined, size: CoverSize = 'full'): Promise<string | null> {
  if (!path) return null;
  if (isPassthrough(path)) return path;
  if (size === 'full') return assetUrl(path);
  const sized = path.replace(FULL_FOLDER, (_m, a: string, b: string) => `${a}${size}${b}`);
  return resolveThumbnail(sized, path);
}

/** The address of a blurred cover (saturation, blur radius), or null. */
export function blurredCoverUrl(path: string | null | undefined, saturation: number, blur: number): Promise<string | null> {
  if (!path || isPassthrough(path)) return Promise.resolve(null);
  const key = `${path}|${saturation}|${blur}`;
  const cached = blurred.get(key);
  if (cached) return cached;
  const promise: Promise<string | null> = (invoke('resolve_blurred_cover', { path, saturation, flou: blur }) as Promise<string>).then(
    (answer) => (typeof answer === 'string' && answer !== '' ? assetUrl(answer) : null),
    () => {
      blurred.drop(key, promise);
      return null;
    }
  );
  blurred.set(key, promise);
  return promise;
}

// ---------------------------------------------------------------- lazy

let observer: IntersectionObserver | null = null;
const waiting = new Map<Element, () => void>();

/** Runs `callback` once, the first time `element` comes within 600 px of view; answers the canceller. */
export function lazyVisible(element: Element, callback: () => void): () => void {
  if (typeof IntersectionObserver === 'undefined') {
    let cancelled = false;
    queueMicrotask(() => {
      if (!cancelled) callback();
    });
    return () => {
      cancelled = true;
    };
  }
  observer ??= new IntersectionObserver(
    (entries) => {
      for (const entry of entries) {
        if (!entry.isIntersecting) continue;
        const run = waiting.get(entry.target);
        waiting.delete(entry.target);
        observer!.unobserve(entry.target);
        run?.();
      }
    },
    { rootMargin: '600px' }
  );
  waiting.set(element, callback);
  observer.observe(element);
  return () => {
    if (waiting.delete(element)) observer?.unobserve(element);
  };
}

// ---------------------------------------------------------- dominant hue

export interface Hue {
  hue: number;
  saturation: number;
}

const linear = (c: number) => {
  const v = c / 255;
  return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
};

/** sRGB (0-255) to OKLab. */
export function toOklab(r: number, g: number, b: number): [number, number, number] {
  const lr = linear(r), lg = linear(g), lb = linear(b);
  const l = Math.cbrt(0.4122214708 * lr + 0.5363325363 * lg + 0.0514459929 * lb);
  const m = Math.cbrt(0.2119034982 * lr + 0.6806995451 * lg + 0.1073969566 * lb);
  const s = Math.cbrt(0.0883024619 * lr + 0.2817188376 * lg + 0.6299787005 * lb);
  return [
    0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
    1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s
  ];
}

/** The chroma-weighted hue of RGBA pixels; no kept pixel gives hue 0 and saturation 0. */
export function hueOfPixels(data: ArrayLike<number>): Hue {
  let sa = 0, sb = 0, weight = 0;
  const pixels = Math.floor(data.length / 4);
  for (let i = 0; i + 3 < data.length; i += 4) {
    const [L, a, b] = toOklab(data[i], data[i + 1], data[i + 2]);
    if (L < 0.18 || L > 0.96) continue;
    const w = a * a + b * b;
    sa += a * w;
    sb += b * w;
    weight += w;
  }
  if (weight <= 0 || pixels === 0) return { hue: 0, saturation: 0 };
  const hue = Math.round(((Math.atan2(sb, sa) * 180) / Math.PI + 360) % 360);
  const saturation = Math.min(1, (Math.hypot(sa, sb) / weight / 0.1) * Math.min(1, weight / pixels / 0.004));
  return { hue, saturation };
}

const hues = new Map<string, Promise<Hue | null>>();

/** The dominant hue of an image address, or null when it cannot be read. */
export function dominantHue(address: string | null | undefined): Promise<Hue | null> {
  if (!address) return Promise.resolve(null);
  const cached = hues.get(address);
  if (cached) return cached;
  const promise = new Promise<Hue | null>((resolve) => {
    if (typeof Image === 'undefined' || typeof document === 'undefined') return resolve(null);
    const img = new Image();
    img.crossOrigin = 'anonymous';
    img.onload = () => {
      try {
        const canvas = document.createElement('canvas');
        canvas.width = 32;
        canvas.height = 32;
        const ctx = canvas.getContext('2d', { willReadFrequently: true });
        if (!ctx) return resolve(null);
        ctx.drawImage(img, 0, 0, 32, 32);
        resolve(hueOfPixels(ctx.getImageData(0, 0, 32, 32).data));
      } catch {
        resolve(null);
      }
    };
    img.onerror = () => resolve(null);
    img.src = address;
  });
  hues.set(address, promise);
  return promise;
}
