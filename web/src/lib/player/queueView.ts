// What the queue panel lists: the tracks after the current one (all of them
// when nothing is current), a page of 150 at a time.
import type { QueueState } from '../stores/queue';

export const PAGE = 150;

export const upcomingOf = (q: Pick<QueueState, 'tracks' | 'currentIndex'>) => (q.currentIndex > -1 ? q.tracks.slice(q.currentIndex + 1) : q.tracks);
