// The tag commands of the back end, as the workshop, the editors and the tag
// dialogs call them: tags and pictures, tag batches, renames, cleaning, the
// batch journal and the audit.
import { invoke, openDialog } from '../stores/api';
import { catalogueEdited } from '../stores/library';
import type { DownloadedImage, PreparedImage, TagWritability } from '$lib/generated/commands';
import type { EmbeddedPicture, ImageSlotPayload } from './fields';

/** An edit as the back end takes it: only the fields that change, numbers as text. */
export interface TagEdit {
  title?: string;
  artist?: string;
  album?: string;
  album_artist?: string;
  year?: string;
  genre?: string;
  comment?: string;
  composer?: string;
  track_number?: string;
  total_tracks?: string;
  disc_number?: string;
  total_discs?: string;
  images?: ImageSlotPayload[];
  cover?: Partial<ImageSlotPayload>;
}
export interface TagEditItem {
  path: string;
  edit: TagEdit;
}

/** One file of the workshop as the back end reads it. */
export type WorkshopRecord = TagWritability;

export type { DownloadedImage, PreparedImage };

export const readTrackTags = (path: string) => invoke('read_track_tags', { path });
export const readTrackImages = (path: string) => (invoke('read_track_images', { path }) as Promise<EmbeddedPicture[]>);
export const prepareImage = (path: string) => invoke('prepare_image', { path });
export const prepareImageFromUrl = (url: string) => invoke('prepare_image_from_url', { url });
export const readWorkshopTracks = (paths: string[]) => invoke('read_workshop_tracks', { paths });

/** Any failure counts as "not writable". */
export async function canWriteTags(path: string): Promise<boolean> {
  try {
    return (await (invoke('can_write_tags', { path }) as Promise<boolean>)) === true;
  } catch {
    return false;
  }
}

export async function writeTrackTags(path: string, edit: TagEdit): Promise<unknown> {
  const answer = await invoke('write_track_tags', { path, edit });
  catalogueEdited([path]);
  return answer;
}

// ------------------------------------------------------------ batch jobs
// The store that follows a batch job is the one in ./batch.

export const writeTagsBatch = (paths: string[], edit: TagEdit) => (invoke('write_tags_batch', { paths, edit }) as Promise<string>);
export const writeTagsEach = (items: TagEditItem[]) => (invoke('write_tags_each', { items }) as Promise<string>);
export const cancelBatch = (jobId: string) => invoke('cancel_batch', { jobId });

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
export const previewRename = (files: RenameFile[], pattern: string, restructure: boolean, libraryRoot: string | null, libraryId: number | null = null) =>
  invoke('preview_rename', { files, pattern, restructure, libraryRoot: restructure ? libraryRoot : null, libraryId });
export const orderMoves = (moves: [string, string][]) => (invoke('order_moves', { moves }) as Promise<[string, string][]>);

export async function applyRename(moves: [string, string][], pattern: string, libraryId: number | null, restructure: boolean, options?: MoveOptions) {
  const full = options ? { satellites: false, cleanup_empty: false, roots: [], ...options } : null;
  const answer = await invoke('apply_rename', { libraryId, pattern, restructure, moves, options: full });
  catalogueEdited();
  return answer;
}

export async function undoBatch(batchId: string) {
  const answer = await invoke('undo_batch', { batchId });
  catalogueEdited();
  return answer;
}

export const getLibraryDirs = (libraryId: number) => invoke('get_library_dirs', { libraryId });

// ---------------------------------------------------------- clean, journal, audit

export const cleanTags = (values: [string, string][], rules: string[]) => (invoke('clean_tags', { values, rules }) as Promise<[string, string][]>);
export const listBatchJournal = (limit = 20) => invoke('list_batch_journal', { limit });
export const auditLibrary = (libraryId: number) => invoke('audit_library', { libraryId });

export const IMAGE_EXTENSIONS = ['jpg', 'jpeg', 'png', 'webp', 'gif', 'bmp'];

/** The platform file dialog for one picture; null when dismissed. */
export async function pickImage(): Promise<string | null> {
  const answer = await openDialog({ multiple: false, directory: false, filters: [{ name: 'Images', extensions: IMAGE_EXTENSIONS }] });
  if (answer == null) return null;
  return Array.isArray(answer) ? (answer[0] ?? null) : answer;
}

export { fileName } from './fields';
