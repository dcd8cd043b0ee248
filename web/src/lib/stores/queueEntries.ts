// Turning catalogue records into play-queue entries, and what is loaded in
// the player as the lists see it (`loadedFile`).
import { derived, get as read } from 'svelte/store';
import { t } from './i18n';
import { profileSelector } from '../profile/selector';
import { entryFields, player, type QueueEntry } from './queue';
import { uuid4 } from './random';

const profileOrFirst = () => profileSelector.activeId() ?? 1;

/** One entry per record that has a path, placed at its index among those kept. */
export function queueEntries(records: any[]): QueueEntry[] {
  const profilId = profileOrFirst();
  const out: QueueEntry[] = [];
  for (const record of records ?? []) {
    const fields = entryFields(record);
    if (!fields) continue;
    out.push({ queueId: uuid4(), profilId, position: out.length, ...fields });
  }
  return out;
}

export { orderForPlay } from './queue';

export const NO_COVER = '/images/no-cd.png';

/** A record as a queue entry for the play actions: nothing left missing; the queue numbers it. */
export function toQueueEntry(record: any): QueueEntry {
  const tr = read(t);
  return {
    queueId: uuid4(),
    profilId: profileOrFirst(),
    position: 0,
    path: typeof record?.path === 'string' ? record.path : '',
    title: record?.title || tr('common.unknown_title'),
    artist: record?.artist || record?.artist_name || tr('common.unknown_artist'),
    duration: typeof record?.duration === 'number' && Number.isFinite(record.duration) ? record.duration : 0,
    cover: record?.thumbnail_path || record?.cover || NO_COVER
  };
}

export const toQueueEntries = (records: any[]): QueueEntry[] => (records ?? []).map(toQueueEntry);

export interface LoadedFile {
  path: string | null;
  status: string;
}

let last: LoadedFile = { path: null, status: 'ready' };

/** The loaded file and the play status; emits only when either changes. */
export const loadedFile = derived<typeof player, LoadedFile>(
  player,
  (p, set) => {
    const next = { path: p.pathFile ?? null, status: p.status ?? 'ready' };
    if (next.path !== last.path || next.status !== last.status) {
      last = next;
      set(next);
    }
  },
  { path: null, status: 'ready' }
);
