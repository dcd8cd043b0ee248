// The gapless successor: the entry the engine is told to prepare after the
// playing one, and where the queue stands once the engine has moved on to a
// track by itself.
import { invoke } from '$lib/stores/api';
import { serverStore } from '$lib/stores/collections';
import { nextIndex, queueState, type QueueEntry, type QueueState } from '$lib/stores/queue';
import { get as read } from 'svelte/store';
import { podcastQueue } from './podcastQueue';
import { sleepTimer } from './sleepTimer';

/** Entries of a server that cannot be reached are passed over. */
export const skipUnavailable = (e: QueueEntry) => serverStore.unavailable(e.path);

type Announced = { entry: QueueEntry; index: number } | null;

/** Where the entry the engine moved on to stands in the queue: the announced one, else the first after the current, else any (−1: none). */
export function advancedIndex(s: QueueState, announced: Announced, path: string): { index: number; expected: boolean } {
  if (announced && announced.entry.path === path && s.tracks[announced.index]?.path === path) return { index: announced.index, expected: true };
  const after = s.tracks.findIndex((e, i) => i > s.currentIndex && e.path === path);
  return { index: after >= 0 ? after : s.tracks.findIndex((e) => e.path === path), expected: false };
}

export function createNextAnnouncer() {
  let announced: Announced = null;
  // The path last sent; `undefined` until one was, so that the first is always sent.
  let sent: string | null | undefined = undefined;

  return {
    /** Tells the engine what follows the current entry, when that changed (nothing during a sleep at the track's end or a podcast queue). */
    async sync() {
      const s = read(queueState);
      let candidate: Announced = null;
      if (read(sleepTimer).mode !== 'end-of-track' && !podcastQueue.isActive() && s.tracks[s.currentIndex]) {
        const index = nextIndex(s, skipUnavailable);
        if (index != null) candidate = { entry: s.tracks[index], index };
      }
      announced = candidate;
      const path = candidate?.entry.path ?? null;
      if (path === sent) return;
      sent = path;
      try {
        await invoke('set_next_track', { path });
      } catch (error) {
        console.warn('[gapless] set_next_track:', error);
      }
    },
    /** The engine moved on to `path`: its index in the queue (−1: not in it); a surprise is logged. The next sync sends again. */
    advancedTo(path: string): number {
      const candidate = announced;
      announced = null;
      sent = undefined;
      const { index, expected } = advancedIndex(read(queueState), candidate, path);
      if (!expected) {
        const message = `enchaînement inattendu : promu ${path}, annoncé ${candidate?.entry.path ?? 'rien'}, retrouvé à l'index ${index}`;
        invoke('log_player_event', { message }).catch(() => {});
      }
      return index;
    },
    /** Forgets what was announced, as after a promotion the page could not follow. */
    forget() {
      announced = null;
      sent = undefined;
    }
  };
}
