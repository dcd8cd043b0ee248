// The sidebar's own state (drawer and collapse) and the rules that order its
// sections and its playlist entries.
import { writable } from 'svelte/store';
import { activeTab, LIBRARY_TABS, parseLibraryTabs, tabsPosition, type TabKey } from '$lib/shell/frame';

export const SECTIONS = ['playlists', 'online', 'pins'] as const;
export type Section = (typeof SECTIONS)[number];

function createSidebarStore() {
  const store = writable({ open: true, collapsed: false });
  return {
    subscribe: store.subscribe,
    toggle: () => store.update((s) => ({ ...s, open: !s.open })),
    open: () => store.update((s) => ({ ...s, open: true })),
    close: () => store.update((s) => ({ ...s, open: false })),
    toggleCollapse: () => store.update((s) => ({ ...s, collapsed: !s.collapsed }))
  };
}

export const sidebarStore = createSidebarStore();
/** A request to enter organize mode; the sidebar consumes it. */
export const sidebarOrganize = writable(false);

function stringArray(text: string | null | undefined): string[] {
  try {
    const v = JSON.parse(text ?? '');
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

/** The stored section order: known keys first, then the missing ones in default order. */
export function sectionOrder(setting: string | null | undefined): Section[] {
  const out: Section[] = [];
  for (const k of stringArray(setting)) if ((SECTIONS as readonly string[]).includes(k) && !out.includes(k as Section)) out.push(k as Section);
  for (const k of SECTIONS) if (!out.includes(k)) out.push(k);
  return out;
}

/** Moves a section before or after a visible neighbour, within the full stored order. */
export function moveSection(order: Section[], moved: Section, target: Section): Section[] {
  if (moved === target) return order;
  const movedAt = order.indexOf(moved);
  const targetAt = order.indexOf(target);
  const rest = order.filter((k) => k !== moved);
  const at = rest.indexOf(target) + (movedAt < targetAt ? 1 : 0);
  rest.splice(at, 0, moved);
  return rest;
}

/** Entries ordered by the stored keys; unknown ones after them, in their own order. */
export function playlistEntryOrder(keys: string[], setting: string | null | undefined): string[] {
  const stored = stringArray(setting);
  const rank = (k: string, i: number) => {
    const at = stored.indexOf(k);
    return at >= 0 ? at : 1000 + i;
  };
  return keys
    .map((k, i) => ({ k, r: rank(k, i) }))
    .sort((a, b) => a.r - b.r)
    .map((x) => x.k);
}

export function moveEntry(keys: string[], from: number, to: number): string[] {
  const out = [...keys];
  const [k] = out.splice(from, 1);
  out.splice(to, 0, k);
  return out;
}

// ------------------------------------------------------------- selectors

/** "1 titre · 1 album", "2 titres · 3 albums": fixed French words, numbers as they are. */
export const libraryCounts = (tracks: number, albums: number) => `${tracks} titre${tracks === 1 ? '' : 's'} · ${albums} album${albums === 1 ? '' : 's'}`;

const SECTION = /^\/library\/\d+\/(albums|artists|tracks|genres|folders)(\/.*)?$/;

/** Where the page goes when another library is chosen: the same section, the library's home, or nowhere. */
export function routeAfterLibraryChange(pathname: string, libraryId: number): string | null {
  const m = pathname.match(SECTION);
  if (m) return `/library/${libraryId}/${m[1]}`;
  if (pathname.startsWith('/library/')) return `/library/${libraryId}`;
  return null;
}

// ------------------------------------------------------- navigation grid


export interface NavTile {
  key: 'home' | TabKey;
  href: string;
  icon: string;
  label: string;
  active: boolean;
}

/**
 * The tiles of the navigation grid: none when the sections live only in the
 * top strip; home, then the shown sections (folders left out for a media
 * server's library). Without a library the sections lead to the import page.
 */
export function navTiles(
  settings: { library_tabs?: string; library_tabs_position?: string },
  libraryId: number | null,
  onServer: boolean,
  url: { pathname: string; search: string }
): NavTile[] {
  if (tabsPosition(settings.library_tabs_position) === 'top') return [];
  const current = activeTab(url.pathname);
  const importSection = url.pathname === '/import' ? new URLSearchParams(url.search).get('section') : null;
  const tiles: NavTile[] = [{ key: 'home', href: '/', icon: 'lucide:house', label: 'nav.home', active: url.pathname === '/' }];
  for (const key of parseLibraryTabs(settings.library_tabs)) {
    if (key === 'folders' && onServer) continue;
    const def = LIBRARY_TABS.find((x) => x.key === key)!;
    const href = key === 'playlists' ? '/playlists' : libraryId != null ? `/library/${libraryId}/${key}` : `/import?section=${key}`;
    const active = libraryId != null || key === 'playlists' ? current === key : importSection === key;
    tiles.push({ key, href, icon: def.icon, label: def.label, active });
  }
  return tiles;
}

/** Remembers the last section opened in a library (never the playlists). */
export function rememberSection(libraryId: number | null, key: string) {
  if (libraryId == null || key === 'playlists' || key === 'home') return;
  try {
    localStorage.setItem(`lib-tab-${libraryId}`, key);
  } catch {
    /* remembering the section is a convenience */
  }
}

// --------------------------------------------------------- display menus

/**
 * Where a 264-px display menu opens: left of its button, inside the window;
 * below the point unless `height` would pass the bottom edge, then at `fallbackTop`.
 */
export function displayMenuPlace(x: number, y: number, height: number, fallbackTop: number, width = window.innerWidth, winHeight = window.innerHeight) {
  return { left: Math.max(8, Math.min(x - 248, width - 272)), top: y + height > winHeight ? fallbackTop : y };
}

/** The display menus by name: their height and the top they fall back to near the bottom edge. */
export const DISPLAY_MENUS = {
  playlists: { height: 300, fallback: (y: number) => Math.max(8, y - 300) },
  library: { height: 372, fallback: (_y: number, h: number) => Math.max(8, h - 380) },
  open: { height: 480, fallback: (_y: number, h: number) => Math.max(8, h - 488) }
} as const;

/** How many built-in playlist entries the user hid (the dot count of the options button). */
export function hiddenBuiltins(s: Record<string, string | undefined>): number {
  const liked = s.show_favorites !== 'false' && s.show_liked_in_playlists === 'false' ? 1 : 0;
  return liked + (s.show_recent_in_playlists === 'false' ? 1 : 0);
}

/** One entry of the playlists section as organize mode shows it. */
export interface OrganizeEntry {
  key: string;
  title: string;
  subtitle: string;
  icon: string;
  color: string;
}

// ------------------------------------------------------------ online section

type Translate = (key: string) => string;
const countedText = (t: Translate, base: string, n: number) => t(`${base}${n === 1 ? '_one' : '_n'}`).replace('{n}', String(n));

export interface OnlineEntry {
  key: string;
  href: string;
  title: string;
  subtitle: string;
  icon: string;
  color: string;
  /** Cover paths: four or more make a mosaic of the first four, fewer show the first. */
  covers: string[];
  active: boolean;
}

interface OnlinePodcast {
  id: number;
  title: string;
  author?: string | null;
  cover_path?: string | null;
  new_count?: number;
  pinned?: boolean;
}
interface OnlineRadio {
  logo_path?: string | null;
}

/** The online section's entries: podcasts and the pinned ones, then radios, as enabled. */
export function onlineEntries(o: {
  podcasts: boolean;
  radios: boolean;
  podcastList: OnlinePodcast[];
  favouriteRadios: OnlineRadio[];
  recentRadios: OnlineRadio[];
  path: string;
  t: Translate;
}): OnlineEntry[] {
  const out: OnlineEntry[] = [];
  if (o.podcasts) {
    const list = o.podcastList ?? [];
    const pinned = list.filter((p) => p.pinned).sort((a, b) => (a.title ?? '').localeCompare(b.title ?? ''));
    const pinnedPage = pinned.some((p) => o.path === `/podcasts/${p.id}`);
    const fresh = list.reduce((n, p) => n + Math.max(0, Number(p.new_count) || 0), 0);
    out.push({
      key: 'podcasts',
      href: '/podcasts',
      title: o.t('podcasts.title'),
      subtitle: fresh > 0 ? countedText(o.t, 'podcasts.new', fresh) : countedText(o.t, 'podcasts.count', list.length),
      icon: 'lucide:podcast',
      color: '#8b5cf6',
      covers: list.map((p) => p.cover_path).filter((c): c is string => !!c),
      active: (o.path === '/podcasts' || o.path.startsWith('/podcasts/')) && !pinnedPage
    });
    for (const p of pinned) {
      const n = Math.max(0, Number(p.new_count) || 0);
      out.push({
        key: `podcast:${p.id}`,
        href: `/podcasts/${p.id}`,
        title: p.title,
        subtitle: n > 0 ? countedText(o.t, 'podcasts.new', n) : p.author || o.t('podcasts.kicker_podcast'),
        icon: 'lucide:podcast',
        color: '#8b5cf6',
        covers: p.cover_path ? [p.cover_path] : [],
        active: o.path === `/podcasts/${p.id}`
      });
    }
  }
  if (o.radios) {
    // A stored logo only: a station's favicon is an outside address.
    const logo = (o.recentRadios ?? []).map((r) => r.logo_path).find((x): x is string => !!x);
    out.push({
      key: 'radios',
      href: '/radios',
      title: o.t('radios.title'),
      subtitle: countedText(o.t, 'radios.favorites', (o.favouriteRadios ?? []).length),
      icon: 'lucide:radio',
      color: '#f43f5e',
      covers: logo ? [logo] : [],
      active: o.path === '/radios' || o.path.startsWith('/radios/')
    });
  }
  return out;
}

export const MANAGE_PANEL_WIDTH = 340;
const MANAGE_PANEL_TALL = 560;

/**
 * Where the library management panel opens, in window coordinates: 6 px
 * right of the list when the panel fits before the window's right edge
 * (8 px kept), else 6 px left of it (at least 8 px from the left); level with
 * its button 8 px higher (at least 8 px down), or pinned 8 px from the bottom
 * when a tall panel would pass it; never taller than the window less 16 px.
 */
export function managePanelPlace(list: { left: number; right: number }, buttonTop: number, window: { width: number; height: number }) {
  const fitsRight = list.right + 6 + MANAGE_PANEL_WIDTH <= window.width - 8;
  const left = fitsRight ? list.right + 6 : Math.max(8, list.left - 6 - MANAGE_PANEL_WIDTH);
  const pinned = buttonTop + MANAGE_PANEL_TALL > window.height;
  return { left, top: pinned ? null : Math.max(8, buttonTop - 8), bottom: pinned ? 8 : null, maxHeight: window.height - 16 };
}
