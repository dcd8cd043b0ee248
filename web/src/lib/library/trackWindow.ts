// The tracks tab's window over a server-side list: the first page of 100
// rows where the list opens or jumps, then pages of 500 on either side of
// what is on screen, at most 1,500 rows held. Rows that are not loaded keep
// their place as empty space, so the scroll position always means the same
// track. The table's document holds only the rows on screen whatever the
// window holds.
import { latestOnly } from '$lib/stores/latest';

/** The first page, where the list opens or jumps: small, so that its rows come quickly. */
export const PAGE = 100;
/**
 * The pages that extend the window as it scrolls. Each answer's arrival
 * costs its frame a few milliseconds more than the others (the reply, its
 * parse, the page's update); at twenty rows a frame, pages of 100 made one
 * frame in five such a frame, and the scroll's slowest twentieth was all
 * arrivals. Pages of 500 make it one in twenty-five.
 */
export const GROW = 500;
/** The rows held: the page asked ahead, those on screen and a page behind them each way. */
export const WINDOW = 3 * GROW;
const MARGIN = 20;
// The next page is asked for once the rows on screen come within a page of
// the loaded edge: a fast scroll (twenty rows a frame) then finds it there
// instead of blank rows that the answer fills, in a frame of its own.
const AHEAD = GROW;

export interface Page<T> {
  tracks: T[];
  total: number;
}
export type Fetch<T> = (offset: number, limit: number) => Promise<Page<T>>;

export interface WindowState<T> {
  offset: number;
  rows: T[];
  total: number;
}

export function createTrackWindow<T>(fetch: Fetch<T>, onchange: (s: WindowState<T>) => void, onerror: (where: string, e: unknown) => void) {
  let state: WindowState<T> = { offset: 0, rows: [], total: 0 };
  const generations = latestOnly();
  let busy = false;

  const publish = () => onchange({ ...state });

  async function reload(offset = 0): Promise<boolean> {
    const mine = generations.next();
    busy = true;
    try {
      const page = await fetch(offset, PAGE);
      if (!generations.current(mine)) return false;
      state = { offset, rows: page.tracks ?? [], total: page.total ?? 0 };
      publish();
      return true;
    } catch (e) {
      if (generations.current(mine)) onerror('chargement', e);
      return false;
    } finally {
      if (generations.current(mine)) busy = false;
    }
  }

  async function forward() {
    const mine = generations.last();
    busy = true;
    const start = state.offset + state.rows.length;
    try {
      const page = await fetch(start, GROW);
      if (!generations.current(mine)) return;
      let rows = [...state.rows, ...(page.tracks ?? [])];
      let offset = state.offset;
      if (rows.length > WINDOW) {
        const excess = rows.length - WINDOW;
        rows = rows.slice(excess);
        offset += excess;
      }
      state = { offset, rows, total: page.total ?? state.total };
      publish();
    } catch (e) {
      if (generations.current(mine)) onerror('suite', e);
    } finally {
      if (generations.current(mine)) busy = false;
    }
  }

  async function backward() {
    const mine = generations.last();
    busy = true;
    const start = Math.max(0, state.offset - GROW);
    try {
      const page = await fetch(start, state.offset - start);
      if (!generations.current(mine)) return;
      const rows = [...(page.tracks ?? []), ...state.rows].slice(0, WINDOW);
      state = { offset: start, rows, total: page.total ?? state.total };
      publish();
    } catch (e) {
      if (generations.current(mine)) onerror('précédents', e);
    } finally {
      if (generations.current(mine)) busy = false;
    }
  }

  /** The rows first..last (absolute) are on screen: load what they need. */
  function visible(first: number, last: number): Promise<unknown> | undefined {
    if (busy) return;
    const end = state.offset + state.rows.length;
    if (first > end + GROW || last < state.offset - GROW) return reload(Math.max(0, first - MARGIN));
    if (last >= end - AHEAD && end < state.total) return forward();
    if (first < state.offset + AHEAD && state.offset > 0) return backward();
  }

  return {
    reload,
    visible,
    get state() {
      return state;
    },
    get busy() {
      return busy;
    }
  };
}
