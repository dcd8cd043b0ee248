// Cover addresses for the library's cards and rows.
import { convertFileSrc } from '$lib/stores/api';

export type CoverSize = 'full' | '1x' | '2x';

/** An address the page can load for a cover path at a size. */
export function coverSrc(path: string | null | undefined, size: CoverSize = 'full'): string | undefined {
  if (!path) return undefined;
  if (/^(https?:|data:|blob:)/.test(path) || path.startsWith('/images/')) return path;
  const sized = size === 'full' ? path : path.replace(/([/\\])full([/\\])/, `/${size}/`);
  return convertFileSrc(sized);
}
