// The artist-split check as the page follows it: start, progress, end, and
// the report dialog that opens on a background run with something to show.
import { get as read, writable } from 'svelte/store';
import { errorText, invoke, listen } from '$lib/stores/api';
import { lookup, activeDictionary } from '$lib/stores/i18n';
import { libraryContentStore } from '$lib/stores/library';
import { popinStore } from '$lib/stores/popin';
import { settingsStore } from '$lib/stores/settings';
import type { ArtistCheckProgressEvent } from '$lib/generated/commands';

export interface LiveDecision {
  name: string;
  decision: 'split' | 'whole' | 'unknown';
  parts: string[];
}

export interface ArtistCheckState {
  running: boolean;
  done: number;
  total: number;
  current: string;
  live: LiveDecision[];
  images: Record<string, string>;
  startedAt: number;
  runId: number | null;
  error: string | null;
}

const initial = (): ArtistCheckState => ({
  running: false, done: 0, total: 0, current: '', live: [], images: {}, startedAt: Date.now(), runId: null, error: null
});

export const imageKey = (name: string) => name.trim().toLowerCase();

/** The view's remaining-time text key and minutes, once three names are done and some remain. */
export function checkEstimate(state: Pick<ArtistCheckState, 'done' | 'total' | 'startedAt'>, now = Date.now()): { key: string; n?: number } | null {
  if (state.done < 3 || state.done >= state.total) return null;
  const remaining = ((now - state.startedAt) / 1000 / state.done) * (state.total - state.done);
  return remaining < 60 ? { key: 'artist_split.eta_less' } : { key: 'artist_split.eta_min', n: Math.ceil(remaining / 60) };
}

export const isTruncated = (name: string) => [...name].length === 30;

function createArtistCheck() {
  const store = writable<ArtistCheckState>(initial());
  let background = false;
  let initialised = false;
  let viewOpen = false;

  const reset = (extra: Partial<ArtistCheckState> = {}) => store.set({ ...initial(), running: true, startedAt: Date.now(), ...extra });

  function finish(runId: number | null, error: string | null) {
    store.update((s) => ({ ...s, running: false, current: '', runId, error }));
    void libraryContentStore.refresh();
    const s = read(store);
    if (!viewOpen && background && s.live.some((d) => d.decision !== 'whole')) openArtistCheck();
  }

  // The decision is one of the three texts the check writes (empty before
  // the name is decided).
  function onProgress(payload: ArtistCheckProgressEvent) {
    if (!payload || typeof payload !== 'object') return;
    store.update((s) => {
      const next = { ...s, running: true, done: Number(payload.done) || 0, total: Number(payload.total) || 0 };
      if (payload.decision) next.live = [...s.live, { name: String(payload.name ?? ''), decision: payload.decision as LiveDecision['decision'], parts: Array.isArray(payload.parts) ? payload.parts : [] }];
      else next.current = String(payload.name ?? '');
      if (payload.images && typeof payload.images === 'object' && Object.keys(payload.images).length) next.images = { ...s.images, ...payload.images };
      return next;
    });
  }

  return {
    subscribe: store.subscribe,
    async init() {
      if (initialised) return;
      initialised = true;
      const running = await (invoke('artist_check_running') as Promise<boolean>).catch(() => false);
      if (running === true) store.update((s) => ({ ...s, running: true }));
      await listen('artist-check-progress', (e) => onProgress(e.payload));
      await listen('artist-check-done', (e) => finish(e.payload?.run_id ?? null, e.payload?.error ?? null));
      await listen('rescan-complete', () => {
        if (settingsStore.get('artist_check_auto') === 'true') void artistCheck.start(true);
      });
    },
    async start(inBackground = false) {
      if (!inBackground) openArtistCheck();
      if (read(store).running) return;
      background = inBackground;
      reset();
      try {
        await invoke('artist_check_start');
      } catch (error) {
        if (errorText(error) === 'busy') return;
        finish(null, errorText(error));
      }
    },
    async checkOne(name: string) {
      if (read(store).running) {
        openArtistCheck();
        return;
      }
      background = false;
      reset({ total: 1, current: name });
      openArtistCheck(name);
      try {
        const runId = await (invoke('artist_check_name', { name }) as Promise<number>);
        finish(typeof runId === 'number' ? runId : null, null);
      } catch (error) {
        finish(null, errorText(error));
      }
    },
    viewOpened(open: boolean) {
      viewOpen = open;
    },
    /** For tests: the first state, not initialised. */
    resetForTests() {
      store.set(initial());
      background = false;
      initialised = false;
      viewOpen = false;
    }
  };
}

export const artistCheck = createArtistCheck();

export function openArtistCheck(name?: string) {
  void import('$lib/artists/ArtistCheckView.svelte').then(({ default: view }) =>
    popinStore.open(lookup(read(activeDictionary), 'artist_split.report_title'), view, name ? { name } : {}, { size: 'lg', flush: true, icon: 'lucide:users' })
  );
}
