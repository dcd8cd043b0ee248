// What the folders dialog says of each scanned folder of a library: the
// status chip (import, listing, rescan, last scan) and the summary line.
import type { ImportProgress } from '$lib/stores/library';

export interface LibraryFolder {
  id: string;
  name?: string;
  path: string;
  total_files?: number;
  total_size?: number;
  scan_status?: string | null;
  last_scan_at?: string | null;
}

export type ChipTone = 'busy' | 'scanned' | 'muted';
export interface FolderStatus {
  key: string;
  values: Record<string, string | number>;
  tone: ChipTone;
  importing: boolean;
}

const trimmed = (p: string) => (p.length > 1 ? p.replace(/\/+$/, '') : p);

/** Whether this folder of this library is the one under import. */
export function isImportingFolder(folder: Pick<LibraryFolder, 'path'>, libraryId: number, imp: Pick<ImportProgress, 'active' | 'libraryId' | 'directory'>): boolean {
  return imp.active && imp.libraryId === libraryId && !!imp.directory && trimmed(imp.directory) === trimmed(folder.path);
}

/** A scan time as the back end writes it (ISO, or a date and a time in UTC), in ms; null when unreadable. */
export function scanTime(text: string | null | undefined): number | null {
  if (!text) return null;
  const iso = text.includes('T') ? text : text.replace(' ', 'T') + (/[zZ]|[+-]\d\d:?\d\d$/.test(text) ? '' : 'Z');
  const ms = Date.parse(iso);
  return Number.isFinite(ms) ? ms : null;
}

export function folderStatus(
  folder: LibraryFolder,
  libraryId: number,
  imp: Pick<ImportProgress, 'active' | 'libraryId' | 'directory' | 'stopping' | 'phase' | 'found' | 'current' | 'total'>,
  rescanning: boolean,
  ago: (ms: number) => string
): FolderStatus {
  const importing = isImportingFolder(folder, libraryId, imp);
  const busy = (key: string, values: Record<string, string | number> = {}): FolderStatus => ({ key, values, tone: 'busy', importing });
  if (importing && imp.stopping) return busy('folders_popin.stopping');
  if (importing && imp.phase === 'listing') return busy('folders_popin.listing', { n: imp.found });
  if (importing) return busy('folders_popin.progress', { current: imp.current, total: imp.total });
  if (rescanning || folder.scan_status === 'scanning') return busy('folders_popin.scanning');
  if (folder.scan_status === 'cancelled') return { key: 'folders_popin.cancelled', values: {}, tone: 'muted', importing };
  const at = scanTime(folder.last_scan_at);
  if (at != null) return { key: 'folders_popin.scanned', values: { ago: ago(at) }, tone: 'scanned', importing };
  return { key: 'folders_popin.never_scanned', values: {}, tone: 'muted', importing };
}

/** Relative time in the interface language ("il y a 3 minutes"; short: "il y a 3 min"). */
export function relativeTime(ms: number, locale: string, now = Date.now(), style: 'long' | 'short' = 'long'): string {
  const s = (ms - now) / 1000;
  let rtf: Intl.RelativeTimeFormat;
  try {
    rtf = new Intl.RelativeTimeFormat(locale, { numeric: 'auto', style });
  } catch {
    rtf = new Intl.RelativeTimeFormat('fr', { numeric: 'auto', style });
  }
  // Whole units, counted down: 59 min 50 s is never "60 minutes".
  const whole = (unit: number) => Math.trunc(s / unit) || 0;
  const a = Math.abs(s);
  if (a < 60) return rtf.format(0, 'second');
  if (a < 3600) return rtf.format(whole(60), 'minute');
  if (a < 86400) return rtf.format(whole(3600), 'hour');
  if (a < 30 * 86400) return rtf.format(whole(86400), 'day');
  if (a < 365 * 86400) return rtf.format(whole(30 * 86400), 'month');
  return rtf.format(whole(365 * 86400), 'year');
}
