// A podcast page's two reads (the subscription and its episodes), started
// ahead of the page (`$lib/stores/readsAhead`) and taken by its first load.
import { readsAhead } from '$lib/stores/readsAhead';
import { podcastEpisodes, type Episode } from './episodes';
import { podcastStore, type Podcast } from './store';

export interface PodcastReads {
  podcast: Promise<Podcast | null>;
  episodes: Promise<Episode[]>;
}

const ahead = readsAhead((key): PodcastReads => {
  const id = Number(key);
  const reads = { podcast: podcastStore.one(id), episodes: podcastEpisodes(id) };
  // Never an unhandled rejection when nobody takes them: the page reports its own.
  for (const p of Object.values(reads)) p.catch(() => {});
  return reads;
});

export const startPodcastReads = (podcastId: number) => ahead.start(String(podcastId));
export const podcastReads = (podcastId: number): PodcastReads => ahead.take(String(podcastId));
