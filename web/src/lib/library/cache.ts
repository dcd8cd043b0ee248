// What the library pages loaded, kept briefly in memory so that going back
// to a page shows it at once, and the shared grid/list switch.
import { writable } from 'svelte/store';
import { storageGet, storageSet } from './text';

const FRESH_MS = 30_000;
const MAX_DETAILS = 40;
const LIST_PREFIXES = ['tracks:', 'albums:', 'artists:'];
const isList = (key: string) => LIST_PREFIXES.some((p) => key.startsWith(p));

interface Entry {
  data: unknown;
  time: number;
}

export function createPageCache(now: () => number = Date.now) {
  const entries = new Map<string, Entry>();

  function trim() {
    let details = 0;
    for (const k of entries.keys()) if (!isList(k)) details++;
    for (const k of [...entries.keys()]) {
      if (details <= MAX_DETAILS) break;
      if (isList(k)) continue;
      entries.delete(k);
      details--;
    }
  }

  const cache = {
    get<T = unknown>(key: string): { data: T; fresh: boolean } | undefined {
      const e = entries.get(key);
      if (!e) return undefined;
      entries.delete(key);
      entries.set(key, e);
      return { data: e.data as T, fresh: now() - e.time < FRESH_MS };
    },
    set(key: string, data: unknown) {
      entries.delete(key);
      entries.set(key, { data, time: now() });
      trim();
    },
    /** Cached data at once (refreshed in the background when stale), else the loader's. */
    async lire<T>(key: string, loader: () => Promise<T>, refresh?: (data: T) => void): Promise<T> {
      const hit = cache.get<T>(key);
      if (hit) {
        if (!hit.fresh)
          loader().then(
            (data) => {
              if (data == null || (Array.isArray(data) && data.length === 0)) return;
              cache.set(key, data);
              refresh?.(data);
            },
            () => {}
          );
        return hit.data;
      }
      const data = await loader();
      if (data != null && !(Array.isArray(data) && data.length === 0)) cache.set(key, data);
      return data;
    },
    has: (key: string) => entries.has(key),
    invalidate: (key: string) => void entries.delete(key),
    invalidateByPrefix(prefix: string) {
      for (const k of [...entries.keys()]) if (k.startsWith(prefix)) entries.delete(k);
    },
    invalidateAll: () => entries.clear(),
    invalidateDetails() {
      for (const k of [...entries.keys()]) if (!isList(k)) entries.delete(k);
    },
    size: () => entries.size,
    keys: () => [...entries.keys()]
  };
  return cache;
}

export const pageCache = createPageCache();

export type ViewMode = 'grid' | 'list';

function createViewMode() {
  const store = writable<ViewMode>(storageGet('viewMode') === 'list' ? 'list' : 'grid');
  store.subscribe((v) => storageSet('viewMode', v));
  return {
    subscribe: store.subscribe,
    set: (v: ViewMode) => store.set(v === 'list' ? 'list' : 'grid'),
    toggle: () => store.update((v) => (v === 'list' ? 'grid' : 'list'))
  };
}

export const viewMode = createViewMode();
