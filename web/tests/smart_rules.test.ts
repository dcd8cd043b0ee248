// The rule editor's model (cleaning, field changes, summaries) and the daily
// mix cache, against the real command bridge and the French dictionary.
import { beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { dictionaries, lookup } from '../src/lib/stores/i18n';
import {
  canAddGroup, cleanGroup, cleanLimit, newGroup, pairWith, PRESETS, rulesPayload, summarizeRules, tagFields, withField,
  type RuleGroup, type Vocabulary
} from '../src/lib/smart/rules';
import { decadeCards, drawMix, forYouCards, generationMix, redrawMixes, setTodayForTests, summarizeMix } from '../src/lib/smart/mixes';
import { nameHue } from '../src/lib/library/cards';

// The vocabulary as the back end answers it (kinds, operators and arities).
const ops = (list: [string, number][]) => list.map(([key, arity]) => ({ key, label: key, arity }));
const vocabulary: Vocabulary = {
  fields: [
    { key: 'title', label: 'Titre', kind: 'text' },
    { key: 'genre', label: 'Genre', kind: 'text' },
    { key: 'rating', label: 'Notation', kind: 'number' },
    { key: 'play_count', label: 'Écoutes', kind: 'number' },
    { key: 'created_at', label: "Date d'ajout", kind: 'date' },
    { key: 'favorite', label: 'Favori', kind: 'bool' }
  ],
  operators: {
    text: ops([['contains', 1], ['not_contains', 1], ['is', 1], ['is_empty', 0], ['in_top_played', 1]]),
    number: ops([['eq', 1], ['neq', 1], ['gt', 1], ['gte', 1], ['between', 2], ['is_empty', 0]]),
    date: ops([['before', 1], ['in_last', 1], ['not_in_last', 1], ['is_empty', 0]]),
    bool: ops([['is_true', 0], ['is_false', 0]])
  }
};
const fields = vocabulary.fields;
const fr = dictionaries.fr;

describe('cleaning a rule tree before it is sent', () => {
  it.each([
    ['between with one value', { field: 'rating', op: 'between', value: [3] }, null],
    ['between with both numbers', { field: 'rating', op: 'between', value: [2, 4] }, { field: 'rating', op: 'between', value: [2, 4] }],
    ['between with a text side', { field: 'rating', op: 'between', value: [2, 'x'] }, null],
    ['blank text', { field: 'title', op: 'contains', value: '   ' }, null],
    ['text', { field: 'title', op: 'contains', value: 'love' }, { field: 'title', op: 'contains', value: 'love' }],
    ['number zero', { field: 'play_count', op: 'eq', value: 0 }, { field: 'play_count', op: 'eq', value: 0 }],
    ['one value missing', { field: 'rating', op: 'gte', value: null }, null],
    ['no-value operator keeps a null value', { field: 'favorite', op: 'is_true', value: 'junk' }, { field: 'favorite', op: 'is_true', value: null }]
  ])('%s', (_name, rule, kept) => {
    const cleaned = cleanGroup({ match: 'all', rules: [rule as any] }, vocabulary);
    expect(cleaned.rules).toEqual(kept ? [kept] : []);
  });

  it('drops a nested group left with only incomplete rules and keeps the order of the rest', () => {
    const tree: RuleGroup = {
      match: 'any',
      rules: [
        { field: 'title', op: 'contains', value: 'a' },
        { match: 'all', rules: [{ field: 'rating', op: 'between', value: [1] }, { field: 'title', op: 'is', value: '' }] },
        { match: 'all', rules: [{ match: 'any', rules: [{ field: 'genre', op: 'is', value: 'Jazz' }] }] },
        { field: 'favorite', op: 'is_false', value: null }
      ]
    };
    expect(cleanGroup(tree, vocabulary)).toEqual({
      match: 'any',
      rules: [
        { field: 'title', op: 'contains', value: 'a' },
        { match: 'all', rules: [{ match: 'any', rules: [{ field: 'genre', op: 'is', value: 'Jazz' }] }] },
        { field: 'favorite', op: 'is_false', value: null }
      ]
    });
  });

  it.each([
    ['no count and no sort', { count: null, sort: null, desc: true }, null],
    ['mix of 30', { count: 30, sort: 'random', desc: false }, { count: 30, sort: 'random', desc: false }],
    ['sort alone', { count: null, sort: 'rating', desc: true }, { count: null, sort: 'rating', desc: true }],
    ['count below one', { count: 0, sort: null, desc: false }, null],
    ['not a number', { count: Number.NaN, sort: null, desc: false }, null]
  ])('limit: %s', (_name, limit, sent) => expect(cleanLimit(limit as any)).toEqual(sent));

  it('sends the limit beside the top group', () => {
    const payload = rulesPayload({ match: 'all', rules: [{ field: 'rating', op: 'gte', value: '4' }] }, { count: 50, sort: 'random', desc: false }, vocabulary);
    expect(payload).toEqual({ match: 'all', rules: [{ field: 'rating', op: 'gte', value: '4' }], limit: { count: 50, sort: 'random', desc: false } });
  });
});

describe('editing rules', () => {
  it.each([
    ['genre contains → rating: first number operator, value cleared', { field: 'genre', op: 'contains', value: 'rock' }, 'rating', { field: 'rating', op: 'eq', value: null }],
    ['rating eq → play_count keeps operator and value', { field: 'rating', op: 'eq', value: 3 }, 'play_count', { field: 'play_count', op: 'eq', value: 3 }],
    ['unknown field falls back to text operators', { field: 'rating', op: 'gt', value: 2 }, 'tag:mood', { field: 'tag:mood', op: 'contains', value: null }],
    ['bool field', { field: 'title', op: 'is', value: 'x' }, 'favorite', { field: 'favorite', op: 'is_true', value: null }]
  ])('%s', (_name, rule, field, after) => expect(withField(rule, field, vocabulary, fields)).toEqual(after));

  it('stores a between pair as numbers, the other side defaulting to 0', () => {
    expect(pairWith(null, 1, '5')).toEqual([0, 5]);
    expect(pairWith([2, 5], 0, 'abc')).toEqual([0, 5]);
    expect(pairWith([2, 5], 0, '3.5')).toEqual([3.5, 5]);
  });

  it('allows groups two levels deep only, each of the opposite match', () => {
    expect([0, 1, 2].map(canAddGroup)).toEqual([true, true, false]);
    expect(newGroup('all', fields)).toEqual({ match: 'any', rules: [{ field: 'title', op: 'contains', value: '' }] });
  });

  it('labels tag fields without the custom prefix or underscores', () => {
    expect(tagFields([{ key: 'custom:MOOD', count: 3 }, { key: 'release_type', count: 1 }, { key: '' } as any])).toEqual([
      { key: 'tag:custom:MOOD', label: 'MOOD', kind: 'text', filled: 3 },
      { key: 'tag:release_type', label: 'release type', kind: 'text', filled: 1 }
    ]);
  });

  it('every preset name and hint exists in the dictionary', () => {
    for (const p of PRESETS) for (const key of [`smart.preset.${p.key}`, `smart.preset.${p.key}_hint`]) expect(lookup(fr, key)).not.toBe(key);
  });
});

describe('summarizeRules', () => {
  it('writes nested groups in brackets with the translated labels and joiners', () => {
    const tree: RuleGroup = {
      match: 'all',
      rules: [
        { field: 'rating', op: 'gte', value: 4 },
        { match: 'any', rules: [{ field: 'favorite', op: 'is_true', value: null }, { field: 'play_count', op: 'between', value: [1, 9] }] },
        { field: 'weird', op: 'odd', value: 'x' }
      ]
    };
    expect(summarizeRules(tree, vocabulary, fields, fr)).toBe('Notation au moins 4 et (Favori est vrai ou Écoutes entre 1 et 9) et weird odd x');
  });
});

describe('daily mix cache', () => {
  let calls: any[];
  let day: string;
  beforeEach(() => {
    calls = [];
    day = 'Mon Dec 14 2026';
    setTodayForTests(() => day);
    let n = 0;
    installBridge(({ cmd, args }) => {
      calls.push({ cmd, args });
      if (args.genre === 'fail') throw 'base indisponible';
      return [{ id: ++n, path: `/m/${n}.flac`, artist: 'A', duration: 60 }];
    });
  });

  it('draws once per library, card and day; a new day or a redraw draws again', async () => {
    const a = await drawMix(1, 'genre:jazz', { kind: 'genre', genre: 'Jazz' });
    expect(await drawMix(1, 'genre:jazz', { kind: 'genre', genre: 'Jazz' })).toBe(a);
    const other = await drawMix(2, 'genre:jazz', { kind: 'genre', genre: 'Jazz' });
    expect(other).not.toEqual(a);
    expect(calls).toEqual([
      { cmd: 'get_mix_tracks', args: { libraryId: 1, kind: 'genre', genre: 'Jazz', limit: 50 } },
      { cmd: 'get_mix_tracks', args: { libraryId: 2, kind: 'genre', genre: 'Jazz', limit: 50 } }
    ]);

    const generation = get(generationMix);
    redrawMixes(1, 'genre:jazz');
    expect(get(generationMix)).toBe(generation + 1);
    expect(await drawMix(1, 'genre:jazz', { kind: 'genre', genre: 'Jazz' })).not.toEqual(a);
    expect(await drawMix(2, 'genre:jazz', { kind: 'genre', genre: 'Jazz' })).toBe(other);

    day = 'Tue Dec 15 2026';
    await drawMix(2, 'genre:jazz', { kind: 'genre', genre: 'Jazz' });
    expect(calls).toHaveLength(4);
  });

  it('draws a user mix from its playlist and caches a failure as an empty draw', async () => {
    await drawMix(1, 'perso:7', { playlistId: 7 });
    expect(calls.at(-1)).toEqual({ cmd: 'get_playlist_tracks_view', args: { playlistId: 7 } });
    expect(await drawMix(1, 'genre:fail', { kind: 'genre', genre: 'fail' })).toEqual([]);
    expect(await drawMix(1, 'genre:fail', { kind: 'genre', genre: 'fail' })).toEqual([]);
    expect(calls.filter((c) => c.args.genre === 'fail')).toHaveLength(1);
  });
});

describe('mix cards', () => {
  const tr = (key: string) => lookup(fr, key);

  it('summarizes a draw: four distinct covers, artists by count with ties in order, meta', () => {
    const tracks = ['B', 'A', 'C', 'A', 'D', 'C', 'A'].map((artist, i) => ({ artist, duration: 600, thumbnail_path: i === 1 ? '' : `/t/${i % 5}.jpg` }));
    const s = summarizeMix(tracks, tr);
    expect(s.covers).toEqual(['/t/0.jpg', '/t/2.jpg', '/t/3.jpg', '/t/4.jpg']);
    expect(s.description).toBe(lookup(fr, 'home.mix_artists_more').replace('{a}', 'A, C, B'));
    expect(s.meta).toBe(lookup(fr, 'home.mix_meta').replace('{n}', '7').replace('{d}', '1 h 10 min'));
    expect(summarizeMix([{ artist: 'X' }, { artist: 'Y' }], tr).description).toBe('X, Y');
  });

  it('counts one track in the singular in every language', async () => {
    const { dictionaries } = await import('../src/lib/stores/i18n');
    const one = Object.fromEntries(Object.entries(dictionaries).map(([code, d]) => [code, summarizeMix([{ artist: 'X', duration: 60 }], (k) => lookup(d, k)).meta.split(' · ')[0]]));
    expect(one).toEqual({ fr: '1 morceau', en: '1 track', es: '1 pista', de: '1 Titel', it: '1 brano' });
  });

  it('picks two genres of the day among the first six, keyed by the epoch day', () => {
    const genres = ['Rock', 'Jazz', 'Pop', 'Soul', 'Funk', 'Blues', 'Folk'].map((nom) => ({ nom, artistes: 3, titres: 30 }));
    const day = 86_400_000;
    const names = (now: number) => forYouCards(genres, 0, tr, now).map((c) => c.name);
    expect(names(4 * day + 1)).toEqual(['Funk', 'Blues', tr('home.forgotten')]);
    expect(names(5 * day)).toEqual(['Blues', 'Rock', tr('home.forgotten')]);
    const few = forYouCards(genres.slice(0, 2), 12, tr, 3 * day);
    expect(few.map((c) => c.key)).toEqual(['genre:rock', 'genre:jazz', 'oublies', 'hires']);
    expect(few[0].h).toBe(nameHue('rock'));
  });

  it('makes a decade card only where its albums hold ten tracks', () => {
    const cards = decadeCards([
      { year: 1984, total_tracks: 6 }, { year: 1989, total_tracks: 4 }, { year: 2012, total_tracks: 12 },
      { year: 1995, total_tracks: 9 }, { year: 1850, total_tracks: 40 }, { year: null, total_tracks: 40 }
    ], tr);
    expect(cards.map((c) => [c.key, c.short, c.h])).toEqual([
      ['decennie:1980', tr('home.decade_short').replace('{d}', '80'), 141],
      ['decennie:2010', tr('home.decade_short').replace('{d}', '2010'), 282]
    ]);
  });

  it('hashes names over unsigned 32 bits', () => {
    expect(nameHue('')).toBe(0);
    expect(nameHue('a')).toBe(97);
    // Worked out with exact integers: the hash wraps past 2^32 many times.
    expect(nameHue('Une très longue chaîne de caractères pour déborder')).toBe(36);
  });
});
