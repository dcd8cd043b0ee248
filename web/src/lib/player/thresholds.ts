// When a play counts, when it is scrobbled, and the elapsed time as the
// player shows it.

/** Seconds of listening after which a play is counted. */
export function playedThreshold(duration: number | null | undefined, setting: string | undefined): number {
  if (!duration || !(duration > 0)) return 60;
  const percent = Number(setting);
  if (setting != null && setting.trim() !== '' && Number.isFinite(percent) && percent > 0 && percent < 100) return (duration * percent) / 100;
  return Math.min(60, duration / 2);
}

/** Seconds after which a play is scrobbled, or null when the track is too short. */
export function scrobbleThreshold(duration: number | null | undefined): number | null {
  if (!duration || !(duration > 30)) return null;
  return Math.min(240, duration / 2);
}

/** Whole minutes, a colon and two-digit seconds (245 → "4:05"). */
export function formatMinutesSeconds(seconds: number): string {
  const s = Number.isFinite(seconds) && seconds > 0 ? Math.floor(seconds) : 0;
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}
