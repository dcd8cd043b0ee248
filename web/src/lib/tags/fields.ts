// The page-side rules of tag editing: the twelve editable fields, the marker of
// selected files that disagree, the diffs that turn an edited form into an
// edit, and the picture-slot operations. Pure functions only; the commands live
// in client.ts.
import { sizeText } from '../stores/tasks';

export const TAG_FIELDS = [
  'track_number',
  'title',
  'artist',
  'album',
  'album_artist',
  'year',
  'genre',
  'disc_number',
  'total_tracks',
  'total_discs',
  'composer',
  'comment'
] as const;
export type TagField = (typeof TAG_FIELDS)[number];
export type TagValues = Record<TagField, string>;

export const NUMERIC_FIELDS: ReadonlySet<string> = new Set(['track_number', 'disc_number', 'total_tracks', 'total_discs', 'year']);
export const ESSENTIAL_FIELDS: readonly TagField[] = ['title', 'artist', 'album'];

/** Stands for selected files that disagree on a field; equal to no text. */
export const MIXED: unique symbol = Symbol('valeurs multiples');
export type Mixed = typeof MIXED;
export type CommonValue = string | Mixed;

export const isTagField = (name: string): name is TagField => (TAG_FIELDS as readonly string[]).includes(name);

export function emptyValues(): TagValues {
  return Object.fromEntries(TAG_FIELDS.map((f) => [f, ''])) as TagValues;
}

/** The twelve fields of a record as text: numbers written out, absent as empty. */
/** A read record's fields: the back end's `EditableTags`, or any record holding some of them. */
export type TagRecord = { readonly [F in TagField]?: unknown };

export function valuesFrom(tags: TagRecord | null | undefined): TagValues {
  const out = emptyValues();
  for (const f of TAG_FIELDS) {
    const v = tags?.[f];
    out[f] = v === null || v === undefined ? '' : String(v);
  }
  return out;
}

const text = (v: unknown): string => (v === null || v === undefined ? '' : String(v));

/**
 * For every key of the first record: the value all records share (absent
 * counts as empty), else MIXED. No records give an empty result.
 */
export function commonValues(records: readonly Record<string, unknown>[]): Record<string, CommonValue> {
  const out: Record<string, CommonValue> = {};
  if (records.length === 0) return out;
  for (const key of Object.keys(records[0])) {
    const first = text(records[0][key]);
    out[key] = records.every((r) => text(r[key]) === first) ? first : MIXED;
  }
  return out;
}

/**
 * The edit for several files: a field whose files disagree is written only
 * when the user touched it (emptied, it clears the tag everywhere); any other
 * field when its edited value differs from the common one.
 */
export function diffMulti(
  common: Record<string, CommonValue>,
  edited: Record<string, unknown>,
  touched: ReadonlySet<string>
): Record<string, string> {
  const edit: Record<string, string> = {};
  for (const key of Object.keys(edited)) {
    const value = text(edited[key]);
    const shared = common[key];
    if (shared === MIXED) {
      if (touched.has(key)) edit[key] = value;
    } else if (value !== text(shared)) {
      edit[key] = value;
    }
  }
  return edit;
}

/** The edit for one file: every field whose edited value differs from the one read. */
export function diffSingle(read: Record<string, unknown>, edited: Record<string, unknown>): Record<string, string> {
  const edit: Record<string, string> = {};
  for (const key of Object.keys(edited)) {
    const value = text(edited[key]);
    if (value !== text(read[key])) edit[key] = value;
  }
  return edit;
}

// ------------------------------------------------------------ pictures

/** The attached-picture type codes that have a label, and their keys. */
export const PICTURE_TYPES: ReadonlyMap<number, string> = new Map([
  [0, 'tags.pic.other'],
  [3, 'tags.pic.cover_front'],
  [4, 'tags.pic.cover_back'],
  [5, 'tags.pic.leaflet'],
  [6, 'tags.pic.media_label'],
  [7, 'tags.pic.lead_artist'],
  [8, 'tags.pic.artist'],
  [11, 'tags.pic.composer'],
  [18, 'tags.pic.illustration']
]);
export const FRONT_COVER = 3;

export const pictureTypeLabel = (code: number): string | null => PICTURE_TYPES.get(code) ?? null;

export interface PictureSlot {
  key: string;
  id: string | null;
  path: string | null;
  src: string;
  picture_type: number;
  description: string;
  mime_type: string;
  bytes: number;
  original_bytes?: number;
  recompressed?: boolean;
}

export interface ImageSlotPayload {
  id: string | null;
  path: string | null;
  picture_type: number;
  description: string | null;
}

export interface EmbeddedPicture {
  id: string;
  picture_type: number;
  description?: string | null;
  mime_type: string;
  bytes: number;
  src: string;
}

export function imagesFromFile(pictures: readonly EmbeddedPicture[] | null | undefined): PictureSlot[] {
  return (pictures ?? []).map((p) => ({
    key: String(p.id),
    id: String(p.id),
    path: null,
    src: p.src ?? '',
    picture_type: Number(p.picture_type ?? 0),
    description: p.description ?? '',
    mime_type: p.mime_type ?? '',
    bytes: Number(p.bytes ?? 0)
  }));
}

export function imageSlotsPayload(slots: readonly PictureSlot[]): ImageSlotPayload[] {
  return slots.map((s) => ({ id: s.id, path: s.path, picture_type: s.picture_type, description: s.description ? s.description : null }));
}

/** Two lists with the same signature hold the same pictures in the same roles. */
export function imagesSignature(slots: readonly PictureSlot[]): string {
  return slots.map((s) => `${s.id ?? s.path}:${s.picture_type}`).join('|');
}

/** Slot `index` becomes the front cover; a former front cover becomes "other". */
export function setFrontCover(slots: readonly PictureSlot[], index: number): PictureSlot[] {
  return slots.map((s, i) => {
    if (i === index) return { ...s, picture_type: FRONT_COVER };
    if (s.picture_type === FRONT_COVER) return { ...s, picture_type: 0 };
    return s;
  });
}

// ------------------------------------------------------------ texts

/** Runs of white space become one blank; the ends are trimmed. */
export const collapseSpaces = (value: string): string => value.replace(/\s+/gu, ' ').trim();

const UPPER_AFTER = new Set([' ', '(', '[', '-', '"', '/']);

/**
 * Title case without exceptions: an all-capitals value is lowered first, then
 * every letter at the start or after a blank, "(", "[", "-", '"' or "/" is
 * raised.
 */
export function titleCase(value: string): string {
  const base = value === value.toLocaleUpperCase() && value !== value.toLocaleLowerCase() ? value.toLocaleLowerCase() : value;
  let out = '';
  let previous: string | null = null;
  for (const ch of base) {
    const starts = previous === null || UPPER_AFTER.has(previous) || /\s/u.test(previous);
    out += starts && /\p{L}/u.test(ch) ? ch.toLocaleUpperCase() : ch;
    previous = ch;
  }
  return out;
}

/** Byte sizes in the interface's own way; "0" for an empty or zero size. */
export function formatBytes(size: number | null | undefined, locale = 'fr'): string {
  if (!size || !Number.isFinite(size) || size <= 0) return '0';
  return sizeText(size, locale);
}

/** The text after the last "/" or "\\". */
export const fileName = (path: string): string => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

/** "image/jpeg" → "JPEG". */
export const mimeLabel = (mime: string | null | undefined): string => (mime ?? '').replace(/^image\//, '').toUpperCase();
