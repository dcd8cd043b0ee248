// The interface's own preferences: one reactive object key → text, backed by
// the back end's settings table. Flags are "true"/"false"; lists and maps are
// JSON text. A change updates the store first, is saved at once, then runs
// the key's side effect (appearance, autostart, output preferences…).
import { get as read, writable } from 'svelte/store';
import { autostart, invoke } from './api';
import type { PlatformFeatures as PlatformFeaturesRecord } from '$lib/generated/commands';

const TRUE_FLAGS = [
  'minimize_to_tray', 'hardware_acceleration', 'show_sleep_timer', 'show_whats_new_button', 'show_theme_toggle',
  'system_media_controls', 'gapless', 'resume_playback', 'prevent_sleep', 'auto_download_artist_images',
  'show_liked_in_playlists', 'show_recent_in_playlists', 'show_liked_in_home', 'show_recent_in_home',
  'show_open_buttons', 'show_favorites', 'show_sidebar_playlists', 'show_pinned_albums', 'show_pinned_artists',
  'show_help_bubbles'
] as const;

const FALSE_FLAGS = [
  'auto_start', 'show_notifications', 'scan_on_startup', 'single_click_play', 'wasapi_exclusive', 'dsd_dop',
  'play_on_start', 'artist_check_auto', 'sidebar_collapsed', 'network_players', 'airplay', 'amp_remote',
  'amp_remote_open', 'amp_remote_mini', 'podcasts', 'radios', 'pins_hint_dismissed', 'sidebar_footer_collapsed'
] as const;

export const settingDefaults: Readonly<Record<string, string>> = Object.freeze({
  ...Object.fromEntries(TRUE_FLAGS.map((k) => [k, 'true'])),
  ...Object.fromEntries(FALSE_FLAGS.map((k) => [k, 'false'])),
  language: 'fr',
  theme: 'dark',
  contrast: 'normal',
  visual_effects: 'auto',
  blurred_backgrounds: 'precomputed',
  audio_quality: 'high',
  listen_threshold: 'auto',
  artists_tab: 'artists',
  accent_color: '',
  window_controls_style: 'auto',
  window_controls_position: 'right',
  mini_volume_layout: 'vertical',
  shortcuts: '',
  library_tabs_position: 'both',
  library_tabs: '["tracks","artists","albums","genres","folders"]',
  track_columns: '["artist","album","rating","duration"]',
  track_column_widths: '{}',
  podcast_play_mode: 'stream',
  podcast_speed: '1',
  podcast_refresh: '6h',
  podcast_cleanup: '24h',
  podcast_country: '',
  radio_country: '',
  sidebar_order: '["playlists","online","pins"]',
  sidebar_playlists_order: '[]',
  current_source: '0',
  duplicate_version: 'local'
});

export type Settings = Record<string, string>;

export const LANGUAGES = ['fr', 'en', 'de', 'es', 'it'] as const;

// ------------------------------------------------------ capability stores

/** The back end's record, as the command table describes it. */
export type PlatformFeatures = PlatformFeaturesRecord;
export const platformFeatures = writable<PlatformFeatures>({ flatpak: false, exclusive: true, system_package: false });
export const lightEffects = writable(false);

let platformPromise: Promise<PlatformFeatures> | null = null;
export function loadPlatformFeatures(): Promise<PlatformFeatures> {
  platformPromise ??= (invoke('get_platform_features') as Promise<PlatformFeatures>).then(
    (features) => {
      if (features && typeof features === 'object') platformFeatures.set({ ...read(platformFeatures), ...features });
      return read(platformFeatures);
    },
    () => read(platformFeatures)
  );
  return platformPromise;
}

export interface LightEffectsAuto {
  light: boolean;
  reason: string | null;
}
let lightPromise: Promise<LightEffectsAuto> | null = null;
export function lightEffectsAuto(): Promise<LightEffectsAuto> {
  lightPromise ??= (invoke('get_light_effects_auto') as Promise<LightEffectsAuto>).then(
    (answer) => ({ light: answer?.light === true, reason: typeof answer?.reason === 'string' ? answer.reason : null }),
    () => ({ light: false, reason: null })
  );
  return lightPromise;
}

// ---------------------------------------------------- appearance routines

function storeLocal(key: string, value: string) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // local storage is a cache of the settings: losing a write is harmless
  }
}

const root = () => document.documentElement;
let followedScheme: { query: MediaQueryList; listener: (e: MediaQueryListEvent) => void } | null = null;

export function applyTheme(value: string) {
  storeLocal('tavrelo:theme', value);
  if (followedScheme) {
    followedScheme.query.removeEventListener('change', followedScheme.listener);
    followedScheme = null;
  }
  if (value === 'auto' && typeof window.matchMedia === 'function') {
    const query = window.matchMedia('(prefers-color-scheme: dark)');
    const listener = (e: MediaQueryListEvent) => root().classList.toggle('dark', e.matches);
    query.addEventListener('change', listener);
    followedScheme = { query, listener };
    root().classList.toggle('dark', query.matches);
  } else {
    root().classList.toggle('dark', value === 'dark');
  }
}

export function applyContrast(value: string) {
  storeLocal('tavrelo:contrast', value);
  if (value === 'high') root().setAttribute('data-contrast', 'high');
  else root().removeAttribute('data-contrast');
}

export function applyFavorites(on: boolean) {
  if (on) root().removeAttribute('data-favoris');
  else root().setAttribute('data-favoris', 'off');
}

export async function applyVisualEffects(value: string) {
  const light = value === 'light' || (value !== 'full' && (await lightEffectsAuto()).light);
  storeLocal('tavrelo:effects', light ? 'light' : 'full');
  if (light) root().setAttribute('data-effets', 'legers');
  else root().removeAttribute('data-effets');
  lightEffects.set(light);
}

/** The first supported language among the browser's preferred ones, else English. */
export function detectLanguage(languages: readonly string[] = navigator.languages ?? [], main: string = navigator.language ?? ''): string {
  for (const tag of [...languages, main]) {
    const code = String(tag ?? '').slice(0, 2).toLowerCase();
    if ((LANGUAGES as readonly string[]).includes(code)) return code;
  }
  return 'en';
}

// ------------------------------------------------------------ side effects

const enabled = (value: string) => ({ enabled: value === 'true' });

async function guarded(topic: string, work: () => Promise<unknown>, warn = false) {
  try {
    await work();
  } catch (error) {
    (warn ? console.warn : console.error)(topic, error);
  }
}

const sideEffects: Record<string, (value: string) => Promise<unknown> | unknown> = {
  auto_start: (value) =>
    guarded('[settings] Erreur autostart:', async () => {
      const { flatpak } = await loadPlatformFeatures();
      if (flatpak) await invoke('set_autostart_portal', enabled(value));
      else if (value === 'true') await autostart.enable();
      else await autostart.disable();
    }),
  theme: (value) => applyTheme(value || 'auto'),
  contrast: (value) => applyContrast(value || 'normal'),
  show_favorites: (value) => applyFavorites(value !== 'false'),
  visual_effects: (value) => applyVisualEffects(value),
  system_media_controls: () =>
    guarded('[settings] Erreur sync SMTC:', async () => (await import('./mediaControls')).mediaControlsService.sync()),
  wasapi_exclusive: (value) =>
    guarded('[settings] Erreur sync WASAPI preference:', () => invoke('set_wasapi_exclusive_preference', enabled(value))),
  dsd_dop: (value) => guarded('[settings] Erreur sync DoP preference:', () => invoke('set_dop_preference', enabled(value))),
  network_players: (value) =>
    guarded('[settings] Erreur lecteurs réseau:', async () =>
      (await import('./networkPlayers')).networkPlayerStore.setEnabled('upnp', value === 'true')),
  airplay: (value) =>
    guarded('[settings] Erreur AirPlay:', async () => (await import('./networkPlayers')).networkPlayerStore.setEnabled('airplay', value === 'true')),
  amp_remote: (value) =>
    guarded('[settings] Erreur télécommande:', async () => (await import('./ampRemote')).ampRemoteStore.setEnabled(value === 'true')),
  podcasts: (value) => guarded('[settings] Erreur podcasts:', () => invoke('set_podcasts_enabled', enabled(value))),
  radios: (value) => guarded('[settings] Erreur radios:', () => invoke('set_radios_enabled', enabled(value))),
  gapless: (value) =>
    guarded('[settings] Erreur sync gapless:', () => invoke('set_gapless', { enabled: value !== 'false' }), true)
};

// ------------------------------------------------------------------ store

function createSettingsStore() {
  const store = writable<Settings>({ ...settingDefaults });

  async function set(key: string, value: string) {
    store.update((s) => ({ ...s, [key]: value }));
    try {
      await invoke('set_setting', { key, value });
    } catch (error) {
      console.error('[settingsStore] Failed to save ' + key, error);
    }
    const effect = sideEffects[key];
    if (effect) await effect(value);
  }

  async function init() {
    try {
      const stored = await (invoke('get_all_settings') as Promise<Record<string, unknown>>);
      if (!stored || typeof stored !== 'object' || Array.isArray(stored)) throw new Error('réponse inattendue');
      const merged: Settings = { ...read(store) };
      let known = false;
      for (const [key, value] of Object.entries(stored)) {
        if (!(key in settingDefaults)) continue;
        known = true;
        // A row that is not text (a damaged table) keeps the default.
        if (typeof value === 'string') merged[key] = value;
      }
      store.set(merged);
      if (typeof stored.language !== 'string') await set('language', known ? 'fr' : detectLanguage());
      const s = read(store);
      applyTheme(s.theme || 'auto');
      applyContrast(s.contrast || 'normal');
      applyFavorites(s.show_favorites !== 'false');
      await applyVisualEffects(s.visual_effects);
    } catch (error) {
      console.error('[settingsStore] Failed to load settings', error);
    }
    void loadPlatformFeatures()
      .then(async ({ flatpak }) => {
        if (flatpak) return;
        const on = await autostart.isEnabled();
        store.update((s) => ({ ...s, auto_start: on ? 'true' : 'false' }));
      })
      .catch((error) => console.warn('[settings] Impossible de vérifier autostart:', error));
  }

  return {
    subscribe: store.subscribe,
    init,
    set,
    get: (key: string): string | undefined => read(store)[key],
    toggle: (key: string) => set(key, read(store)[key] === 'true' ? 'false' : 'true')
  };
}

export const settingsStore = createSettingsStore();
