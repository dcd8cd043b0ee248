// The tag-editing rules as the dialogs name them: the fields held as text,
// the multiple-values marker, the diffs and the picture slots all come from
// the one model in $lib/tags.
import { MIXED, TAG_FIELDS, valuesFrom, type TagRecord } from '$lib/tags/fields';

export {
  MIXED,
  FRONT_COVER,
  commonValues,
  diffMulti,
  diffSingle,
  pictureTypeLabel,
  imagesFromFile,
  imageSlotsPayload,
  imagesSignature,
  setFrontCover,
  formatBytes,
  fileName,
  mimeLabel,
  type PictureSlot,
  type ImageSlotPayload
} from '$lib/tags/fields';

export const FIELDS = TAG_FIELDS;
export type Field = (typeof FIELDS)[number];
export type Values = Record<string, string>;
export type Common = Record<string, string | typeof MIXED>;

/** The twelve fields of a read record, each as text (absent = empty). */
export const valuesOf = (record: TagRecord | null | undefined): Values => valuesFrom(record);
