// The commands the tag dialogs call: tags and pictures, tag batches,
// renames, cleaning, the batch journal and the audit.
import { invoke, openDialog } from '$lib/stores/api';
import * as tags from '$lib/tags/client';
import type { TagEdit, TagEditItem } from '$lib/tags/client';
import { pageCache } from '$lib/stores/pageCache';

// Tags, pictures and batches are the workshop's own commands.
export { readTrackTags, readTrackImages, prepareImage, prepareImageFromUrl, canWriteTags, cancelBatch } from '$lib/tags/client';

// The dialogs build their edits as plain records of text.
export const writeTrackTags = (path: string, edit: Record<string, unknown>) => tags.writeTrackTags(path, edit as TagEdit);
export const writeTagsBatch = (paths: string[], edit: Record<string, unknown>) => tags.writeTagsBatch(paths, edit as TagEdit);
export const writeTagsEach = (items: { path: string; edit: Record<string, unknown> }[]) => tags.writeTagsEach(items as TagEditItem[]);

// ------------------------------------------------------------------ renames

export interface RenameFile {
  path: string;
  tags: Record<string, string>;
}
export interface MoveOptions {
  satellites?: boolean;
  cleanup_empty?: boolean;
  roots?: string[];
}

export const checkPattern = (pattern: string) => invoke('check_pattern', { pattern });
export const previewRename = (files: RenameFile[], pattern: string, restructure: boolean, libraryRoot: string | null) =>
  invoke<any>('preview_rename', { files, pattern, restructure, libraryRoot: restructure ? libraryRoot : null });
export const orderMoves = (moves: [string, string][]) => invoke<[string, string][]>('order_moves', { moves });

export async function applyRename(moves: [string, string][], pattern: string, libraryId: number | null, restructure: boolean, options?: MoveOptions) {
  const full = options ? { satellites: false, cleanup_empty: false, roots: [], ...options } : null;
  const answer = await invoke<any>('apply_rename', { libraryId, pattern, restructure, moves, options: full });
  pageCache.invalidateDetails();
  return answer;
}

export async function undoBatch(batchId: string) {
  const answer = await invoke<any>('undo_batch', { batchId });
  pageCache.invalidateDetails();
  return answer;
}

export const getLibraryDirs = (libraryId: number) => invoke<any[]>('get_library_dirs', { libraryId });

// ---------------------------------------------------------- clean, journal, audit

export const cleanTags = (values: [string, string][], rules: string[]) => invoke<[string, string][]>('clean_tags', { values, rules });
export const listBatchJournal = (limit = 20) => invoke<any[]>('list_batch_journal', { limit });
export const auditLibrary = (libraryId: number) => invoke<any>('audit_library', { libraryId });

export const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'webp', 'gif', 'bmp'];

/** The platform file dialog for one picture; null when dismissed. */
export async function pickImage(): Promise<string | null> {
  const answer = await openDialog({ multiple: false, directory: false, filters: [{ name: 'Images', extensions: IMAGE_EXTENSIONS }] });
  if (answer == null) return null;
  return Array.isArray(answer) ? (answer[0] ?? null) : answer;
}
