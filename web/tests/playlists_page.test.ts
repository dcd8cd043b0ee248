// The playlist pages' list rules: filter, sort, groups, subtitles, export
// names, the menu's placement, where a playlist is created, detail-view order.
import { describe, expect, it } from 'vitest';
import { installBridge } from './bridge_support';
import { dictionaries, lookup } from '../src/lib/stores/i18n';
import {
  exportFileName, filterPlaylists, groupPlaylists, menuPosition, nextSort, orderTracks, placeChoices, playlistSubtitle, readPlaylist, readSort,
  rowsForPaths, saveErrorKey, sortPlaylists, PLAYLIST_FIRST_ROWS
} from '../src/lib/playlists/playlists';
import { sortTracks } from '../src/lib/library/columns';

const tr = (key: string) => lookup(dictionaries.fr, key);
const p = (id: number, name: string, extra: Record<string, unknown> = {}) => ({ id, name, ...extra }) as any;

describe('playlist list', () => {
  const list = [
    p(1, 'Le Rock', { created_at: '2026-01-02', track_count: 5, position: 2, description: 'guitares' }),
    p(2, 'abba', { created_at: '2026-03-01', track_count: 5, position: 0, is_smart: true }),
    p(3, 'Zen', { created_at: '2026-03-01', track_count: 9, position: 0, server_id: 4 })
  ];

  it.each([
    ['recent', [2, 3, 1]],
    ['name', [2, 1, 3]],
    ['size', [3, 2, 1]],
    ['sidebar', [3, 2, 1]]
  ])('sorts by %s', (sort, ids) => expect(sortPlaylists(list, sort as any).map((x) => x.id)).toEqual(ids));

  it('reads an unknown stored sort as recent', () => expect([readSort('size'), readSort('bogus'), readSort(null)]).toEqual(['size', 'recent', 'recent']));

  it.each([
    ['guit', 'all', [1]],
    ['', 'smart', [2]],
    ['', 'classic', [1, 3]],
    ['  ZEN ', 'all', [3]]
  ])('filters %j of kind %s', (text, kind, ids) => expect(filterPlaylists(list, text, kind as any).map((x) => x.id)).toEqual(ids));

  it('titles two groups only when both local and server playlists are shown', () => {
    expect(groupPlaylists(list, tr).map((g) => [g.title, g.playlists.map((x) => x.id)])).toEqual([
      [`${tr('servers.playlists_app')} · 2`, [1, 2]],
      [`${tr('servers.playlists_server')} · 1`, [3]]
    ]);
    expect(groupPlaylists(list.slice(0, 2), tr)).toEqual([{ title: null, icon: null, playlists: list.slice(0, 2) }]);
  });

  it.each([
    [{ is_smart: true, track_count: 0 }, tr('sidebar.playlist_auto')],
    [{ track_count: 0 }, `${tr('sidebar.playlist')} · ${tr('sidebar.empty')}`],
    [{ track_count: 1 }, `${tr('sidebar.playlist')} · ${tr('home.track_one').replace('{n}', '1')}`],
    [{ track_count: 1200 }, `${tr('sidebar.playlist')} · ${tr('home.tracks_n').replace('{n}', new Intl.NumberFormat('fr').format(1200))}`]
  ])('subtitle of %j', (extra, text) => expect(playlistSubtitle(p(9, 'x', extra), tr, 'fr')).toBe(text));

  it.each([
    ['a/b:c', 'a_b_c.m3u8'],
    ['Best of <2026> | "live"?*\\', 'Best of _2026_ _ _live____.m3u8'],
    ['Été', 'Été.m3u8']
  ])('export name of %j', (name, file) => expect(exportFileName(name)).toBe(file));

  it('keeps the menu inside the window', () => {
    expect(menuPosition(100, 100, 1000, 800)).toEqual({ x: 100, y: 100 });
    expect(menuPosition(900, 700, 1000, 800)).toEqual({ x: 772, y: 470 });
    expect(menuPosition(10, 150, 1000, 300)).toEqual({ x: 10, y: 8 });
  });

  it.each([
    ['UNIQUE constraint failed: playlist.name', false, 'popins.playlist_name_taken'],
    ['boom', false, 'forms.error_generic'],
    ['boom', true, 'servers.playlist_create_failed']
  ])('save error %j (server %s)', (error, onServer, key) => expect(saveErrorKey(error, onServer)).toBe(key));
});

describe('where a new playlist goes', () => {
  const servers = [{ id: 4, name: 'Navidrome', kind: 'subsonic' }, { id: 5, name: 'Salon', kind: 'dlna' }];
  it.each([
    ['this computer', 0, servers, []],
    ['no server', 'all', [], []],
    ['all sources', 'all', servers, [['local', null, 0], ['server:4', 4, 4], ['server:5', null, 5]]],
    ['a writable server', 4, servers, [['server:4', 4, 4], ['attached', null, 4]]],
    ['a read-only server', 5, servers, []]
  ])('%s', (_n, source, list, expected) =>
    expect(placeChoices(source as any, list as any, tr).map((c) => [c.key, c.serverId, c.sourceId])).toEqual(expected));
});

describe('detail views', () => {
  const rows = [{ id: 1, title: 'b' }, { id: 2, title: '' }, { id: 3, title: 'a' }];
  const sort = (list: any[], key: string, dir: 'asc' | 'desc') => sortTracks(list, key, dir);

  it('orders by stored order, reversed, or by title with empty titles last both ways', () => {
    expect(orderTracks(rows, 'order', 'asc', sort).map((r) => r.id)).toEqual([1, 2, 3]);
    expect(orderTracks(rows, 'order', 'desc', sort).map((r) => r.id)).toEqual([3, 2, 1]);
    expect(orderTracks(rows, 'title', 'asc', sort).map((r) => r.id)).toEqual([3, 1, 2]);
    expect(orderTracks(rows, 'title', 'desc', sort).map((r) => r.id)).toEqual([1, 3, 2]);
  });

  it('flips the active key and starts a new one ascending', () => {
    expect(nextSort({ key: 'order', dir: 'asc' }, 'order')).toEqual({ key: 'order', dir: 'desc' });
    expect(nextSort({ key: 'order', dir: 'desc' }, 'title')).toEqual({ key: 'title', dir: 'asc' });
  });

  it('keeps a liked path that left the library as a bare row', () => {
    const out = rowsForPaths(['/a.flac', '/gone.flac', '/b.flac'], [{ id: 7, path: '/a.flac' }], new Map([['/b.flac', { path: '/b.flac', title: 'B' }]]));
    expect(out).toEqual([{ id: 7, path: '/a.flac' }, { id: 'path:/gone.flac', path: '/gone.flac' }, { id: 'path:/b.flac', path: '/b.flac', title: 'B' }]);
  });
});

describe('opening a playlist', () => {
  // A native side that holds playlists of `size` rows and answers a stretch as the back end does.
  const serve = (size: number, smart = false) =>
    installBridge(({ cmd, args }) => {
      if (cmd === 'get_playlist') return { id: args.playlistId, name: 'P', is_smart: smart, track_count: smart ? 0 : size, duration: 61 * size };
      const all = Array.from({ length: size }, (_, i) => ({ id: i + 1 }));
      const from = args.offset ?? 0;
      return all.slice(from, args.limit == null ? undefined : from + args.limit);
    });
  const views = (posted: { cmd: string; args: any }[]) => posted.filter((c) => c.cmd === 'get_playlist_tracks_view').map((c) => c.args);
  const first = { playlistId: 5, offset: 0, limit: PLAYLIST_FIRST_ROWS };

  it.each([
    ['a long plain playlist: its first rows only, paged', 450, false, [first], 0, 450],
    ['a short plain playlist: one read, whole', 12, false, [first], 12, null],
    ['a plain playlist of exactly the first rows: paged, nothing more read', PLAYLIST_FIRST_ROWS, false, [first], 0, PLAYLIST_FIRST_ROWS],
    ['a smart playlist: drawn once, whole', 450, true, [{ playlistId: 5 }], 450, null]
  ])('%s', async (_what, size, smart, asked, whole, pagedTotal) => {
    const { posted } = serve(size, smart);
    const { playlist, tracks, paged } = await readPlaylist(5);
    expect(playlist.id).toBe(5);
    expect(tracks.map((r) => r.id)).toEqual(Array.from({ length: whole }, (_, i) => i + 1));
    expect(views(posted)).toEqual(asked);
    expect(paged && [paged.total, paged.duration, paged.first.length]).toEqual(pagedTotal == null ? null : [pagedTotal, 61 * size, PLAYLIST_FIRST_ROWS]);
  });

  it('pages: the first rows serve the first request once, later ones and the rest are asked for', async () => {
    const { posted } = serve(450);
    const { paged } = await readPlaylist(5);
    const ids = (list: any[]) => [list[0]?.id, list.at(-1)?.id, list.length];
    expect(ids(await paged!.read(0, 100))).toEqual([1, 100, 100]);
    expect(views(posted)).toEqual([first]);
    expect(ids(await paged!.read(0, 100))).toEqual([1, 100, 100]);
    expect(ids(await paged!.read(300, 100))).toEqual([301, 400, 100]);
    expect(ids(await paged!.read(0, null))).toEqual([1, 450, 450]);
    expect(views(posted).slice(1)).toEqual([{ playlistId: 5, offset: 0, limit: 100 }, { playlistId: 5, offset: 300, limit: 100 }, { playlistId: 5, offset: 0 }]);
  });
});
