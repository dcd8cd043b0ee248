// The sidebar's own state (drawer and collapse) and the rules that order its
// sections and its playlist entries.
import { writable } from 'svelte/store';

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
