// No counted text of the page shows a plural for one: every text the code
// names whose count can be 1 comes as a `_one`/`_n` pair (read through
// `counted`), or beside a `_one` form the code picks for 1. The few left
// are never 1, or their count is a unit, an ordinal or a bare figure.
import { describe, expect, it } from 'vitest';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { dictionaries, type Dictionary } from '../src/lib/stores/i18n';

const LANGS = ['fr', 'en', 'es', 'de', 'it'];

function leaves(node: Dictionary, prefix = '', out = new Map<string, string>()) {
  for (const [k, v] of Object.entries(node)) {
    const key = prefix ? `${prefix}.${k}` : k;
    if (typeof v === 'string') out.set(key, v);
    else leaves(v, key, out);
  }
  return out;
}

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((entry) => {
    const full = join(dir, entry);
    if (statSync(full).isDirectory()) return sources(full);
    return /\.(svelte|ts|js)$/.test(entry) ? [full] : [];
  });
}

// The placeholders that take a number of things.
const COUNT = /\{(n|count|m|added|existing|missing|found|links|multi|artists|fixed)\}/;
// "morceau(x)", "ajoutée(s)", "Bibliothek(en)", "libreria/e": a plural left to the reader.
const BRACKETED = /\p{L}\((s|x|e|es|en|n|i)\)|\p{L}\/[aei]\b/u;

// Texts whose count reads the same for one, or is not a number of things.
const EXCEPTIONS = new Set([
  'player.size_mb', // "{n} Mo": a unit
  'sleep.minutes', // "{n} min": a unit
  'sidebar.ago_min', // "il y a {n} min": a unit
  'sidebar.ago_h',
  'sidebar.ago_d',
  'settings.listen_threshold_pct', // a percentage
  'source.fit', // a percentage
  'podcasts.chapter_untitled', // "Chapitre {n}": an ordinal
  'podcasts.chapter_of',
  'album_view.disc', // "Disque {n}": an ordinal
  'workshop.numbered', // "de 1 à {n}": a range
  'folders_popin.listing', // a bare figure after the text
  'columns.shown', // "Affichées ({n})": a figure in brackets
  'servers.add_libraries', // "Ajouter ({n})"
  'workshop.applies_many', // {n} is an already counted phrase
  'workshop.completed',
  'workshop.album_artist_filled',
  'workshop.cover_set',
  'workshop.show_only_issues',
  'source.on_files',
  'workshop.scope', // "{n} sur {total}": agrees with the total
  'source.matched_of',
  'tracks_view.loaded',
  'source.fills', // "Remplit {n}": the same words for one in every language
  'source.replaces',
  'library_head.fetch_retry', // "{n} à réessayer"
  'servers.offline_waiting', // "{n} en attente"
  'artist_split.count_unknown', // "{n} à trancher"
  'tracks_view.stars_n_half' // never 1: one and a half stars has its own text
]);

describe('counted texts', () => {
  const own = Object.fromEntries(LANGS.map((l) => [l, leaves(dictionaries[l])]));
  const named = new Set<string>();
  for (const file of sources(resolve(process.cwd(), 'src'))) {
    for (const m of readFileSync(file, 'utf8').matchAll(/['"`]([a-z_]+(?:\.[a-z0-9_]+)+)['"`]/g)) if (own.fr.has(m[1]) || own.fr.has(m[1] + '_one')) named.add(m[1]);
  }

  it('the scan finds the texts the code names', () => {
    expect(named.has('nav.home')).toBe(true);
    expect(named.has('system.tracks_added')).toBe(true);
  });

  it('a text the code names with a count that can be 1 has its singular', () => {
    const plural = [...named].filter((key) => {
      if (/_(one|n)$/.test(key) || EXCEPTIONS.has(key) || own.fr.has(key + '_one')) return false;
      return LANGS.some((l) => COUNT.test(own[l].get(key)!) || BRACKETED.test(own[l].get(key)!));
    });
    expect(plural.sort()).toEqual([]);
  });

  it.each(LANGS)('%s: every singular names one thing, in no bracketed plural', (lang) => {
    const bracketed = [...own[lang]].filter(([key, text]) => /_(one|n)$/.test(key) && BRACKETED.test(text)).map(([key]) => key);
    expect(bracketed).toEqual([]);
  });

  it('the exceptions are texts of the page', () => {
    expect([...EXCEPTIONS].filter((key) => !own.fr.has(key))).toEqual([]);
  });
});
