// What the track rows and cards need of the player, the queue and the liked
// list, in one place: the rows reach those stores only through this object,
// which tests replace with their own.
import { derived, get, writable, type Readable } from 'svelte/store';
import { loadedFile as loadedFileStore, type LoadedFile } from '$lib/stores/queueEntries';
import { player, queueState, type QueueEntry } from '$lib/stores/queue';
import { playerService } from '$lib/stores/playerService';
import { liked as likedStore } from '$lib/stores/collections';
import { selectionStore } from './selection';

export type { LoadedFile, QueueEntry };

export interface MenuRequest {
  track: any;
  x: number;
  y: number;
  libraryId: number | string | null;
  showNavigation?: boolean;
  showAddToPlaylist?: boolean;
  onremove?: (track: any) => void;
  removeLabel?: string;
}

/** The queue and player operations the list actions use. */
export interface QueueTarget {
  loadTracks(entries: QueueEntry[]): Promise<unknown> | unknown;
  enqueue(entry: QueueEntry): Promise<unknown> | unknown;
  playFile(entry: QueueEntry): Promise<unknown> | unknown;
}

export interface TrackPlayback {
  loadedFile: Readable<LoadedFile>;
  liked: Readable<Set<string>>;
  /** Plays `track` with `list` as the queue. */
  play(track: any, list: any[]): void;
  /** Loads `list` as context and preselects `track` without playing (unless something plays). */
  prepare(track: any, list: any[]): void;
  toggleLike(track: any): void;
  openMenu(request: MenuRequest): void;
  queue: QueueTarget;
}

export const trackMenu = writable<MenuRequest | null>(null);

const live: TrackPlayback = {
  loadedFile: loadedFileStore,
  liked: derived(likedStore, (s) => s.paths),
  play(track, list) {
    // The play below is the one: the queue's change starts no second one
    // (a stop and a read more before the sound).
    playerService.expectExplicitAction();
    const entry = queueState.loadContext(list, track?.path);
    if (entry) void playerService.playFile(entry);
  },
  prepare(track, list) {
    const status = get(player).status;
    if (status === 'playing' || status === 'paused') return;
    queueState.loadContext(list, track?.path);
  },
  toggleLike(track) {
    if (typeof track?.path !== 'string') return;
    likedStore.toggle(track.path)?.catch?.((e: unknown) => console.error('[favoris] :', e));
  },
  openMenu: (request) => trackMenu.set(request),
  queue: {
    // Its callers play the first entry themselves.
    loadTracks: (entries) => {
      playerService.expectExplicitAction();
      return queueState.loadTracks(entries);
    },
    enqueue: (entry) => queueState.enqueue(entry),
    playFile: (entry) => playerService.playFile(entry)
  }
};

export const trackPlayback = writable<TrackPlayback>(live);

/**
 * A click on a track row: in selection mode it ticks the row (Shift: the
 * range from the anchor); otherwise it plays the row with `list` as the
 * queue when one click plays, else only prepares it.
 */
export function clickTrackRow(pb: TrackPlayback, track: any, list: any[], shift: boolean, singleClickPlay: boolean) {
  if (get(selectionStore).active) {
    if (shift) selectionStore.selectRange(track.id);
    else selectionStore.toggle(track.id, track);
  } else if (singleClickPlay) pb.play(track, list);
  else pb.prepare(track, list);
}

/** A double-click on a track row plays it, unless selecting or one click already plays. */
export function doubleClickTrackRow(pb: TrackPlayback, track: any, list: any[], singleClickPlay: boolean) {
  if (!get(selectionStore).active && !singleClickPlay) pb.play(track, list);
}
