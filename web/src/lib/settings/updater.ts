// The updater client: one state shared by the settings frame's card, the
// about page and the root layout's notice, over the shell's updater plug-in.
// The shell checks the release, streams the package, verifies its signature
// and installs it; progress comes back as "updater-progress" events.
import { get as read, writable } from 'svelte/store';
import { errorText, invoke, listen, restartProgram } from '$lib/stores/api';
import { loadPlatformFeatures, platformFeatures, type PlatformFeatures } from '$lib/stores/settings';
import { lookup, activeDictionary, fill, type Translate } from '$lib/stores/i18n';
import { storageGet, storageSet } from '$lib/library/text';
import type { UpdaterProgressEvent } from '$lib/generated/commands';

export type UpdaterState =
  | { kind: 'idle' }
  | { kind: 'checking' }
  | { kind: 'available'; version: string; notes?: string; date?: string }
  | { kind: 'downloading'; version: string; downloaded: number; total: number | null }
  | { kind: 'installing'; version: string }
  | { kind: 'ready'; version: string }
  // `install`: the check found a release and its download or installation failed.
  | { kind: 'error'; message: string; install?: true };

export type LastCheck = 'jamais' | 'maj' | 'a-jour' | 'echec';

export const updaterState = writable<UpdaterState>({ kind: 'idle' });
export const lastUpdateCheck = writable<LastCheck>('jamais');

export interface PendingUpdate {
  rid: number;
  currentVersion: string;
  version: string;
  date?: string | null;
  body?: string | null;
  rawJson?: unknown;
}

let pending: PendingUpdate | null = null;

const busyKinds = new Set(['checking', 'downloading', 'installing', 'ready']);
export const updaterBusy = (state: UpdaterState) => busyKinds.has(state.kind);

const tr = (key: string) => lookup(read(activeDictionary), key);
const messageOf = (error: unknown, fallbackKey: string) => errorText(error) || tr(fallbackKey);

async function release(update: PendingUpdate | null) {
  if (update) await invoke('plugin:resources|close', { rid: update.rid }).catch(() => {});
}

/**
 * The text that stands for the update status where the platform brings the
 * updates itself (Flathub, the system's packages), in place of the updater;
 * null where the updater does the work.
 */
export function platformUpdatesKey(features: PlatformFeatures): string | null {
  if (features.flatpak) return 'settings.update_flathub';
  if (features.system_package) return 'settings.update_system';
  return null;
}

/** Asks the shell for a newer release; answers the outcome (null when no check ran). */
export async function checkForUpdate(silent = true): Promise<LastCheck | null> {
  await loadPlatformFeatures();
  const now = read(updaterState).kind;
  if (platformUpdatesKey(read(platformFeatures)) || now === 'downloading' || now === 'installing') return null;
  // A background check runs only from rest: it must not hide an offer or an
  // error the user has not answered yet, nor replace a release being installed.
  if (silent && now !== 'idle') return null;
  updaterState.set({ kind: 'checking' });
  try {
    const found = await invoke<PendingUpdate | null>('plugin:updater|check', { timeout: 20000 });
    if (found && typeof found === 'object' && typeof found.version === 'string') {
      if (pending && pending.rid !== found.rid) await release(pending);
      pending = found;
      lastUpdateCheck.set('maj');
      updaterState.set({
        kind: 'available', version: found.version,
        ...(found.body ? { notes: found.body } : {}), ...(found.date ? { date: found.date } : {})
      });
    } else {
      lastUpdateCheck.set('a-jour');
      updaterState.set({ kind: 'idle' });
    }
  } catch (error) {
    lastUpdateCheck.set('echec');
    if (silent) {
      console.warn('[updater] check failed:', errorText(error));
      updaterState.set({ kind: 'idle' });
    } else {
      updaterState.set({ kind: 'error', message: messageOf(error, 'updater.check_failed') });
    }
    return 'echec';
  }
  return read(lastUpdateCheck);
}

/** Applies one progress event of the shell to the state. */
export function onProgress(state: UpdaterState, message: UpdaterProgressEvent): UpdaterState {
  if (state.kind !== 'downloading') return state;
  if (message.event === 'Started') {
    const total = message.data.contentLength;
    return { ...state, downloaded: 0, total: typeof total === 'number' ? total : null };
  }
  if (message.event === 'Progress') return { ...state, downloaded: state.downloaded + message.data.chunkLength };
  return { kind: 'installing', version: state.version };
}

export const RESTART_DELAY_MS = 1500;

export async function downloadAndInstall(): Promise<void> {
  const update = pending;
  if (!update) {
    updaterState.set({ kind: 'error', message: tr('updater.nothing_to_install'), install: true });
    return;
  }
  updaterState.set({ kind: 'downloading', version: update.version, downloaded: 0, total: null });
  const unlisten = await listen('updater-progress', (e) => updaterState.update((s) => onProgress(s, e.payload))).catch(() => null);
  try {
    await invoke('plugin:updater|download_and_install', { rid: update.rid });
    updaterState.set({ kind: 'ready', version: update.version });
    setTimeout(() => restartProgram().catch((error) => console.error('[updater] relaunch failed:', error)), RESTART_DELAY_MS);
  } catch (error) {
    updaterState.set({ kind: 'error', message: messageOf(error, 'updater.install_failed'), install: true });
  } finally {
    await unlisten?.();
  }
}

export function dismissUpdate() {
  void release(pending);
  pending = null;
  updaterState.set({ kind: 'idle' });
}

const RETRIES_MS = [60_000, 600_000];

/** A silent check after the delay; a failed one is tried again after 60 s, then 600 s, then no more. */
export function initUpdaterAutoCheck(delay = 5000): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  const attempt = (n: number) => {
    timer = setTimeout(() => {
      checkForUpdate(true).then(
        (outcome) => {
          if (outcome === 'echec' && n < RETRIES_MS.length) attempt(n + 1);
        },
        (error) => console.warn('[updater] auto-check failed:', errorText(error))
      );
    }, n === 0 ? delay : RETRIES_MS[n - 1]);
  };
  attempt(0);
  return () => {
    if (timer) clearTimeout(timer);
  };
}

export function updateStatusText(t: Translate, state: UpdaterState, lastCheck: LastCheck): string {
  switch (state.kind) {
    case 'checking':
      return t('settings.update_checking');
    case 'available':
      return fill(t('settings.update_available'), { version: state.version });
    case 'downloading':
      return state.total ? `${t('settings.update_downloading')} ${Math.round((state.downloaded / state.total) * 100)} %` : t('settings.update_downloading');
    case 'installing':
      return t('settings.update_installing');
    case 'ready':
      return t('settings.update_ready');
    case 'error':
      return state.install ? t('updater.error_title') : t('settings.update_failed');
    default:
      return lastCheck === 'a-jour'
        ? t('settings.update_latest')
        : lastCheck === 'maj'
          ? t('settings.update_pending')
          : lastCheck === 'echec'
            ? t('settings.update_failed')
            : t('settings.update_unchecked');
  }
}

/** For tests: forget the pending update and return to the first state. */
export function resetUpdater() {
  pending = null;
  updaterState.set({ kind: 'idle' });
  lastUpdateCheck.set('jamais');
}

/** A download size as the banner writes it: powers of 1024, at most one decimal below 10, "0" for nothing. */
export function downloadSizeText(bytes: number, locale: string): string {
  if (!(bytes > 0)) return '0';
  const units = locale.startsWith('fr') ? ['o', 'Ko', 'Mo', 'Go', 'To'] : ['B', 'KB', 'MB', 'GB', 'TB'];
  let value = bytes;
  let unit = 0;
  while (value >= 1024 && unit < units.length - 1) {
    value /= 1024;
    unit++;
  }
  let text: string;
  try {
    text = new Intl.NumberFormat(locale, { maximumFractionDigits: value < 10 ? 1 : 0 }).format(value);
  } catch {
    text = String(Math.round(value * 10) / 10);
  }
  return `${text} ${units[unit]}`;
}

/** The share downloaded, 0 to 100; 0 while the size is not known. */
export function downloadPercent(downloaded: number, total: number | null): number {
  if (!total || total <= 0) return 0;
  return Math.min(100, Math.round((downloaded / total) * 100));
}

export function progressLine(downloaded: number, total: number | null, locale: string): string {
  const got = downloadSizeText(downloaded, locale);
  if (!total || total <= 0) return got;
  return `${got} / ${downloadSizeText(total, locale)} · ${downloadPercent(downloaded, total)}%`;
}

// ------------------------------------------------------------ support prompt

export const INTERFACE_VERSION = '0.4.3';


/** Whether the support prompt is due for this version; a first run records the version and is not asked. */
export function supportPromptDue(version = INTERFACE_VERSION): boolean {
  if (storageGet('tv-support-never') === '1') return false;
  const seen = storageGet('tv-support-version');
  if (seen === null) {
    storageSet('tv-support-version', version);
    return false;
  }
  return seen !== version;
}

export function supportPromptHandled(never: boolean, version = INTERFACE_VERSION) {
  storageSet('tv-support-version', version);
  if (never) storageSet('tv-support-never', '1');
}
