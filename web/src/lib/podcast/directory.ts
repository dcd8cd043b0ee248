// The public directories (podcasts and radio stations): their countries and
// the one field that either searches them or takes a pasted address.

export const DIRECTORY_COUNTRIES = [
  'FR', 'BE', 'CH', 'CA', 'LU', 'US', 'GB', 'IE', 'AU', 'NZ', 'DE', 'AT', 'ES',
  'MX', 'AR', 'IT', 'PT', 'BR', 'NL', 'SE', 'NO', 'DK', 'FI', 'PL', 'JP', 'IN'
] as const;

const LANGUAGE_COUNTRY: Record<string, string> = { fr: 'FR', en: 'US', de: 'DE', es: 'ES', it: 'IT' };

const known = (code: string) => (DIRECTORY_COUNTRIES as readonly string[]).includes(code);

/**
 * The directory country: the setting when it names one we offer, else the
 * region of the first browser language of the interface's language, else the
 * language's own country, else the United States.
 */
export function resolveCountry(setting: string | null | undefined, language: string, browserLanguages: readonly string[] = typeof navigator === 'undefined' ? [] : navigator.languages ?? []): string {
  const wanted = (setting ?? '').trim().toUpperCase();
  if (known(wanted)) return wanted;
  for (const tag of browserLanguages) {
    const [lang, region] = String(tag).split(/[-_]/);
    if (lang?.toLowerCase() !== language.toLowerCase()) continue;
    const code = (region ?? '').toUpperCase();
    if (known(code)) return code;
  }
  return LANGUAGE_COUNTRY[language] ?? 'US';
}

export function countryName(code: string, language: string): string {
  try {
    return new Intl.DisplayNames([language], { type: 'region' }).of(code) ?? code;
  } catch {
    return code;
  }
}

// Round flags from the bundled set; emoji flags need a colour font the
// system may lack. Written out so that the icon table keeps them.
const FLAG_ICONS: Record<string, string> = {
  FR: 'circle-flags:fr', BE: 'circle-flags:be', CH: 'circle-flags:ch', CA: 'circle-flags:ca', LU: 'circle-flags:lu',
  US: 'circle-flags:us', GB: 'circle-flags:gb', IE: 'circle-flags:ie', AU: 'circle-flags:au', NZ: 'circle-flags:nz',
  DE: 'circle-flags:de', AT: 'circle-flags:at', ES: 'circle-flags:es', MX: 'circle-flags:mx', AR: 'circle-flags:ar',
  IT: 'circle-flags:it', PT: 'circle-flags:pt', BR: 'circle-flags:br', NL: 'circle-flags:nl', SE: 'circle-flags:se',
  NO: 'circle-flags:no', DK: 'circle-flags:dk', FI: 'circle-flags:fi', PL: 'circle-flags:pl', JP: 'circle-flags:jp',
  IN: 'circle-flags:in'
};

/** The round flag icon of a country we offer, or undefined. */
export const countryFlag = (code: string): string | undefined => (Object.hasOwn(FLAG_ICONS, code) ? FLAG_ICONS[code] : undefined);

export interface CountryOption {
  value: string;
  label: string;
  icon?: string;
}

/** The automatic entry (empty value, `{country}` filled), then the countries we offer, each with its flag. */
export function countryOptions(language: string, autoLabel: string, automatic: string): CountryOption[] {
  return [
    { value: '', label: autoLabel.replace('{country}', countryName(automatic, language)), icon: countryFlag(automatic) },
    ...DIRECTORY_COUNTRIES.map((code) => ({ value: code, label: countryName(code, language), icon: countryFlag(code) }))
  ];
}

// A file: address is an address too: the back end refuses it, and its refusal is
// what the listener should see, not an empty search.
const SCHEME = /^(https?|feed|itpc|pcast|podcast|file):/i;
const HOST_AND_PATH = /^[\w-]+(\.[\w-]+)+\//;

/** Whether the text of the search-or-address field is an address rather than a search. */
export function looksLikeAddress(text: string): boolean {
  const s = text.trim();
  if (!s) return false;
  if (SCHEME.test(s)) return true;
  return !/\s/.test(s) && HOST_AND_PATH.test(s);
}
