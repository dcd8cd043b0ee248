// The tag workshop's store: the files loaded, the values read from each and
// the corrections made on them, the selection and a bounded undo history.
// Nothing is written until `pendingWrites` goes to the back end.
import { latestOnly } from '$lib/stores/latest';
import { get as read, writable } from 'svelte/store';
import { currentLocale } from '../stores/i18n';
import { readWorkshopTracks, type TagEditItem, type WorkshopRecord } from './client';
import { NUMERIC_FIELDS, TAG_FIELDS, FRONT_COVER, titleCase, valuesFrom, type TagField, type TagValues } from './fields';

export interface PendingCover {
  path: string;
  src: string;
}

export interface WorkshopRow {
  path: string;
  original: TagValues;
  edits: Partial<Record<TagField, string>>;
  readable: boolean;
  cover: string | null;
  pendingCover: PendingCover | null;
}

export interface WorkshopState {
  source: string;
  origin: string | null;
  files: WorkshopRow[];
  selected: Set<string>;
  view: string;
  loading: boolean;
  error: string | null;
  undoCount: number;
  revision: number;
  /** Counts the loads and clears: tells a page whether the files are still the ones it loaded. */
  generation: number;
}

export const UNDO_LIMIT = 50;

// ------------------------------------------------------------ row queries

export const valueOf = (row: WorkshopRow, field: TagField): string => row.edits[field] ?? row.original[field] ?? '';
export const isEdited = (row: WorkshopRow, field: TagField): boolean => Object.hasOwn(row.edits, field);
export const hasChanges = (row: WorkshopRow): boolean => Object.keys(row.edits).length > 0 || row.pendingCover !== null;
export const missingEssential = (row: WorkshopRow): boolean =>
  valueOf(row, 'title').trim() === '' || valueOf(row, 'artist').trim() === '' || valueOf(row, 'album').trim() === '';

/** The row with `value` recorded on `field`: a value equal to the one read removes the edit. */
function recorded(row: WorkshopRow, field: TagField, value: string): WorkshopRow {
  const current = row.edits[field];
  if (value === (row.original[field] ?? '')) {
    if (current === undefined) return row;
    const edits = { ...row.edits };
    delete edits[field];
    return { ...row, edits };
  }
  if (current === value) return row;
  return { ...row, edits: { ...row.edits, [field]: value } };
}

// ------------------------------------------------------------ undo snapshots

// Rows are never changed in place, so a snapshot is the row list itself: its
// rows keep their edits and pending covers as they were.
type Snapshot = readonly WorkshopRow[];

function sameEdits(a: WorkshopRow['edits'], b: WorkshopRow['edits']): boolean {
  if (a === b) return true;
  const ka = Object.keys(a) as TagField[];
  if (ka.length !== Object.keys(b).length) return false;
  return ka.every((k) => Object.hasOwn(b, k) && a[k] === b[k]);
}
const sameCover = (a: PendingCover | null, b: PendingCover | null) => a === b || (!!a && !!b && a.path === b.path && a.src === b.src);
const sameCorrections = (a: WorkshopRow, b: WorkshopRow) => a === b || (sameEdits(a.edits, b.edits) && sameCover(a.pendingCover, b.pendingCover));

/** Whether the rows hold other corrections than the snapshot, compared by path. */
function differs(snapshot: Snapshot, rows: readonly WorkshopRow[]): boolean {
  if (snapshot.length !== rows.length) return true;
  let sameOrder = true;
  for (let i = 0; i < rows.length; i++) {
    if (rows[i] === snapshot[i]) continue;
    if (rows[i].path !== snapshot[i].path) {
      sameOrder = false;
      break;
    }
    if (!sameCorrections(rows[i], snapshot[i])) return true;
  }
  if (sameOrder) return false;
  const old = new Map(snapshot.map((r) => [r.path, r]));
  return rows.some((r) => {
    const o = old.get(r.path);
    return !o || !sameCorrections(o, r);
  });
}

// ------------------------------------------------------------ sorting

function numberIn(value: string): number | null {
  const m = /^\s*(\d+(?:\.\d+)?)/.exec(value);
  return m ? Number(m[1]) : null;
}

/** A comparator on one field: blanks (and, for numbers, non-numbers) last in both directions. */
export function rowComparator(field: TagField, ascending: boolean, locale = 'fr'): (a: WorkshopRow, b: WorkshopRow) => number {
  const sign = ascending ? 1 : -1;
  if (NUMERIC_FIELDS.has(field)) {
    return (a, b) => {
      const x = numberIn(valueOf(a, field));
      const y = numberIn(valueOf(b, field));
      if (x === null || y === null) return x === y ? 0 : x === null ? 1 : -1;
      return sign * (x - y);
    };
  }
  let collator: Intl.Collator;
  try {
    collator = new Intl.Collator(locale, { numeric: true });
  } catch {
    collator = new Intl.Collator('fr', { numeric: true });
  }
  return (a, b) => {
    const x = valueOf(a, field).trim();
    const y = valueOf(b, field).trim();
    if (x === '' || y === '') return x === y ? 0 : x === '' ? 1 : -1;
    return sign * collator.compare(x, y);
  };
}

// ------------------------------------------------------------ the store

const initial = (view = 'grid', generation = 0): WorkshopState => ({
  source: '',
  origin: null,
  files: [],
  selected: new Set(),
  view,
  loading: false,
  error: null,
  undoCount: 0,
  revision: 0,
  generation
});

function rowFrom(record: WorkshopRecord): WorkshopRow {
  return {
    path: record.path,
    original: valuesFrom(record.tags),
    edits: {},
    readable: !!record.readable && !!record.writable,
    cover: record.cover ?? null,
    pendingCover: null
  };
}

export function createTagWorkshop(reader: (paths: string[]) => Promise<WorkshopRecord[]> = readWorkshopTracks) {
  const store = writable<WorkshopState>(initial());
  let history: Snapshot[] = [];
  let depth = 0;
  let groupStart: Snapshot | null = null;
  const loadRequests = latestOnly();

  const state = () => read(store);

  function push(snapshot: Snapshot) {
    history.push(snapshot);
    if (history.length > UNDO_LIMIT) history = history.slice(history.length - UNDO_LIMIT);
  }

  /** One undoable change of the rows; a change that alters nothing leaves `revision` alone. */
  function change(next: (rows: WorkshopRow[], s: WorkshopState) => WorkshopRow[]) {
    const s = state();
    const rows = next(s.files, s);
    if (rows === s.files) return;
    if (depth > 0) {
      store.set({ ...s, files: rows });
      return;
    }
    if (!differs(s.files, rows)) {
      store.set({ ...s, files: rows });
      return;
    }
    push(s.files);
    store.set({ ...s, files: rows, undoCount: history.length, revision: s.revision + 1 });
  }

  /** The rows both selected and readable, in display order. */
  const targets = (s: WorkshopState) => s.files.filter((r) => r.readable && s.selected.has(r.path));

  function onTargets(rows: WorkshopRow[], s: WorkshopState, apply: (row: WorkshopRow, k: number, n: number) => WorkshopRow): WorkshopRow[] {
    const chosen = targets(s);
    const index = new Map(chosen.map((r, k) => [r.path, k]));
    let changed = false;
    const out = rows.map((row) => {
      const k = index.get(row.path);
      if (k === undefined) return row;
      const next = apply(row, k, chosen.length);
      if (next !== row) changed = true;
      return next;
    });
    return changed ? out : rows;
  }

  const api = {
    subscribe: store.subscribe,

    async load(paths: string[], source: string, origin: string | null = null) {
      const request = loadRequests.next();
      history = [];
      depth = 0;
      groupStart = null;
      store.set({ ...initial(state().view, state().generation + 1), source, origin, loading: true });
      let records: WorkshopRecord[] = [];
      try {
        records = paths.length ? await reader(paths) : [];
      } catch {
        records = [];
      }
      if (!loadRequests.current(request)) return;
      // Benchmarks measure the drawing from here.
      globalThis.performance?.mark?.('tavrelo:atelier-lu');
      const files = (Array.isArray(records) ? records : []).map(rowFrom);
      const readable = files.filter((r) => r.readable);
      store.update((s) => ({
        ...s,
        files,
        selected: new Set(readable.map((r) => r.path)),
        loading: false,
        error: files.length > 0 && readable.length === 0 ? 'unreadable' : null
      }));
    },

    setView(view: string) {
      store.update((s) => ({ ...s, view }));
    },

    set(path: string, field: TagField, value: string) {
      change((rows) => {
        let changed = false;
        const out = rows.map((row) => {
          if (row.path !== path) return row;
          const next = recorded(row, field, value);
          if (next !== row) changed = true;
          return next;
        });
        return changed ? out : rows;
      });
    },

    setOnSelected(field: TagField, value: string) {
      change((rows, s) => onTargets(rows, s, (row) => recorded(row, field, value)));
    },

    fillDown(field: TagField) {
      const first = targets(state())[0];
      if (!first) return;
      const value = valueOf(first, field);
      api.setOnSelected(field, value);
    },

    numberSelected() {
      api.group(() => {
        change((rows, s) =>
          onTargets(rows, s, (row, k, n) => recorded(recorded(row, 'track_number', String(k + 1)), 'total_tracks', String(n)))
        );
      });
    },

    titleCaseOnSelected(field: TagField) {
      change((rows, s) => onTargets(rows, s, (row) => recorded(row, field, titleCase(valueOf(row, field)))));
    },

    clearOnSelected(field: TagField) {
      api.setOnSelected(field, '');
    },

    sortBy(field: TagField, ascending: boolean) {
      const compare = rowComparator(field, ascending, read(currentLocale));
      store.update((s) => ({ ...s, files: [...s.files].sort(compare) }));
    },

    setCoverOnSelected(cover: PendingCover) {
      change((rows, s) => onTargets(rows, s, (row) => (sameCover(row.pendingCover, cover) ? row : { ...row, pendingCover: { ...cover } })));
    },

    setCoverOn(paths: string[], cover: PendingCover) {
      const wanted = new Set(paths);
      change((rows) => {
        let changed = false;
        const out = rows.map((row) => {
          if (!row.readable || !wanted.has(row.path) || sameCover(row.pendingCover, cover)) return row;
          changed = true;
          return { ...row, pendingCover: { ...cover } };
        });
        return changed ? out : rows;
      });
    },

    clearPendingCover(path: string) {
      change((rows) => {
        const at = rows.findIndex((r) => r.path === path && r.pendingCover !== null);
        if (at < 0) return rows;
        const out = [...rows];
        out[at] = { ...rows[at], pendingCover: null };
        return out;
      });
    },

    revertField(path: string, field: TagField) {
      change((rows) => {
        const at = rows.findIndex((r) => r.path === path && isEdited(r, field));
        if (at < 0) return rows;
        const edits = { ...rows[at].edits };
        delete edits[field];
        const out = [...rows];
        out[at] = { ...rows[at], edits };
        return out;
      });
    },

    revertAll() {
      change((rows) => {
        if (!rows.some(hasChanges)) return rows;
        return rows.map((r) => (hasChanges(r) ? { ...r, edits: {}, pendingCover: null } : r));
      });
    },

    toggle(path: string) {
      store.update((s) => {
        const row = s.files.find((r) => r.path === path);
        if (!row?.readable) return s;
        const selected = new Set(s.selected);
        if (selected.has(path)) selected.delete(path);
        else selected.add(path);
        return { ...s, selected };
      });
    },

    /** Adds the readable rows among `paths` (every readable row without it) to the selection. */
    selectAll(paths?: string[]) {
      store.update((s) => {
        const wanted = paths ? new Set(paths) : null;
        const selected = new Set(s.selected);
        for (const r of s.files) if (r.readable && (!wanted || wanted.has(r.path))) selected.add(r.path);
        return { ...s, selected };
      });
    },

    /** Removes `paths` from the selection. */
    deselect(paths: string[]) {
      store.update((s) => {
        const selected = new Set(s.selected);
        for (const p of paths) selected.delete(p);
        return { ...s, selected };
      });
    },

    /** The selection becomes exactly the readable rows among `paths`. */
    selectOnly(paths: string[]) {
      store.update((s) => {
        const wanted = new Set(paths);
        return { ...s, selected: new Set(s.files.filter((r) => r.readable && wanted.has(r.path)).map((r) => r.path)) };
      });
    },

    selectNone() {
      store.update((s) => ({ ...s, selected: new Set() }));
    },

    undo() {
      const snapshot = history.pop();
      if (!snapshot) return;
      const old = new Map(snapshot.map((r) => [r.path, r]));
      store.update((s) => ({
        ...s,
        files: s.files.map((r) => {
          const o = old.get(r.path);
          return o && !sameCorrections(o, r) ? { ...r, edits: o.edits, pendingCover: o.pendingCover } : r;
        }),
        undoCount: history.length
      }));
    },

    /** Runs `action` as one undo step, whatever number of changes it makes. */
    group<T>(action: () => T): T {
      if (depth === 0) groupStart = state().files;
      depth++;
      try {
        return action();
      } finally {
        depth--;
        if (depth === 0 && groupStart) {
          const start = groupStart;
          groupStart = null;
          const s = state();
          if (differs(start, s.files)) {
            push(start);
            store.set({ ...s, undoCount: history.length, revision: s.revision + 1 });
          }
        }
      }
    },

    /** What the write sends: each readable row with changes, its edits and any pending front cover. */
    pendingWrites(): TagEditItem[] {
      return state()
        .files.filter((r) => r.readable && hasChanges(r))
        .map((r) => {
          const edit: TagEditItem['edit'] = { ...r.edits };
          if (r.pendingCover) edit.cover = { path: r.pendingCover.path, picture_type: FRONT_COVER };
          return { path: r.path, edit };
        });
    },

    /** The written corrections become the values read from the files; the history is emptied. */
    markWritten(paths: string[]) {
      const written = new Set(paths);
      history = [];
      store.update((s) => ({
        ...s,
        files: s.files.map((r) => {
          if (!written.has(r.path)) return r;
          return {
            ...r,
            original: { ...r.original, ...r.edits },
            edits: {},
            cover: r.pendingCover ? r.pendingCover.src : r.cover,
            pendingCover: null
          };
        }),
        undoCount: 0
      }));
    },

    /** Each moved row takes its new path (edits and selection follow). */
    renamePaths(moves: ReadonlyMap<string, string>) {
      store.update((s) => ({
        ...s,
        files: s.files.map((r) => (moves.has(r.path) ? { ...r, path: moves.get(r.path)! } : r)),
        selected: new Set([...s.selected].map((p) => moves.get(p) ?? p))
      }));
    },

    clear() {
      loadRequests.cancel();
      history = [];
      depth = 0;
      groupStart = null;
      store.set(initial(state().view, state().generation + 1));
    }
  };
  return api;
}

export type TagWorkshop = ReturnType<typeof createTagWorkshop>;
export const tagWorkshop = createTagWorkshop();

export { TAG_FIELDS };
