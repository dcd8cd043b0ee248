// The five dictionaries must hold the same keys with the same placeholders
// and glossary terms, and every key the code names must exist in them.
import { describe, expect, it } from 'vitest';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { dictionaries, type Dictionary } from '../src/lib/stores/i18n';

const SRC = resolve(process.cwd(), 'src');

function leaves(node: Dictionary, prefix = ''): Map<string, unknown> {
  const out = new Map<string, unknown>();
  for (const [k, v] of Object.entries(node)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (v && typeof v === 'object' && !Array.isArray(v)) for (const [kk, vv] of leaves(v as Dictionary, key)) out.set(kk, vv);
    else out.set(key, v);
  }
  return out;
}

const marks = (text: string) => ({
  placeholders: [...text.matchAll(/\{([a-z_]+)\}/g)].map((m) => m[1]).sort(),
  terms: [...text.matchAll(/\[\[([a-z_]+)\|[^\]]+\]\]/g)].map((m) => m[1]).sort()
});

describe('dictionaries', () => {
  const reference = leaves(dictionaries.fr);

  it('hold the five languages, French first', () => {
    expect(Object.keys(dictionaries)).toEqual(['fr', 'en', 'es', 'de', 'it']);
  });

  // The full key set the page's texts are written against, kept as a plain
  // list so a dictionary that loses or never got a key fails here.
  const expected: string[] = JSON.parse(readFileSync(resolve(process.cwd(), 'tests/fixtures/expected_keys.json'), 'utf8'));

  it.each(['fr', 'en', 'es', 'de', 'it'])('%s holds every key of the page', (lang) => {
    expect(expected.length).toBeGreaterThan(2000);
    const own = leaves(dictionaries[lang]);
    expect(expected.filter((key) => !own.has(key))).toEqual([]);
  });

  it.each(['fr', 'en', 'es', 'de', 'it'])('%s has the same keys, only non-empty texts, the same placeholders and terms', (lang) => {
    const own = leaves(dictionaries[lang]);
    expect([...own.keys()].sort()).toEqual([...reference.keys()].sort());
    for (const [key, text] of own) {
      expect(typeof text, key).toBe('string');
      expect((text as string).trim(), key).not.toBe('');
      expect(marks(text as string), `${lang} ${key}`).toEqual(marks(reference.get(key) as string));
    }
  });
});

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((entry) => {
    const full = join(dir, entry);
    if (statSync(full).isDirectory()) return sources(full);
    return /\.(svelte|ts|js)$/.test(entry) ? [full] : [];
  });
}

// Keys appear in the code as t('group.key') / $t("group.key"), as a page
// title (titre="group.key"), or as a plural base counted(tr, 'group.key', n).
const KEY_USES = [
  /\$?\bt\(\s*['"]([a-z_]+(?:\.[a-z0-9_]+)+)['"]/g,
  /\btitre="([a-z_]+(?:\.[a-z0-9_]+)+)"/g,
  /\bcounted\(\s*[^,]+,\s*['"]([a-z_]+(?:\.[a-z0-9_]+)+)['"]/g
];

describe('keys used in the code', () => {
  const uses = new Map<string, string>();
  for (const file of sources(SRC)) {
    const text = readFileSync(file, 'utf8');
    for (const pattern of KEY_USES) for (const m of text.matchAll(pattern)) uses.set(m[1], file);
  }

  it('are found (the scan itself works)', () => {
    expect(uses.size).toBeGreaterThan(0);
    expect(uses.has('nav.home')).toBe(true);
  });

  it.each(['fr', 'en', 'es', 'de', 'it'])('all exist in %s', (lang) => {
    const own = leaves(dictionaries[lang]);
    const missing = [...uses].filter(([key]) => !own.has(key) && !(own.has(key + '_one') && own.has(key + '_n')));
    expect(missing).toEqual([]);
  });
});
