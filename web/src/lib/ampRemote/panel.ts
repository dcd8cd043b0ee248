// What the amplifier panel shows, computed from the back end's view: the
// volume and tone texts, the segment digits, the input icons and groups,
// the display's indicators; and the timed gestures of its buttons.
import type { AmpCaps, AmpChoice, AmpView, AmpZoneState } from '$lib/stores/ampRemote';

export type AmpTab = 'sources' | 'son' | 'navigation';
export type AmpZoneName = 'main' | 'zone2';

export const VOLUME_REPEAT_DELAY = 380;
export const VOLUME_REPEAT_EVERY = 120;
export const POWER_HOLD = 800;
export const HOLD_HINT = 1600;
export const WHEEL_EVERY = 70;

/** The slider's end: 100 when the amplifier announced none (or 0). */
export function volumeMax(caps: AmpCaps | null | undefined): number {
  const max = caps?.volume_max;
  return typeof max === 'number' && Number.isFinite(max) && max > 0 ? max : 100;
}

export function volumeStep(caps: AmpCaps | null | undefined): number {
  const step = caps?.volume_step;
  return typeof step === 'number' && Number.isFinite(step) && step > 0 ? step : 1;
}

/** "—" for none; one decimal for half steps, else a whole number. */
export function volumeText(volume: number | null | undefined, step: number): string {
  if (volume === null || volume === undefined || !Number.isFinite(volume)) return '—';
  return step < 1 ? volume.toFixed(1) : String(Math.round(volume));
}

/**
 * The segment display of a volume: the ghost ("8" in every cell) drawn dark
 * under the lit value, which is padded on the left with the font's blank
 * glyph "!".
 */
export function segmentDigits(volume: number | null | undefined, max: number, step: number): { ghost: string; value: string } {
  const width = String(Math.trunc(Math.abs(max))).length;
  const ghost = '8'.repeat(width) + (step < 1 ? '.8' : '');
  if (volume === null || volume === undefined || !Number.isFinite(volume)) return { ghost, value: '-'.repeat(width) };
  return { ghost, value: volumeText(volume, step).padStart(ghost.length, '!') };
}

/** "+4 dB", "−2 dB", "0 dB". */
export function toneText(value: number): string {
  const sign = value > 0 ? '+' : value < 0 ? '−' : '';
  return `${sign}${Math.abs(value)} dB`;
}

/** The tone moved by one step in `direction`, kept within its range. */
export function toneMoved(value: number, tone: { min: number; max: number; step: number }, direction: 1 | -1): number {
  return Math.min(tone.max, Math.max(tone.min, value + direction * (tone.step || 1)));
}

/** The name of the input `id` (ids compared ignoring case), or empty. */
export function inputName(inputs: AmpChoice[] | undefined, id: string | null | undefined): string {
  if (!id || !inputs) return '';
  const lower = id.toLowerCase();
  return inputs.find((i) => i.id.toLowerCase() === lower)?.name ?? '';
}

const ICON_RULES: [RegExp, string][] = [
  [/bd|dvd|bluray|blu-ray/i, 'lucide:film'],
  [/^tv/i, 'lucide:tv'],
  [/cbl|sat|cable/i, 'lucide:satellite-dish'],
  [/strm|stream|media/i, 'lucide:cast'],
  [/game/i, 'lucide:gamepad-2'],
  [/^pc/i, 'lucide:monitor'],
  [/^cd/i, 'lucide:disc-3'],
  [/phono/i, 'lucide:circle-dot'],
  [/^(fm|am|tuner|dab)/i, 'lucide:radio'],
  [/^net/i, 'lucide:network'],
  [/bluetooth/i, 'lucide:bluetooth'],
  [/usb/i, 'lucide:usb'],
  [/aux/i, 'lucide:cable'],
  [/hdmi|video/i, 'lucide:hdmi-port']
];

/** The icon of an input, by the first rule its name matches. */
export function inputIcon(name: string): string {
  return ICON_RULES.find(([pattern]) => pattern.test(name))?.[1] ?? 'lucide:log-in';
}

const VIDEO = /bd|dvd|bluray|blu-ray|^tv|cbl|sat|strm|stream|game|^pc|hdmi|video/i;

/** The Sources tab's groups, video first; a group without inputs is dropped. */
export function inputGroups(inputs: AmpChoice[]): { group: 'video' | 'audio'; inputs: AmpChoice[] }[] {
  const video = inputs.filter((i) => VIDEO.test(i.name));
  const audio = inputs.filter((i) => !VIDEO.test(i.name));
  return [
    { group: 'video' as const, inputs: video },
    { group: 'audio' as const, inputs: audio }
  ].filter((g) => g.inputs.length > 0);
}

/** The input before or after the current one, cyclically; none without inputs. */
export function cycledInput(inputs: AmpChoice[], current: string | null | undefined, direction: 1 | -1): AmpChoice | null {
  if (!inputs.length) return null;
  const lower = (current ?? '').toLowerCase();
  const at = inputs.findIndex((i) => i.id.toLowerCase() === lower);
  const from = at < 0 ? (direction > 0 ? -1 : 0) : at;
  return inputs[(from + direction + inputs.length) % inputs.length];
}

const plain = (text: string) => text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();

export interface Indicators {
  stereo: boolean;
  dolby: boolean;
  dts: boolean;
  net: boolean;
  zone2: boolean;
  muting: boolean;
}

export function indicators(view: AmpView): Indicators {
  const mode = plain(view.state.mode?.name ?? '');
  const input = inputName(view.caps.inputs, view.state.main?.input).toLowerCase();
  return {
    stereo: /stereo|direct|pure/.test(mode),
    dolby: mode.includes('dolby'),
    dts: mode.includes('dts'),
    net: /^(net|usb|bluetooth)/.test(input),
    zone2: !!view.state.zone2?.power,
    muting: !!view.state.main?.muted
  };
}

/** The pixel size of the display's input name. */
export function inputNameSize(name: string): number {
  return name.length <= 6 ? 28 : name.length <= 9 ? 21 : 16;
}

export function isOn(view: AmpView | null | undefined): boolean {
  return !!view?.state.connected && !!view.state.main?.power;
}

const BRANDS: Record<string, string> = { onkyo: 'Onkyo', denon: 'Denon', yamaha: 'Yamaha' };

/** The status line's device text: the model, or the brand when the model is missing or is the name. */
export function deviceLabel(view: AmpView): string {
  const { model, name, brand, ip } = view.amp;
  const device = model && model !== name ? model : (BRANDS[brand] ?? brand);
  return `${device} · ${ip}`;
}

/** A switch to the network screen when the input became a network one. */
export function opensNavigation(name: string): boolean {
  return /^(net|usb)/i.test(name);
}

export function zoneState(view: AmpView, zone: AmpZoneName): AmpZoneState | null {
  return (zone === 'main' ? view.state.main : view.state.zone2) ?? null;
}

type Timer = ReturnType<typeof setTimeout>;

/**
 * A volume button held down: one step at once, then one every 120 ms from
 * 380 ms on, until `stop`.
 */
export class RepeatPress {
  #delay: Timer | null = null;
  #every: ReturnType<typeof setInterval> | null = null;

  start(step: () => void) {
    this.stop();
    step();
    this.#delay = setTimeout(() => {
      this.#delay = null;
      this.#every = setInterval(step, VOLUME_REPEAT_EVERY);
    }, VOLUME_REPEAT_DELAY);
  }

  stop() {
    if (this.#delay) clearTimeout(this.#delay);
    if (this.#every) clearInterval(this.#every);
    this.#delay = null;
    this.#every = null;
  }
}

/**
 * Switching off by holding the power button: `off` after 800 ms held; a
 * release before that shows the hint for 1600 ms instead.
 */
export class PowerHold {
  holding = false;
  hint = false;
  #hold: Timer | null = null;
  #hintTimer: Timer | null = null;

  constructor(private readonly changed: () => void = () => {}) {}

  start(off: () => void) {
    this.#clearHold();
    this.holding = true;
    this.changed();
    this.#hold = setTimeout(() => {
      this.#hold = null;
      this.holding = false;
      this.changed();
      off();
    }, POWER_HOLD);
  }

  /** The press ended (release, leave, cancel): too short a press shows the hint. */
  end() {
    if (!this.holding) return;
    this.#clearHold();
    this.holding = false;
    this.hint = true;
    if (this.#hintTimer) clearTimeout(this.#hintTimer);
    this.#hintTimer = setTimeout(() => {
      this.#hintTimer = null;
      this.hint = false;
      this.changed();
    }, HOLD_HINT);
    this.changed();
  }

  dispose() {
    this.#clearHold();
    if (this.#hintTimer) clearTimeout(this.#hintTimer);
    this.#hintTimer = null;
  }

  #clearHold() {
    if (this.#hold) clearTimeout(this.#hold);
    this.#hold = null;
  }
}

/** At most one wheel step per 70 ms. */
export function wheelGate(now: () => number = () => performance.now()): () => boolean {
  let last = -Infinity;
  return () => {
    const t = now();
    if (t - last < WHEEL_EVERY) return false;
    last = t;
    return true;
  };
}
