// The code of the pages opened every day is fetched and compiled once the
// start is over and the window has been quiet a while, one page at a time:
// the first visit to a tab then builds the page at once, instead of first
// importing its modules (over a third of a second for the tracks tab on a
// loaded machine, before its first command was even sent).
import { preloadCode } from '$app/navigation';

/** The everyday pages, by any address of theirs (the ids only pick the route). */
export const EVERYDAY_PAGES = [
  ...['tracks', 'albums', 'artists', 'genres', 'years', 'folders', 'mixes', 'composers'].map((tab) => `/library/0/${tab}`),
  '/library/0/albums/0',
  '/library/0/artists/0',
  '/library/0/tracks/0',
  '/playlists',
  '/playlist/0',
  '/search'
];

/** Starts the preload after `delayMs`; answers the function that cancels what has not started. */
export function preloadPagesLater(delayMs = 1500, load: (path: string) => Promise<unknown> = preloadCode): () => void {
  let stopped = false;
  const timer = setTimeout(async () => {
    for (const path of EVERYDAY_PAGES) {
      if (stopped) return;
      await load(path).catch(() => {});
    }
    // The benchmarks tell a first visit before this moment from one after it.
    performance.mark('tavrelo:pages-preloaded');
  }, delayMs);
  return () => {
    stopped = true;
    clearTimeout(timer);
  };
}

/**
 * The tracks tab, the everyday page whose first visit costs most (its code,
 * a table of rows, and at 100,000 tracks a first page that waits behind the
 * start's own reads): after the next frame, once the page is idle, its first
 * page is read ahead (`readFirstPage`) and its code loaded. Answers the
 * function that cancels what has not started.
 */
export function preloadTracksTab(readFirstPage: () => void, load: (path: string) => Promise<unknown> = preloadCode, win: Window = window): () => void {
  let stopped = false;
  let idle: number | undefined;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const go = () => {
    if (stopped) return;
    readFirstPage();
    void load(EVERYDAY_PAGES[0]).catch(() => {});
  };
  const frame = win.requestAnimationFrame(() => {
    if (stopped) return;
    if (win.requestIdleCallback) idle = win.requestIdleCallback(go, { timeout: 300 });
    else timer = setTimeout(go, 0);
  });
  return () => {
    stopped = true;
    win.cancelAnimationFrame(frame);
    if (idle !== undefined) win.cancelIdleCallback?.(idle);
    clearTimeout(timer);
  };
}
