// Interface languages: five dictionaries compiled into the page, French the
// reference. `t` follows the `language` setting, so switching re-renders
// every text without a reload.
import { derived, get as read } from 'svelte/store';
import { settingsStore } from './settings';
import fr from '../dictionaries/fr.json?raw';
import en from '../dictionaries/en.json?raw';
import es from '../dictionaries/es.json?raw';
import de from '../dictionaries/de.json?raw';
import it from '../dictionaries/it.json?raw';

export type Dictionary = { [key: string]: string | Dictionary };

/**
 * The dictionaries come as their JSON texts and each is read the first time
 * it is asked for: as code, the five made the page's largest module, whose
 * evaluation held the start-up by tens of milliseconds, for the one language
 * shown.
 */
export function readOnDemand(texts: Record<string, string>): Readonly<Record<string, Dictionary>> {
  const out: Record<string, Dictionary> = {};
  for (const [code, text] of Object.entries(texts)) {
    let parsed: Dictionary | undefined;
    Object.defineProperty(out, code, { enumerable: true, get: () => (parsed ??= JSON.parse(text) as Dictionary) });
  }
  return Object.freeze(out);
}

export const dictionaries = readOnDemand({ fr, en, es, de, it });

export const currentLocale = derived(settingsStore, (s) => s.language || 'fr');

export const activeDictionary = derived(currentLocale, (code) => dictionaries[code] ?? dictionaries.fr);

/** The text of a dotted key; a missing key, or one naming a group, is shown as itself. */
export function lookup(dictionary: Dictionary, key: string): string {
  let node: string | Dictionary = dictionary;
  for (const segment of key.split('.')) {
    if (typeof node !== 'object' || node === null || !Object.hasOwn(node, segment)) return key;
    node = node[segment];
  }
  return typeof node === 'string' ? node : key;
}

export type Translate = (key: string) => string;

export const t = derived(activeDictionary, (dictionary): Translate => (key) => lookup(dictionary, key));

/** A count written with the digit grouping of the interface language. */
// One formatter per locale: making one costs far more than formatting.
const countFormats = new Map<string, Intl.NumberFormat>();

export function formatCount(n: number, locale: string = read(currentLocale)): string {
  let format = countFormats.get(locale);
  if (!format) {
    try {
      format = new Intl.NumberFormat(locale);
    } catch {
      format = new Intl.NumberFormat('fr');
    }
    countFormats.set(locale, format);
  }
  return format.format(n);
}

/**
 * Fills placeholders: each name replaces its first occurrence, except `os`,
 * which replaces every occurrence.
 */
export function fill(text: string, values: Record<string, string | number>): string {
  let out = text;
  for (const [name, value] of Object.entries(values)) {
    const mark = `{${name}}`;
    out = name === 'os' ? out.split(mark).join(String(value)) : out.replace(mark, () => String(value));
  }
  return out;
}

/** The `_one` form for exactly one, the `_n` form otherwise, with `{n}` filled. */
export function counted(translate: Translate, base: string, n: number, values: Record<string, string | number> = {}, locale?: string): string {
  const key = `${base}${n === 1 ? '_one' : '_n'}`;
  return fill(translate(key), { n: formatCount(n, locale), ...values });
}
