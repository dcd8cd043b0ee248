// Rules of the sleep timer button and the volume popover.
export const SLEEP_PRESETS = [15, 30, 45, 60] as const;

/** Minutes, a colon and two-digit seconds (845 → "14:05"). */
export function remainingText(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds || 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export const customMinutes = (value: number) => Math.min(600, Math.max(1, Math.round(Number.isFinite(value) ? value : 1)));

/** The preset that matches the remaining time, rounded to the minute. */
export const highlightedPreset = (remaining: number) => SLEEP_PRESETS.find((m) => m === Math.round(remaining / 60)) ?? null;

/** The volume after a mute press, and the value to remember. */
export function muteStep(volume: number, remembered: number): { volume: number; remembered: number } {
  if (volume === 0) return { volume: remembered > 0 ? remembered : 80, remembered };
  return { volume: 0, remembered: volume };
}

export const volumeIcon = (v: number) => (v === 0 ? 'lucide:volume-x' : v < 50 ? 'lucide:volume-1' : 'lucide:volume-2');

/** The volume after a key on the vertical slider, or null for a key it does not handle. */
export function sliderKey(key: string, volume: number): number | null {
  const steps: Record<string, number> = { ArrowUp: 5, ArrowRight: 5, ArrowDown: -5, ArrowLeft: -5, PageUp: 10, PageDown: -10 };
  if (key === 'Home') return 0;
  if (key === 'End') return 100;
  return key in steps ? Math.min(100, Math.max(0, volume + steps[key])) : null;
}
