// The accent colour: one colour turned into eleven shades in OKLab, set on
// the document root and kept in local storage so that the next start paints
// in it before any setting is read.
export const DEFAULT_ACCENT = '#22c55e';
export const ACCENT_STORAGE = 'tavrelo:accent';

export const ACCENT_SWATCHES = [
  { colour: '#22c55e', key: 'settings.accent_green' },
  { colour: '#14b8a6', key: 'settings.accent_teal' },
  { colour: '#06b6d4', key: 'settings.accent_cyan' },
  { colour: '#3b82f6', key: 'settings.accent_blue' },
  { colour: '#6366f1', key: 'settings.accent_indigo' },
  { colour: '#a855f7', key: 'settings.accent_purple' },
  { colour: '#ec4899', key: 'settings.accent_pink' },
  { colour: '#ef4444', key: 'settings.accent_red' },
  { colour: '#f97316', key: 'settings.accent_orange' },
  { colour: '#f59e0b', key: 'settings.accent_amber' }
] as const;

const STEPS: readonly [number, number, number][] = [
  [50, 0.259, 0.08], [100, 0.239, 0.2], [200, 0.202, 0.38], [300, 0.148, 0.68], [400, 0.069, 0.95], [500, 0, 1],
  [600, -0.096, 0.89], [700, -0.196, 0.7], [800, -0.275, 0.54], [900, -0.33, 0.43], [950, -0.457, 0.3]
];

export const ACCENT_VARIABLES = [...STEPS.map(([step]) => `--acc-${step}`), '--acc-on'];

export const isAccentHex = (text: unknown): text is string => typeof text === 'string' && /^#[0-9a-fA-F]{6}$/.test(text);

const toLinear = (c: number) => (c <= 0.04045 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
const fromLinear = (c: number) => (c <= 0.0031308 ? 12.92 * c : 1.055 * c ** (1 / 2.4) - 0.055);

type Vec = [number, number, number];

export function linearToOklab([r, g, b]: Vec): Vec {
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return [
    0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
    1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s
  ];
}

export function oklabToLinear([L, a, b]: Vec): Vec {
  const l = (L + 0.3963377774 * a + 0.2158037573 * b) ** 3;
  const m = (L - 0.1055613458 * a - 0.0638541728 * b) ** 3;
  const s = (L - 0.0894841775 * a - 1.291485548 * b) ** 3;
  return [
    4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
    -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
    -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s
  ];
}

export function hexToLinear(hex: string): Vec {
  const n = parseInt(hex.slice(1), 16);
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255].map((c) => toLinear(c / 255)) as Vec;
}

function lchToLinear(L: number, C: number, h: number): Vec {
  const rad = (h * Math.PI) / 180;
  return oklabToLinear([L, C * Math.cos(rad), C * Math.sin(rad)]);
}

/** A colour of lightness, chroma and hue brought into sRGB by lowering its chroma 8 % at a time (24 times at most). */
function lchToHex(L: number, C: number, h: number): { hex: string; lightness: number } {
  let chroma = C;
  let rgb = lchToLinear(L, chroma, h);
  for (let i = 0; i < 24 && rgb.some((c) => c < -0.0001 || c > 1.0001); i++) {
    chroma *= 0.92;
    rgb = lchToLinear(L, chroma, h);
  }
  const clamped = rgb.map((c) => Math.min(1, Math.max(0, c))) as Vec;
  const hex = '#' + clamped.map((c) => Math.round(fromLinear(c) * 255).toString(16).padStart(2, '0')).join('');
  return { hex, lightness: linearToOklab(clamped)[0] };
}

/** The accent variables of a colour: eleven shades and the text colour to draw on the accent. */
export function accentShades(hex: string): Record<string, string> {
  const colour = hex.toLowerCase();
  const [L, a, b] = linearToOklab(hexToLinear(colour));
  const C = Math.hypot(a, b);
  const h = (((Math.atan2(b, a) * 180) / Math.PI) % 360 + 360) % 360;
  const out: Record<string, string> = {};
  let lightness600 = L;
  for (const [step, offset, factor] of STEPS) {
    if (step === 500) {
      out['--acc-500'] = colour;
      continue;
    }
    const target = offset >= 0 ? L + (offset * (0.985 - L)) / 0.259 : L + (offset * (L - 0.2)) / 0.457;
    const shade = lchToHex(target, C * factor, h);
    out[`--acc-${step}`] = shade.hex;
    if (step === 600) lightness600 = shade.lightness;
  }
  out['--acc-on'] = lightness600 >= 0.6 ? lchToHex(0.18, 0.04, h).hex : '#ffffff';
  return out;
}

/** The colour shown as chosen: the setting in lower case when it is a colour, else the default green. */
export const currentAccent = (value: string | undefined) => (isAccentHex(value) ? value.toLowerCase() : DEFAULT_ACCENT);

export function applyAccent(value: string | undefined, root: HTMLElement = document.documentElement) {
  const custom = isAccentHex(value) && value.toLowerCase() !== DEFAULT_ACCENT;
  for (const name of ACCENT_VARIABLES) root.style.removeProperty(name);
  try {
    if (custom) {
      const shades = accentShades(value);
      for (const [name, colour] of Object.entries(shades)) root.style.setProperty(name, colour);
      root.setAttribute('data-accent', '');
      localStorage.setItem(ACCENT_STORAGE, JSON.stringify(shades));
    } else {
      root.removeAttribute('data-accent');
      localStorage.removeItem(ACCENT_STORAGE);
    }
  } catch {
    // the stored copy only speeds up the next first paint
  }
}
