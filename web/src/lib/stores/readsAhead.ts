// Reads started ahead of the page that needs them (at the click on its link,
// or as the navigation to it begins), so that they run while the router
// drops the old page and builds the new one. The page takes them once, for
// the same key and while fresh; otherwise it reads again.

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

export interface ReadsAhead<R> {
  /** Starts the reads for `key`, unless a fresh set for it is under way. */
  start(key: string): void;
  /** The reads for `key`: those started ahead when they still fit, else new ones. */
  take(key: string): R;
}

/** `read` makes one set of reads; a set started over `freshMs` ago is not taken (its navigation went elsewhere). */
export function readsAhead<R>(read: (key: string) => R, freshMs = 3000): ReadsAhead<R> {
  let started: { key: string; at: number; reads: R } | null = null;
  const fits = (key: string) => !!started && started.key === key && now() - started.at < freshMs;
  return {
    start(key) {
      if (!fits(key)) started = { key, at: now(), reads: read(key) };
    },
    take(key) {
      const ahead = fits(key) ? started!.reads : null;
      started = null;
      return ahead ?? read(key);
    }
  };
}
