// What the player shows of a file: its title, year, format grade, rates,
// bitrate and the folder it lives in.
import type { AudioFile } from '../stores/queue';
import { formatName } from '../library/quality';

export const NO_CD = '/images/no-cd.png';

export function displayTitle(file: AudioFile | null | undefined, path: string | null | undefined, unknown: string): string {
  const title = String(file?.tags?.title ?? '').trim();
  if (title) return title;
  const name = splitPath(path).file.replace(/\.[^.]+$/, '');
  return name || unknown;
}

export function yearOf(value: unknown): string | null {
  for (const m of String(value ?? '').matchAll(/\d{4}/g)) {
    const y = Number(m[0]);
    if (y >= 1000 && y <= 2999) return m[0];
  }
  return null;
}

export function splitPath(path: string | null | undefined): { folder: string; file: string } {
  const p = String(path ?? '');
  const at = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  return at < 0 ? { folder: '', file: p } : { folder: p.slice(0, at + 1), file: p.slice(at + 1) };
}

export const isDsdFormat = (format: unknown) => /^(dsf|dff|dsd)$/i.test(String(format ?? ''));

export function dsdGrade(rate: number): string {
  const ratio = Math.round(rate / 44_100);
  return [64, 128, 256, 512, 1024].includes(ratio) ? `DSD${ratio}` : 'DSD';
}

export function formatChip(file: AudioFile | null | undefined): string {
  if (!file) return '';
  if (isDsdFormat(file.audio_format)) return dsdGrade(Number(file.sample_rate) || 0);
  // The back end sends no extension: it is read from the path, for the
  // format it does not name ("Unknown").
  const extension = /\.([^./\\]+)$/.exec(file.path ?? '')?.[1] ?? null;
  return formatName(String(file.audio_format ?? ''), extension);
}

export function rateText(rate: number, dsd: boolean, locale: string): string {
  if (!(rate > 0)) return '';
  const nf = (v: number, min: number, max: number) => new Intl.NumberFormat(locale, { minimumFractionDigits: min, maximumFractionDigits: max }).format(v);
  return dsd ? `${nf(rate / 1_000_000, 2, 2)} MHz` : `${nf(rate / 1000, 0, 1)} kHz`;
}

export function depthAndRate(file: AudioFile | null | undefined, locale: string): string {
  if (!file) return '';
  const dsd = isDsdFormat(file.audio_format);
  const parts: string[] = [];
  const bits = Number(file.bits_per_sample);
  if (!dsd && bits > 0) parts.push(`${bits} bit`);
  const rate = rateText(Number(file.sample_rate) || 0, dsd, locale);
  if (rate) parts.push(rate);
  return parts.join(' · ');
}

export function bitrateText(kbps: number): string {
  if (!(kbps > 0)) return '';
  return kbps >= 1000 ? `${(kbps / 1000).toFixed(1)} Mb/s` : `${Math.round(kbps)} kb/s`;
}

export const percentOf = (position: number, duration: number) =>
  duration > 0 ? Math.min(100, Math.max(0, (position / duration) * 100)) : 0;

/**
 * The bar's place for the whole second the clock shows (61.9 s of 240 →
 * that of 61 s): drawn from the same second as the clock, the bar changes in
 * the clock's frame instead of on frames of its own.
 */
export const secondPercent = (position: number, duration: number) =>
  percentOf(Number.isFinite(position) ? Math.floor(position) : 0, duration);

/**
 * A percentage rounded to the nearest whole pixel of a bar `width` pixels
 * wide (as it is when the width is not known): 33.4 % of 200 px → 33.5 %.
 */
export function snapToPixels(percent: number, width: number): number {
  if (!Number.isFinite(percent)) return 0;
  if (!(width >= 1)) return percent;
  return (Math.round((percent / 100) * width) / width) * 100;
}

/** Minutes and seconds, both on two digits (245 → "04:05"). */
export function twoDigitClock(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${String(Math.floor(s / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
}
