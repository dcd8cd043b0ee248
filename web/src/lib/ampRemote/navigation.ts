// The navigation area of the amplifier remote: the direction wheel's
// gestures and the network browser's look-ups. The components keep only the
// drawing; what a gesture or a line means is decided here.
import type { AmpChoice, AmpView } from '$lib/stores/ampRemote';

export type NavKey = 'up' | 'down' | 'left' | 'right' | 'enter' | 'back' | 'home' | 'menu';
export type PadStyle = 'molette' | 'touches';

export const PAD_STYLE_KEY = 'ampli:pave';
/** A turn takes over from a press once it has gone this far. */
export const TURN_START = Math.PI / 12;
/** One "up" or "down" per this much of a turn. */
export const TURN_STEP = Math.PI / 6;
/** Mouse-wheel units per key. */
export const WHEEL_UNITS = 60;
/** How long an emitted key stays highlighted. */
export const KEY_FLASH_MS = 160;

/** The angle wrapped into −π..π. */
function wrapped(angle: number): number {
  let a = angle;
  while (a > Math.PI) a -= 2 * Math.PI;
  while (a < -Math.PI) a += 2 * Math.PI;
  return a;
}

/**
 * The direction of a press released at `angle` (radians, screen axes: y
 * grows downwards, so −π/2 is the top): −135° up to −45° is up, −45° up to
 * 45° right, 45° up to 135° down, the rest left.
 */
export function releaseDirection(angle: number): NavKey {
  // Rounded so that an exact −45° read back from radians is −45°.
  const degrees = Math.round(((wrapped(angle) * 180) / Math.PI) * 1e6) / 1e6;
  if (degrees >= -135 && degrees < -45) return 'up';
  if (degrees >= -45 && degrees < 45) return 'right';
  if (degrees >= 45 && degrees < 135) return 'down';
  return 'left';
}

/**
 * One pointer gesture on the wheel: the angle changes are summed; past
 * `TURN_START` it is a turn, and every whole `TURN_STEP` of the sum gives one
 * "down" (clockwise) or "up" (anticlockwise), taken off the sum.
 */
export class WheelGesture {
  #last: number;
  total = 0;
  turning = false;

  constructor(startAngle: number) {
    this.#last = startAngle;
  }

  /** The keys a move to `angle` gives. */
  move(angle: number): NavKey[] {
    this.total += wrapped(angle - this.#last);
    this.#last = angle;
    if (Math.abs(this.total) > TURN_START) this.turning = true;
    const keys: NavKey[] = [];
    if (!this.turning) return keys;
    while (Math.abs(this.total) >= TURN_STEP) {
      const clockwise = this.total > 0;
      keys.push(clockwise ? 'down' : 'up');
      this.total += clockwise ? -TURN_STEP : TURN_STEP;
    }
    return keys;
  }

  /** The key of the release: a press that never turned names its direction. */
  release(angle: number): NavKey | null {
    return this.turning ? null : releaseDirection(angle);
  }
}

/** The mouse wheel: deltas summed, one key per whole `WHEEL_UNITS`. */
export class WheelScroll {
  total = 0;

  add(deltaY: number): NavKey[] {
    if (!Number.isFinite(deltaY)) return [];
    this.total += deltaY;
    const keys: NavKey[] = [];
    while (Math.abs(this.total) >= WHEEL_UNITS) {
      const down = this.total > 0;
      keys.push(down ? 'down' : 'up');
      this.total += down ? -WHEEL_UNITS : WHEEL_UNITS;
    }
    return keys;
  }
}

/** The key of a keyboard key on the wheel, or none. */
export function keyboardKey(key: string): NavKey | null {
  switch (key) {
    case 'ArrowUp':
      return 'up';
    case 'ArrowDown':
      return 'down';
    case 'ArrowLeft':
      return 'left';
    case 'ArrowRight':
      return 'right';
    case 'Enter':
    case ' ':
      return 'enter';
    default:
      return null;
  }
}

/** The stored pad style; anything but "touches" is the wheel. */
export function padStyle(stored: string | null | undefined): PadStyle {
  return stored === 'touches' ? 'touches' : 'molette';
}

/** The amplifier's network input: the first whose name begins with "net". */
export function networkInput(inputs: AmpChoice[] | null | undefined): AmpChoice | null {
  return (inputs ?? []).find((i) => /^net/i.test(i.name)) ?? null;
}

/** The name of the main zone's input (ids compared in upper case), or "". */
export function currentInputName(view: AmpView | null | undefined): string {
  const id = view?.state.main?.input;
  if (!id) return '';
  const wanted = String(id).toUpperCase();
  return view?.caps.inputs.find((i) => String(i.id).toUpperCase() === wanted)?.name ?? '';
}

/** Network mode: the current input's name begins with "net" or "usb". */
export function isNetworkMode(name: string): boolean {
  return /^(net|usb)/i.test(name);
}

export interface NetLine {
  kind: string;
  text: string;
}

export interface NetBrowser {
  title: string;
  count: number;
  lines: NetLine[];
  cursor: number;
  track: string;
  artist: string;
  album: string;
  time: string;
  status: string;
}

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const whole = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? Math.trunc(v) : 0);

/** The view's network browser with every field present (missing ones empty). */
export function netBrowser(view: AmpView | null | undefined): NetBrowser {
  const net = (view?.state.net ?? {}) as Record<string, unknown>;
  const lines = Array.isArray(net.lines) ? net.lines : [];
  return {
    title: text(net.title),
    count: whole(net.count),
    lines: lines.map((l) => ({ kind: text((l as NetLine | null)?.kind), text: text((l as NetLine | null)?.text) })),
    cursor: whole(net.cursor),
    track: text(net.track),
    artist: text(net.artist),
    album: text(net.album),
    time: text(net.time),
    status: text(net.status)
  };
}

const KIND_ICONS: Readonly<Record<string, string>> = {
  playing: 'lucide:audio-lines',
  artist: 'lucide:user',
  album: 'lucide:disc-3',
  folder: 'lucide:folder',
  track: 'lucide:music',
  playlist: 'lucide:list-music',
  search: 'lucide:search',
  account: 'lucide:circle-user'
};

// Service logos are the nearest glyphs of the icon set the interface carries.
const SERVICE_ICONS: readonly [RegExp, string][] = [
  [/^spotify/i, 'lucide:circle-play'],
  [/^deezer/i, 'lucide:audio-waveform'],
  [/^tunein/i, 'lucide:radio-tower'],
  [/^pandora/i, 'lucide:radio'],
  [/^dlna/i, 'lucide:server'],
  [/^airplay/i, 'lucide:airplay'],
  [/^tidal/i, 'lucide:waves'],
  [/^amazon/i, 'lucide:shopping-bag'],
  [/^iheart/i, 'lucide:heart'],
  [/^soundcloud/i, 'lucide:cloud'],
  [/^home media/i, 'lucide:hard-drive'],
  [/^usb/i, 'lucide:usb'],
  [/favo/i, 'lucide:star']
];

/** The icon of a browser line, by its kind and, for a service entry, its text. */
export function lineIcon(line: NetLine): string {
  if (line.kind === 'item') return SERVICE_ICONS.find(([pattern]) => pattern.test(line.text))?.[1] ?? 'lucide:chevron-right';
  return KIND_ICONS[line.kind] ?? 'lucide:chevron-right';
}

/** Whether a line leads further (a trailing chevron). */
export function lineLeadsOn(line: NetLine): boolean {
  return line.kind === 'folder' || line.kind === 'item';
}

/**
 * The scroll offset that keeps the line spanning `top`..`bottom` (offsets in
 * the list) in a view of `height` scrolled to `scroll`, with a 4-px margin;
 * the same offset when it is already in view.
 */
export function scrollToShow(scroll: number, height: number, top: number, bottom: number): number {
  const margin = 4;
  if (top - margin < scroll) return Math.max(0, top - margin);
  if (bottom + margin > scroll + height) return bottom + margin - height;
  return scroll;
}
