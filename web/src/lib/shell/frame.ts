// Rules of the window frame: which button style to draw, where, and the
// library tabs shown under the header.
export type ControlsStyle = 'macos' | 'windows' | 'linux';

export function platformOf(userAgent: string): ControlsStyle | 'unknown' {
  const ua = userAgent.toLowerCase();
  if (ua.includes('mac')) return 'macos';
  if (ua.includes('windows') || ua.includes('win64') || ua.includes('win32')) return 'windows';
  if (ua.includes('linux') || ua.includes('x11')) return 'linux';
  return 'unknown';
}

export function controlsStyle(setting: string | undefined, userAgent: string): ControlsStyle {
  if (setting === 'macos' || setting === 'windows' || setting === 'linux') return setting;
  const own = platformOf(userAgent);
  return own === 'unknown' ? 'windows' : own;
}

export const LIBRARY_TABS = [
  { key: 'tracks', label: 'library.tracks', icon: 'lucide:music' },
  { key: 'artists', label: 'library.artists', icon: 'lucide:mic-vocal' },
  { key: 'albums', label: 'library.albums', icon: 'lucide:disc-3' },
  { key: 'genres', label: 'library.genres', icon: 'lucide:tags' },
  { key: 'years', label: 'library.years', icon: 'lucide:calendar' },
  { key: 'folders', label: 'nav.folders', icon: 'lucide:folder' },
  { key: 'mixes', label: 'library.mixes', icon: 'lucide:sparkles' },
  { key: 'playlists', label: 'nav.playlists', icon: 'lucide:list-music' }
] as const;
export type TabKey = (typeof LIBRARY_TABS)[number]['key'];
const KEYS = LIBRARY_TABS.map((x) => x.key) as readonly string[];
const DEFAULT_TABS: TabKey[] = ['tracks', 'artists', 'albums', 'genres', 'folders'];

export function activeTab(pathname: string): TabKey | null {
  if (pathname === '/playlists' || pathname.startsWith('/playlist/')) return 'playlists';
  const m = /^\/library\/([^/]+)(?:\/([^/]+))?/.exec(pathname);
  if (!m) return null;
  if (!m[2]) return 'tracks';
  return KEYS.includes(m[2]) ? (m[2] as TabKey) : null;
}

export function shownTabs(setting: string | undefined, active: TabKey | null, libraryId: number | null, onServer: boolean): TabKey[] {
  let stored: unknown = null;
  try {
    stored = setting ? JSON.parse(setting) : null;
  } catch {
    stored = null;
  }
  const wanted = new Set(Array.isArray(stored) ? stored.filter((k): k is string => typeof k === 'string' && KEYS.includes(k)) : []);
  if (!wanted.size) for (const k of DEFAULT_TABS) wanted.add(k);
  if (active) wanted.add(active);
  let tabs = (KEYS as TabKey[]).filter((k) => wanted.has(k));
  if (libraryId == null) tabs = tabs.filter((k) => k === 'playlists');
  if (onServer) tabs = tabs.filter((k) => k !== 'folders');
  return tabs;
}

export const tabsPosition = (value: string | undefined) => (value === 'sidebar' || value === 'top' ? value : 'both');

/** The stored list of shown tabs: known keys without repeats in canonical order; the default set when empty or unreadable. */
export function parseLibraryTabs(text: string | undefined): TabKey[] {
  let stored: unknown = null;
  try {
    stored = text ? JSON.parse(text) : null;
  } catch {
    stored = null;
  }
  if (!Array.isArray(stored)) return [...DEFAULT_TABS];
  const wanted = new Set(stored.filter((k): k is string => typeof k === 'string'));
  const tabs = (KEYS as TabKey[]).filter((k) => wanted.has(k));
  return tabs.length ? tabs : [...DEFAULT_TABS];
}

/** One tab turned on or off; null when it would leave no tab. */
export function toggledTabs(current: TabKey[], tab: TabKey): TabKey[] | null {
  const next = current.includes(tab) ? current.filter((k) => k !== tab) : (KEYS as TabKey[]).filter((k) => k === tab || current.includes(k));
  return next.length ? next : null;
}
