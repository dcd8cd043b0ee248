// The one tag batch job the back end may run at a time, as the page follows
// it: fed by "batch-progress" and "batch-done"; events of another job are
// ignored. Progress reaches the screen on an animation frame, at most every
// `PROGRESS_STEP_MS`: drawn at every frame, the panel kept the web process
// busy through the whole batch, beside the files being written.
import { get, writable } from 'svelte/store';
import { listen } from '$lib/stores/api';
import { pageCache } from '$lib/stores/pageCache';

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
export type Retry = (paths: string[]) => Promise<void>;

export interface BatchState {
  jobId: string | null;
  label: string;
  progress: BatchProgress | null;
  report: BatchReport | null;
  running: boolean;
  cancelling: boolean;
  retry: Retry | null;
}

const idle = (): BatchState => ({ jobId: null, label: '', progress: null, report: null, running: false, cancelling: false, retry: null });

type Frame = (draw: () => void) => unknown;
const nextFrame: Frame = (draw) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(draw) : setTimeout(draw, 16));

/** The shortest time between two drawings of the progress: about eight a second, still a moving count. */
export const PROGRESS_STEP_MS = 125;

/** How the store waits between drawings (a clock and a timer; the tests give their own). */
export interface Pace {
  now: () => number;
  wait: (then: () => void, ms: number) => unknown;
}
const realPace: Pace = { now: () => performance.now(), wait: (then, ms) => setTimeout(then, ms) };

export function createBatchStore(frame: Frame = nextFrame, pace: Pace = realPace) {
  const store = writable<BatchState>(idle());
  let pending: BatchProgress | null = null;
  let drawing = false;
  let drawnAt = -Infinity;
  // A short job can end before its id reaches the page: its "batch-done"
  // waits here for the `begin` that names it.
  const early = new Map<string, BatchReport>();
  const finish = (payload: BatchReport) =>
    store.update((s) => ({ ...s, report: { ...payload, failures: payload.failures ?? [] }, running: false, cancelling: false }));

  const flush = () => {
    drawing = false;
    drawnAt = pace.now();
    const p = pending;
    pending = null;
    if (p && get(store).jobId === p.job_id && get(store).running) store.update((s) => ({ ...s, progress: p }));
  };

  return {
    subscribe: store.subscribe,
    begin(jobId: string, label: string, retry: Retry | null = null) {
      pending = null;
      store.set({ ...idle(), jobId, label, retry, running: true });
      const ended = early.get(jobId);
      early.clear();
      if (ended) finish(ended);
    },
    markCancelling: () => store.update((s) => (s.running ? { ...s, cancelling: true } : s)),
    dismiss() {
      pending = null;
      store.set(idle());
    },
    isRunning: () => get(store).running,
    /** A "batch-progress" payload; drawn on a frame once `PROGRESS_STEP_MS` passed since the last drawing, the newest one wins. */
    progress(payload: BatchProgress) {
      if (!payload || payload.job_id !== get(store).jobId) return;
      pending = payload;
      if (drawing) return;
      drawing = true;
      const tooSoon = drawnAt + PROGRESS_STEP_MS - pace.now();
      if (tooSoon > 0) pace.wait(() => frame(flush), tooSoon);
      else frame(flush);
    },
    /** A "batch-done" payload: the pages' cached details are stale whoever's job it was. */
    done(payload: BatchReport) {
      pageCache.invalidateDetails();
      if (!payload) return;
      if (payload.job_id !== get(store).jobId) {
        early.set(payload.job_id, payload);
        if (early.size > 8) early.delete(early.keys().next().value!);
        return;
      }
      pending = null;
      finish(payload);
    }
  };
}

export const batchStore = createBatchStore();

let listening: Promise<unknown> | null = null;
/** Subscribes the store to the batch events once for the page's life. */
export function listenBatchEvents(store = batchStore): Promise<unknown> {
  if (store !== batchStore) return Promise.all([listen<BatchProgress>('batch-progress', (e) => store.progress(e.payload)), listen<BatchReport>('batch-done', (e) => store.done(e.payload))]);
  listening ??= Promise.all([
    listen<BatchProgress>('batch-progress', (e) => store.progress(e.payload)),
    listen<BatchReport>('batch-done', (e) => store.done(e.payload))
  ]).catch((error) => {
    listening = null;
    console.error('[lots] écoute :', error);
  });
  return listening;
}

export const skippedCount = (report: Pick<BatchReport, 'total' | 'succeeded' | 'failures'>): number =>
  report.total - report.succeeded - (report.failures?.length ?? 0);

/** Done / total as a whole percent; 0 while the total is 0. */
export const progressPercent = (p: Pick<BatchProgress, 'done' | 'total'> | null): number => (p && p.total > 0 ? Math.round((p.done / p.total) * 100) : 0);
