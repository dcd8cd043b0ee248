// The one tag batch job the back end may run at a time, as the page follows
// it: fed by "batch-progress" and "batch-done"; events of another job are
// ignored. While a job runs, the store beats once every `PROGRESS_STEP_MS`,
// on an animation frame: the newest progress is drawn and the panel's loader
// turns a step in that one frame. Drawn at every frame, and with a loader
// spinning through an endless animation, the panel kept the web process
// near two cores through the whole batch, beside the files being written.
import { get, writable } from 'svelte/store';
import { listen } from '$lib/stores/api';
import { catalogueEdited } from '$lib/stores/library';
import type { BatchDoneEvent, BatchProgressEvent } from '$lib/generated/commands';

/** The back end's record, as the command table describes it. */
export type BatchProgress = BatchProgressEvent;
export interface BatchFailure {
  path: string;
  error: string;
}
/** The back end's record, as the command table describes it. */
export type BatchReport = BatchDoneEvent;
export type Retry = (paths: string[]) => Promise<void>;

export interface BatchState {
  jobId: string | null;
  label: string;
  progress: BatchProgress | null;
  report: BatchReport | null;
  running: boolean;
  cancelling: boolean;
  retry: Retry | null;
  /** The beats of the running job so far: the loader's steps. */
  beat: number;
}

const idle = (): BatchState => ({ jobId: null, label: '', progress: null, report: null, running: false, cancelling: false, retry: null, beat: 0 });

type Frame = (draw: () => void) => unknown;
const nextFrame: Frame = (draw) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(draw) : setTimeout(draw, 16));

/** The time between two beats of a running job: about eight a second, still a moving count and a turning loader. */
export const PROGRESS_STEP_MS = 125;

type Wait = (then: () => void, ms: number) => unknown;
const realWait: Wait = (then, ms) => setTimeout(then, ms);

export function createBatchStore(frame: Frame = nextFrame, wait: Wait = realWait) {
  const store = writable<BatchState>(idle());
  let pending: BatchProgress | null = null;
  // The running job's beat; a new job, its end or a dismissal stops the old one.
  let beating: object | null = null;
  // A short job can end before its id reaches the page: its "batch-done"
  // waits here for the `begin` that names it.
  const early = new Map<string, BatchReport>();
  const finish = (payload: BatchReport) => {
    beating = null;
    store.update((s) => ({ ...s, report: { ...payload, failures: payload.failures ?? [] }, running: false, cancelling: false }));
  };

  const beat = (mine: object) =>
    wait(
      () =>
        frame(() => {
          if (beating !== mine) return;
          const p = pending;
          pending = null;
          store.update((s) => ({ ...s, progress: p && p.job_id === s.jobId ? p : s.progress, beat: s.beat + 1 }));
          beat(mine);
        }),
      PROGRESS_STEP_MS
    );

  return {
    subscribe: store.subscribe,
    begin(jobId: string, label: string, retry: Retry | null = null) {
      pending = null;
      store.set({ ...idle(), jobId, label, retry, running: true });
      const mine = (beating = {});
      beat(mine);
      const ended = early.get(jobId);
      early.clear();
      if (ended) finish(ended);
    },
    markCancelling: () => store.update((s) => (s.running ? { ...s, cancelling: true } : s)),
    dismiss() {
      pending = null;
      beating = null;
      store.set(idle());
    },
    isRunning: () => get(store).running,
    /** A "batch-progress" payload of the running job; drawn at the next beat, the newest one wins. */
    progress(payload: BatchProgress) {
      if (!payload || payload.job_id !== get(store).jobId || !get(store).running) return;
      pending = payload;
    },
    /** A "batch-done" payload: the pages' cached details are stale whoever's job it was. */
    done(payload: BatchReport) {
      catalogueEdited();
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
  if (store !== batchStore) return Promise.all([listen('batch-progress', (e) => store.progress(e.payload)), listen('batch-done', (e) => store.done(e.payload))]);
  listening ??= Promise.all([
    listen('batch-progress', (e) => store.progress(e.payload)),
    listen('batch-done', (e) => store.done(e.payload))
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
