// The interface's start-up and its window-wide behaviour: keyboard
// shortcuts, launch words, sleep inhibition, and the document guards for
// links, context menus and text selection.
import { get as read, type Readable } from 'svelte/store';
import { invoke, listen, toasts } from '../stores/api';
import { fill, t, counted } from '../stores/i18n';
import { player, playerPosition, queueState } from '../stores/queue';
import { playerService } from '../stores/playerService';
import { runMediaCommand } from '../stores/mediaControls';
import { settingsStore } from '../stores/settings';
import { stepVolume, loadVolume } from '../stores/volume';
import type { LibraryDirsUnavailableEvent } from '../generated/commands';

// ------------------------------------------------------------- shortcuts

export const SHORTCUT_ACTIONS = ['playPause', 'seekForward', 'seekBackward', 'next', 'previous', 'volumeUp', 'volumeDown', 'mute', 'search', 'toggleMini'] as const;
export type ShortcutAction = (typeof SHORTCUT_ACTIONS)[number];

export const DEFAULT_SHORTCUTS: Readonly<Record<ShortcutAction, readonly string[]>> = {
  playPause: ['Space'],
  seekForward: ['ArrowRight'],
  seekBackward: ['ArrowLeft'],
  next: ['Mod+ArrowRight'],
  previous: ['Mod+ArrowLeft'],
  volumeUp: ['ArrowUp'],
  volumeDown: ['ArrowDown'],
  mute: ['M'],
  search: ['Mod+K', 'Mod+F'],
  toggleMini: ['Mod+Shift+M']
};

const MODIFIERS = new Set(['Control', 'Meta', 'Alt', 'Shift', 'AltGraph', 'CapsLock']);

/** The combination text of a key press ("Mod+Shift+M"), or null for a lone modifier. */
export function comboOf(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey'>): string | null {
  if (!e.key || MODIFIERS.has(e.key)) return null;
  const key = e.key === ' ' ? 'Space' : e.key.length === 1 ? e.key.toUpperCase() : e.key;
  const parts: string[] = [];
  if (e.ctrlKey || e.metaKey) parts.push('Mod');
  if (e.altKey) parts.push('Alt');
  if (e.shiftKey) parts.push('Shift');
  parts.push(key);
  return parts.join('+');
}

/** The default map with the user's (JSON text) laid over it, action by action. */
export function shortcutMap(setting: string | undefined): Record<ShortcutAction, string[]> {
  let user: unknown = null;
  try {
    user = setting ? JSON.parse(setting) : null;
  } catch {
    user = null;
  }
  const map = Object.fromEntries(SHORTCUT_ACTIONS.map((a) => [a, [...DEFAULT_SHORTCUTS[a]]])) as Record<ShortcutAction, string[]>;
  if (user && typeof user === 'object' && !Array.isArray(user)) {
    for (const action of SHORTCUT_ACTIONS) {
      const list = (user as Record<string, unknown>)[action];
      if (Array.isArray(list)) map[action] = list.filter((c): c is string => typeof c === 'string');
    }
  }
  return map;
}

export function actionFor(combo: string, map: Record<ShortcutAction, string[]>): ShortcutAction | null {
  return SHORTCUT_ACTIONS.find((a) => map[a].includes(combo)) ?? null;
}

function typingTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  return ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName) || target.getAttribute('role') === 'slider';
}

export interface ShortcutHooks {
  toggleMini?: () => unknown;
}

export function runShortcut(action: ShortcutAction, hooks: ShortcutHooks = {}) {
  const position = Number(playerPosition.get().displayPosition) || 0;
  switch (action) {
    case 'playPause':
      return playerService.handleTogglePlay();
    case 'seekForward':
      return playerService.seekTo(position + 10);
    case 'seekBackward':
      return playerService.seekTo(Math.max(0, position - 10));
    case 'next':
      return playerService.nextTrack();
    case 'previous':
      return playerService.prevTrack();
    case 'volumeUp':
      return stepVolume(5);
    case 'volumeDown':
      return stepVolume(-5);
    case 'mute':
      return invoke('mute')
        .catch((error) => console.error('[volume] muet :', error))
        .then(() => loadVolume());
    case 'search': {
      const box = document.querySelector<HTMLInputElement>('input[type="search"]');
      box?.focus();
      return;
    }
    case 'toggleMini':
      return hooks.toggleMini?.();
  }
}

/** The window-wide key listener; answers its remover. */
export function installShortcuts(hooks: ShortcutHooks = {}, target: Window = window): () => void {
  const onKey = (e: KeyboardEvent) => {
    if (typingTarget(e.target)) return;
    const combo = comboOf(e);
    if (!combo) return;
    const action = actionFor(combo, shortcutMap(settingsStore.get('shortcuts')));
    if (!action) return;
    e.preventDefault();
    void Promise.resolve(runShortcut(action, hooks)).catch((error) => console.error('[raccourcis]', action, error));
  };
  target.addEventListener('keydown', onKey);
  return () => target.removeEventListener('keydown', onKey);
}

// --------------------------------------------------------------- guards

const EXTERNAL = /^(https?|mailto|tel):/i;
const EDITABLE = 'input, textarea, [contenteditable]';

export function installLinkGuard(doc: Document = document): () => void {
  const onClick = (e: MouseEvent) => {
    const target = e.target instanceof Element ? e.target : null;
    const link = target?.closest('a[href]') as HTMLAnchorElement | null;
    if (!link) return;
    const href = link.getAttribute('href') ?? '';
    if (!EXTERNAL.test(href)) return;
    let origin = '';
    try {
      origin = new URL(href, doc.baseURI).origin;
    } catch {
      origin = '';
    }
    if (origin === doc.defaultView?.location.origin) return;
    e.preventDefault();
    e.stopPropagation();
    invoke('plugin:opener|open_url', { url: href }).catch((error) => console.error('[liens] ouverture impossible :', error));
  };
  doc.addEventListener('click', onClick, true);
  return () => doc.removeEventListener('click', onClick, true);
}

export function installContextMenuGuard(doc: Document = document): () => void {
  const onMenu = (e: MouseEvent) => {
    const target = e.target instanceof Element ? e.target : null;
    if (target?.closest(EDITABLE)) return;
    e.preventDefault();
  };
  doc.addEventListener('contextmenu', onMenu);
  return () => doc.removeEventListener('contextmenu', onMenu);
}

export function installSelectionGuard(selectionActive: () => boolean, doc: Document = document): () => void {
  const onDown = (e: MouseEvent) => {
    if (!e.shiftKey || !selectionActive()) return;
    const target = e.target instanceof Element ? e.target : null;
    if (target?.closest(EDITABLE)) return;
    e.preventDefault();
  };
  doc.addEventListener('mousedown', onDown);
  return () => doc.removeEventListener('mousedown', onDown);
}

// ------------------------------------------------------ sleep inhibition

export function sleepShouldBlock(localStatus: string, radio: { station: unknown; status: string }, preventSleep: string | undefined): boolean {
  const playing = localStatus === 'playing' || (radio.station != null && radio.status === 'playing');
  return playing && preventSleep !== 'false';
}

/** Holds sleep off (or lets it come again); a refusal is only logged. */
export const setSleepBlocked = (block: boolean) => invoke('set_sleep_blocked', { bloquer: block }).catch((error) => console.warn('[veille] blocage :', error));

// ------------------------------------------------------------- start-up

/**
 * The host page's start-up screen fades out over 0.25 s (its style) and
 * leaves the document when that fade has ended. The fade starts with the
 * first frame drawn after the class is set, which waits for the interface
 * built in the same task (some 0.15 s): a removal timed from the class cut
 * the fade at about half and the screen jumped away. A screen whose fade
 * never reports its end (no frame drawn, the transition dropped) goes after
 * `START_SCREEN_FALLBACK_MS` all the same, and one without a fade (its
 * transitions stilled) at once. Both moments are marked on the
 * page's timeline, where the start-up benchmark reads them; the removal is
 * also told to the document ("tavrelo:demarrage-retire"), which the parts
 * loaded later wait for (`later.svelte.ts`).
 */
export const START_SCREEN_FALLBACK_MS = 1000;

export function dismissStartScreen(doc: Document = document) {
  const screen = doc.getElementById('demarrage');
  if (!screen) return;
  performance.mark('tavrelo:demarrage-fini');
  let fallback: ReturnType<typeof setTimeout> | undefined;
  const remove = () => {
    if (!screen.isConnected) return;
    clearTimeout(fallback);
    screen.removeEventListener('transitionend', ended);
    screen.removeEventListener('transitioncancel', ended);
    screen.remove();
    performance.mark('tavrelo:demarrage-retire');
    doc.dispatchEvent(new Event('tavrelo:demarrage-retire'));
  };
  // Only the screen's own opacity ends the fade: the ring's and the logo's
  // transitions bubble up to it too.
  const ended = (event: Event) => {
    if (event.target === screen && (event as TransitionEvent).propertyName === 'opacity') remove();
  };
  screen.addEventListener('transitionend', ended);
  screen.addEventListener('transitioncancel', ended);
  fallback = setTimeout(remove, START_SCREEN_FALLBACK_MS);
  screen.classList.add('fini');
  screen.removeAttribute('aria-busy');
  // The fade's change of style is taken now, on the screen alone, not with
  // the whole interface built next. Where transitions are stilled (0 s, as
  // the end-to-end runs set), no end will come: the screen is already clear.
  const style = doc.defaultView?.getComputedStyle(screen);
  void style?.opacity;
  const durations = (style?.transitionDuration ?? '').split(',').map((d) => d.trim()).filter(Boolean);
  if (durations.length > 0 && durations.every((d) => parseFloat(d) === 0)) remove();
}

/**
 * Fades the start-up screen out as the profiles are in: in the store's own
 * notice, before the interface is built from them (that build, and the first
 * drawing of it, took some 0.1–0.2 s, which the screen waited for). The
 * interface is built in the same task, so no frame shows the fading screen
 * over an empty page. Answers the stopper.
 */
export function fadeStartScreenOnProfiles(profiles: Readable<{ initialized: boolean }>, doc: Document = document): () => void {
  let done = false;
  let stop: (() => void) | null = null;
  stop = profiles.subscribe((s) => {
    if (done || !s.initialized) return;
    done = true;
    dismissStartScreen(doc);
    stop?.();
  });
  if (done) stop();
  return () => stop?.();
}

/** Tells the window the page has drawn its first frame. */
export const notifyUiReady = () => invoke('notify_ui_ready').catch(() => {});

/** Hands the stored WASAPI exclusive and DoP choices to the audio engine. */
export async function applyOutputPreferences() {
  try {
    await invoke('set_wasapi_exclusive_preference', { enabled: settingsStore.get('wasapi_exclusive') === 'true' });
    await invoke('set_dop_preference', { enabled: settingsStore.get('dsd_dop') === 'true' });
  } catch (error) {
    console.error('[settings] WASAPI/DoP preference init failed:', error);
  }
}

/** The start-up scan of the selected library, when the setting asks for it. */
export function scanOnStartup(libraryId: number | null | undefined) {
  if (settingsStore.get('scan_on_startup') !== 'true' || libraryId == null) return;
  invoke('rescan_library', { libraryId, countsOnly: true }).catch((error) => console.error('[startup] Scan auto échoué:', error));
}

// -------------------------------------------------------- launch words

export async function runLaunchCommands(dispatch: (word: string) => unknown = runMediaCommand): Promise<void> {
  await listen('cli-command', (e) => void dispatch(String(e.payload)));
  let words: unknown[] = [];
  try {
    const answer = await (invoke('take_launch_commands') as Promise<unknown[]>);
    words = Array.isArray(answer) ? answer : [];
  } catch {
    words = [];
  }
  for (const word of words) await dispatch(String(word));
  if (!words.length && settingsStore.get('play_on_start') === 'true' && read(queueState).currentIndex > -1) await dispatch('play');
}

// ------------------------------------------------ unavailable folders

const lastPart = (path: string) => path.split('/').filter(Boolean).pop() ?? path;
const shortRoot = (root: string) => {
  const m = /server=([^,/]*)/.exec(root);
  return m ? m[1] : root;
};

export interface UnavailableHooks {
  confirm?: (o: { title: string; message: string; confirm: string; cancel: string; icon: string }) => Promise<boolean>;
  afterRescan?: () => unknown;
}

export async function onDirsUnavailable(payload: LibraryDirsUnavailableEvent, hooks: UnavailableHooks = {}) {
  const tr = read(t);
  const dirs = Array.isArray(payload?.dirs) ? payload.dirs : [];
  const moved = dirs.find((d) => d?.remount && typeof d.remount === 'object');
  if (moved?.remount && hooks.confirm) {
    const ok = await hooks.confirm({
      icon: 'material-symbols:folder-off-outline-rounded',
      title: tr('library_unavailable.title'),
      message: fill(tr('library_unavailable.remount_found'), {
        folder: lastPart(String(moved.path ?? '')),
        old: shortRoot(String(moved.remount.old_root ?? '')),
        new: shortRoot(String(moved.remount.new_root ?? ''))
      }),
      confirm: tr('library_unavailable.relocate'),
      cancel: tr('updater.later')
    });
    if (!ok) return;
    try {
      await invoke('relocate_library_root', { oldRoot: moved.remount.old_root, newRoot: moved.remount.new_root });
    } catch (error) {
      console.error('[bibliothèque] relocalisation impossible :', error);
      toasts.push({ type: 'error', title: tr('notify.error'), message: tr('library_unavailable.relocate_failed') });
      return;
    }
    try {
      await invoke('rescan_library', { libraryId: payload.library_id, countsOnly: true });
      await hooks.afterRescan?.();
    } catch (error) {
      console.error('[bibliothèque] rescan après relocalisation :', error);
    }
    return;
  }
  if (!dirs.length) return;
  const message =
    dirs.length === 1
      ? fill(tr('library_unavailable.one'), { folder: lastPart(String(dirs[0]?.path ?? '')) })
      : counted(tr, 'library_unavailable.many', dirs.length);
  toasts.push({ type: 'warning', title: tr('library_unavailable.title'), message, duration: 9000 });
}

// ------------------------------------------------- track notifications

const NO_COVER = '/images/no-cd.png';
const FULL_FOLDER = /([\\/])full([\\/])/;

/**
 * Sends a system notification when the current queue entry changes, but not
 * for the queue restored at start-up. Answers the function that stops it.
 */
export function startTrackNotifier(): () => void {
  let lastId: string | null | undefined = undefined;
  let permission: Promise<boolean> | null = null;

  const allowed = () =>
    (permission ??= (async () => {
      try {
        if (await invoke<boolean>('plugin:notification|is_permission_granted')) return true;
        return (await invoke('plugin:notification|request_permission')) === 'granted';
      } catch (error) {
        console.warn('[notif] permission check failed:', error);
        return false;
      }
    })());

  async function iconOf(cover: string | null | undefined): Promise<string | undefined> {
    if (!cover || cover === NO_COVER || cover.startsWith('http') || cover.startsWith('data:')) return undefined;
    try {
      const answer = await (invoke('resolve_cover_thumbnail', { path: cover.replace(FULL_FOLDER, '$12x$2') }) as Promise<string>);
      return typeof answer === 'string' && answer ? answer : undefined;
    } catch {
      return undefined;
    }
  }

  const stop = queueState.subscribe((q) => {
    const entry = q.tracks[q.currentIndex];
    const id = entry?.queueId ?? null;
    if (lastId === undefined) {
      // The first value is the queue as restored: no notification.
      lastId = id;
      return;
    }
    if (id === lastId) return;
    lastId = id;
    if (!entry) return;
    void (async () => {
      if (settingsStore.get('show_notifications') !== 'true' || !(await allowed())) return;
      const icon = await iconOf(entry.cover);
      try {
        await invoke('plugin:notification|notify', { options: { title: entry.title || 'Tavrelo', body: entry.artist ?? '', ...(icon ? { icon } : {}) } });
      } catch (error) {
        console.error('[notif] sendNotification failed:', error);
      }
    })();
  });
  return () => {
    stop();
    permission = null;
    lastId = undefined;
  };
}
