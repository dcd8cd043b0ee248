// The small tag-editing rules the dialogs share: the twelve fields held as
// text, the multiple-values marker, the diffs that turn an edited form into
// a tag edit, and the picture-slot operations.
import { fileSizeLabel } from '$lib/library/text';

export const FIELDS = [
  'track_number', 'title', 'artist', 'album', 'album_artist', 'year', 'genre', 'disc_number', 'total_tracks', 'total_discs', 'composer', 'comment'
] as const;
export type Field = (typeof FIELDS)[number];
export type Values = Record<string, string>;

/** Selected files disagree on this field. Never equal to any text. */
export const MIXED: unique symbol = Symbol('valeurs multiples');
export type Common = Record<string, string | typeof MIXED>;

const text = (v: unknown): string => (v === null || v === undefined ? '' : String(v));

/** The twelve fields of a read record, each as text (absent = empty). */
export function valuesOf(record: Record<string, unknown> | null | undefined): Values {
  const out: Values = {};
  for (const f of FIELDS) out[f] = text(record?.[f]);
  return out;
}

export function commonValues(records: Values[]): Common {
  if (!records.length) return {};
  const out: Common = {};
  for (const key of Object.keys(records[0])) {
    const first = text(records[0][key]);
    out[key] = records.every((r) => text(r[key]) === first) ? first : MIXED;
  }
  return out;
}

/** The edit for several files: a mixed field only when touched; others when changed. */
export function diffMulti(common: Common, edited: Values, touched: Set<string>): Values {
  const out: Values = {};
  for (const key of Object.keys(edited)) {
    const value = text(edited[key]);
    if (common[key] === MIXED) {
      if (touched.has(key)) out[key] = value;
    } else if (value !== text(common[key])) out[key] = value;
  }
  return out;
}

/** The edit for one file: every field whose edited value differs from the one read. */
export function diffSingle(read: Values, edited: Values): Values {
  const out: Values = {};
  for (const key of Object.keys(edited)) if (text(edited[key]) !== text(read[key])) out[key] = text(edited[key]);
  return out;
}

// ------------------------------------------------------------------ pictures

const PICTURE_LABELS: Record<number, string> = {
  0: 'tags.pic.other', 3: 'tags.pic.cover_front', 4: 'tags.pic.cover_back', 5: 'tags.pic.leaflet', 6: 'tags.pic.media_label',
  7: 'tags.pic.lead_artist', 8: 'tags.pic.artist', 11: 'tags.pic.composer', 18: 'tags.pic.illustration'
};
export const FRONT_COVER = 3;

export const pictureTypeLabel = (code: number): string | null => PICTURE_LABELS[code] ?? null;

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

export function imagesFromFile(pictures: any[] | null | undefined): PictureSlot[] {
  return (pictures ?? []).map((p) => ({
    key: String(p.id), id: String(p.id), path: null, src: p.src ?? '', picture_type: Number(p.picture_type ?? 0),
    description: p.description ?? '', mime_type: p.mime_type ?? '', bytes: Number(p.bytes ?? 0)
  }));
}

export const imageSlotsPayload = (slots: PictureSlot[]): ImageSlotPayload[] =>
  slots.map((s) => ({ id: s.id, path: s.path, picture_type: s.picture_type, description: s.description ? s.description : null }));

export const imagesSignature = (slots: PictureSlot[]): string => slots.map((s) => `${s.id ?? s.path}:${s.picture_type}`).join('|');

export function setFrontCover(slots: PictureSlot[], index: number): PictureSlot[] {
  return slots.map((s, i) => (i === index ? { ...s, picture_type: FRONT_COVER } : s.picture_type === FRONT_COVER ? { ...s, picture_type: 0 } : s));
}

/** The interface's byte-size text; "0" for an empty or zero size. */
export const formatBytes = (size: number | null | undefined, locale = 'fr'): string => fileSizeLabel(size, locale) ?? '0';

/** The text after the last slash or backslash. */
export const fileName = (path: string): string => path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);

/** "image/jpeg" → "JPEG". */
export const mimeLabel = (mime: string | null | undefined): string => (mime ?? '').replace(/^image\//, '').toUpperCase();
