// The single-track editor's online look-up: the first query, the source
// kept between uses, and the comparison of a catalogue track with the form.
import { fileName, type Values } from './model';
import type { TrackTagValues } from '$lib/generated/commands';

// The source, its store and the look-ups are the workshop's: one choice for both.
export { SOURCES, metadataSource, searchTracks, trackValues, type SourceId as MetadataSource } from '$lib/tags/metadata';

/** Artist and title of the form; else the file name without extension, "_" and "-" runs as blanks. */
export function firstQuery(form: Values, path: string): string {
  const joined = [form.artist, form.title].map((v) => (v ?? '').trim()).filter(Boolean).join(' ');
  if (joined) return joined;
  return fileName(path).replace(/\.[^.]+$/, '').replace(/[_-]+/g, ' ').trim();
}

export const ONLINE_TEXT_FIELDS = ['title', 'artist', 'album', 'album_artist', 'year', 'genre', 'composer'] as const;
export const ONLINE_NUMBER_FIELDS = ['track_number', 'total_tracks', 'disc_number'] as const;
export const ONLINE_FIELDS = [...ONLINE_TEXT_FIELDS, ...ONLINE_NUMBER_FIELDS];

/** The catalogue's values as form text: numbers empty when zero or absent. */
export function catalogueValues(values: TrackTagValues): Values {
  const out: Values = {};
  for (const f of ONLINE_TEXT_FIELDS) out[f] = values?.[f] == null ? '' : String(values[f]);
  for (const f of ONLINE_NUMBER_FIELDS) out[f] = values?.[f] ? String(values[f]) : '';
  return out;
}

export type FieldCompare = 'absent' | 'same' | 'differs';
export const compareField = (catalogue: Values, form: Values, f: string): FieldCompare =>
  !catalogue[f] ? 'absent' : catalogue[f] === (form[f] ?? '') ? 'same' : 'differs';

export const differing = (catalogue: Values, form: Values) => ONLINE_FIELDS.filter((f) => compareField(catalogue, form, f) === 'differs');

export const minutes = (s: number | null | undefined) => (s ? `${Math.floor(s / 60)}:${String(Math.floor(s % 60)).padStart(2, '0')}` : '');
