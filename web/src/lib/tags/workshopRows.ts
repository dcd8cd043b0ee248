// What the workshop's dialogs read of its rows: the files they act on and
// each one's current values (edited, else read, else empty).
import { tagWorkshop } from '$lib/tags/workshop';
import { FIELDS, type Values } from './model';

export interface WorkshopRowView {
  path: string;
  original: Values;
  edits: Values;
  readable: boolean;
}

export const currentValue = (row: WorkshopRowView, field: string): string => row.edits?.[field] ?? row.original?.[field] ?? '';

/** The selected readable rows when any row is selected, else every readable row. */
export function consideredRows<R extends WorkshopRowView>(rows: R[], selected: Set<string>): R[] {
  const readable = rows.filter((r) => r.readable);
  const picked = readable.filter((r) => selected.has(r.path));
  return rows.some((r) => selected.has(r.path)) ? picked : readable;
}

export function renameFiles(rows: WorkshopRowView[], selected: Set<string>) {
  return consideredRows(rows, selected).map((row) => ({ path: row.path, tags: Object.fromEntries(FIELDS.map((f) => [f, currentValue(row, f)])) }));
}

// The tag workshop's store: the dialogs it opens read their files from it,
// and the selection bar and the folders tab load it.
export interface SharedWorkshop {
  subscribe(run: (state: { files: WorkshopRowView[]; selected: Set<string> }) => void): () => void;
  load(paths: string[], source: string, origin: string | null): unknown;
  group(action: () => void): unknown;
  set(path: string, field: string, value: string): void;
}
export const sharedWorkshop = (): SharedWorkshop => tagWorkshop as unknown as SharedWorkshop;
