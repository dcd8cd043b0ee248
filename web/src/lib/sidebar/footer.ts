// What the sidebar footer says of the selected library's scan and how it
// draws the active profile's avatar.
import { fill, type Translate } from '$lib/stores/i18n';
import type { Task } from '$lib/stores/tasks';
import { scanTime } from '$lib/library/folders';

export interface ScanState {
  busy: boolean;
  percent: number | null;
  counter: string;
}

export function scanState(tasks: Map<string, Task>, ownRequest: boolean, format: (n: number) => string): ScanState {
  const task = [tasks.get('rescan'), tasks.get('import')].find((x) => x?.active);
  const busy = ownRequest || !!task;
  if (!task || !(task.total > 0)) return { busy, percent: null, counter: '' };
  return { busy, percent: Math.min(100, (task.current * 100) / task.total), counter: `${format(task.current)} / ${format(task.total)}` };
}

/** "à l'instant", "il y a 1 min", "il y a 3 h", "il y a 2 j". */
export function agoText(tr: Translate, at: number | null, now = Date.now()): string {
  const seconds = at == null ? NaN : (now - at) / 1000;
  if (!Number.isFinite(seconds) || seconds < 60) return tr('sidebar.just_now');
  if (seconds < 3600) return fill(tr('sidebar.ago_min'), { n: Math.floor(seconds / 60) });
  if (seconds < 86400) return fill(tr('sidebar.ago_h'), { n: Math.floor(seconds / 3600) });
  return fill(tr('sidebar.ago_d'), { n: Math.floor(seconds / 86400) });
}

export function statusText(tr: Translate, state: ScanState, lastScan: string | null, locale: string, now = Date.now()): string {
  if (state.busy) {
    if (state.percent == null) return tr('sidebar.scanning');
    let pct: string;
    try {
      pct = new Intl.NumberFormat(locale, { style: 'percent', maximumFractionDigits: 0 }).format(Math.floor(state.percent) / 100);
    } catch {
      pct = `${Math.floor(state.percent)} %`;
    }
    return `${tr('sidebar.scanning')} ${pct}`;
  }
  if (!lastScan) return tr('sidebar.never_scanned');
  return fill(tr('sidebar.scanned'), { ago: agoText(tr, scanTime(lastScan), now) });
}

/** The letter colour on a profile colour: dark on a light six-digit colour, else white. */
export function letterColour(colour: string | null | undefined): string {
  const m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(colour ?? '');
  if (!m) return '#fff';
  const [r, g, b] = m.slice(1).map((h) => parseInt(h, 16));
  return (0.299 * r + 0.587 * g + 0.114 * b) / 255 > 0.55 ? '#04140a' : '#fff';
}

/** The address of an avatar: a web, data, blob or asset address as it is, else a file path through the asset protocol. */
export function avatarSource(avatar: string | null | undefined, toAsset: (path: string) => string): string | null {
  if (!avatar) return null;
  if (/^(https?:|data:|blob:|asset:)/i.test(avatar)) return avatar;
  return toAsset(avatar);
}
