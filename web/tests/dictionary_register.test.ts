// The German texts address the listener as "Sie" throughout, and the liked
// tracks' playlist has one name per language wherever it is named.
import { describe, expect, it } from 'vitest';
import { dictionaries, type Dictionary } from '../src/lib/stores/i18n';

function leaves(node: Dictionary, prefix = ''): [string, string][] {
  return Object.entries(node).flatMap(([k, v]) => {
    const key = prefix ? `${prefix}.${k}` : k;
    return v && typeof v === 'object' && !Array.isArray(v) ? leaves(v as Dictionary, key) : [[key, String(v)] as [string, string]];
  });
}
const at = (lang: string, key: string) => key.split('.').reduce<any>((n, k) => n?.[k], dictionaries[lang]);

describe('dictionary register', () => {
  it('German never says "du"', () => {
    const informal = /\b(du|dich|dir|dein\w*)\b|(^|[.!?]\s+)(Lege|Importiere|Synchronisiere|Wähle|Ändere|Tippe|Versuche)\b/i;
    expect(leaves(dictionaries.de).filter(([, text]) => informal.test(text)).map(([key]) => key)).toEqual([]);
  });

  it.each(['fr', 'en', 'es', 'de', 'it'])('%s names the liked tracks the same in the sidebar and on their page', (lang) => {
    expect(at(lang, 'sidebar.liked')).toBe(at(lang, 'playlist_page.liked_title'));
  });
});
