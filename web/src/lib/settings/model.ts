// The settings area's own model: its page table, the search over rows, the
// glossary marks in descriptions, fold states and the modified-key count.
import { derived, writable } from 'svelte/store';
import { settingDefaults, type Settings } from '$lib/stores/settings';
import { parseLibraryTabs, platformOf } from '$lib/shell/frame';

export interface SettingsPage {
  id: string;
  icon: string;
  restorable: readonly string[];
}

export const SETTINGS_PAGES: readonly SettingsPage[] = [
  {
    id: 'general', icon: 'lucide:sliders-horizontal',
    restorable: ['auto_start', 'minimize_to_tray', 'scan_on_startup', 'play_on_start', 'single_click_play', 'resume_playback',
      'listen_threshold', 'gapless', 'prevent_sleep', 'system_media_controls', 'show_notifications', 'show_sleep_timer',
      'show_whats_new_button', 'show_theme_toggle']
  },
  {
    id: 'appearance', icon: 'lucide:palette',
    restorable: ['theme', 'contrast', 'show_help_bubbles', 'show_open_buttons', 'show_pinned_albums', 'show_pinned_artists',
      'show_liked_in_playlists', 'show_recent_in_playlists', 'show_recent_in_home', 'show_favorites', 'library_tabs_position',
      'library_tabs', 'sidebar_order', 'sidebar_playlists_order', 'pins_hint_dismissed', 'window_controls_style',
      'window_controls_position']
  },
  { id: 'audio', icon: 'lucide:speaker', restorable: ['wasapi_exclusive', 'dsd_dop'] },
  { id: 'network', icon: 'lucide:cast', restorable: [] },
  { id: 'online', icon: 'lucide:podcast', restorable: ['podcasts', 'podcast_play_mode', 'podcast_country', 'radios', 'radio_country'] },
  { id: 'remote', icon: 'lucide:gamepad-2', restorable: ['amp_remote'] },
  { id: 'storage', icon: 'lucide:database', restorable: [] },
  { id: 'shortcuts', icon: 'lucide:keyboard', restorable: [] },
  { id: 'guide', icon: 'lucide:graduation-cap', restorable: [] },
  { id: 'about', icon: 'lucide:info', restorable: [] }
];

/** The dictionary key of a page's menu label. */
export const pageLabelKey = (id: string) => (id === 'about' ? 'settings.about_short' : `settings.${id}`);

/** The page of a path under /settings: its second segment, general when missing or unknown. */
export function currentPage(pathname: string): SettingsPage {
  const segment = pathname.split('/').filter(Boolean)[1] ?? '';
  return SETTINGS_PAGES.find((p) => p.id === segment) ?? SETTINGS_PAGES[0];
}

/** The settings search query, kept while moving between settings pages. */
export const settingsQuery = writable('');

/** Unicode decomposition, combining accents removed, lower case. */
export function normaliseSearch(text: string): string {
  return text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
}

/** What a query looks for, normalised; empty when it looks for nothing. */
export const searchWanted = (query: string) => normaliseSearch(query.trim());

/** The normalised text a row is searched in: worked out once for the row, not at each keystroke. */
export const searchHaystack = (...parts: (string | undefined | null)[]) => normaliseSearch(parts.filter(Boolean).join(' '));

export const foundIn = (haystack: string, wanted: string) => wanted === '' || haystack.includes(wanted);

export function matchesQuery(query: string, ...parts: (string | undefined | null)[]): boolean {
  return foundIn(searchHaystack(...parts), searchWanted(query));
}

/** The query as every row compares it, normalised once per keystroke for all of them. */
export const settingsWanted = derived(settingsQuery, searchWanted);

// ---------------------------------------------------------------- glossary

export const GLOSSARY_TERMS = [
  'dac', 'pcm', 'sample_rate', 'bit_depth', 'dsd', 'dop', 'shared', 'exclusive', 'resampling', 'dsp', 'replay_gain', 'bit_perfect'
] as const;

export type GlossaryPiece = { text: string } | { term: string; words: string };

const MARK = /\[\[([a-z_]+)\|([^\]]+)\]\]/g;

/** A description cut into plain runs and glossary terms; marks of unknown terms keep their words only. */
export function glossaryPieces(text: string): GlossaryPiece[] {
  const out: GlossaryPiece[] = [];
  let at = 0;
  for (const m of text.matchAll(MARK)) {
    if (m.index > at) out.push({ text: text.slice(at, m.index) });
    if ((GLOSSARY_TERMS as readonly string[]).includes(m[1])) out.push({ term: m[1], words: m[2] });
    else out.push({ text: m[2] });
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push({ text: text.slice(at) });
  return out;
}

/** The text with every mark replaced by its words (what the search reads). */
export const plainText = (text: string) => text.replace(MARK, (_all, _id, words) => words);

export interface BubblePlace {
  left: number;
  top: number;
  above: boolean;
}

/** Where a 300-pixel help bubble stands for a term's box in a window of the given size. */
export function bubblePlace(term: { left: number; width: number; top: number; bottom: number }, windowWidth: number, windowHeight: number): BubblePlace {
  const centre = term.left + term.width / 2;
  const left = Math.max(8, Math.min(centre - 150, windowWidth - 308));
  const above = term.bottom + 200 > windowHeight;
  return { left, top: above ? term.top - 6 : term.bottom + 6, above };
}

// ------------------------------------------------------------- fold state

const foldKey = (key: string) => 'replie:' + key;

export function isFolded(key: string): boolean {
  try {
    return localStorage.getItem(foldKey(key)) === '1';
  } catch {
    return false;
  }
}

export function storeFolded(key: string, folded: boolean) {
  try {
    localStorage.setItem(foldKey(key), folded ? '1' : '0');
  } catch {
    // a lost fold state only reopens the group next time
  }
}

// ------------------------------------------------------- modified and reset

function comparable(key: string, value: string | undefined): string {
  if (key === 'library_tabs') return JSON.stringify(parseLibraryTabs(value ?? ''));
  return value ?? '';
}

/** The page's restorable keys whose value differs from the store's default. */
export function modifiedKeys(page: SettingsPage, settings: Settings): string[] {
  return page.restorable.filter((key) => comparable(key, settings[key]) !== comparable(key, settingDefaults[key]));
}

// ------------------------------------------------------------------ system

export type Os = 'macos' | 'windows' | 'linux' | 'unknown';

export function detectOs(userAgent: string = typeof navigator === 'undefined' ? '' : navigator.userAgent): Os {
  return platformOf(userAgent);
}

/** The system's name as the pages write it; unknown counts as Windows. */
export function osName(os: Os = detectOs()): string {
  return os === 'macos' ? 'macOS' : os === 'linux' ? 'Linux' : 'Windows';
}

/** The os part of dictionary keys such as settings.output_shared_desc_<os>. */
export const osKey = (os: Os = detectOs()) => (os === 'unknown' ? 'windows' : os);

/** The help bubble open in the interface (at most one): the owner's token. */
export const openBubble = writable<object | null>(null);
