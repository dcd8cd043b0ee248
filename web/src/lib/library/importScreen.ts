// What the import progress screen says: its status line and its estimate of
// the time left.
import type { ImportProgress } from '$lib/stores/library';

export type ImportStatus = 'folders_popin.stopping' | 'system.task_listing' | 'system.importing' | 'system.importing_done' | 'system.preparing';

export function importStatus(p: Pick<ImportProgress, 'stopping' | 'phase' | 'active' | 'percent'>): ImportStatus {
  if (p.stopping) return 'folders_popin.stopping';
  if (p.percent >= 100) return 'system.importing_done';
  if (p.active && p.phase === 'listing') return 'system.task_listing';
  if (p.active) return 'system.importing';
  return 'system.preparing';
}

/** Whole seconds left, from the pace so far; null while it cannot be told. */
export function secondsLeft(p: Pick<ImportProgress, 'active' | 'current' | 'total' | 'elapsedMs'>): number | null {
  if (!p.active || p.current <= 0 || p.elapsedMs <= 0 || p.total < p.current) return null;
  return Math.round(((p.total - p.current) * (p.elapsedMs / 1000)) / p.current);
}

/** "m:ss" of a number of seconds. */
export const clockText = (seconds: number) => `${Math.floor(seconds / 60)}:${String(Math.floor(seconds % 60)).padStart(2, '0')}`;
