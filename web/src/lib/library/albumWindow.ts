// The albums tab's window over the back end's grid (get_album_grid_page),
// which filters and sorts the library's albums and answers one block at a
// time with the filter's total and its letters' offsets: the page holds
// the blocks of the rows in view and a margin around them, never the whole
// list. Albums not loaded yet keep their place (a card's placeholder), so
// the scroll bar and the scroll position always mean the same album.
import { latestOnly } from '$lib/stores/latest';
import type { AlbumGridPage, LibraryAlbum } from '$lib/generated/commands';

/** Albums per block asked for: two screens of cards at six columns. */
export const BLOCK = 120;
/** Blocks held at most; those farthest from the view go first. */
export const HELD = 8;
/** Albums beyond each edge of the view that are loaded ahead of the scroll. */
export const MARGIN = 60;

/** The back end's record, as the command table describes it. */
export type GridPage<A> = Omit<AlbumGridPage, 'albums'> & { albums: A[] };
/** One block of the grid; `withLists` asks for the grid's genres and years too. */
export type FetchBlock<A> = (offset: number, limit: number, withLists: boolean) => Promise<GridPage<A>>;

export interface AlbumWindowState<A> {
  /** Whether the first answer of this grid has come. */
  ready: boolean;
  /** Albums the filter keeps, and the library's. */
  total: number;
  libraryTotal: number;
  /** Letter → offset of its first album (title sort). */
  letters: Map<string, number>;
  genres: { genre: string; count: number }[];
  years: { year: number; count: number }[];
  /** Loaded blocks by their index (offset / BLOCK). */
  blocks: Map<number, A[]>;
}

/** The last grid each library showed, with its query: a visit back to the same draws it at once. */
export const keptWindows = new Map<number, { query: string; state: AlbumWindowState<LibraryAlbum> }>();

export const emptyWindow = <A>(): AlbumWindowState<A> => ({ ready: false, total: 0, libraryTotal: 0, letters: new Map(), genres: [], years: [], blocks: new Map() });

/** The album at `index`, or null while its block is not loaded. */
export function albumAt<A>(state: AlbumWindowState<A>, index: number): A | null {
  return state.blocks.get(Math.floor(index / BLOCK))?.[index % BLOCK] ?? null;
}

/** The loaded albums around `at`, in order, as far as they go without a gap each way. */
export function loadedRun<A>(state: AlbumWindowState<A>, at: number): A[] {
  if (albumAt(state, at) == null) return [];
  let from = at;
  let to = at + 1;
  while (from > 0 && albumAt(state, from - 1) != null) from--;
  while (to < state.total && albumAt(state, to) != null) to++;
  const out: A[] = [];
  for (let i = from; i < to; i++) out.push(albumAt(state, i)!);
  return out;
}

export function createAlbumWindow<A>(fetch: FetchBlock<A>, onchange: (s: AlbumWindowState<A>) => void, onerror: (where: string, e: unknown) => void) {
  let state: AlbumWindowState<A> = emptyWindow<A>();
  const generations = latestOnly();
  // Blocks asked for in the current generation, answered or not.
  let asked = new Set<number>();
  let view: [number, number] = [0, 0];
  // The generation of a reset under way: the blocks it reads replace the
  // held ones, and the view asks for none meanwhile.
  let resetting = 0;

  const publish = () => onchange({ ...state, blocks: new Map(state.blocks) });
  const blocksOf = (from: number, to: number, total: number): number[] => {
    const first = Math.max(0, Math.floor((from - MARGIN) / BLOCK));
    const last = Math.floor((Math.min(total, to + MARGIN) - 1) / BLOCK);
    const out: number[] = [];
    for (let b = first; b <= last; b++) out.push(b);
    return out;
  };
  const take = (page: GridPage<A>, withLists: boolean) => {
    state.total = page.total ?? 0;
    state.libraryTotal = page.library_total ?? 0;
    state.letters = new Map((page.letters ?? []).map((l) => [l.letter, l.offset]));
    if (withLists) {
      state.genres = page.genres ?? [];
      state.years = page.years ?? [];
    }
  };

  /**
   * A new grid (another filter or sort, or the grid read again after a
   * change): the blocks around `[from, to)` are read, the first with the
   * lists, and replace what was held once they have all come. Answers
   * whether this was still the latest request when they came.
   */
  async function reset(from = 0, to = from + BLOCK): Promise<boolean> {
    const mine = generations.next();
    resetting = mine;
    view = [from, to];
    const known = state.ready ? state.total : to;
    const wanted = blocksOf(from, to, Math.max(known, 1));
    asked = new Set(wanted);
    try {
      const pages = await Promise.all(wanted.map((b, i) => fetch(b * BLOCK, BLOCK, i === 0)));
      if (!generations.current(mine)) return false;
      resetting = 0;
      state = { ...state, ready: true, blocks: new Map() };
      take(pages[0], true);
      wanted.forEach((b, i) => {
        if (b * BLOCK < state.total) state.blocks.set(b, pages[i].albums ?? []);
      });
      publish();
      // The total may have grown beyond what was known: the view's own blocks.
      want(view[0], view[1]);
      return true;
    } catch (e) {
      if (generations.current(mine)) {
        resetting = 0;
        asked = new Set();
        onerror('chargement', e);
      }
      return false;
    }
  }

  async function load(block: number) {
    const mine = generations.last();
    asked.add(block);
    try {
      const page = await fetch(block * BLOCK, BLOCK, false);
      if (!generations.current(mine)) return;
      take(page, false);
      state.blocks.set(block, page.albums ?? []);
      // The farthest from the view go first.
      const middle = (view[0] + view[1]) / 2 / BLOCK;
      const held = [...state.blocks.keys()].sort((a, b) => Math.abs(b - middle) - Math.abs(a - middle));
      for (const b of held.slice(0, Math.max(0, held.length - HELD))) {
        state.blocks.delete(b);
        asked.delete(b);
      }
      publish();
    } catch (e) {
      if (generations.current(mine)) {
        asked.delete(block);
        onerror('suite', e);
      }
    }
  }

  /** The albums [from, to) are in view: their blocks and the margin's are asked for. */
  function want(from: number, to: number) {
    view = [from, to];
    if (!state.ready || resetting) return;
    for (const b of blocksOf(from, to, state.total)) if (!asked.has(b)) void load(b);
  }

  return {
    reset,
    /** Shows a grid kept from an earlier visit at once, until it is read again. */
    seed(kept: AlbumWindowState<A>) {
      generations.cancel();
      resetting = 0;
      state = { ...kept, blocks: new Map(kept.blocks) };
      asked = new Set(state.blocks.keys());
      publish();
    },
    want,
    /** The same grid read again where it stands (after a change of the catalogue). */
    refresh: () => reset(view[0], view[1]),
    get state() {
      return state;
    }
  };
}
