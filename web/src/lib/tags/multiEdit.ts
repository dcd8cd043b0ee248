// The multi-file tag dialog's rules: reading the shared values, the state of
// each field, and the batch that a submit starts.
import { FIELDS, MIXED, commonValues, diffMulti, valuesOf, type Common, type Values } from './model';
import { readTrackTags, writeTagsBatch, writeTagsEach, canWriteTags, type TagEdit } from './client';
import { batchStore } from '$lib/tags/batch';

export interface FieldState {
  mixed: boolean;
  dirty: boolean;
  erasing: boolean;
}

export function fieldState(read: Common, form: Values, touched: Set<string>, field: string): FieldState {
  const mixed = read[field] === MIXED;
  if (mixed) return { mixed, dirty: touched.has(field), erasing: touched.has(field) && !(form[field] ?? '').trim() };
  return { mixed, dirty: (form[field] ?? '') !== (read[field] ?? ''), erasing: false };
}

export interface Loaded {
  read: Common;
  form: Values;
}

/** Reads every file in parallel; unreadable files count as absent; null when none could be read. */
export async function loadCommon(paths: string[]): Promise<Loaded | null> {
  const records = await Promise.all(paths.map((p) => readTrackTags(p).then(valuesOf, () => null)));
  const readable = records.filter((r): r is Values => r !== null);
  if (!readable.length) return null;
  const read = commonValues(readable);
  const form: Values = {};
  for (const f of FIELDS) form[f] = read[f] === MIXED ? '' : (read[f] as string);
  return { read, form };
}

export interface NewCover {
  src: string;
  mime_type: string;
  bytes: number;
  recompressed: boolean;
  path: string;
}

/** The edit sent to every file: the changed fields, and the new front cover when one is set. */
export function multiEdit(read: Common, form: Values, touched: Set<string>, cover: NewCover | null): TagEdit {
  const edit: TagEdit = diffMulti(read, form, touched);
  if (cover) edit.cover = { id: null, path: cover.path, picture_type: 3, description: null };
  return edit;
}

/**
 * Starts the write: one edit for all files, or with numbering one edit per
 * file with its place in the dialog's list. The retry repeats it on the
 * failed paths, each keeping its first number.
 */
export async function startWrite(paths: string[], edit: TagEdit, numbering: boolean, label: string, store = batchStore): Promise<string> {
  const numbers = new Map(paths.map((p, i) => [p, String(i + 1)]));
  const run = async (list: string[]): Promise<string> =>
    numbering ? writeTagsEach(list.map((path) => ({ path, edit: { ...edit, track_number: numbers.get(path)! } }))) : writeTagsBatch(list, edit);
  const retry = async (list: string[]) => {
    const jobId = await run(list);
    store.begin(jobId, label, retry);
  };
  const jobId = await run(paths);
  store.begin(jobId, label, retry);
  return jobId;
}

/** The paths that can be rewritten, in the order given; all asked at once. */
export async function writablePaths(paths: string[]): Promise<string[]> {
  const answers = await Promise.all(paths.map((p) => canWriteTags(p)));
  return paths.filter((_, i) => answers[i]);
}
