// What the track rows and cards need of the player, the queue and the liked
// list, in one place: the rows never reach those stores directly.
import { readable, writable, type Readable } from 'svelte/store';

export interface Lecture {
  path: string | null;
  status: string;
}

export interface MenuRequest {
  track: any;
  x: number;
  y: number;
  libraryId: number | string;
  onremove?: (track: any) => void;
  removeLabel?: string;
}

export interface QueueEntry {
  queueId: string;
  profilId: number;
  path: string;
  title: string;
  artist?: string;
  duration?: number;
  cover?: string;
  position: number;
}

/** The queue and player operations the list actions use. */
export interface QueueTarget {
  loadTracks(entries: QueueEntry[]): Promise<void> | void;
  enqueue(entry: QueueEntry): Promise<void> | void;
  playFile(entry: QueueEntry): Promise<void> | void;
  profilId(): number;
}

export interface TrackPlayback {
  lecture: Readable<Lecture>;
  liked: Readable<Set<string>>;
  /** Plays `track` with `list` as the queue. */
  play(track: any, list: any[]): void;
  /** Loads `list` as context and preselects `track` without playing. */
  prepare(track: any, list: any[]): void;
  toggleLike(track: any): void;
  openMenu(request: MenuRequest): void;
  queue: QueueTarget;
}

const idle: TrackPlayback = {
  lecture: readable({ path: null, status: 'ready' }),
  liked: readable(new Set<string>()),
  play: () => {},
  prepare: () => {},
  toggleLike: () => {},
  openMenu: () => {},
  queue: { loadTracks: () => {}, enqueue: () => {}, playFile: () => {}, profilId: () => 1 }
};

export const trackPlayback = writable<TrackPlayback>(idle);
