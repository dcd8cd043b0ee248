// What the open library page puts in the library header: its own figures
// and its main action ("Tout lire" on the tracks tab).
import { writable } from 'svelte/store';

export interface Figure {
  n: number;
  one: string;
  many: string;
}
export interface HeaderAction {
  labelKey: string;
  icon: string;
  run: () => Promise<void>;
}
export interface LibraryHeaderState {
  figures?: Figure[];
  action?: HeaderAction;
}

export const libraryHeader = writable<LibraryHeaderState>({});

/** A library id from the address: a positive whole number, else null. */
export function parseLibraryId(raw: string | undefined | null): number | null {
  if (!raw || !/^\d{1,15}$/.test(raw)) return null;
  const n = Number(raw);
  return Number.isSafeInteger(n) && n > 0 ? n : null;
}

/** An album, artist or track id from the address (catalogue ids are text), else null. */
export function parseItemId(raw: string | undefined | null): string | null {
  return raw && raw.length <= 64 && /^[A-Za-z0-9_-]+$/.test(raw) ? raw : null;
}

export const LIBRARY_TABS = ['tracks', 'artists', 'albums', 'genres', 'years', 'folders', 'mixes', 'playlists'] as const;

/** The tab of an address, or null. */
export function tabOf(pathname: string): string | null {
  if (pathname === '/playlists' || pathname.startsWith('/playlist/')) return 'playlists';
  const m = pathname.match(/^\/library\/[^/]+(?:\/([^/]+))?/);
  if (!m) return null;
  if (!m[1]) return 'tracks';
  return (LIBRARY_TABS as readonly string[]).includes(m[1]) && m[1] !== 'playlists' ? m[1] : null;
}

/** The remembered tab of a library; tracks when nothing valid is stored. */
export function rememberedTab(libraryId: number, read: (key: string) => string | null): string {
  const stored = read('lib-tab-' + libraryId);
  return stored && stored !== 'playlists' && (LIBRARY_TABS as readonly string[]).includes(stored) ? stored : 'tracks';
}

const AUDIO = new Set(['mp3', 'flac', 'ogg', 'm4a', 'wav', 'aac', 'opus', 'dsf', 'dff', 'aiff']);

/** Dropped paths that look like audio files (by extension). */
export function audioPaths(paths: string[]): string[] {
  return paths.filter((p) => {
    const name = p.slice(Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\')) + 1);
    const dot = name.lastIndexOf('.');
    return dot > 0 && AUDIO.has(name.slice(dot + 1).toLowerCase());
  });
}

/** The paths of a text/uri-list: file URIs decoded, comments and other schemes dropped. */
export function parseUriList(text: string): string[] {
  const out: string[] = [];
  for (const line of text.split(/\r?\n/)) {
    const l = line.trim();
    if (!l || l.startsWith('#')) continue;
    const m = l.match(/^file:\/\/(?:localhost)?(\/.*)$/i);
    if (!m) continue;
    try {
      out.push(decodeURIComponent(m[1]));
    } catch {
      // a malformed escape: not a path we can import
    }
  }
  return out;
}
