// The home page's four reads (statistics, genres, mixes' genres, albums).
// A click on a link to home starts them (the router itself waits for the
// next frame before it begins), as does any other navigation to home as it
// begins (the root layout's `beforeNavigate`), so that they run while the
// router resolves the route, drops the old page and builds the new one,
// instead of after: the page then takes the reads already under way, once,
// and only for the library and the import count they were started for.
import { get as read } from 'svelte/store';
import { importsTermines, readAlbums, readGenres, readLibraryStats } from '$lib/stores/library';
import { readMixGenres, type MixGenre } from '$lib/smart/mixes';

export interface HomeReads {
  stats: Promise<any>;
  genres: Promise<any[]>;
  mixGenres: Promise<MixGenre[]>;
  albums: Promise<any[]>;
}

// A started set left unused this long is not taken (its navigation went elsewhere).
const FRESH_MS = 3000;
let started: { libraryId: number; imports: number; at: number; reads: HomeReads } | null = null;

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());

function readAll(libraryId: number): HomeReads {
  // The albums first: theirs is by far the longest answer.
  const albums = readAlbums(libraryId, null);
  const reads: HomeReads = {
    stats: readLibraryStats(libraryId),
    genres: readGenres(libraryId),
    mixGenres: readMixGenres(libraryId),
    albums
  };
  // Never an unhandled rejection when nobody takes them: the page reports its own.
  for (const p of Object.values(reads)) p.catch(() => {});
  return reads;
}

const fits = (ahead: typeof started, libraryId: number) =>
  !!ahead && ahead.libraryId === libraryId && ahead.imports === read(importsTermines) && now() - ahead.at < FRESH_MS;

/** Starts the home page's reads for this library ahead of its page, unless a set that fits is under way. */
export function startHomeReads(libraryId: number | null | undefined) {
  if (libraryId == null || fits(started, libraryId)) return;
  started = { libraryId, imports: read(importsTermines), at: now(), reads: readAll(libraryId) };
}

/** The reads for this library: those started ahead when they still fit, else new ones. */
export function homeReads(libraryId: number): HomeReads {
  const ahead = started;
  started = null;
  return ahead && fits(ahead, libraryId) ? ahead.reads : readAll(libraryId);
}

/** A plain left click on a link of this page to home, from another page. */
export function clickGoesHome(event: MouseEvent, here: { origin: string; pathname: string } = location): boolean {
  if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey || event.defaultPrevented) return false;
  const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
  if (!link || (link.getAttribute('target') ?? '_self') !== '_self' || link.hasAttribute('download')) return false;
  let to: URL;
  try {
    to = new URL(link.getAttribute('href') ?? '', document.baseURI);
  } catch {
    return false;
  }
  return to.origin === here.origin && to.pathname === '/' && here.pathname !== '/';
}

/** Starts the reads on each click that goes home; answers the function that stops watching. */
export function startHomeReadsOnClick(libraryId: () => number | null | undefined, doc: Document = document): () => void {
  // Captured, ahead of the router's own handler.
  const onClick = (event: MouseEvent) => clickGoesHome(event) && startHomeReads(libraryId());
  doc.addEventListener('click', onClick, true);
  return () => doc.removeEventListener('click', onClick, true);
}
