// A small in-memory cache of what the catalogue pages loaded: detail records
// (album, album tracks, artist) are kept for the 40 most recent; list entries
// ("tracks:", "albums:", "artists:") are never trimmed. An entry younger than
// 30 s is fresh; an older one is shown at once and reloaded behind it.
export const FRESH_MS = 30_000;
export const MAX_DETAILS = 40;

const LIST_PREFIXES = ['tracks:', 'albums:', 'artists:'];
const isListKey = (key: string) => LIST_PREFIXES.some((p) => key.startsWith(p));

interface Entry {
  data: unknown;
  time: number;
}

const entries = new Map<string, Entry>();

function trim() {
  let details = 0;
  for (const key of entries.keys()) if (!isListKey(key)) details++;
  for (const key of [...entries.keys()]) {
    if (details <= MAX_DETAILS) break;
    if (isListKey(key)) continue;
    entries.delete(key);
    details--;
  }
}

const isEmpty = (data: unknown) => data == null || (Array.isArray(data) && data.length === 0);

export const pageCache = {
  get<T = unknown>(key: string): { data: T; fresh: boolean } | undefined {
    const entry = entries.get(key);
    if (!entry) return undefined;
    entries.delete(key);
    entries.set(key, entry);
    return { data: entry.data as T, fresh: Date.now() - entry.time < FRESH_MS };
  },
  set(key: string, data: unknown): void {
    entries.delete(key);
    entries.set(key, { data, time: Date.now() });
    trim();
  },
  /**
   * The entry, loaded on a miss. A stale hit is answered at once and reloaded
   * behind it: `onRefresh` gets the new data, `onFailure` the reload's error
   * (a record removed since is the caller's to drop).
   */
  async lire<T>(key: string, loader: () => Promise<T>, onRefresh?: (data: T) => void, onFailure?: (error: unknown) => void): Promise<T> {
    const hit = pageCache.get<T>(key);
    if (hit) {
      if (!hit.fresh) {
        loader()
          .then((data) => {
            if (isEmpty(data)) return;
            pageCache.set(key, data);
            onRefresh?.(data);
          })
          .catch((error) => {
            console.warn('[cache] Background refresh failed:', error);
            onFailure?.(error);
          });
      }
      return hit.data;
    }
    const data = await loader();
    if (!isEmpty(data)) pageCache.set(key, data);
    return data;
  },
  has: (key: string) => entries.has(key),
  invalidate: (key: string) => void entries.delete(key),
  invalidateByPrefix(prefix: string) {
    for (const key of [...entries.keys()]) if (key.startsWith(prefix)) entries.delete(key);
  },
  invalidateAll: () => entries.clear(),
  invalidateDetails() {
    for (const key of [...entries.keys()]) if (!isListKey(key)) entries.delete(key);
  },
  size: () => entries.size
};
