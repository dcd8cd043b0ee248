// Small text helpers shared by every library list: sort keys and initials,
// album track order, genre icons, file sizes and year arithmetic, plus the
// local-storage and debounce utilities the toolbars use.
import { readable, writable, type Readable } from 'svelte/store';

// ----------------------------------------------------------- local storage

/** Reads a local-storage entry; the default when storage is missing or throws. */
export function storageGet(key: string, fallback: string | null = null): string | null {
  try {
    const value = localStorage.getItem(key);
    return value === null ? fallback : value;
  } catch {
    return fallback;
  }
}

/** Writes a local-storage entry; a refused write is ignored (it is a cache). */
export function storageSet(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage full or disabled: the preference only lasts for this page
  }
}

// --------------------------------------------------------------- debounce

/**
 * A value that follows `source`: a blank value at once (clearing a search
 * must not wait), any other after `delay` ms without further change.
 */
export function debounced<T>(source: Readable<T>, delay = 150): Readable<T> {
  let first = true;
  let initial!: T;
  const stop = source.subscribe((v) => (initial = v));
  stop();
  return readable<T>(initial, (set) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const unsubscribe = source.subscribe((value) => {
      if (timer) clearTimeout(timer);
      timer = undefined;
      if (first) {
        first = false;
        set(value);
        return;
      }
      if (typeof value === 'string' && value.trim() === '') set(value);
      else timer = setTimeout(() => set(value), delay);
    });
    return () => {
      if (timer) clearTimeout(timer);
      first = true;
      unsubscribe();
    };
  });
}

// ------------------------------------------------------------- sort keys

const MARKS = /[\u0300-\u036f]/g;

/** Lower-case text without accents (NFD with combining marks removed). */
export function fold(text: string): string {
  return text.normalize('NFD').replace(MARKS, '').toLowerCase();
}

const ARTICLE = /^(?:(?:the|le|la|les)\s+|l['’])/i;

/** The key a name sorts and files under: no accents, no leading article, lower case. */
export function sortKey(name: string | null | undefined): string {
  const bare = (name ?? '').normalize('NFD').replace(MARKS, '').trim();
  return bare.replace(ARTICLE, '').toLowerCase();
}

/** The letter a name is filed under in letter bars: A-Z, else "#". */
export function initialLetter(name: string | null | undefined): string {
  const c = sortKey(name).charAt(0).toUpperCase();
  return c >= 'A' && c <= 'Z' ? c : '#';
}

export const LETTERS = '#ABCDEFGHIJKLMNOPQRSTUVWXYZ';

/** Digit runs compare as numbers, case and accents are ignored. */
export const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

export interface OrderedTrack {
  disc_number?: number | null;
  track_number?: number | null;
  filename?: string | null;
  path?: string | null;
}

function fileNameOf(t: OrderedTrack): string {
  if (t.filename) return t.filename;
  const p = t.path ?? '';
  return p.slice(Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\')) + 1);
}

/** Album order: disc (missing or 0 is disc 1), track (missing goes last), file name. */
export function trackOrder(a: OrderedTrack, b: OrderedTrack): number {
  const disc = (t: OrderedTrack) => (t.disc_number ? t.disc_number : 1);
  const num = (t: OrderedTrack) => (t.track_number == null ? 10000 : t.track_number);
  return disc(a) - disc(b) || num(a) - num(b) || collator.compare(fileNameOf(a), fileNameOf(b));
}

// ------------------------------------------------------------ genre icons

const w = (words: string) => `\\b(?:${words})\\b`;

// Tested in this order: the first match wins (progressi before rock, hard
// rock before rock, house before dance…).
const GENRE_ICONS: [RegExp, string][] = [
  [/musicals?|stage\s*&\s*screen/, 'lucide:drama'],
  [new RegExp(`film|soundtrack|bande originale|score|${w('ost|bo')}|games`), 'lucide:clapperboard'],
  [/humou?r|comedy/, 'lucide:laugh'],
  [/spoken word|poesie/, 'lucide:megaphone'],
  [/metal|gothi|stoner|doom/, 'lucide:skull'],
  [/har[dk] ?rock/, 'lucide:zap'],
  [/grunge/, 'lucide:droplet'],
  [new RegExp(`punk|${w('ska')}`), 'lucide:flame'],
  [/psyche/, 'lucide:rainbow'],
  [/progressi/, 'lucide:orbit'],
  [/new wave|synthwave|80s|annees 80/, 'lucide:cassette-tape'],
  [new RegExp(`${w('rap')}|trap`), 'lucide:mic-vocal'],
  [/hip.?hop/, 'lucide:headphones'],
  [/jazz|swing|bebop|lounge/, 'lucide:martini'],
  [/disco|funk/, 'lucide:disc-2'],
  [/r ?& ?b|rhythm and blues|soul/, 'lucide:heart'],
  [/blues/, 'lucide:guitar'],
  [/downtempo|chill|ambient|trip.?hop|new age|relax/, 'lucide:cloud-moon'],
  [/house/, 'lucide:speaker'],
  [/dance|club/, 'lucide:disc-2'],
  [new RegExp(`electr|techno|trance|${w('edm')}|synth`), 'lucide:audio-waveform'],
  [new RegExp(`reggae|${w('dub')}`), 'lucide:leaf'],
  [/country|western|bluegrass/, 'lucide:sunset'],
  [/folk|acoustic|singer-songwriter/, 'lucide:flame-kindling'],
  [/classique|classical|opera|baroque|orchest|symphon|instrumental|piano/, 'lucide:piano'],
  [/chanson|variete|french|francais|franzosisch/, 'lucide:mic'],
  [/latin|salsa|bossa|tango/, 'lucide:carrot'],
  [/monde|world|afro/, 'lucide:globe'],
  [/gospel|religi|christian|spiritu/, 'lucide:church'],
  [/enfant|child|kids|comptine/, 'lucide:party-popper'],
  [/noel|christmas|xmas/, 'lucide:tree-pine'],
  [new RegExp(`indie|${w('inde|alt')}|alternati|college`), 'lucide:disc-3'],
  [/top\s*\d+|hits/, 'lucide:star'],
  [/pop/, 'lucide:sparkle'],
  [/rock|garage/, 'lucide:guitar']
];

export const GENERIC_GENRE_ICON = 'lucide:music';

/** The icon drawn beside a genre name. */
export function genreIcon(genre: string | null | undefined): string {
  const g = fold(genre ?? '');
  for (const [pattern, icon] of GENRE_ICONS) if (pattern.test(g)) return icon;
  return GENERIC_GENRE_ICON;
}

// ------------------------------------------------------------- file sizes

const UNITS_FR = ['o', 'Ko', 'Mo', 'Go', 'To'];
const UNITS_EN = ['B', 'KB', 'MB', 'GB', 'TB'];

/** "1,5 Ko", "5 GB"; nothing for 0 or no value. */
export function fileSizeLabel(bytes: number | null | undefined, locale = 'fr'): string | undefined {
  if (!bytes || !Number.isFinite(bytes) || bytes < 0) return undefined;
  const units = locale.startsWith('fr') ? UNITS_FR : UNITS_EN;
  const power = Math.max(0, Math.min(units.length - 1, Math.floor(Math.log(bytes) / Math.log(1024))));
  const value = bytes / 1024 ** power;
  const digits = value < 10 ? 1 : 0;
  let text: string;
  try {
    text = new Intl.NumberFormat(locale, { minimumFractionDigits: digits, maximumFractionDigits: digits }).format(value);
  } catch {
    text = value.toFixed(digits);
  }
  return `${text} ${units[power]}`;
}

// ------------------------------------------------------------------ years

export const isYear = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value) && value >= 1900;
export const decadeOf = (year: number) => Math.floor(year / 10) * 10;
export const decadeLabel = (decade: number) => (decade >= 1920 && decade <= 1990 ? String(decade).slice(2) : String(decade));
export const decadeHue = (decade: number) => ((((decade - 1950) / 10) * 47 + 360) % 360 + 360) % 360;

// ------------------------------------------------------------- letter bar

/** Whether list letter bars are shown (the display menu switches it). */
export const alphabetNavVisible = writable(storageGet('alphabetNavVisible', 'true') !== 'false');
alphabetNavVisible.subscribe((v) => storageSet('alphabetNavVisible', String(v)));

/** "1 h 05 min", "42 min": the long form of a total duration. */
export function longDuration(seconds: number | null | undefined): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '';
  const minutes = Math.round(seconds / 60);
  const h = Math.floor(minutes / 60);
  const m = minutes % 60;
  return h ? `${h} h ${String(m).padStart(2, '0')} min` : `${m} min`;
}
