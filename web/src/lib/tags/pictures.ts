// The single-track editor's picture list: new slots from prepared images,
// add, replace, reorder, and the edit a save sends.
import { FRONT_COVER, diffSingle, imageSlotsPayload, imagesSignature, pictureTypeLabel, type PictureSlot, type Values } from './model';
import type { Translate } from '$lib/stores/i18n';
import type { TagEdit } from './client';

let counter = 0;

/** A slot for an image prepared by the back end; `prefix` tells where it came from. */
export function newSlot(prefix: 'nouveau' | 'deezer', path: string, prepared: any, pictureType: number): PictureSlot {
  counter += 1;
  return {
    key: `${prefix}-${counter}`, id: null, path, src: prepared?.src ?? '', picture_type: pictureType, description: '',
    mime_type: prepared?.mime_type ?? '', bytes: Number(prepared?.bytes ?? 0), original_bytes: Number(prepared?.original_bytes ?? prepared?.bytes ?? 0),
    recompressed: !!prepared?.recompressed
  };
}

/** Appends; the first picture of an empty list becomes the front cover. */
export const addSlot = (slots: PictureSlot[], slot: PictureSlot): PictureSlot[] => [...slots, slots.length ? slot : { ...slot, picture_type: FRONT_COVER }];

/** The new slot takes slot i's place, its type and its description. */
export const replaceSlot = (slots: PictureSlot[], i: number, slot: PictureSlot): PictureSlot[] =>
  slots.map((s, j) => (j === i ? { ...slot, picture_type: s.picture_type, description: s.description } : s));

export const removeSlot = (slots: PictureSlot[], i: number): PictureSlot[] => slots.filter((_, j) => j !== i);

/** Swaps slot i with its neighbour; unchanged past either end. */
export function moveSlot(slots: PictureSlot[], i: number, step: -1 | 1): PictureSlot[] {
  const j = i + step;
  if (i < 0 || i >= slots.length || j < 0 || j >= slots.length) return slots;
  const out = slots.slice();
  [out[i], out[j]] = [out[j], out[i]];
  return out;
}

/** The first front cover, else the first picture. */
export const coverSlot = (slots: PictureSlot[]): PictureSlot | null => slots.find((s) => s.picture_type === FRONT_COVER) ?? slots[0] ?? null;

/** The online cover replaces the front cover, or goes first when there is none. */
export function withOnlineCover(slots: PictureSlot[], slot: PictureSlot): PictureSlot[] {
  const i = slots.findIndex((s) => s.picture_type === FRONT_COVER);
  const cover = { ...slot, picture_type: FRONT_COVER };
  return i >= 0 ? slots.map((s, j) => (j === i ? cover : s)) : [cover, ...slots];
}

export const picturesChanged = (read: PictureSlot[], working: PictureSlot[]) => imagesSignature(read) !== imagesSignature(working);

/** The edit a save writes: the changed fields, and the whole picture list when it changed. */
export function singleEdit(read: Values, form: Values, readSlots: PictureSlot[], slots: PictureSlot[]): TagEdit {
  const edit: TagEdit = diffSingle(read, form);
  if (picturesChanged(readSlots, slots)) edit.images = imageSlotsPayload(slots);
  return edit;
}

/** A picture type's label, or "Autre (code)" for a code without one. */
export function typeLabel(code: number, tr: Translate): string {
  const key = pictureTypeLabel(code);
  return key ? tr(key) : `${tr('tags.pic.other')} (${code})`;
}
