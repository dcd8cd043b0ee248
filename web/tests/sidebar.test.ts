// The sidebar's ordering rules.
import { describe, expect, it } from 'vitest';
import { DISPLAY_MENUS, displayMenuPlace, hiddenBuiltins, moveEntry, moveSection, navTiles, onlineEntries, playlistEntryOrder, sectionOrder } from '../src/lib/sidebar/sidebar';
import { dictionaries, lookup } from '../src/lib/stores/i18n';

describe('sidebar order', () => {
  it.each([
    ['["pins","nope"]', ['pins', 'playlists', 'online']],
    ['oops', ['playlists', 'online', 'pins']],
    ['{"a":1}', ['playlists', 'online', 'pins']],
    ['["online","online",3]', ['online', 'playlists', 'pins']]
  ])('%s', (setting, order) => expect(sectionOrder(setting)).toEqual(order));

  it('moves a section next to its visible neighbour in the full order', () => {
    // online is hidden between playlists and pins: moving playlists down past pins.
    expect(moveSection(['playlists', 'online', 'pins'], 'playlists', 'pins')).toEqual(['online', 'pins', 'playlists']);
    expect(moveSection(['playlists', 'online', 'pins'], 'pins', 'playlists')).toEqual(['pins', 'playlists', 'online']);
    expect(moveSection(['playlists', 'online', 'pins'], 'online', 'online')).toEqual(['playlists', 'online', 'pins']);
  });

  it('puts entries missing from the stored order after the stored ones, in list order', () => {
    expect(playlistEntryOrder(['playlist:1', 'playlist:2', 'liked', 'recent'], '["recent","playlist:2"]')).toEqual(['recent', 'playlist:2', 'playlist:1', 'liked']);
    expect(moveEntry(['a', 'b', 'c'], 0, 2)).toEqual(['b', 'c', 'a']);
  });
});

describe('navigation grid', () => {
  const url = (pathname: string, search = '') => ({ pathname, search });
  const keys = (tiles: { key: string }[]) => tiles.map((x) => x.key);

  it('shows no tile at all, not even home, when the sections live only at the top', () => {
    expect(navTiles({ library_tabs_position: 'top' }, 3, false, url('/'))).toEqual([]);
  });

  it.each([
    // setting, server library, expected keys
    ['["tracks","albums","years"]', false, ['home', 'tracks', 'albums', 'years']],
    ['["folders","tracks"]', true, ['home', 'tracks']],
    ['nope', false, ['home', 'tracks', 'artists', 'albums', 'genres', 'folders']]
  ])('%s on a server library: %s', (setting, onServer, expected) => {
    expect(keys(navTiles({ library_tabs: setting, library_tabs_position: 'both' }, 3, onServer, url('/')))).toEqual(expected);
  });

  it.each([
    // path, search, library, active tile
    ['/library/3', '', 3, 'tracks'],
    ['/library/3/albums/12', '', 3, 'albums'],
    ['/playlist/9', '', 3, 'playlists'],
    ['/', '', 3, 'home'],
    ['/import', '?section=albums', null, 'albums'],
    ['/library/3/albums', '', null, undefined]
  ])('%s%s (library %s) activates %s', (pathname, search, libraryId, active) => {
    const tiles = navTiles({ library_tabs: '["tracks","albums","playlists"]' }, libraryId, false, url(pathname, search));
    expect(tiles.filter((x) => x.active).map((x) => x.key)[0]).toBe(active);
  });

  it('leads to the import page without a library, and to the playlists either way', () => {
    const tiles = navTiles({ library_tabs: '["albums","playlists"]' }, null, false, url('/'));
    expect(tiles.map((x) => x.href)).toEqual(['/', '/import?section=albums', '/playlists']);
    expect(navTiles({ library_tabs: '["albums"]' }, 7, false, url('/'))[1].href).toBe('/library/7/albums');
  });
});

describe('display menus', () => {
  it.each([
    // kind, x, y, window, expected place
    ['playlists', 400, 100, [1200, 800], { left: 152, top: 100 }],
    ['playlists', 100, 600, [1200, 800], { left: 8, top: 300 }],
    ['playlists', 1300, 40, [1000, 800], { left: 728, top: 40 }],
    ['library', 300, 500, [1200, 800], { left: 52, top: 420 }],
    ['open', 300, 400, [1200, 600], { left: 52, top: 112 }],
    ['open', 300, 400, [1200, 300], { left: 52, top: 8 }]
  ] as const)('%s at %s,%s in %s', (kind, x, y, [w, h], place) => {
    const menu = DISPLAY_MENUS[kind];
    expect(displayMenuPlace(x, y, menu.height, menu.fallback(y, h), w, h)).toEqual(place);
  });

  it.each([
    [{}, 0],
    [{ show_liked_in_playlists: 'false' }, 1],
    [{ show_liked_in_playlists: 'false', show_favorites: 'false' }, 0],
    [{ show_liked_in_playlists: 'false', show_recent_in_playlists: 'false' }, 2],
    [{ show_recent_in_playlists: 'false', show_favorites: 'false' }, 1]
  ])('hidden built-in entries of %o: %s', (settings, n) => expect(hiddenBuiltins(settings)).toBe(n));
});

describe('online section', () => {
  const t = (key: string) => lookup(dictionaries.fr, key) ?? key;
  const podcastList = [
    { id: 3, title: 'Zèbre', author: 'Z', cover_path: '/c/3.jpg', new_count: 0, pinned: true },
    { id: 1, title: 'Abeille', author: null, cover_path: null, new_count: 2, pinned: true },
    { id: 2, title: 'Moyen', author: 'M', cover_path: '/c/2.jpg', new_count: 1, pinned: false }
  ];
  const base = { podcasts: true, radios: true, podcastList, favouriteRadios: [{}, {}], recentRadios: [{ logo_path: null }, { logo_path: '/logos/r.png' }], path: '/', t };
  const line = (e: { key: string; subtitle: string; active: boolean }) => `${e.key} | ${e.subtitle}${e.active ? ' *' : ''}`;

  it('counts new episodes, lists pinned podcasts by title, counts favourite stations', () => {
    expect(onlineEntries(base).map(line)).toEqual(['podcasts | 3 nouveaux épisodes', 'podcast:1 | 2 nouveaux épisodes', 'podcast:3 | Z', 'radios | 2 radios favorites']);
    const entries = onlineEntries(base);
    expect(entries[0].covers).toEqual(['/c/3.jpg', '/c/2.jpg']);
    expect(entries[3].covers).toEqual(['/logos/r.png']);
  });

  it('falls back to the subscription count, the author and the podcast kicker', () => {
    const quiet = podcastList.map((p) => ({ ...p, new_count: 0, author: p.id === 1 ? '' : p.author }));
    expect(onlineEntries({ ...base, podcastList: quiet, favouriteRadios: [{}] }).map(line)).toEqual(['podcasts | 3 abonnements', 'podcast:1 | Podcast', 'podcast:3 | Z', 'radios | 1 radio favorite']);
    expect(onlineEntries({ ...base, podcastList: [], favouriteRadios: [] }).map(line)).toEqual(['podcasts | 0 abonnements', 'radios | 0 radios favorites']);
  });

  it.each([
    ['/podcasts', ['podcasts']],
    ['/podcasts/downloads', ['podcasts']],
    ['/podcasts/2', ['podcasts']],
    ['/podcasts/3', ['podcast:3']],
    ['/radios/search', ['radios']],
    ['/podcastsx', []]
  ])('on %s the active entries are %o', (path, active) => {
    expect(onlineEntries({ ...base, path }).filter((e) => e.active).map((e) => e.key)).toEqual(active);
  });

  it('leaves out what is turned off', () => {
    expect(onlineEntries({ ...base, podcasts: false }).map((e) => e.key)).toEqual(['radios']);
    expect(onlineEntries({ ...base, radios: false }).map((e) => e.key)).toEqual(['podcasts', 'podcast:1', 'podcast:3']);
  });
});
