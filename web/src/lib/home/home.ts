// The home page's choices: greeting, empty library, the playlists row, the
// genre tiles, the recently added albums, the hero's side cards and the
// album groups of the listening history.
import { joinArtists } from '$lib/stores/trackActions';
import { pendingPlaylist, type Playlist } from '$lib/stores/collections';

export function greetingKey(hour: number): string {
  if (hour < 6) return 'home.greeting_night';
  if (hour < 12) return 'home.greeting_morning';
  if (hour < 18) return 'home.greeting_afternoon';
  return 'home.greeting_evening';
}

/** Empty: loaded and either no library or the selected one holds no track. */
export const libraryEmpty = (state: { isLoading: boolean; libraries: unknown[]; librarySelected: { total_tracks?: number } | null }) =>
  !state.isLoading && (!state.libraries.length || !state.librarySelected || (state.librarySelected.total_tracks ?? 0) === 0);

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** Playlists without mixes, pinned first, newest first, at most 12. */
export const homePlaylists = (list: Playlist[]) =>
  (Array.isArray(list) ? list : [])
    .filter((p) => !p.is_mix && !pendingPlaylist(p))
    .sort((a, b) => Number(!!b.pinned) - Number(!!a.pinned) || (text(b.created_at) < text(a.created_at) ? -1 : text(b.created_at) > text(a.created_at) ? 1 : 0))
    .slice(0, 12);

/**
 * The first `n` of `list` in the order `before` gives, as a stable sort would
 * put them, in one pass: the home page shows six of thousands of albums or
 * genres, and sorting them all took longer than drawing the page.
 */
export function firstInOrder<T>(list: T[], n: number, before: (a: T, b: T) => boolean): T[] {
  const kept: T[] = [];
  if (n <= 0 || !Array.isArray(list)) return kept;
  for (const item of list) {
    if (kept.length === n && !before(item, kept[n - 1])) continue;
    let at = kept.length;
    while (at > 0 && before(item, kept[at - 1])) at--;
    kept.splice(at, 0, item);
    if (kept.length > n) kept.pop();
  }
  return kept;
}

export const topGenres = (genres: { name: string; total_tracks?: number }[], n = 6) =>
  firstInOrder(genres, n, (a, b) => (a.total_tracks ?? 0) > (b.total_tracks ?? 0));

/** Albums by date added, newest first, undated last. */
export const recentlyAdded = <T extends { created_at?: unknown }>(albums: T[], n = 6): T[] =>
  // An undated album's empty text comes after every date.
  firstInOrder(albums, n, (a, b) => text(a.created_at) > text(b.created_at));

export interface SideCards<T> {
  upNext: T[];
  recents: any[];
  free: number;
}

/** The hero's side panel: what comes next in the queue, then history, at most four in all. */
export function sideCards<T extends { path: string; title?: string | null }>(queue: T[], currentIndex: number, history: any[], currentPath: string | null, limit = 4): SideCards<T> {
  const upNext = queue.slice(Math.max(0, currentIndex + 1)).filter((e) => e.title && e.title !== 'Inconnu').slice(0, limit);
  const taken = new Set<string>([...upNext.map((e) => e.path), ...(currentPath ? [currentPath] : [])]);
  const recents = (Array.isArray(history) ? history : []).filter((e) => typeof e?.path === 'string' && !taken.has(e.path)).slice(0, limit - upNext.length);
  return { upNext, recents, free: limit - upNext.length - recents.length };
}

export interface HistoryGroup {
  key: string;
  entries: any[];
  cover: string | null;
  date: string | null;
}

/** The history grouped by album (album and album artist), in order of first appearance. */
export function historyGroups(pool: any[]): HistoryGroup[] {
  const groups = new Map<string, HistoryGroup>();
  for (const e of Array.isArray(pool) ? pool : []) {
    const album = text(e?.album).trim().toLowerCase();
    const artist = (joinArtists(e?.album_artist) ?? joinArtists(e?.artist) ?? '').trim().toLowerCase();
    const key = album ? `${album}|${artist}` : 'piste:' + e?.path;
    let g = groups.get(key);
    if (!g) groups.set(key, (g = { key, entries: [], cover: null, date: typeof e?.last_played_at === 'string' ? e.last_played_at : null }));
    g.entries.push(e);
    if (!g.cover && typeof e?.thumbnail_path === 'string' && e.thumbnail_path) g.cover = e.thumbnail_path;
  }
  return [...groups.values()];
}

/** Whether a resume position is worth seeking to. */
export const resumeWorthIt = (seconds: number) => seconds > 5;

/**
 * Where the first Play takes a track loaded but not yet started (a restart
 * puts the queue's track back at rest): its saved place in the history, by
 * the player's own rule (beyond 5 s and 5 s short of the end), else 0.
 */
export function restingPosition(history: { path?: string; last_position?: number | null; duration?: number | null }[], path: string | null, duration?: number | null): number {
  const found = path ? history.find((h) => h?.path === path) : undefined;
  const position = Number(found?.last_position);
  const known = Number(duration ?? found?.duration);
  if (!(position > 5)) return 0;
  if (Number.isFinite(known) && known > 0 && !(position < known - 5)) return 0;
  return position;
}

// ------------------------------------------------------------- statistics

export const FORMAT_PALETTE = ['#22c55e', '#3b82f6', '#a855f7', '#f97316', '#ef4444', '#eab308', '#06b6d4', '#ec4899'];
export const RING_CIRCUMFERENCE = 251.3;

export interface Arc {
  length: number;
  offset: number;
  colour: string;
  share: number;
}

/** Arcs of a ring, one per count in list order, each as long as its share; colours taken in turn. */
export function ringArcs(counts: number[], palette: string[] = FORMAT_PALETTE): Arc[] {
  const clean = counts.map((n) => (typeof n === 'number' && Number.isFinite(n) && n > 0 ? n : 0));
  const total = clean.reduce((a, b) => a + b, 0);
  if (total <= 0) return [];
  let offset = 0;
  return clean.map((n, i) => {
    const length = (n / total) * RING_CIRCUMFERENCE;
    const arc = { length, offset, colour: palette[i % palette.length], share: Math.round((n / total) * 100) };
    offset += length;
    return arc;
  });
}

/** A bar's width in percent of the first (largest) line. */
export const barWidth = (n: number, first: number) => (first > 0 ? Math.max(0, Math.min(100, (n / first) * 100)) : 0);
