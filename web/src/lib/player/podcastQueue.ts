// The episodes played one after the other from a podcast's list, beside the
// play queue, while the listener keeps to that list.
import { get as read, writable } from 'svelte/store';
import type { QueueEntry } from '$lib/stores/queue';

function createPodcastQueue() {
  const store = writable<{ tracks: QueueEntry[]; index: number; active: boolean }>({ tracks: [], index: -1, active: false });
  const s = () => read(store);
  return {
    subscribe: store.subscribe,
    isActive: () => s().active,
    start(entries: QueueEntry[]) {
      store.set(entries.length ? { tracks: entries.slice(), index: 0, active: true } : { tracks: [], index: -1, active: false });
      return entries[0];
    },
    advance(): QueueEntry | undefined {
      const { tracks, index } = s();
      if (index + 1 >= tracks.length) return undefined;
      store.update((x) => ({ ...x, index: index + 1 }));
      return tracks[index + 1];
    },
    back(): QueueEntry | undefined {
      const { tracks, index } = s();
      const i = Math.max(0, index - 1);
      store.update((x) => ({ ...x, index: i }));
      return tracks[i];
    },
    jump(queueId: string): QueueEntry | undefined {
      const i = s().tracks.findIndex((e) => e.queueId === queueId);
      if (i < 0) return undefined;
      store.update((x) => ({ ...x, index: i }));
      return s().tracks[i];
    },
    addNext(entry: QueueEntry) {
      store.update((x) => {
        const current = x.tracks[x.index];
        const tracks = x.tracks.filter((e) => e.path !== entry.path || e === current);
        const at = current ? tracks.indexOf(current) : -1;
        tracks.splice(at + 1, 0, entry);
        return { ...x, tracks, index: current ? at : x.index };
      });
    },
    enqueue(entry: QueueEntry) {
      store.update((x) => (x.tracks.some((e) => e.path === entry.path) ? x : { ...x, tracks: [...x.tracks, entry] }));
    },
    detach() {
      store.update((x) => ({ ...x, active: false }));
    },
    current: () => s().tracks[s().index]
  };
}
export const podcastQueue = createPodcastQueue();
