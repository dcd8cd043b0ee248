// What the workshop page and its grid and panel derive from the store: the
// columns kept across restarts, the issue kinds, the album-artist fill, the
// counted texts and the panel's shared values.
import { TAG_FIELDS, NUMERIC_FIELDS, collapseSpaces, type TagField } from './fields';
import { hasChanges, isEdited, valueOf, type WorkshopRow, type TagWorkshop } from './workshop';
import type { Translate } from '../stores/i18n';
import { formatCount } from '../stores/i18n';

export const COLUMNS = [...TAG_FIELDS, 'file'] as const;
export type Column = (typeof COLUMNS)[number];
export const DEFAULT_COLUMNS: Column[] = ['track_number', 'title', 'artist', 'album', 'year', 'genre'];
export const COLUMNS_KEY = 'atelier:colonnes:v2';
export const PANEL_KEY = 'atelier:panneau';
export const DOCK_WIDTH = 1200;

/** The visible columns in their fixed order; unknown names dropped, `title` always in. */
export function normaliseColumns(names: readonly unknown[]): Column[] {
  const wanted = new Set(names.filter((n): n is string => typeof n === 'string'));
  wanted.add('title');
  return COLUMNS.filter((c) => wanted.has(c));
}

export function readColumns(storage: Storage | undefined = globalThis.localStorage): Column[] {
  try {
    const raw = storage?.getItem(COLUMNS_KEY);
    if (raw == null) return [...DEFAULT_COLUMNS];
    const list = JSON.parse(raw);
    return Array.isArray(list) ? normaliseColumns(list) : [...DEFAULT_COLUMNS];
  } catch {
    return [...DEFAULT_COLUMNS];
  }
}

export function readPanelFlag(storage: Storage | undefined = globalThis.localStorage): boolean {
  try {
    const raw = storage?.getItem(PANEL_KEY);
    if (raw == null) return true;
    const value = JSON.parse(raw);
    return typeof value === 'boolean' ? value : true;
  } catch {
    return true;
  }
}

export function store(key: string, value: unknown, storage: Storage | undefined = globalThis.localStorage) {
  try {
    storage?.setItem(key, JSON.stringify(value));
  } catch {
    /* a full or refused storage only loses the preference */
  }
}

/** A number, a blank and the singular word for 0 or 1, the plural above. */
export function countedText(tr: Translate, n: number, one: string, many: string): string {
  return `${formatCount(n)} ${tr(n <= 1 ? one : many)}`;
}
export const countedTracks = (tr: Translate, n: number) => countedText(tr, n, 'workshop.track_one', 'workshop.track_many');
export const countedFiles = (tr: Translate, n: number) => countedText(tr, n, 'workshop.file_one', 'workshop.file_many');

// ------------------------------------------------------------ issues

const FEATURING = /\s(?:feat\.?|ft\.?|featuring)\s/i;
const FEATURING_TAIL = /\s(?:feat\.?|ft\.?|featuring)\s.*$/is;

export type IssueKey = 'essential' | 'genre' | 'album_artist' | 'featuring';
export type FixAction = 'online' | 'clean' | 'fill_album_artist';

export const ISSUE_KINDS: readonly { key: IssueKey; text: string; fix: FixAction; label: string; test: (r: WorkshopRow) => boolean }[] = [
  {
    key: 'essential',
    text: 'workshop.issue_essential',
    fix: 'online',
    label: 'workshop.fix_online',
    test: (r) => ['title', 'artist', 'album'].some((f) => valueOf(r, f as TagField).trim() === '')
  },
  { key: 'genre', text: 'workshop.issue_genre', fix: 'online', label: 'workshop.fix_online', test: (r) => valueOf(r, 'genre').trim() === '' },
  {
    key: 'album_artist',
    text: 'workshop.issue_album_artist',
    fix: 'fill_album_artist',
    label: 'workshop.fix_fill_album_artist',
    test: (r) => valueOf(r, 'album_artist').trim() === ''
  },
  { key: 'featuring', text: 'workshop.issue_featuring', fix: 'clean', label: 'workshop.fix_clean', test: (r) => FEATURING.test(valueOf(r, 'artist')) }
];

export const hasIssue = (r: WorkshopRow) => ISSUE_KINDS.some((k) => k.test(r));

/** The kinds met on readable rows, with their counts, in the fixed order. */
export function issueCounts(rows: readonly WorkshopRow[]) {
  const readable = rows.filter((r) => r.readable);
  return ISSUE_KINDS.map((kind) => ({ ...kind, count: readable.filter(kind.test).length })).filter((k) => k.count > 0);
}

/** The artist without a trailing "feat. …" part, trimmed. */
export const mainArtist = (artist: string) => artist.replace(FEATURING_TAIL, '').trim();

/**
 * Gives the most frequent main artist (first met among equals) to every
 * readable row whose album artist is blank, in one undo step. Answers the name
 * and the number of rows changed, or null when there is no name.
 */
export function fillAlbumArtist(workshop: TagWorkshop, rows: readonly WorkshopRow[]): { name: string; count: number } | null {
  const counts = new Map<string, number>();
  for (const r of rows) {
    if (!r.readable) continue;
    const name = mainArtist(valueOf(r, 'artist'));
    if (name) counts.set(name, (counts.get(name) ?? 0) + 1);
  }
  let best: string | null = null;
  for (const [name, n] of counts) if (best === null || n > counts.get(best)!) best = name;
  if (best === null) return null;
  const name = best;
  const blank = rows.filter((r) => r.readable && valueOf(r, 'album_artist').trim() === '');
  workshop.group(() => {
    for (const r of blank) workshop.set(r.path, 'album_artist', name);
  });
  return { name, count: blank.length };
}

// ------------------------------------------------------------ header facts

/** The one value all readable rows share (blanks ignored), else null. */
export function sharedValue(rows: readonly WorkshopRow[], field: TagField): string | null {
  let shared: string | null = null;
  for (const r of rows) {
    if (!r.readable) continue;
    const v = valueOf(r, field).trim();
    if (!v) continue;
    if (shared === null) shared = v;
    else if (shared !== v) return null;
  }
  return shared;
}

export function extensions(rows: readonly WorkshopRow[]): string {
  const seen: string[] = [];
  for (const r of rows) {
    const name = r.path.slice(Math.max(r.path.lastIndexOf('/'), r.path.lastIndexOf('\\')) + 1);
    const dot = name.lastIndexOf('.');
    const ext = dot > 0 ? name.slice(dot + 1).toUpperCase() : '';
    if (ext && !seen.includes(ext)) seen.push(ext);
  }
  return seen.join(', ');
}

export const changeCount = (rows: readonly WorkshopRow[]) =>
  rows.filter((r) => r.readable && hasChanges(r)).reduce((n, r) => n + Object.keys(r.edits).length + (r.pendingCover ? 1 : 0), 0);

export function headerCover(rows: readonly WorkshopRow[]): string | null {
  const pending = rows.find((r) => r.readable && r.pendingCover);
  if (pending) return pending.pendingCover!.src;
  return rows.find((r) => r.cover)?.cover ?? null;
}

// ------------------------------------------------------------ grid and panel

export const REQUIRED_FIELDS: ReadonlySet<string> = new Set(['title', 'artist', 'album', 'album_artist', 'genre']);

export const COLUMN_WIDTHS: Record<Column, { width: string; min: number }> = {
  track_number: { width: '72px', min: 72 },
  title: { width: 'minmax(200px, 1.7fr)', min: 200 },
  artist: { width: 'minmax(140px, 1fr)', min: 140 },
  album: { width: 'minmax(140px, 1fr)', min: 140 },
  album_artist: { width: 'minmax(140px, 1fr)', min: 140 },
  year: { width: '84px', min: 84 },
  genre: { width: 'minmax(110px, 0.8fr)', min: 110 },
  disc_number: { width: '80px', min: 80 },
  total_tracks: { width: '96px', min: 96 },
  total_discs: { width: '96px', min: 96 },
  composer: { width: 'minmax(170px, 1fr)', min: 170 },
  comment: { width: 'minmax(200px, 1fr)', min: 200 },
  file: { width: 'minmax(240px, 1.2fr)', min: 240 }
};

export function gridTemplate(columns: readonly Column[]): { template: string; minWidth: number } {
  return {
    template: ['48px', '56px', ...columns.map((c) => COLUMN_WIDTHS[c].width), '32px'].join(' '),
    minWidth: 136 + columns.reduce((n, c) => n + COLUMN_WIDTHS[c].min, 0)
  };
}

export const isNumericColumn = (c: string) => NUMERIC_FIELDS.has(c);

export function headerLabel(c: Column): string {
  switch (c) {
    case 'file':
      return 'workshop.file';
    case 'track_number':
      return 'workshop.col_track';
    case 'disc_number':
      return 'tags.disc_short';
    case 'total_tracks':
      return 'workshop.col_tracks';
    case 'total_discs':
      return 'workshop.col_discs';
    default:
      return `tags.${c}`;
  }
}

/** The copy-down value as the menu shows it: cut to 18 characters plus "…", "—" when empty. */
export function copyValueText(value: string): string {
  if (!value) return '—';
  const chars = [...value];
  return chars.length > 18 ? chars.slice(0, 18).join('') + '…' : value;
}

/** Where a move from (row, column) lands among the editable columns; null past either end. */
export function nextCell(
  rowCount: number,
  columnCount: number,
  row: number,
  column: number,
  move: 'down' | 'up' | 'right' | 'left'
): { row: number; column: number } | null {
  let r = row;
  let c = column;
  if (move === 'down') r++;
  else if (move === 'up') r--;
  else if (move === 'right') {
    c++;
    if (c >= columnCount) {
      c = 0;
      r++;
    }
  } else {
    c--;
    if (c < 0) {
      c = columnCount - 1;
      r--;
    }
  }
  if (r < 0 || r >= rowCount || c < 0 || c >= columnCount) return null;
  return { row: r, column: c };
}

/** The readable rows between the anchor and the clicked row, both included, in the order shown. */
export function rangeBetween(rows: readonly WorkshopRow[], anchor: string, clicked: string): string[] {
  const a = rows.findIndex((r) => r.path === anchor);
  const b = rows.findIndex((r) => r.path === clicked);
  if (a < 0 || b < 0) return [];
  const [from, to] = a <= b ? [a, b] : [b, a];
  return rows.slice(from, to + 1).filter((r) => r.readable).map((r) => r.path);
}

export const PANEL_MIXED = Symbol('mixed');

/** The panel's value of a field: empty with nothing selected, the shared value, or mixed. */
export function panelValue(selected: readonly WorkshopRow[], field: TagField): string | typeof PANEL_MIXED {
  if (selected.length === 0) return '';
  const first = valueOf(selected[0], field);
  return selected.every((r) => valueOf(r, field) === first) ? first : PANEL_MIXED;
}

/**
 * Commits a panel field: the value is collapsed and trimmed; a mixed field
 * left empty stores nothing. Answers whether the store was asked to change.
 */
export function commitPanelValue(workshop: TagWorkshop, field: TagField, typed: string, mixed: boolean): boolean {
  const value = collapseSpaces(typed);
  if (mixed && value === '') return false;
  workshop.setOnSelected(field, value);
  return true;
}

/** The five most frequent genres of all rows, without the selection's own. */
export function genreSuggestions(rows: readonly WorkshopRow[], common: string | null): string[] {
  const counts = new Map<string, number>();
  for (const r of rows) {
    const g = valueOf(r, 'genre').trim();
    if (g) counts.set(g, (counts.get(g) ?? 0) + 1);
  }
  return [...counts.entries()]
    .sort((a, b) => b[1] - a[1])
    .map(([g]) => g)
    .filter((g) => g !== common)
    .slice(0, 5);
}

export type Move = readonly [string, string] | { old_path?: string; new_path?: string; from?: string; to?: string };

/** The moves of a rename as a map from old path to new path (pairs or objects). */
export function moveMap(moves: readonly Move[]): Map<string, string> {
  const map = new Map<string, string>();
  for (const m of moves ?? []) {
    const [from, to] = Array.isArray(m) ? m : [(m as any).old_path ?? (m as any).from, (m as any).new_path ?? (m as any).to];
    if (typeof from === 'string' && typeof to === 'string') map.set(from, to);
  }
  return map;
}

// What one row adds to the summary; rows are immutable, so it is computed once
// per row object and a commit recomputes only the rows it replaced.
interface RowFacts {
  ext: string;
  kinds: boolean[];
  edited: number;
  albumArtist: string;
  artist: string;
  year: string;
}
const rowFacts = new WeakMap<WorkshopRow, RowFacts>();

function factsOf(r: WorkshopRow): RowFacts {
  let f = rowFacts.get(r);
  if (!f) {
    const name = r.path.slice(Math.max(r.path.lastIndexOf('/'), r.path.lastIndexOf('\\')) + 1);
    const dot = name.lastIndexOf('.');
    f = {
      ext: dot > 0 ? name.slice(dot + 1).toUpperCase() : '',
      kinds: ISSUE_KINDS.map((k) => k.test(r)),
      edited: Object.keys(r.edits).length,
      albumArtist: valueOf(r, 'album_artist').trim(),
      artist: valueOf(r, 'artist').trim(),
      year: valueOf(r, 'year').trim()
    };
    rowFacts.set(r, f);
  }
  return f;
}

/**
 * The positions where `next` holds other row objects than `prev` for the same
 * files, readability unchanged (what an edit or an undo does), or null when
 * the list changed otherwise (length, order, paths) or in more than `limit`
 * places.
 */
export function editedPositions(prev: readonly WorkshopRow[], next: readonly WorkshopRow[], limit = 256): number[] | null {
  if (prev.length !== next.length) return null;
  const out: number[] = [];
  for (let i = 0; i < next.length; i++) {
    const a = prev[i];
    const b = next[i];
    if (a === b) continue;
    if (a.path !== b.path || a.readable !== b.readable || out.length >= limit) return null;
    out.push(i);
  }
  return out;
}

type SharedKey = 'albumArtist' | 'artist' | 'year';
const SHARED_KEYS: readonly SharedKey[] = ['albumArtist', 'artist', 'year'];

// The running counts behind the summary; a row is added or taken out again.
interface Tally {
  readable: number;
  pending: number;
  changes: number;
  selectedCount: number;
  issueRows: number;
  kinds: number[];
  shared: Record<SharedKey, Map<string, number>>;
  exts: string[];
  coverAt: number;
  pendingAt: number;
}

function countRow(t: Tally, r: WorkshopRow, sign: 1 | -1) {
  if (!r.readable) return;
  const f = factsOf(r);
  if (f.edited > 0 || r.pendingCover) {
    t.pending += sign;
    t.changes += sign * (f.edited + (r.pendingCover ? 1 : 0));
  }
  let any = false;
  for (let i = 0; i < t.kinds.length; i++)
    if (f.kinds[i]) {
      t.kinds[i] += sign;
      any = true;
    }
  if (any) t.issueRows += sign;
  for (const key of SHARED_KEYS) {
    const v = f[key];
    if (!v) continue;
    const m = t.shared[key];
    const n = (m.get(v) ?? 0) + sign;
    if (n > 0) m.set(v, n);
    else m.delete(v);
  }
}

const firstAt = (rows: readonly WorkshopRow[], from: number, has: (r: WorkshopRow) => boolean) => {
  for (let i = from; i < rows.length; i++) if (has(rows[i])) return i;
  return -1;
};
const hasCover = (r: WorkshopRow) => !!r.cover;
const hasPendingCover = (r: WorkshopRow) => r.readable && !!r.pendingCover;

function tallyOf(rows: readonly WorkshopRow[], selected: ReadonlySet<string>): Tally {
  const t: Tally = {
    readable: 0,
    pending: 0,
    changes: 0,
    selectedCount: 0,
    issueRows: 0,
    kinds: ISSUE_KINDS.map(() => 0),
    shared: { albumArtist: new Map(), artist: new Map(), year: new Map() },
    exts: [],
    coverAt: firstAt(rows, 0, hasCover),
    pendingAt: firstAt(rows, 0, hasPendingCover)
  };
  const exts = new Set<string>();
  for (const r of rows) {
    const f = factsOf(r);
    if (f.ext) exts.add(f.ext);
    if (!r.readable) continue;
    t.readable++;
    if (selected.has(r.path)) t.selectedCount++;
    countRow(t, r, 1);
  }
  t.exts = [...exts];
  return t;
}

// An edit at `at`: the first cover and first pending cover move only when
// that row gained one before them or lost the one they were.
function moveFirst(rows: readonly WorkshopRow[], first: number, at: number, has: (r: WorkshopRow) => boolean) {
  if (has(rows[at])) return first < 0 || at < first ? at : first;
  return at === first ? firstAt(rows, at + 1, has) : first;
}

function summaryOf(rows: readonly WorkshopRow[], t: Tally) {
  const shared = (key: SharedKey) => (t.shared[key].size === 1 ? t.shared[key].keys().next().value! : null);
  return {
    readable: t.readable,
    pending: t.pending,
    changes: t.changes,
    selectedCount: t.selectedCount,
    issueRows: t.issueRows,
    issues: ISSUE_KINDS.map((k, i) => ({ ...k, count: t.kinds[i] })).filter((k) => k.count > 0),
    cover: t.pendingAt >= 0 ? rows[t.pendingAt].pendingCover!.src : t.coverAt >= 0 ? rows[t.coverAt].cover : null,
    sharedAlbumArtist: shared('albumArtist'),
    sharedArtist: shared('artist'),
    sharedYear: shared('year'),
    extensions: t.exts.join(', ')
  };
}

/** Everything the page header and toolbar show, counted over all the rows. */
export function workshopSummary(rows: readonly WorkshopRow[], selected: ReadonlySet<string>) {
  return summaryOf(rows, tallyOf(rows, selected));
}

export type WorkshopSummary = ReturnType<typeof workshopSummary>;

/**
 * workshopSummary kept up to date: after an edit of a few rows (same files,
 * same selection) only those rows are counted again, so a cell commit in a
 * workshop of thousands of files does not walk them all.
 */
export function createWorkshopSummary() {
  let rowsBefore: readonly WorkshopRow[] | null = null;
  let selectedBefore: ReadonlySet<string> | null = null;
  let tally: Tally | null = null;
  return (rows: readonly WorkshopRow[], selected: ReadonlySet<string>): WorkshopSummary => {
    const edited = tally && rowsBefore && selected === selectedBefore ? editedPositions(rowsBefore, rows) : null;
    if (!tally || !rowsBefore || !edited) {
      tally = tallyOf(rows, selected);
    } else {
      for (const i of edited) {
        countRow(tally, rowsBefore[i], -1);
        countRow(tally, rows[i], 1);
        tally.coverAt = moveFirst(rows, tally.coverAt, i, hasCover);
        tally.pendingAt = moveFirst(rows, tally.pendingAt, i, hasPendingCover);
      }
    }
    rowsBefore = rows;
    selectedBefore = selected;
    return summaryOf(rows, tally);
  };
}

/** What the edit panel shows of the selection. */
export interface PanelFacts {
  /** The selected readable rows, in display order. */
  selected: WorkshopRow[];
  values: Record<TagField, string | typeof PANEL_MIXED>;
  dirty: Record<TagField, boolean>;
  /** The first selected row with a pending cover. */
  pending: WorkshopRow | undefined;
  withCover: number;
  /** The five most frequent genres of all rows, without the selection's own. */
  suggestions: string[];
}

const bump = (m: Map<string, number>, key: string, by: number) => {
  const n = (m.get(key) ?? 0) + by;
  if (n > 0) m.set(key, n);
  else m.delete(key);
};

/**
 * The panel's facts kept up to date like createWorkshopSummary: after an
 * edit of a few rows only those rows are counted again. Values are the
 * panelValue rule (one distinct value, else mixed), suggestions the
 * genreSuggestions rule.
 */
export function createPanelFacts() {
  let rowsBefore: readonly WorkshopRow[] | null = null;
  let selectedBefore: ReadonlySet<string> | null = null;
  let chosen: WorkshopRow[] = [];
  let positions: Int32Array = new Int32Array(0); // row index → place in `chosen`, or -1
  let counts = new Map<TagField, Map<string, number>>();
  let edited = new Map<TagField, number>();
  let genres = new Map<string, number>();
  let withCover = 0;

  const count = (r: WorkshopRow, sign: 1 | -1) => {
    for (const f of TAG_FIELDS) {
      bump(counts.get(f)!, valueOf(r, f), sign);
      if (isEdited(r, f)) edited.set(f, edited.get(f)! + sign);
    }
    if (r.cover) withCover += sign;
  };
  const genreOf = (r: WorkshopRow) => valueOf(r, 'genre').trim();

  function rebuild(rows: readonly WorkshopRow[], selected: ReadonlySet<string>) {
    chosen = [];
    positions = new Int32Array(rows.length).fill(-1);
    counts = new Map(TAG_FIELDS.map((f) => [f, new Map()]));
    edited = new Map(TAG_FIELDS.map((f) => [f, 0]));
    genres = new Map();
    withCover = 0;
    rows.forEach((r, i) => {
      const g = genreOf(r);
      if (g) bump(genres, g, 1);
      if (!r.readable || !selected.has(r.path)) return;
      positions[i] = chosen.length;
      chosen.push(r);
      count(r, 1);
    });
  }

  return (rows: readonly WorkshopRow[], selected: ReadonlySet<string>): PanelFacts => {
    const changed = rowsBefore && selected === selectedBefore ? editedPositions(rowsBefore, rows) : null;
    if (!rowsBefore || !changed) rebuild(rows, selected);
    else
      for (const i of changed) {
        const before = rowsBefore[i];
        const after = rows[i];
        const g0 = genreOf(before);
        const g1 = genreOf(after);
        if (g0 !== g1) {
          if (g0) bump(genres, g0, -1);
          if (g1) bump(genres, g1, 1);
        }
        if (positions[i] < 0) continue;
        count(before, -1);
        count(after, 1);
        chosen[positions[i]] = after;
      }
    rowsBefore = rows;
    selectedBefore = selected;
    const values = {} as PanelFacts['values'];
    const dirty = {} as PanelFacts['dirty'];
    for (const f of TAG_FIELDS) {
      const m = counts.get(f)!;
      values[f] = chosen.length === 0 ? '' : m.size === 1 ? m.keys().next().value! : PANEL_MIXED;
      dirty[f] = edited.get(f)! > 0;
    }
    const common = values.genre === PANEL_MIXED ? null : values.genre || null;
    const suggestions = [...genres.entries()]
      .sort((a, b) => b[1] - a[1])
      .map(([g]) => g)
      .filter((g) => g !== common)
      .slice(0, 5);
    return { selected: chosen.slice(), values, dirty, pending: chosen.find((r) => r.pendingCover), withCover, suggestions };
  };
}
