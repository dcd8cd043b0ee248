// The home page's four reads (statistics, genres, mixes' genres, albums).
// A navigation to home starts them as it begins (the root layout's
// `beforeNavigate`), so that they run while the router resolves the route,
// drops the old page and builds the new one, instead of after: the page
// then takes the reads already under way, once, and only for the library
// and the import count they were started for.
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
  const reads: HomeReads = {
    stats: readLibraryStats(libraryId),
    genres: readGenres(libraryId),
    mixGenres: readMixGenres(libraryId),
    albums: readAlbums(libraryId, null)
  };
  // Never an unhandled rejection when nobody takes them: the page reports its own.
  for (const p of Object.values(reads)) p.catch(() => {});
  return reads;
}

/** Starts the home page's reads for this library ahead of its page. */
export function startHomeReads(libraryId: number | null | undefined) {
  if (libraryId == null) return;
  started = { libraryId, imports: read(importsTermines), at: now(), reads: readAll(libraryId) };
}

/** The reads for this library: those started ahead when they still fit, else new ones. */
export function homeReads(libraryId: number): HomeReads {
  const ahead = started;
  started = null;
  if (ahead && ahead.libraryId === libraryId && ahead.imports === read(importsTermines) && now() - ahead.at < FRESH_MS) return ahead.reads;
  return readAll(libraryId);
}
