// What the radio page shows of a station, and which parts of its lists.
import type { Station, StreamVariant } from '$lib/stores/radio';

/** The genre chips of the directory, in their order; null is "all". */
export const RADIO_GENRES: readonly (string | null)[] = [null, 'news', 'pop', 'rock', 'jazz', 'classical', 'electronic', 'dance', 'hiphop', 'chillout', 'talk', 'oldies'];

export const POPULAR_SHOWN = 18;
export const TITLES_SHOWN = 12;

export const genreLabelKey = (tag: string | null) => (tag ? `radios.genre_${tag}` : 'radios.genre_all');

export const stationKey = (s: { uuid?: string | null; stream_url: string }) => s.uuid || s.stream_url;

/** Codec and bitrate, e.g. "MP3 128 kbit/s"; empty when both are unknown. */
export function qualityText(s: { codec?: string | null; bitrate?: number | null }): string {
  return [s.codec?.trim() || '', s.bitrate ? `${s.bitrate} kbit/s` : ''].filter(Boolean).join(' ');
}

const capitalised = (tag: string) => tag.charAt(0).toUpperCase() + tag.slice(1);

/** The card's second line: two tags, else the quality, else a no-break space. */
export function stationLine(s: Station): string {
  const tags = (s.tags ?? []).map((x) => x.trim()).filter(Boolean).slice(0, 2);
  if (tags.length) return tags.map(capitalised).join(' · ');
  return qualityText(s) || '\u00a0';
}

/** One entry of the stream-quality menu: "AAC · 64 kbit/s" with the reduced-quality mark. */
export function variantLabel(v: StreamVariant, reducedShort: string): string {
  const parts = [v.codec?.trim() || '?'];
  if (v.bitrate) parts.push(`${v.bitrate} kbit/s`);
  return parts.join(' · ') + (v.reduced_quality ? ` ${reducedShort}` : '');
}

/** The station with one of its streams chosen, without its variant list. */
export function withStream(station: Station, v: StreamVariant): Station {
  const { variants: _drop, ...plain } = station;
  return { ...plain, stream_url: v.stream_url, codec: v.codec ?? null, bitrate: v.bitrate ?? null, reduced_quality: v.reduced_quality === true };
}

/** Only pages on the web open from a station's home page. */
export function isWebsite(address: string | null | undefined): boolean {
  if (!address) return false;
  try {
    const url = new URL(address);
    return (url.protocol === 'http:' || url.protocol === 'https:') && url.hostname !== '';
  } catch {
    return false;
  }
}

/** The first `limit` entries unless all are asked for, and how many are held back. */
export function firstOf<T>(list: T[], limit: number, all: boolean): { shown: T[]; more: number } {
  if (all || list.length <= limit) return { shown: list, more: 0 };
  return { shown: list.slice(0, limit), more: list.length - limit };
}

/** A time stored by the database ("2026-12-16 18:02:11", UTC) as milliseconds. */
export function storedTime(text: string | null | undefined): number | null {
  if (!text) return null;
  const iso = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/.test(text) ? text.replace(' ', 'T') + 'Z' : text;
  const ms = Date.parse(iso);
  return Number.isNaN(ms) ? null : ms;
}

/** From this lag on, playback counts as time-shifted rather than live. */
export const DELAYED_FROM_SECS = 3;

/** How far playback lags behind live: "−42 s", or "−1:15" from a minute on. */
export function lagText(secs: number): string {
  const s = Math.max(0, Math.round(secs));
  if (s < 60) return `−${s} s`;
  return `−${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

/** The line under the station name in the player bar. */
export function nowPlayingLine(title: string | null | undefined, tags: string[] | null | undefined, fallback: string): string {
  if (title && title.trim()) return title;
  const two = (tags ?? []).map((x) => x.trim()).filter(Boolean).slice(0, 2);
  return two.length ? two.map(capitalised).join(' · ') : fallback;
}
