// Multi-selection of tracks across the library lists: by row, by range in
// the order on screen, or by whole group (album, artist, genre, folder, path,
// playlist). A group remembers exactly the tracks it added, so removing it
// leaves the tracks chosen by hand.
import { writable } from 'svelte/store';
import { invoke, invokeCall, type CommandCall } from '$lib/stores/api';
import type { ComposerSplitConfig } from '$lib/generated/commands';

export type Id = number | string;
export interface Entry<T = any> {
  id: Id;
  track: T;
}

export interface SelectionView<T = any> {
  active: boolean;
  tracks: Map<Id, T>;
  count: number;
  ids: Set<Id>;
  groups: Set<string>;
  anchor: Id | null;
}

export type GroupKind = 'album' | 'artist' | 'genre' | 'folder' | 'path' | 'playlist';

export const groupKey = (kind: GroupKind, libraryId: number | string, id: number | string) => `${kind}:${libraryId}:${id}`;

export function createSelectionStore<T = any>() {
  let active = false;
  let tracks = new Map<Id, T>();
  let groups = new Map<string, Id[]>();
  let anchor: Id | null = null;
  // The order on screen, made into ids and records only when a range needs
  // it: a paged list hands over its rows at every page, and building both
  // there made each page's arrival pay for a selection nobody had started.
  let ordered: () => Entry<T>[] = () => [];
  let built: { order: Id[]; records: Map<Id, T> } | null = null;
  const byOrder = () => {
    if (!built) {
      const list = ordered();
      built = { order: list.map((e) => e.id), records: new Map(list.map((e) => [e.id, e.track])) };
    }
    return built;
  };

  const view = (): SelectionView<T> => ({
    active,
    tracks,
    count: tracks.size,
    ids: new Set(tracks.keys()),
    groups: new Set(groups.keys()),
    anchor
  });
  const store = writable<SelectionView<T>>(view());
  const publish = () => store.set(view());

  const clear = () => {
    tracks = new Map();
    groups = new Map();
    anchor = null;
  };

  function toggle(id: Id, track: T) {
    tracks = new Map(tracks);
    if (tracks.has(id)) tracks.delete(id);
    else tracks.set(id, track);
    anchor = id;
    publish();
  }

  return {
    subscribe: store.subscribe,
    start() {
      active = true;
      clear();
      publish();
    },
    stop() {
      active = false;
      clear();
      publish();
    },
    deselectAll() {
      clear();
      publish();
    },
    setOrder(list: Entry<T>[]) {
      ordered = () => list;
      built = null;
    },
    /** The same from the rows themselves, read only when a range is chosen. */
    setOrderOf(rows: readonly T[], idOf: (row: T) => Id) {
      ordered = () => rows.map((track) => ({ id: idOf(track), track }));
      built = null;
    },
    toggle,
    selectRange(id: Id) {
      const { order, records } = byOrder();
      if (anchor === null || order.length === 0) {
        const track = records.get(id);
        if (track !== undefined) toggle(id, track);
        return;
      }
      const from = order.indexOf(anchor);
      const to = order.indexOf(id);
      if (from < 0 || to < 0) return;
      tracks = new Map(tracks);
      for (let i = Math.min(from, to); i <= Math.max(from, to); i++) tracks.set(order[i], records.get(order[i])!);
      publish();
    },
    toggleGroup(key: string, items: Entry<T>[]) {
      tracks = new Map(tracks);
      groups = new Map(groups);
      if (groups.has(key)) {
        for (const id of groups.get(key)!) tracks.delete(id);
        groups.delete(key);
      } else {
        const added: Id[] = [];
        for (const { id, track } of items)
          if (!tracks.has(id)) {
            tracks.set(id, track);
            added.push(id);
          }
        groups.set(key, added);
      }
      publish();
    },
    has: (id: Id) => tracks.has(id),
    hasGroup: (key: string) => groups.has(key),
    selectAllVisible() {
      const { order, records } = byOrder();
      tracks = new Map(tracks);
      for (const id of order) if (!tracks.has(id)) tracks.set(id, records.get(id)!);
      publish();
    },
    selectAll(items: Entry<T>[]) {
      tracks = new Map(tracks);
      for (const { id, track } of items) if (!tracks.has(id)) tracks.set(id, track);
      publish();
    },
    getSelectedTracks: (): T[] => [...tracks.values()],
    targetsFor(id: Id, track: T): T[] {
      return active && tracks.has(id) ? [...tracks.values()] : [track];
    }
  };
}

export const selectionStore = createSelectionStore();

// Ids are text on the back end's side; a page may hold an all-digit one as a number.
const GROUP_COMMANDS: Record<GroupKind, (libraryId: number, id: number | string) => CommandCall> = {
  album: (libraryId, id) => ['get_tracks_by_album', { libraryId, libraryAlbumId: String(id) }],
  artist: (libraryId, id) => ['get_tracks_by_artist', { libraryId, artistId: String(id) }],
  genre: (libraryId, id) => ['get_tracks_by_genre', { libraryId, genre: String(id) }],
  folder: (libraryId, id) => ['get_tracks_by_dir', { libraryId, dirId: String(id) }],
  path: (libraryId, id) => ['get_tracks_under_path', { libraryId, path: String(id) }],
  playlist: (_libraryId, id) => ['get_playlist_tracks_view', { playlistId: Number(id) }]
};

/** Adds or removes a whole group; the group's tracks are asked of the back end. */
export async function groupSelection(kind: GroupKind, libraryId: number, id: number | string, store = selectionStore): Promise<void> {
  const key = groupKey(kind, libraryId, id);
  if (store.hasGroup(key)) {
    store.toggleGroup(key, []);
    return;
  }
  try {
    const list = ((await invokeCall(GROUP_COMMANDS[kind](libraryId, id))) ?? []) as { id: Id }[];
    store.toggleGroup(
      key,
      list.map((track) => ({ id: track.id, track }))
    );
  } catch (error) {
    console.error('Sélection ' + key + ' :', error);
  }
}

// ------------------------------------------------------------- composers

export type ComposerSplit = ComposerSplitConfig;
export const composerSplit = writable<ComposerSplit>({ junk: [], rules: {} });

let current: ComposerSplit = { junk: [], rules: {} };
composerSplit.subscribe((v) => (current = v));

/** The composers named by a composer credit, each once, first spelling kept. */
export function splitComposers(raw: string | null | undefined, config: ComposerSplit = current): string[] {
  const text = (raw ?? '').trim();
  if (!text) return [];
  const junk = new Set((config.junk ?? []).map((j) => j.toLowerCase()));
  const lower = text.toLowerCase();
  if (junk.has(lower)) return [];
  const rule = config.rules?.[lower];
  if (Array.isArray(rule)) return [...rule];
  const seen = new Set<string>();
  const parts: string[] = [];
  for (const piece of text.split(/[,;/\u0000]/)) {
    const p = piece.trim();
    const k = p.toLowerCase();
    if (!p || junk.has(k) || seen.has(k)) continue;
    seen.add(k);
    parts.push(p);
  }
  return parts;
}

let composerLoad: Promise<void> | null = null;
async function loadComposerSplit() {
  try {
    const answer: Partial<ComposerSplit> | null = await invoke('composer_split_config');
    composerSplit.set({
      junk: Array.isArray(answer?.junk) ? answer!.junk : [],
      rules: answer?.rules && typeof answer.rules === 'object' ? answer.rules : {}
    });
  } catch {
    // without rules credits are split at separators
  }
}

/** Loads the composer rules once, and again after each artist check. */
export function ensureComposerSplit(): Promise<void> {
  if (!composerLoad) {
    composerLoad = loadComposerSplit();
    import('$lib/stores/api').then(({ listen }) => listen('artist-check-done', () => void loadComposerSplit()).catch(() => {}));
  }
  return composerLoad;
}
