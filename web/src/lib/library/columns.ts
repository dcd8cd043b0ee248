// The track table's columns: the catalogue, the two settings that choose and
// size them, file-tag columns read from a track's tags, and sorting.
import { collator, fileSizeLabel } from './text';
import { bitrateLabel, channelsLabel, formatLabel, qualityTier } from './quality';
import { shownAlbum, shownArtist } from './placeholders';

export interface Track {
  id: number | string;
  path?: string | null;
  filename?: string | null;
  extension?: string | null;
  title?: string | null;
  artist?: string | null;
  album?: string | null;
  album_artist?: string | null;
  year?: string | number | null; // text from the catalogue, a number from a media server's rows
  genre?: string | null;
  rating?: number | null;
  duration?: number | null;
  track_number?: number | null;
  disc_number?: number | null;
  play_count?: number | null;
  last_played_at?: string | number | null;
  created_at?: string | number | null;
  audio_format?: string | null;
  bitrate?: number | null;
  sample_rate?: number | null;
  bits_per_sample?: number | null;
  channels?: number | null;
  file_size?: number | null;
  size?: number | null;
  thumbnail_path?: string | null;
  library_artist_id?: string | number | null;
  artist_id?: number | string | null;
  album_id?: string | number | null;
  tags?: string | null;
  [key: string]: unknown;
}

export interface ColumnContext {
  t: (key: string) => string;
  locale: string;
}
const defaultContext: ColumnContext = { t: (k) => k, locale: 'fr' };

export type Widget = 'index' | 'cover' | 'title' | 'quality' | 'rating';
type Value = string | number | null | undefined;

export interface Column {
  key: string;
  header: string;
  width: number;
  align?: 'right' | 'left';
  numeric?: boolean;
  widget?: Widget;
  flexible?: boolean;
  minWidth?: number;
  value: (t: Track, ctx?: ColumnContext) => string | undefined;
  sortValue?: (t: Track) => Value;
  sortKind?: 'number' | 'text';
}

const text = (v: unknown): string | undefined => (v == null || v === '' ? undefined : String(v));
const num = (v: unknown): number | undefined => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);

/** m:ss (h:mm:ss past an hour), rounding widened floats such as 0.30000001. */
export function durationText(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds < 0) return '';
  const total = Math.round(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}

function timeOf(value: unknown): number | undefined {
  if (value == null || value === '') return undefined;
  const ms = typeof value === 'number' ? (value < 1e11 ? value * 1000 : value) : Date.parse(String(value).replace(' ', 'T'));
  return Number.isFinite(ms) ? ms : undefined;
}

function dateText(value: unknown, locale: string): string | undefined {
  const ms = timeOf(value);
  if (ms === undefined) return undefined;
  try {
    return new Date(ms).toLocaleDateString(locale);
  } catch {
    return new Date(ms).toLocaleDateString();
  }
}

export function qualityText(t: Track, ctx: ColumnContext = defaultContext): string {
  const tier = qualityTier(t.audio_format, t.bits_per_sample, t.sample_rate);
  const label = { hires: 'tracks_view.hires', lossless: 'tracks_view.lossless', lossy: 'tracks_view.lossy' }[tier];
  return `${ctx.t(label)} · ${formatLabel(t.audio_format, t.bits_per_sample, t.sample_rate)}`;
}

function rateText(rate: unknown): string | undefined {
  const r = num(rate);
  if (!r) return undefined;
  return `${Math.round(r / 100) / 10} kHz`;
}

const field = (key: keyof Track) => (t: Track) => text(t[key]);

export const trackColumnCatalogue: readonly Column[] = [
  { key: 'index', header: '#', width: 20, align: 'right', widget: 'index', value: (t) => text(t.track_number), sortValue: (t) => num(t.track_number), sortKind: 'number' },
  { key: 'cover', header: 'Pochette', width: 32, widget: 'cover', value: () => undefined },
  { key: 'title', header: 'Titre', width: 240, widget: 'title', flexible: true, minWidth: 180, value: field('title'), sortValue: (t) => text(t.title), sortKind: 'text' },
  { key: 'artist', header: 'Artiste', width: 160, value: (t) => shownArtist(text(t.artist)), sortValue: (t) => text(t.artist), sortKind: 'text' },
  { key: 'album', header: 'Album', width: 176, value: (t) => shownAlbum(text(t.album)), sortValue: (t) => text(t.album), sortKind: 'text' },
  { key: 'album_artist', header: "Artiste d'album", width: 160, value: (t) => shownArtist(text(t.album_artist)), sortKind: 'text' },
  { key: 'year', header: 'Année', width: 56, numeric: true, value: field('year'), sortKind: 'text' },
  { key: 'genre', header: 'Genre', width: 112, value: field('genre'), sortKind: 'text' },
  { key: 'rating', header: 'Notation', width: 80, widget: 'rating', value: (t) => text(t.rating), sortValue: (t) => num(t.rating), sortKind: 'number' },
  { key: 'duration', header: 'Durée', width: 48, align: 'right', value: (t) => durationText(t.duration) || undefined, sortValue: (t) => num(t.duration), sortKind: 'number' },
  { key: 'track_number', header: 'N° piste', width: 48, align: 'right', value: field('track_number'), sortValue: (t) => num(t.track_number), sortKind: 'number' },
  { key: 'disc_number', header: 'N° disque', width: 48, align: 'right', value: field('disc_number'), sortValue: (t) => num(t.disc_number), sortKind: 'number' },
  { key: 'play_count', header: 'Écoutes', width: 56, align: 'right', value: (t) => (t.play_count ? String(t.play_count) : undefined), sortValue: (t) => (t.play_count ? t.play_count : undefined), sortKind: 'number' },
  { key: 'last_played_at', header: 'Dernière écoute', width: 96, numeric: true, value: (t, c = defaultContext) => dateText(t.last_played_at, c.locale), sortValue: (t) => timeOf(t.last_played_at), sortKind: 'number' },
  { key: 'created_at', header: 'Ajouté le', width: 96, numeric: true, value: (t, c = defaultContext) => dateText(t.created_at, c.locale), sortValue: (t) => timeOf(t.created_at), sortKind: 'number' },
  { key: 'quality', header: 'Qualité', width: 140, widget: 'quality', value: (t, c) => qualityText(t, c), sortValue: (t) => (num(t.bits_per_sample) ?? 0) * 1_000_000 + (num(t.sample_rate) ?? 0), sortKind: 'number' },
  { key: 'audio_format', header: 'Format', width: 64, value: field('audio_format'), sortKind: 'text' },
  { key: 'extension', header: 'Extension', width: 64, value: field('extension'), sortKind: 'text' },
  { key: 'bitrate', header: 'Débit', width: 80, align: 'right', value: (t, c = defaultContext) => bitrateLabel(t.bitrate, c.locale), sortValue: (t) => num(t.bitrate), sortKind: 'number' },
  { key: 'sample_rate', header: 'Fréquence', width: 80, align: 'right', value: (t) => rateText(t.sample_rate), sortValue: (t) => num(t.sample_rate), sortKind: 'number' },
  { key: 'bits_per_sample', header: 'Bits', width: 48, align: 'right', value: (t) => (num(t.bits_per_sample) ? `${t.bits_per_sample} bit` : undefined), sortValue: (t) => num(t.bits_per_sample), sortKind: 'number' },
  { key: 'channels', header: 'Canaux', width: 64, value: (t, c = defaultContext) => channelsLabel(t.channels, c.t), sortValue: (t) => num(t.channels), sortKind: 'number' },
  { key: 'file_size', header: 'Taille', width: 80, align: 'right', value: (t, c = defaultContext) => fileSizeLabel(t.file_size ?? t.size, c.locale), sortValue: (t) => num(t.file_size ?? t.size), sortKind: 'number' },
  { key: 'filename', header: 'Nom de fichier', width: 208, value: field('filename'), sortKind: 'text' },
  { key: 'path', header: 'Chemin', width: 288, value: field('path'), sortKind: 'text' }
];

const byKey = new Map(trackColumnCatalogue.map((c) => [c.key, c]));
export const catalogueColumn = (key: string) => byKey.get(key);

// ---------------------------------------------------------------- settings

export const DEFAULT_COLUMNS = ['index', 'cover', 'title', 'artist', 'album', 'rating', 'duration'];
const SHOWN_FOR_DEFAULT = ['index', 'cover', 'title', 'album', 'quality', 'rating', 'duration'];
const ESSENTIAL = ['index', 'cover', 'title'];

/** The `track_columns` setting as the list of keys to show. */
export function effectiveColumns(setting: string | null | undefined): string[] {
  let keys: string[] = DEFAULT_COLUMNS;
  try {
    const parsed = JSON.parse(setting ?? '');
    if (Array.isArray(parsed) && parsed.every((k) => typeof k === 'string')) keys = parsed;
  } catch {
    // an unreadable setting shows the defaults
  }
  if (!keys.some((k) => ESSENTIAL.includes(k))) keys = [...ESSENTIAL, ...keys];
  if (keys.length === DEFAULT_COLUMNS.length && keys.every((k, i) => k === DEFAULT_COLUMNS[i])) return [...SHOWN_FOR_DEFAULT];
  return [...keys];
}

/** The `track_column_widths` setting: only numeric widths from 32 to 1600 px. */
export function parseColumnWidths(setting: string | null | undefined): Record<string, number> {
  let parsed: unknown;
  try {
    parsed = JSON.parse(setting ?? '');
  } catch {
    return {};
  }
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return {};
  const out: Record<string, number> = {};
  for (const [k, v] of Object.entries(parsed as Record<string, unknown>))
    if (typeof v === 'number' && Number.isFinite(v) && v >= 32 && v <= 1600) out[k] = v;
  return out;
}

// -------------------------------------------------------------- tag columns

export const TAG_HEADERS: Readonly<Record<string, string>> = {
  comment: 'Commentaire', composer: 'Compositeur', copyright: 'Copyright', encoded_by: 'Encodé par',
  encoding_settings: "Réglages d'encodage", bpm: 'BPM', language: 'Langue', publisher: 'Éditeur',
  original_artist: 'Artiste original', conductor: "Chef d'orchestre", lyricist: 'Parolier', remix_artist: 'Remixeur',
  arranged_by: 'Arrangé par', interpreted_by: 'Interprété par', mood: 'Ambiance', isrc: 'ISRC', subtitle: 'Sous-titre',
  key: 'Tonalité', compilation: 'Compilation', media_type: 'Support', part_of_set: 'Partie de coffret', total_discs: 'Nombre de disques'
};

/** The header of a file-tag column ("tag:<name>" or "tag:custom:<name>"). */
export function tagHeader(key: string, translate?: (key: string) => string): string {
  const name = key.replace(/^tag:/, '');
  if (name.startsWith('custom:')) return name.slice('custom:'.length);
  if (Object.hasOwn(TAG_HEADERS, name)) {
    const dictKey = `columns.tag.${name}`;
    const found = translate?.(dictKey);
    return found && found !== dictKey ? found : TAG_HEADERS[name];
  }
  return name.replace(/_/g, ' ');
}

// Parsed tags by row object, not by id: a paged list scrolled end to end
// would otherwise keep every row's parsed tags for as long as the page lives,
// and a fresh answer for the same id would read the old row's tags.
let tagCache = new WeakMap<Track, Record<string, unknown> | null>();
export const clearTagValueCache = () => {
  tagCache = new WeakMap();
};

function parsedTags(t: Track): Record<string, unknown> | null {
  if (tagCache.has(t)) return tagCache.get(t)!;
  let parsed: Record<string, unknown> | null = null;
  if (typeof t.tags === 'string' && t.tags) {
    try {
      const v = JSON.parse(t.tags);
      if (v && typeof v === 'object' && !Array.isArray(v)) parsed = v;
    } catch {
      // unreadable tags show empty cells
    }
  }
  tagCache.set(t, parsed);
  return parsed;
}

/** A track's value for a file-tag column, from its tags' JSON text. */
export function tagValue(t: Track, key: string): string | undefined {
  const tags = parsedTags(t);
  if (!tags) return undefined;
  const name = key.replace(/^tag:/, '');
  if (name.startsWith('custom:')) {
    const wanted = name.slice('custom:'.length);
    const pairs = tags.custom_tags;
    if (!Array.isArray(pairs)) return undefined;
    for (const pair of pairs) if (Array.isArray(pair) && pair[0] === wanted && typeof pair[1] === 'string') return pair[1];
    return undefined;
  }
  const v = Object.hasOwn(tags, name) ? tags[name] : undefined;
  if (typeof v === 'string') return v.trim() || undefined;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  return undefined;
}

/** A custom tag's value, its name compared upper-cased (files spell them as they like). */
export function customTagValue(t: Track, name: string): string | undefined {
  const pairs = parsedTags(t)?.custom_tags;
  if (!Array.isArray(pairs)) return undefined;
  const wanted = name.toUpperCase();
  for (const pair of pairs)
    if (Array.isArray(pair) && typeof pair[0] === 'string' && pair[0].toUpperCase() === wanted && typeof pair[1] === 'string' && pair[1].trim()) return pair[1].trim();
  return undefined;
}

export function tagColumn(key: string, translate?: (key: string) => string): Column {
  return { key, header: tagHeader(key, translate), width: 128, value: (t) => tagValue(t, key), sortKind: 'text' };
}

/** Columns for a key list: catalogue columns and tag columns; unknown keys are dropped. */
export function columnsFromKeys(keys: string[], translate?: (key: string) => string): Column[] {
  const out: Column[] = [];
  for (const k of keys) {
    if (k.startsWith('tag:') && k.length > 4) out.push(tagColumn(k, translate));
    else {
      const c = byKey.get(k);
      if (c) out.push(c);
    }
  }
  return out;
}

/** The header text of a column, from the dictionary when it has one. */
export function columnHeader(c: Column, translate?: (key: string) => string): string {
  if (c.key.startsWith('tag:')) return c.header;
  const dictKey = `columns.${c.key}`;
  const found = translate?.(dictKey);
  return found && found !== dictKey ? found : c.header;
}

// ------------------------------------------------------------------ sorting

const empty = (v: Value) => v == null || v === '';

/** A comparator for one column: empty values last in both directions. */
export function compareByColumn(column: Column, dir: 'asc' | 'desc' = 'asc', ctx: ColumnContext = defaultContext) {
  const sign = dir === 'desc' ? -1 : 1;
  const valueOf = (t: Track): Value => (column.sortValue ? column.sortValue(t) : column.value(t, ctx));
  return (a: Track, b: Track): number => {
    const va = valueOf(a);
    const vb = valueOf(b);
    if (empty(va) && empty(vb)) return 0;
    if (empty(va)) return 1;
    if (empty(vb)) return -1;
    if (typeof va === 'number' && typeof vb === 'number') return (va - vb) * sign;
    return collator.compare(String(va), String(vb)) * sign;
  };
}

/** A sorted copy; no key or an unknown key gives the list as it is. */
export function sortTracks<T extends Track>(tracks: T[], key: string | null | undefined, dir: 'asc' | 'desc' = 'asc', ctx?: ColumnContext): T[] {
  if (!key) return tracks;
  const column = key.startsWith('tag:') ? tagColumn(key) : byKey.get(key);
  if (!column) return tracks;
  return [...tracks].sort(compareByColumn(column, dir, ctx));
}

// ----------------------------------------------------------------- widths

export const MAX_WIDTH_FLEXIBLE = 1600;
export const MAX_WIDTH = 600;

/** The width a column is drawn at (drag in progress, else stored, else catalogue). */
export function effectiveWidth(c: Column, stored: Record<string, number>, dragged: Record<string, number> = {}, detailed = false): number {
  if (c.key === 'cover') return detailed ? 68 : 40;
  let width = dragged[c.key] ?? stored[c.key] ?? c.width;
  if (c.key === 'index') width = Math.max(28, width);
  if (c.key === 'duration') width = Math.max(44, width);
  return width;
}

/** The new width while dragging a handle. */
export function draggedWidth(c: Column, start: number, movement: number): number {
  const min = Math.max(32, c.flexible ? c.minWidth ?? 0 : 0);
  const max = c.flexible ? MAX_WIDTH_FLEXIBLE : MAX_WIDTH;
  return Math.min(max, Math.max(min, start + movement));
}

let canvas: HTMLCanvasElement | null = null;
function measure(textValue: string): number {
  try {
    canvas ??= document.createElement('canvas');
    const ctx = canvas.getContext('2d');
    if (ctx) {
      ctx.font = '12px Inter Variable, system-ui, sans-serif';
      return ctx.measureText(textValue).width;
    }
  } catch {
    // no canvas: an estimate below
  }
  return textValue.length * 6.5;
}

/** The width that fits a column's header and every shown value. */
export function autoFitWidth(c: Column, tracks: Track[], header: string, ctx?: ColumnContext): number {
  if (c.widget && c.widget !== 'title') return c.width;
  let widest = measure(header);
  for (const t of tracks) {
    const v = c.widget === 'title' ? t.title ?? '' : c.value(t, ctx) ?? '';
    if (v) widest = Math.max(widest, measure(v));
  }
  return Math.min(MAX_WIDTH, Math.max(32, Math.ceil(widest) + 28));
}

/**
 * The id an artist page is opened with: the artist's own (`artist_id`, the one
 * the artists tab links to). A track's `library_artist_id` names the artist's
 * row in that library, which the page's albums and tracks are not read by; a
 * record that carries only that one (a single track read) still opens the
 * page, whose reads take either.
 */
export const artistPageId = (track: Pick<Track, 'artist_id' | 'library_artist_id'> | null | undefined): string | number | null => track?.artist_id ?? track?.library_artist_id ?? null;
