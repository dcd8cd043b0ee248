// The album cover's search, and the facts an album page reads from its tracks (release, label, folder).
import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { createCoverSearch, initialCoverQuery, type CoverHit } from '../src/lib/covers/coverSearch';
import { commonFolder, releaseFacts, releaseText } from '../src/lib/library/albums';
import { toasts } from '../src/lib/stores/api';
import { dictionaries, lookup } from '../src/lib/stores/i18n';

const hit = (n: number): CoverHit => ({ title: `Album ${n}`, artist: 'A', cover_small: `s${n}`, cover_xl: `xl${n}` });
const later = () => {
  let open!: (v: unknown) => void;
  const promise = new Promise((r) => (open = r));
  return { promise, open };
};

describe('cover search', () => {
  it.each([
    ['Daft Punk', 'Discovery', 'Daft Punk Discovery'],
    [null, 'Discovery', 'Discovery'],
    ['  ', ' Discovery ', 'Discovery']
  ])('first query of %s / %s', (artist, title, query) => expect(initialCoverQuery(artist, title)).toBe(query));

  it('shows only the newest reply, trimmed query and limit 12', async () => {
    const replies: Record<string, ReturnType<typeof later>> = { slow: later(), fast: later() };
    const { posted } = installBridge(({ cmd, args }) => (cmd === 'search_deezer_covers' ? replies[args.query].promise : null));
    const search = createCoverSearch(7);
    const first = search.search('  slow ');
    const second = search.search('fast');
    replies.fast.open([hit(2)]);
    await second;
    replies.slow.open([hit(1)]);
    await first;
    expect(get(search).results).toEqual([hit(2)]);
    expect(get(search).searching).toBe(false);
    expect(posted.filter((p) => p.cmd === 'search_deezer_covers').map((p) => p.args)).toEqual([{ query: 'slow', limit: 12 }, { query: 'fast', limit: 12 }]);
  });

  it('selects, deselects on a second click, and applies the large cover', async () => {
    const { posted } = installBridge({ search_deezer_covers: () => [hit(1), hit(2)] });
    const search = createCoverSearch(7);
    await search.search('x');
    const [one, two] = get(search).results;
    search.select(one);
    search.select(one);
    expect(get(search).selected).toBeNull();
    search.select(two);
    let changed = 0;
    expect(await search.apply(() => changed++)).toBe(true);
    expect(posted.find((p) => p.cmd === 'apply_deezer_cover')?.args).toEqual({ albumId: '7', coverUrl: 'xl2' });
    expect(changed).toBe(1);
  });

  it('keeps the popin open and shows the error when applying fails', async () => {
    installBridge({
      search_deezer_covers: () => [hit(1)],
      apply_deezer_cover: () => {
        throw 'Téléchargement refusé';
      }
    });
    const seen: any[] = [];
    const stop = toasts.subscribe((list) => seen.push(...list));
    const search = createCoverSearch(7);
    await search.search('x');
    search.select(get(search).results[0]);
    expect(await search.apply()).toBe(false);
    stop();
    expect(get(search).applying).toBe(false);
    expect(seen.some((x) => x?.type === 'error' && String(x.message).includes('Téléchargement refusé'))).toBe(true);
  });

  it('does not search a blank query', async () => {
    const { posted } = installBridge();
    await createCoverSearch(1).search('   ');
    expect(posted).toEqual([]);
  });
});

describe('release facts', () => {
  // Each case gets ids of its own: the tags' parse is cached by track id.
  let nextId = 1;
  const track = (tags: unknown) => ({ id: nextId++, path: `/m/${nextId}.flac`, tags: typeof tags === 'string' ? tags : JSON.stringify(tags) }) as any;
  const fr = (key: string) => lookup(dictionaries.fr, key);

  it.each([
    ['publisher first', [{ publisher: 'Warp', custom_tags: [['LABEL', 'Other']] }], { label: 'Warp', date: undefined }],
    ['custom names in any case', [{ custom_tags: [['organization', 'Blue Note'], ['releasedate', '2001-03-12']] }], { label: 'Blue Note', date: '2001-03-12' }],
    ['a year alone is no date', [{ year: '2001', custom_tags: [['DATE', '2001']] }], { label: undefined, date: undefined }],
    ['DATE before ORIGINALDATE', [{ custom_tags: [['ORIGINALDATE', '1999-01-01'], ['DATE', '2001-03-12T00:00']] }], { label: undefined, date: '2001-03-12' }],
    ['later tracks fill what is missing', [{ publisher: 'Warp' }, { custom_tags: [['RELEASEDATE', '2004-05-06']] }], { label: 'Warp', date: '2004-05-06' }],
    ['unreadable tags', ['{oops', { custom_tags: 'nope' }], { label: undefined, date: undefined }]
  ])('%s', (_name, tags, facts) => {
    expect(releaseFacts(tags.map(track))).toEqual(facts);
  });

  it('says the long date in the language, else the album year', () => {
    expect(releaseText('2001-03-12', 2001, fr, 'fr')).toBe('Sortie le 12 mars 2001');
    expect(releaseText(undefined, 2001, fr, 'fr')).toBe('Sortie en 2001');
    expect(releaseText(undefined, null, fr, 'fr')).toBeNull();
    // The first of January at noon stays in its year whatever the time zone.
    expect(releaseText('2001-01-01', null, fr, 'fr')).toBe('Sortie le 1 janvier 2001');
  });
});

describe('common folder', () => {
  it.each([
    [['/m/a/1.flac', '/m/a/2.flac'], '/m/a'],
    [['/m/a/CD1/1.flac', '/m/a/CD2/1.flac'], '/m/a'],
    // "/m/ab" is not inside "/m/a".
    [['/m/a/1.flac', '/m/ab/1.flac'], '/m'],
    [['C:\\Musique\\A\\1.flac', 'C:\\Musique\\A\\CD2\\2.flac'], 'C:\\Musique\\A'],
    [['/a/1.flac', '/b/1.flac'], null],
    [[], null]
  ])('%o → %s', (paths, folder) => expect(commonFolder(paths)).toBe(folder));
});
