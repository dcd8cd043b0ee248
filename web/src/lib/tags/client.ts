// The tag commands of the back end, as the editors call them, and the store of
// the one tag batch job that may run at a time.
import { get as read, writable } from 'svelte/store';
import { invoke, listen, type UnlistenFn } from '../stores/api';
import { pageCache } from '../stores/pageCache';
import type { EmbeddedPicture, ImageSlotPayload } from './fields';

/** An edit as the back end takes it: only the fields that change, numbers as text. */
export interface TagEdit {
  title?: string;
  artist?: string;
  album?: string;
  album_artist?: string;
  year?: string;
  genre?: string;
  comment?: string;
  composer?: string;
  track_number?: string;
  total_tracks?: string;
  disc_number?: string;
  total_discs?: string;
  images?: ImageSlotPayload[];
  cover?: Partial<ImageSlotPayload>;
}
export interface TagEditItem {
  path: string;
  edit: TagEdit;
}

export interface WorkshopRecord {
  path: string;
  tags: Record<string, string | number | null>;
  readable: boolean;
  writable: boolean;
  cover: string | null;
}

export interface PreparedImage {
  src: string;
  mime_type: string;
  width: number;
  height: number;
  bytes: number;
  original_bytes: number;
  recompressed: boolean;
}
export interface DownloadedImage extends PreparedImage {
  path: string;
}

export const readTrackTags = (path: string) => invoke<any>('read_track_tags', { path });
export const readTrackImages = (path: string) => invoke<EmbeddedPicture[]>('read_track_images', { path });
export const prepareImage = (path: string) => invoke<PreparedImage>('prepare_image', { path });
export const prepareImageFromUrl = (url: string) => invoke<DownloadedImage>('prepare_image_from_url', { url });
export const readWorkshopTracks = (paths: string[]) => invoke<WorkshopRecord[]>('read_workshop_tracks', { paths });

/** Any failure counts as "not writable". */
export async function canWriteTags(path: string): Promise<boolean> {
  try {
    return (await invoke<boolean>('can_write_tags', { path })) === true;
  } catch {
    return false;
  }
}

export async function writeTrackTags(path: string, edit: TagEdit): Promise<unknown> {
  const answer = await invoke('write_track_tags', { path, edit });
  pageCache.invalidateDetails();
  return answer;
}

// ------------------------------------------------------------ batch jobs

export interface BatchProgress {
  job_id: string;
  done: number;
  failed: number;
  current: string;
  total: number;
}
export interface BatchFailure {
  path: string;
  error: string;
}
export interface BatchReport {
  job_id: string;
  total: number;
  succeeded: number;
  failures: BatchFailure[];
  cancelled: boolean;
}
export interface BatchState {
  jobId: string | null;
  label: string;
  progress: BatchProgress | null;
  report: BatchReport | null;
  running: boolean;
  cancelling: boolean;
  retry: (() => unknown) | null;
}

const idle = (): BatchState => ({ jobId: null, label: '', progress: null, report: null, running: false, cancelling: false, retry: null });

export function createBatchStore() {
  const store = writable<BatchState>(idle());
  return {
    subscribe: store.subscribe,
    begin(jobId: string, label: string, retry: (() => unknown) | null = null) {
      store.set({ ...idle(), jobId, label, retry, running: true });
    },
    markCancelling() {
      store.update((s) => (s.running ? { ...s, cancelling: true } : s));
    },
    dismiss() {
      store.set(idle());
    },
    isRunning: () => read(store).running,
    progressed(payload: BatchProgress) {
      store.update((s) => (s.jobId !== null && payload.job_id === s.jobId ? { ...s, progress: payload } : s));
    },
    finished(payload: BatchReport) {
      pageCache.invalidateDetails();
      store.update((s) => (s.jobId !== null && payload.job_id === s.jobId ? { ...s, report: payload, running: false, cancelling: false } : s));
    }
  };
}
export type BatchStore = ReturnType<typeof createBatchStore>;
export const batchStore = createBatchStore();

let listening: Promise<UnlistenFn[]> | null = null;

/** Feeds `batchStore` from the batch events; subscribes once for the page's life. */
export function listenBatchEvents(target: BatchStore = batchStore): Promise<UnlistenFn[]> {
  if (target !== batchStore) return subscribe(target);
  listening ??= subscribe(target);
  return listening;
}

async function subscribe(target: BatchStore): Promise<UnlistenFn[]> {
  return Promise.all([
    listen<BatchProgress>('batch-progress', (e) => target.progressed(e.payload)),
    listen<BatchReport>('batch-done', (e) => target.finished(e.payload))
  ]);
}

export const writeTagsBatch = (paths: string[], edit: TagEdit) => invoke<string>('write_tags_batch', { paths, edit });
export const writeTagsEach = (items: TagEditItem[]) => invoke<string>('write_tags_each', { items });
export const cancelBatch = (jobId: string) => invoke('cancel_batch', { jobId });

export const skippedCount = (report: BatchReport): number => report.total - report.succeeded - report.failures.length;
export { fileName } from './fields';
