// The podcast controls of the player bar: speeds and chapters.
import type { Chapter } from '$lib/player/chapters';

export const SPEED_MIN = 0.5;
export const SPEED_MAX = 3;
export const SPEED_STEP = 0.05;

/** Kept within 0.5-3 and rounded to two decimals. */
export function clampSpeed(value: number): number {
  const v = Math.min(SPEED_MAX, Math.max(SPEED_MIN, Number(value) || 1));
  return Math.round(v * 100) / 100;
}

export function speedText(speed: number, locale: string): string {
  return `${new Intl.NumberFormat(locale, { maximumFractionDigits: 2 }).format(speed)}×`;
}

/** "20 min", "1 h 05": a time of listening (at least one minute). */
export function listeningTime(seconds: number): string {
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return `${Math.max(minutes, 1)} min`;
  return `${Math.floor(minutes / 60)} h ${String(minutes % 60).padStart(2, '0')}`;
}

/** The time left at this speed and the time it saves. */
export function timeAtSpeed(remaining: number, speed: number): { left: number; saved: number } {
  const left = remaining / speed;
  return { left, saved: remaining - left };
}

/** Where "previous chapter" goes: the start of this one when past its first 3 s, else the one before. */
export function previousChapterStart(list: Chapter[], index: number, position: number): number | null {
  if (index < 0) return list.length ? 0 : null;
  if (position - list[index].start > 3) return list[index].start;
  return index > 0 ? list[index - 1].start : list[0].start;
}

/** How far playback is through a chapter, from 0 to 1. */
export function chapterProgress(list: Chapter[], index: number, position: number, duration: number): number {
  const start = list[index]?.start ?? 0;
  const end = index + 1 < list.length ? list[index + 1].start : duration;
  const span = end - start;
  if (!(span > 0)) return 0;
  return Math.min(1, Math.max(0, (position - start) / span));
}
