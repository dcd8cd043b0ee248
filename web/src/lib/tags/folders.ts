// The folders tab's rules: the breadcrumb, sorting and filtering of the
// watched folders and of a folder's entries, the cover mosaic and the tier
// colour of a file sheet.
import { collator, sortKey } from '$lib/library/text';
import { qualityTier, type Tier } from '$lib/library/quality';

export interface Crumb {
  name: string;
  path: string;
}

/** The stack after opening `crumb`: cut after it when present, else pushed. */
export function openCrumb(stack: Crumb[], crumb: Crumb): Crumb[] {
  const at = stack.findIndex((c) => c.path === crumb.path);
  if (at >= 0) return stack.slice(0, at + 1);
  return [...stack, crumb];
}

export type ShownCrumb = { kind: 'crumb'; crumb: Crumb } | { kind: 'more'; hidden: Crumb[] };

/** Up to four crumbs as they are; beyond, the first, an ellipsis, the last two. */
export function shownCrumbs(stack: Crumb[]): ShownCrumb[] {
  if (stack.length <= 4) return stack.map((crumb) => ({ kind: 'crumb', crumb }));
  return [
    { kind: 'crumb', crumb: stack[0] },
    { kind: 'more', hidden: stack.slice(1, -2) },
    { kind: 'crumb', crumb: stack.at(-2)! },
    { kind: 'crumb', crumb: stack.at(-1)! }
  ];
}

export type FolderSort = 'name' | 'files' | 'size' | 'scan';
export const ROOT_ONLY: FolderSort[] = ['files', 'scan'];

/** Inside a folder a root-only choice falls back to name. */
export const effectiveSort = (sort: FolderSort, atRoot: boolean): FolderSort => (!atRoot && ROOT_ONLY.includes(sort) ? 'name' : sort);

/** What the watched folders' sorting reads of a library folder. */
export interface SortedDir {
  name?: string | null;
  path?: string | null;
  total_files?: number | null;
  total_size?: number | null;
  last_scan_at?: string | null;
}

export function rootFolders<D extends SortedDir>(dirs: D[], filter: string, sort: FolderSort): D[] {
  const needle = filter.trim().toLowerCase();
  const kept = needle ? dirs.filter((d) => `${d.name ?? ''}`.toLowerCase().includes(needle) || `${d.path ?? ''}`.toLowerCase().includes(needle)) : dirs.slice();
  const by: Record<FolderSort, (a: D, b: D) => number> = {
    name: (a, b) => collator.compare(sortKey(a.name ?? a.path), sortKey(b.name ?? b.path)),
    files: (a, b) => (b.total_files ?? 0) - (a.total_files ?? 0),
    size: (a, b) => (b.total_size ?? 0) - (a.total_size ?? 0),
    scan: (a, b) => `${b.last_scan_at ?? ''}`.localeCompare(`${a.last_scan_at ?? ''}`)
  };
  return kept.sort(by[sort]);
}

/** What a folder's entries' sorting reads of an entry. */
export interface SortedEntry {
  name: string;
  is_dir?: boolean;
  size?: number | null;
}

export function folderEntries<E extends SortedEntry>(entries: E[], filter: string, sort: FolderSort): E[] {
  const needle = filter.trim().toLowerCase();
  const kept = needle ? entries.filter((e) => `${e.name ?? ''}`.toLowerCase().includes(needle)) : entries.slice();
  return kept.sort(
    (a, b) =>
      Number(!!b.is_dir) - Number(!!a.is_dir) ||
      (sort === 'size' ? (b.size ?? 0) - (a.size ?? 0) : 0) ||
      collator.compare(sortKey(a.name), sortKey(b.name))
  );
}

/** How the mosaic lays out n covers (at most four). */
export function mosaic(covers: string[]): { layout: 'one' | 'two' | 'three' | 'four'; covers: string[] } {
  const list = covers.slice(0, 4);
  return { layout: (['one', 'two', 'three', 'four'] as const)[Math.max(0, list.length - 1)], covers: list };
}

/** The tier colour of a file sheet; DSF and DFF count as hires. */
export function fileTier(extension: string | null | undefined): Tier {
  const ext = (extension ?? '').toUpperCase();
  if (ext === 'DSF' || ext === 'DFF') return 'hires';
  return qualityTier(ext, null, null);
}

export type FolderState = 'scanning' | 'error' | 'unavailable' | 'ok';
export function folderState(dir: { scan_status?: string | null; scan_error?: string | null }): FolderState {
  if (dir.scan_status === 'scanning') return 'scanning';
  if (dir.scan_status === 'error') return dir.scan_error === 'unavailable' ? 'unavailable' : 'error';
  return 'ok';
}
