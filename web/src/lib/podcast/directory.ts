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

/** A flag drawn from the two regional-indicator letters of the code. */
export function countryFlag(code: string): string {
  if (!/^[A-Z]{2}$/.test(code)) return '';
  return String.fromCodePoint(...[...code].map((c) => 0x1f1e6 + c.charCodeAt(0) - 65));
}

export interface CountryOption {
  value: string;
  label: string;
  flag: string;
}

/** The automatic entry (empty value, `{country}` filled), then the countries we offer. */
export function countryOptions(language: string, autoLabel: string, automatic: string): CountryOption[] {
  return [
    { value: '', label: autoLabel.replace('{country}', countryName(automatic, language)), flag: countryFlag(automatic) },
    ...DIRECTORY_COUNTRIES.map((code) => ({ value: code, label: countryName(code, language), flag: countryFlag(code) }))
  ];
}

const SCHEME = /^(https?|feed|itpc|pcast|podcast):/i;
const HOST_AND_PATH = /^[\w-]+(\.[\w-]+)+\//;

/** Whether the text of the search-or-address field is an address rather than a search. */
export function looksLikeAddress(text: string): boolean {
  const s = text.trim();
  if (!s) return false;
  if (SCHEME.test(s)) return true;
  return !/\s/.test(s) && HOST_AND_PATH.test(s);
}
