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
