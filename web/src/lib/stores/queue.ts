// The play queue of the active profile and the state of what the player has
// loaded. The queue lives in the back end's database; this store is its
// working copy, changed first and written back after each change.
import { latestOnly } from '$lib/stores/latest';
import { get as read, writable } from 'svelte/store';
import { invoke } from './api';
import { profileSelector } from '../profile/selector';
import { fisherYates, randomIndex, uuid4, type RandomIndex } from './random';
import type { FileTagDetails, TrackFormatInfo } from '$lib/generated/commands';

// ---------------------------------------------------------------- player

export type PlayerStatus = 'ready' | 'idle' | 'playing' | 'paused' | 'ended';

/**
 * The file the player shows: the back end's description of it (`open_file`),
 * or the part of it the page knows before asking (a radio, a server track,
 * a queue entry).
 */
export type AudioFile = Partial<Omit<TrackFormatInfo, 'tags'>> & { tags?: Partial<FileTagDetails> | null };

export interface PlayerState {
  pathFile: string | null;
  audioFile: AudioFile | null;
  duration: number;
  status: PlayerStatus;
  trackId: string | null;
  isPreparing: boolean;
}

/**
 * Where playback is: the back end's last report and the smoothly advancing
 * position the interface shows. It changes ten times a second while a track
 * plays, so it is a store of its own: only what shows the position reads it,
 * and everything that follows the player's state sleeps meanwhile.
 */
export interface PlayerPosition {
  enginePosition: number;
  displayPosition: number;
}

/** A change of the player: its state, its position, or both. */
export type PlayerChange = Partial<PlayerState & PlayerPosition>;

export const initialPlayer = (): PlayerState => ({
  pathFile: null, audioFile: null, duration: 0, status: 'ready', trackId: null, isPreparing: false
});

const atStart = (): PlayerPosition => ({ enginePosition: 0, displayPosition: 0 });

function createPlayerPosition() {
  const store = writable<PlayerPosition>(atStart());
  let current = atStart();
  /** Writes the fields given; nobody wakes when neither value changes. */
  const update = (change: Partial<PlayerPosition>) => {
    const engine = change.enginePosition ?? current.enginePosition;
    const display = change.displayPosition ?? current.displayPosition;
    if (engine === current.enginePosition && display === current.displayPosition) return;
    current = { enginePosition: engine, displayPosition: display };
    store.set(current);
  };
  return { subscribe: store.subscribe, get: () => current, update, reset: () => update(atStart()) };
}

export const playerPosition = createPlayerPosition();

function createPlayer() {
  const store = writable<PlayerState>(initialPlayer());
  /**
   * Sends the position fields of a change to their own store, the rest here;
   * a change that leaves every field as it was wakes nobody.
   */
  const apply = (change: PlayerChange) => {
    const { enginePosition, displayPosition, ...rest } = change;
    if (enginePosition !== undefined || displayPosition !== undefined) playerPosition.update({ enginePosition, displayPosition });
    const state = read(store);
    const changed = (Object.keys(rest) as (keyof PlayerState)[]).some((key) => rest[key] !== state[key]);
    if (changed) store.set({ ...state, ...rest });
  };
  return {
    subscribe: store.subscribe,
    setPlayer(state: PlayerState & Partial<PlayerPosition>) {
      const { enginePosition, displayPosition, ...rest } = state;
      playerPosition.update({ enginePosition: enginePosition ?? 0, displayPosition: displayPosition ?? 0 });
      store.set({ ...initialPlayer(), ...rest });
    },
    update: apply,
    reset() {
      playerPosition.reset();
      store.update((s) => ({ ...s, status: 'ended' }));
    },
    clear() {
      playerPosition.reset();
      store.set(initialPlayer());
    },
    clearTrack(queueId: string) {
      playerPosition.reset();
      store.set(initialPlayer());
      void queueState.removeTrack(queueId);
    }
  };
}

export const player = createPlayer();

// ----------------------------------------------------------------- queue

export interface QueueEntry {
  queueId: string;
  profilId: number;
  position: number;
  path: string;
  title: string;
  artist?: string | null;
  duration?: number | null;
  cover?: string | null;
  [key: string]: unknown;
}

export type RepeatMode = 'off' | 'all' | 'one';

export interface QueueState {
  tracks: QueueEntry[];
  currentIndex: number;
  isShuffled: boolean;
  repeatMode: RepeatMode;
}

// The files whose catalogue texts are asked at once (an SQL statement takes
// at most 32766 values).
const PATHS_A_READ = 2000;

const emptyQueue = (): QueueState => ({ tracks: [], currentIndex: -1, isShuffled: false, repeatMode: 'off' });

const fileName = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? '';

export interface EntryFields {
  path: string;
  title: string;
  artist: string | null;
  duration: number | null;
  cover: string | null;
}

/** Anything of the catalogue with a path, as a queue entry (no id or place yet). */
export function entryFields(item: any): EntryFields | null {
  if (!item || typeof item.path !== 'string' || item.path === '') return null;
  return {
    path: item.path,
    title: item.title || item.name || fileName(item.path) || 'Inconnu',
    artist: item.artist ?? item.artist_name ?? null,
    duration: typeof item.duration === 'number' ? item.duration : null,
    cover: item.cover ?? item.thumbnail_path ?? null
  };
}

const renumber = (list: QueueEntry[]) => list.map((e, i) => (e.position === i ? e : { ...e, position: i }));

/**
 * The index that follows the current one, or null. `skip` tells entries that
 * cannot be played now (a media server that is offline).
 */
export function nextIndex(state: Pick<QueueState, 'tracks' | 'currentIndex' | 'repeatMode'>, skip: (e: QueueEntry) => boolean = () => false): number | null {
  const n = state.tracks.length;
  if (n === 0) return null;
  if (state.repeatMode === 'one') return state.currentIndex;
  let i = state.currentIndex;
  for (let step = 0; step < n; step++) {
    i++;
    if (i >= n) {
      if (state.repeatMode !== 'all') return null;
      i = 0;
    }
    if (!skip(state.tracks[i])) return i;
  }
  return null;
}

export function previousIndex(state: Pick<QueueState, 'tracks' | 'currentIndex' | 'repeatMode'>): number | null {
  const n = state.tracks.length;
  if (n === 0) return null;
  const i = state.currentIndex - 1;
  if (i >= 0) return Math.min(i, n - 1);
  return state.repeatMode === 'all' ? n - 1 : 0;
}

/**
 * The list arranged to be played from the entry with `path`: in its order
 * (index of that entry, or 0), or shuffled with that entry first (index 0).
 */
export function orderForPlay(entries: QueueEntry[], path: string | null | undefined, shuffle: boolean, random: RandomIndex = randomIndex): { tracks: QueueEntry[]; index: number } {
  if (!shuffle) {
    const tracks = renumber(entries);
    const found = tracks.findIndex((e) => e.path === path);
    return { tracks, index: found < 0 ? 0 : found };
  }
  const found = entries.findIndex((e) => e.path === path);
  const first = found < 0 ? [] : [entries[found]];
  const rest = entries.filter((_, i) => i !== found);
  return { tracks: renumber([...first, ...fisherYates(rest, random)]), index: 0 };
}

function createQueueState() {
  const store = writable<QueueState>(emptyQueue());
  let profilId = 1;
  let unshuffled: QueueEntry[] | null = null;
  let chain: Promise<void> = Promise.resolve();
  const generations = latestOnly();
  // The stored queue's reads: only the latest one (the active profile's) is taken.
  const reads = latestOnly();
  let random: RandomIndex = randomIndex;

  const state = () => read(store);
  const patch = (p: Partial<QueueState>) => store.update((s) => ({ ...s, ...p }));
  const entry = (fields: EntryFields, position: number): QueueEntry => ({
    queueId: uuid4(), profilId, position, ...fields
  });

  async function write(topic: string, work: () => Promise<unknown>) {
    try {
      await work();
    } catch (error) {
      console.error(topic, error);
    }
  }

  const replaceAll = (tracks: QueueEntry[]) => invoke('replace_queue_tracks', { profilId, payload: tracks });
  const writeIndex = (currentIndex: number) => invoke('update_queue_state_index', { profilId, currentIndex });

  /** Writes the whole queue after the earlier writes; only the latest state is written. */
  function writeWhole(): Promise<void> {
    const mine = generations.next();
    chain = chain.then(async () => {
      if (!generations.current(mine)) return;
      const s = state();
      await write("❌ Erreur SQLite lors du chargement de la file :", async () => {
        await replaceAll(s.tracks);
        await writeIndex(s.currentIndex);
      });
    });
    return chain;
  }

  async function init() {
    const mine = reads.next();
    const before = state();
    try {
      const answer = await invoke('get_queue', { profilId });
      // A read for another profile began since; or the listener changed the
      // queue while its stored copy was read (a row played as the window
      // opened): that queue is the newer one, written after it, and the
      // stored one must not replace it and play again.
      if (!reads.current(mine) || state() !== before) return;
      const tracks = Array.isArray(answer?.tracks) ? (answer.tracks as QueueEntry[]).slice().sort((a, b) => a.position - b.position) : [];
      const index = typeof answer?.currentIndex === 'number' ? answer.currentIndex : -1;
      const repeat: RepeatMode = ['off', 'all', 'one'].includes(answer?.repeatMode) ? (answer.repeatMode as RepeatMode) : 'off';
      store.set({
        tracks,
        currentIndex: index >= -1 && index < tracks.length ? index : tracks.length ? 0 : -1,
        isShuffled: answer?.isShuffled === true,
        repeatMode: repeat
      });
    } catch (error) {
      console.error("❌ Impossible de charger la file d'attente :", error);
      if (!reads.current(mine) || state() !== before) return;
      store.set(emptyQueue());
    }
    unshuffled = null;
  }

  // The queue belongs to the active profile: a change of profile loads its queue.
  profileSelector.subscribe((p) => {
    const id = p.profileSelected?.id ?? 1;
    if (id === profilId) return;
    profilId = id;
    void init();
  });

  async function setIsShuffled(on: boolean) {
    const s = state();
    if (on) {
      const current = s.tracks[s.currentIndex];
      unshuffled = s.tracks.slice();
      const shuffled = fisherYates(s.tracks.slice(), random);
      if (current) {
        const at = shuffled.indexOf(current);
        if (at > 0) [shuffled[0], shuffled[at]] = [shuffled[at], shuffled[0]];
      }
      const tracks = renumber(shuffled);
      store.set({ ...s, tracks, currentIndex: tracks.length ? 0 : -1, isShuffled: true });
      await write('❌ Erreur SQLite shuffle ON :', async () => {
        await replaceAll(tracks);
        await writeIndex(tracks.length ? 0 : -1);
        await invoke('update_queue_state_shuffled', { profilId, isShuffled: true });
      });
      return;
    }
    if (!unshuffled) {
      patch({ isShuffled: false });
      await write('❌ Erreur SQLite shuffle OFF :', () => invoke('update_queue_state_shuffled', { profilId, isShuffled: false }));
      return;
    }
    const currentId = s.tracks[s.currentIndex]?.queueId;
    const tracks = renumber(unshuffled);
    unshuffled = null;
    const found = tracks.findIndex((e) => e.queueId === currentId);
    const currentIndex = tracks.length ? Math.max(0, found) : -1;
    store.set({ ...s, tracks, currentIndex, isShuffled: false });
    await write('❌ Erreur SQLite shuffle OFF :', async () => {
      await replaceAll(tracks);
      await writeIndex(currentIndex);
      await invoke('update_queue_state_shuffled', { profilId, isShuffled: false });
    });
  }

  return {
    subscribe: store.subscribe,
    init,
    /** The profile whose queue this is. */
    profilId: () => profilId,
    /** Test hook: the random source of shuffles. */
    setRandom(source: RandomIndex | null) {
      random = source ?? randomIndex;
    },

    async addTrack(item: any) {
      const fields = entryFields(item);
      if (!fields) return;
      const s = state();
      const at = s.currentIndex < 0 ? 0 : s.currentIndex + 1;
      const tracks = s.tracks.slice();
      tracks.splice(at, 0, entry(fields, at));
      const renumbered = renumber(tracks);
      patch({ tracks: renumbered });
      await write("❌ Erreur SQLite lors de l'insertion 'Lire ensuite' :", () => replaceAll(renumbered));
    },

    async enqueue(item: any) {
      const fields = entryFields(item);
      if (!fields) return;
      const added = entry(fields, state().tracks.length);
      store.update((s) => ({ ...s, tracks: [...s.tracks, added] }));
      await write("❌ Erreur SQLite lors de l'ajout :", () => invoke('add_queue_track', { profilId, payload: added }));
    },

    /**
     * The entries' texts after an edit of the catalogue: those of the files
     * edited (null: every file of the queue) take their track's title and
     * artist as the catalogue now holds them, also in the order kept for the
     * end of a shuffle. The back end gives its own copies the new texts when
     * it writes them; the queue is written again only when the page's copy
     * was behind, so that a write of the page's made meanwhile (a reorder
     * during a long batch) leaves no old text stored.
     */
    async followCatalogue(paths: string[] | null) {
      const wanted = paths ? new Set(paths) : null;
      const asked = [...new Set(state().tracks.map((e) => e.path))].filter((p) => !wanted || wanted.has(p));
      if (!asked.length) return;
      const profile = profilId;
      const texts = new Map<string, { title: string; artist: string | null }>();
      try {
        for (let at = 0; at < asked.length; at += PATHS_A_READ) {
          const rows = await (invoke('get_tracks_view_by_paths', { paths: asked.slice(at, at + PATHS_A_READ) }) as Promise<any[]>);
          for (const r of Array.isArray(rows) ? rows : [])
            if (typeof r?.path === 'string' && typeof r.title === 'string' && r.title !== '') texts.set(r.path, { title: r.title, artist: r.artist ?? null });
        }
      } catch (error) {
        console.error('[file] relecture des titres :', error);
        return;
      }
      if (profile !== profilId) return;
      const follow = (list: QueueEntry[]) => {
        let changed = false;
        const out = list.map((e) => {
          const now = texts.get(e.path);
          if (!now || (now.title === e.title && now.artist === (e.artist ?? null))) return e;
          changed = true;
          return { ...e, title: now.title, artist: now.artist };
        });
        return changed ? out : list;
      };
      if (unshuffled) unshuffled = follow(unshuffled);
      const s = state();
      const tracks = follow(s.tracks);
      if (tracks === s.tracks) return;
      patch({ tracks });
      await writeWhole();
    },
    async removeTrack(queueId: string) {
      store.update((s) => ({ ...s, tracks: s.tracks.filter((e) => e.queueId !== queueId) }));
      await write('❌ Erreur SQLite lors de la suppression :', () => invoke('remove_queue_track', { profilId, queueId }));
    },

    async dropTracks(matches: (path: string) => boolean) {
      const s = state();
      if (!s.tracks.some((e) => matches(e.path))) return;
      const currentId = s.tracks[s.currentIndex]?.queueId;
      const tracks = renumber(s.tracks.filter((e) => !matches(e.path)));
      if (unshuffled) unshuffled = unshuffled.filter((e) => !matches(e.path));
      patch({ tracks, currentIndex: currentId == null ? -1 : tracks.findIndex((e) => e.queueId === currentId) });
      await writeWhole();
    },

    async reorderTracks(from: number, to: number) {
      const s = state();
      const n = s.tracks.length;
      if (!Number.isInteger(from) || !Number.isInteger(to) || from < 0 || to < 0 || from >= n || to >= n) return;
      const currentId = s.tracks[s.currentIndex]?.queueId;
      const list = s.tracks.slice();
      const [moved] = list.splice(from, 1);
      list.splice(to, 0, moved);
      const tracks = renumber(list);
      const currentIndex = currentId == null ? s.currentIndex : tracks.findIndex((e) => e.queueId === currentId);
      patch({ tracks, currentIndex });
      await write('❌ Erreur SQLite lors du drag & drop :', async () => {
        await replaceAll(tracks);
        if (currentIndex !== s.currentIndex) await writeIndex(currentIndex);
      });
    },

    async clearUpcoming() {
      const s = state();
      if (s.currentIndex < 0) return;
      const tracks = s.tracks.slice(0, s.currentIndex + 1);
      patch({ tracks });
      await write('❌ Erreur SQLite lors du vidage de la suite :', () => replaceAll(tracks));
    },

    async clear() {
      unshuffled = null;
      store.update((s) => ({ ...s, tracks: [], currentIndex: -1 }));
      await write('❌ Erreur SQLite lors du clear :', () => invoke('clear_queue', { profilId }));
    },

    async setCurrentIndex(index: number) {
      patch({ currentIndex: index });
      await write("❌ Erreur SQLite lors de la mise à jour de l'index :", () => writeIndex(index));
    },

    next(skip?: (e: QueueEntry) => boolean): boolean {
      const index = nextIndex(state(), skip);
      if (index == null) return false;
      void this.setCurrentIndex(index);
      return true;
    },

    previous() {
      const index = previousIndex(state());
      if (index == null) return;
      void this.setCurrentIndex(index);
    },

    setIsShuffled,

    async setRepeatMode(mode: RepeatMode) {
      patch({ repeatMode: mode });
      await write('❌ Erreur SQLite lors de la mise à jour du repeat mode :', () =>
        invoke('update_queue_state_repeat_mode', { profilId, repeatMode: mode })
      );
    },

    getTrackById: (queueId: string | null | undefined) => (queueId == null ? undefined : state().tracks.find((e) => e.queueId === queueId)),

    async loadTrack(path: string): Promise<QueueEntry> {
      const file = await (invoke('open_file', { path }) as Promise<AudioFile>);
      const tags = file?.tags ?? {};
      const single = entry(
        {
          path,
          title: tags.title || fileName(path) || 'Inconnu',
          artist: tags.artist ?? null,
          duration: typeof file?.duration === 'number' ? file.duration : null,
          cover: tags.attached_images?.[0]?.image_src ?? null
        },
        0
      );
      unshuffled = null;
      patch({ tracks: [single], currentIndex: 0 });
      await write('❌ Erreur SQLite lors du chargement :', async () => {
        await replaceAll([single]);
        await writeIndex(0);
      });
      player.update({ pathFile: path, audioFile: file, trackId: single.queueId });
      return single;
    },

    loadContext(items: any[], chosenPath: string | null | undefined): QueueEntry | undefined {
      const fields = (items ?? []).map(entryFields).filter((f): f is NonNullable<typeof f> => f !== null);
      if (!fields.length) return undefined;
      const entries = fields.map((f, i) => entry(f, i));
      const shuffle = state().isShuffled;
      unshuffled = shuffle ? entries : null;
      const { tracks, index } = orderForPlay(entries, chosenPath, shuffle, random);
      patch({ tracks, currentIndex: index });
      void writeWhole();
      const chosen = tracks[index];
      player.update({ pathFile: chosen.path, trackId: chosen.queueId });
      return chosen;
    },

    /** Resolves once every queued whole-queue write has run. */
    flush: () => chain,

    async loadTracks(entries: QueueEntry[]): Promise<string | undefined> {
      if (!entries?.length) return undefined;
      const tracks = renumber(entries.map((e) => ({ ...e, profilId })));
      unshuffled = null;
      patch({ tracks, currentIndex: 0 });
      await write('❌ Erreur SQLite lors du chargement :', async () => {
        await replaceAll(tracks);
        await writeIndex(0);
      });
      return tracks[0].queueId;
    }
  };
}

export const queueState = createQueueState();
