// The orders of the subscriptions and of the directory's popular podcasts,
// and the genres of the directory.
import { collator, sortKey } from '$lib/library/text';
import type { DirectoryPodcast, Podcast } from './store';

export type SubscriptionSort = 'recent' | 'name' | 'added' | 'new';
export type PopularSort = 'rank' | 'name' | 'date';
export const SUBSCRIPTION_SORTS: readonly SubscriptionSort[] = ['recent', 'name', 'added', 'new'];
export const POPULAR_SORTS: readonly PopularSort[] = ['rank', 'name', 'date'];
export const SORT_STORAGE = 'podcasts:tri';
export const POPULAR_SORT_STORAGE = 'podcasts:tri-populaires';

/** Apple Podcasts genres offered as chips; null is "all". */
export const PODCAST_GENRES: readonly { key: string; id: number | null }[] = [
  { key: 'all', id: null }, { key: 'news', id: 1489 }, { key: 'society', id: 1324 }, { key: 'history', id: 1487 },
  { key: 'true_crime', id: 1488 }, { key: 'comedy', id: 1303 }, { key: 'science', id: 1533 }, { key: 'education', id: 1304 },
  { key: 'business', id: 1321 }, { key: 'sports', id: 1545 }, { key: 'arts', id: 1301 }, { key: 'technology', id: 1318 }
];

export const POPULAR_SHOWN = 15;

export function subscriptionSort(stored: string | null): SubscriptionSort {
  return (SUBSCRIPTION_SORTS as readonly string[]).includes(stored ?? '') ? (stored as SubscriptionSort) : 'recent';
}
export function popularSort(stored: string | null): PopularSort {
  return (POPULAR_SORTS as readonly string[]).includes(stored ?? '') ? (stored as PopularSort) : 'rank';
}

const byTitle = (a: { title: string }, b: { title: string }) => collator.compare(sortKey(a.title), sortKey(b.title));
const newestFirst = (a: string | null | undefined, b: string | null | undefined) => String(b ?? '').localeCompare(String(a ?? ''));

/** Pinned subscriptions first, then the chosen order. */
export function sortSubscriptions(list: Podcast[], sort: SubscriptionSort): Podcast[] {
  const order: Record<SubscriptionSort, (a: Podcast, b: Podcast) => number> = {
    recent: (a, b) => newestFirst(a.latest_at, b.latest_at) || byTitle(a, b),
    name: byTitle,
    added: (a, b) => newestFirst(a.created_at, b.created_at) || byTitle(a, b),
    new: (a, b) => (b.new_count ?? 0) - (a.new_count ?? 0) || newestFirst(a.latest_at, b.latest_at)
  };
  return [...list].sort((a, b) => Number(!!b.pinned) - Number(!!a.pinned) || order[sort](a, b));
}

/** The popular podcasts with their rank (their place in the directory's order), in the chosen order. */
export function sortPopular(list: DirectoryPodcast[], sort: PopularSort): { podcast: DirectoryPodcast; rank: number }[] {
  const ranked = list.map((podcast, i) => ({ podcast, rank: i + 1 }));
  if (sort === 'name') ranked.sort((a, b) => byTitle(a.podcast, b.podcast));
  if (sort === 'date') ranked.sort((a, b) => newestFirst(a.podcast.released_at, b.podcast.released_at) || byTitle(a.podcast, b.podcast));
  return ranked;
}

/** Podcasts whose title and author contain the filter text. */
export function filterSubscriptions(list: Podcast[], text: string): Podcast[] {
  const wanted = text.trim().toLowerCase();
  if (!wanted) return list;
  return list.filter((p) => `${p.title ?? ''} ${p.author ?? ''}`.toLowerCase().includes(wanted));
}
