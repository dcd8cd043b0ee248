// The home page's four reads (statistics, genres, mixes' genres, and what it
// shows of the albums), each asked once the catalogue's count of changes has
// answered, so that they are at least as new as that count; started ahead of
// its page (`$lib/stores/readsAhead`) and taken by it once, only for the
// library and the import count they were started for.
import { get as read } from 'svelte/store';
import { finishedImports, readCatalogueGeneration, readGenres, readHomeAlbums, readLibraryStats } from '$lib/stores/library';
import type { HomeAlbums, LibraryOverview, LibraryStats } from '$lib/generated/commands';
import { readMixGenres, type MixGenre } from '$lib/smart/mixes';
import { readsAhead } from '$lib/stores/readsAhead';

export interface HomeReads {
  /** The catalogue's count of changes before the four reads began (null when unknown): answers held from a visit at the same count are the current ones. */
  generation: Promise<number | null>;
  stats: Promise<LibraryStats>;
  genres: Promise<LibraryOverview[]>;
  mixGenres: Promise<MixGenre[]>;
  albums: Promise<HomeAlbums>;
}

function readAll(libraryId: number): HomeReads {
  const generation = readCatalogueGeneration();
  // Asked once the count has answered: a read answered on the back end's
  // pool could otherwise be older than a count answered later.
  const after = <T,>(readOne: () => Promise<T>) => generation.then(readOne);
  // The albums first: theirs is the longest read.
  const albums = after(() => readHomeAlbums(libraryId));
  const reads: HomeReads = {
    generation,
    stats: after(() => readLibraryStats(libraryId)),
    genres: after(() => readGenres(libraryId)),
    mixGenres: after(() => readMixGenres(libraryId)),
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
