// The home page's four reads (statistics, genres, mixes' genres, and what it
// shows of the albums),
// started ahead of its page (`$lib/stores/readsAhead`) and taken by it once,
// only for the library and the import count they were started for.
import { get as read } from 'svelte/store';
import { finishedImports, readGenres, readHomeAlbums, readLibraryStats, type HomeAlbums } from '$lib/stores/library';
import { readMixGenres, type MixGenre } from '$lib/smart/mixes';
import { readsAhead } from '$lib/stores/readsAhead';

export interface HomeReads {
  stats: Promise<any>;
  genres: Promise<any[]>;
  mixGenres: Promise<MixGenre[]>;
  albums: Promise<HomeAlbums>;
}

function readAll(libraryId: number): HomeReads {
  // The albums first: theirs is the longest read.
  const albums = readHomeAlbums(libraryId);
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

const ahead = readsAhead((key) => readAll(Number(key.split('|')[0])));
const keyOf = (libraryId: number) => `${libraryId}|${read(finishedImports)}`;

/** Starts the home page's reads for this library ahead of its page, unless a set that fits is under way. */
export function startHomeReads(libraryId: number | null | undefined) {
  if (libraryId != null) ahead.start(keyOf(libraryId));
}

/** The reads for this library: those started ahead when they still fit, else new ones. */
export const homeReads = (libraryId: number): HomeReads => ahead.take(keyOf(libraryId));
