// The catalogue search shared by the header's palette and the search page:
// the call, the merging of the same item found locally and on a media
// server, and where each result leads.
import { get as read } from 'svelte/store';
import { invoke } from '$lib/stores/api';
import { isRemotePath, sourceFilter } from '$lib/stores/collections';
import { profileSelector } from '$lib/profile/selector';

export type ResultType = 'track' | 'album' | 'artist' | 'composer';

export interface SearchResult {
  id: number | string;
  result_type: ResultType;
  title: string;
  subtitle?: string | null;
  thumbnail_path?: string | null;
  path?: string | null;
  library_id: number;
  [key: string]: unknown;
}

export interface Version {
  result: SearchResult;
  remote: boolean;
}

export type MergedResult = SearchResult & { versions: Version[] };

/** Asks the catalogue of the active profile, within the chosen source. */
export async function searchCatalogue(query: string, limit: number): Promise<SearchResult[]> {
  return (await (invoke('search', { query, limit, profilId: profileSelector.activeId() ?? 0, sourceId: read(sourceFilter) }) as Promise<SearchResult[]>)) ?? [];
}

export const MIN_QUERY = 2;
export const PALETTE_DELAY_MS = 200;
export const PALETTE_LIMIT = 10;
export const PAGE_LIMIT = 50;

/** Decomposed, without combining marks, lower case, one blank between words. */
export const normalise = (text: unknown) =>
  String(text ?? '')
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .toLowerCase()
    .replace(/\s+/g, ' ')
    .trim();

export function isRemoteResult(result: SearchResult, libraries: { id: number; server_id?: number | null }[]): boolean {
  if (isRemotePath(result.path)) return true;
  return libraries.find((l) => l.id === result.library_id)?.server_id != null;
}

/**
 * One entry per item: with merging, the same item in a local and a server
 * library becomes one result with both versions, the preferred side first.
 */
export function mergeVersions(results: SearchResult[], libraries: { id: number; server_id?: number | null }[], merge: boolean, preferServer: boolean): MergedResult[] {
  const list = Array.isArray(results) ? results : [];
  if (!merge) return list.map((r) => ({ ...r, versions: [{ result: r, remote: isRemoteResult(r, libraries) }] }));
  const groups = new Map<string, { local?: SearchResult; remote?: SearchResult }>();
  for (const r of list) {
    const key = [r.result_type, normalise(r.title), r.result_type === 'artist' ? '' : normalise(r.subtitle)].join('|');
    const g = groups.get(key) ?? {};
    if (!groups.has(key)) groups.set(key, g);
    if (isRemoteResult(r, libraries)) g.remote ??= r;
    else g.local ??= r;
  }
  return [...groups.values()].map((g) => {
    const versions: Version[] = [];
    const local = g.local ? { result: g.local, remote: false } : null;
    const remote = g.remote ? { result: g.remote, remote: true } : null;
    for (const v of preferServer ? [remote, local] : [local, remote]) if (v) versions.push(v);
    return { ...versions[0].result, versions };
  });
}

/** The page a non-track result opens. */
export function resultRoute(r: SearchResult): string | null {
  switch (r.result_type) {
    case 'album':
      return `/library/${r.library_id}/albums/${r.id}`;
    case 'artist':
      return `/library/${r.library_id}/artists/${r.id}`;
    case 'composer':
      return `/library/${r.library_id}/composers/${encodeURIComponent(r.title)}`;
    default:
      return null;
  }
}

/** The track queue of a list of results, with one row replaced by a chosen version. */
export function trackQueue(results: SearchResult[], replace?: { at: SearchResult; by: SearchResult }): SearchResult[] {
  return results.filter((r) => r.result_type === 'track' && r.path).map((r) => (replace && r === replace.at ? replace.by : r));
}

export const TYPE_ICONS: Record<ResultType, string> = {
  track: 'lucide:music',
  album: 'lucide:disc-album',
  artist: 'lucide:mic-vocal',
  composer: 'lucide:feather'
};

export const TYPE_LABELS: Record<ResultType, string> = {
  track: 'track_view.kicker',
  album: 'sidebar.album',
  artist: 'sidebar.artist',
  composer: 'composers_view.kicker'
};

/** The box's text changes in order; only the answer for the latest text may land. */
export function createQueryGate() {
  let current = '';
  return {
    set(text: string) {
      current = text;
    },
    accepts: (text: string) => text === current
  };
}
