// The online page's work beyond its switches: OPML import and export, the
// listening histories, the downloads' size and the Last.fm authorisation,
// which waits for the user's consent in the browser by asking every 3 s.
import { get as read, writable } from 'svelte/store';
import { errorText, invoke, toasts } from '$lib/stores/api';
import { t, type Translate, counted } from '$lib/stores/i18n';
import type { OpmlImportResult } from '$lib/generated/commands';

const num = (v: unknown): number => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const tr = (): Translate => read(t);

export const OPML_FILTER = [{ name: 'OPML', extensions: ['opml', 'xml'] }];
export const OPML_EXPORT_NAME = 'tavrelo-podcasts.opml';

/** "{added} ajoutés, {existing} déjà suivis[ · {n} flux injoignables]"; an error when nothing came in. */
export function opmlImportNotice(translate: Translate, answer: OpmlImportResult) {
  const added = num(answer?.added);
  const existing = num(answer?.existing);
  const failed = num(answer?.failed);
  let message = `${counted(translate, 'podcasts.opml_added', added)}, ${counted(translate, 'podcasts.opml_existing', existing)}`;
  if (failed > 0) message += ' · ' + counted(translate, 'podcasts.opml_failed', failed);
  return { type: added + existing > 0 ? 'success' : 'error', title: translate('podcasts.opml_import'), message };
}

export async function importOpml(profilId: number | null, reload: () => Promise<unknown>): Promise<void> {
  const translate = tr();
  const chosen = await invoke<string | string[] | null>('plugin:dialog|open', {
    options: { title: translate('podcasts.opml_import'), multiple: false, directory: false, filters: OPML_FILTER }
  });
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  if (typeof path !== 'string' || path === '' || profilId == null) return;
  try {
    const answer = await invoke('podcast_import_opml', { profilId, path });
    await reload();
    toasts.push(opmlImportNotice(translate, answer));
  } catch (error) {
    toasts.push({ type: 'error', title: translate('podcasts.opml_import'), message: errorText(error) });
  }
}

export async function exportOpml(profilId: number | null): Promise<void> {
  const translate = tr();
  if (profilId == null) return;
  const path = await invoke<string | null>('plugin:dialog|save', {
    options: { title: translate('podcasts.opml_export'), defaultPath: OPML_EXPORT_NAME, filters: OPML_FILTER }
  });
  if (typeof path !== 'string' || path === '') return;
  try {
    const n = await (invoke('podcast_export_opml', { profilId, path }) as Promise<number>);
    toasts.push({ type: 'success', title: translate('podcasts.opml_export'), message: counted(translate, 'podcasts.opml_exported', num(n)) });
  } catch (error) {
    toasts.push({ type: 'error', title: translate('podcasts.opml_export'), message: errorText(error) });
  }
}

/** The bytes of every download of the list; 0 for anything unreadable. */
export const downloadsSize = (list: unknown) => (Array.isArray(list) ? list.reduce((sum, d) => sum + num(d?.size), 0) : 0);

// ------------------------------------------------------------------ Last.fm

export const LASTFM_POLL_MS = 3000;
export const LASTFM_EXPIRY_MS = 600_000;

export interface LastfmFlowState {
  /** The authorisation page while waiting for the user's consent. */
  authUrl: string | null;
  starting: boolean;
  /** An error code of the back end or a text. */
  error: string | null;
}

/**
 * Not linked → waiting (after a begin) → linked (a user name from finish), or
 * back to not linked with an error (finish failing, expiry, cancel). One timer
 * at most.
 */
export function createLastfmFlow(onLinked: (user: string, profilId: number) => void) {
  const state = writable<LastfmFlowState>({ authUrl: null, starting: false, error: null });
  let timer: ReturnType<typeof setInterval> | null = null;
  let started = 0;
  let polling: number | null = null;
  let asking = false;

  const stop = () => {
    if (timer) clearInterval(timer);
    timer = null;
    polling = null;
  };

  async function poll(profilId: number) {
    if (asking || polling !== profilId) return;
    if (Date.now() - started >= LASTFM_EXPIRY_MS) {
      stop();
      state.set({ authUrl: null, starting: false, error: 'expired' });
      return;
    }
    asking = true;
    try {
      const user = await (invoke('lastfm_finish', { profilId }) as Promise<string | null>);
      if (polling !== profilId) return;
      if (typeof user === 'string' && user !== '') {
        stop();
        state.set({ authUrl: null, starting: false, error: null });
        onLinked(user, profilId);
      }
    } catch (error) {
      if (polling !== profilId) return;
      stop();
      state.set({ authUrl: null, starting: false, error: errorText(error) });
    } finally {
      asking = false;
    }
  }

  return {
    subscribe: state.subscribe,
    async begin(profilId: number, apiKey: string | null, apiSecret: string | null) {
      stop();
      state.set({ authUrl: null, starting: true, error: null });
      try {
        const url = await (invoke('lastfm_begin', { profilId, apiKey, apiSecret }) as Promise<string>);
        state.set({ authUrl: url, starting: false, error: null });
        invoke('plugin:opener|open_url', { url }).catch((error) => console.error('[last.fm] page :', error));
        started = Date.now();
        polling = profilId;
        timer = setInterval(() => void poll(profilId), LASTFM_POLL_MS);
      } catch (error) {
        state.set({ authUrl: null, starting: false, error: errorText(error) });
      }
    },
    reopen() {
      const url = read(state).authUrl;
      if (url) invoke('plugin:opener|open_url', { url }).catch((error) => console.error('[last.fm] page :', error));
    },
    /** Stops waiting; the back end forgets the pending authorisation (its errors do not matter). */
    cancel(profilId: number | null) {
      const waiting = timer != null || read(state).authUrl != null;
      stop();
      state.update((s) => ({ ...s, authUrl: null, starting: false }));
      if (waiting && profilId != null) invoke('lastfm_cancel', { profilId }).catch(() => {});
    },
    clearError: () => state.update((s) => ({ ...s, error: null })),
    get waiting() {
      return timer != null;
    }
  };
}
