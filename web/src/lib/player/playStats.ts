// Play counts and last plays learnt during this run, by path, laid over
// the rows read before them.
import { writable } from 'svelte/store';

function createPlayStats() {
  const store = writable<Record<string, { play_count: number; last_played_at: unknown }>>({});
  return {
    subscribe: store.subscribe,
    set(path: string, stats: { play_count: number; last_played_at: unknown }) {
      store.update((m) => ({ ...m, [path]: stats }));
    }
  };
}
export const playStats = createPlayStats();

export function withPlayStats<T extends { path?: string }>(track: T, map: Record<string, { play_count: number; last_played_at: unknown }>): T {
  const stats = track?.path != null ? map[track.path] : undefined;
  return stats ? { ...track, play_count: stats.play_count, last_played_at: stats.last_played_at } : track;
}
