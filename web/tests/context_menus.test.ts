// The track menu and the album/artist menu: which items show, where the menu
// sits, and what each action sends and tells.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installBridge, type Posted } from './bridge_support';
import { aPin } from './records';

const T = { timeout: 30_000 };
const calls = (posted: Posted[], cmd: string) => posted.filter((p) => p.cmd === cmd).map((p) => p.args);

async function fresh() {
  vi.resetModules();
  return {
    ...(await import('../src/lib/library/menus')),
    api: await import('../src/lib/stores/api'),
    queue: await import('../src/lib/stores/queue')
  };
}

const lastToast = (api: any) => (get(api.toasts) as any[]).at(-1);

afterEach(() => vi.restoreAllMocks());

describe('track menu items', T, () => {
  const catalogued = { id: 'abc', path: '/m/a.flac', album_id: 4, library_artist_id: 9, artist_id: 'x' };
  it.each([
    ['defaults', catalogued, {}, ['play_now', 'play_next', 'enqueue', 'like', 'playlist']],
    ['navigation needs a library', catalogued, { showNavigation: true }, ['play_now', 'play_next', 'enqueue', 'like', 'playlist']],
    ['navigation with a library', catalogued, { showNavigation: true, libraryId: 2 }, ['play_now', 'play_next', 'enqueue', 'like', 'playlist', 'view_track', 'view_album', 'view_artist']],
    ['a "path:" track has no track page', { id: 'path:/m/a.flac', path: '/m/a.flac' }, { showNavigation: true, libraryId: 2 }, ['play_now', 'play_next', 'enqueue', 'like', 'playlist']],
    ['no playlist, tags and delete', catalogued, { showAddToPlaylist: false, canWriteTags: true, showDelete: true }, ['play_now', 'play_next', 'enqueue', 'like', 'edit_tags', 'delete']],
    ['a media-server track can be kept offline', { id: 'r', path: 'remote://3/song/7' }, {}, ['play_now', 'play_next', 'enqueue', 'like', 'playlist', 'offline']]
  ])('%s', async (_name, track, options, expected) => {
    const m = await fresh();
    installBridge();
    expect(m.trackMenuItems(track, options)).toEqual(expected);
  });

  it("links to the track, album and artist pages (the artist's own id, the one the artists tab opens)", async () => {
    const m = await fresh();
    expect(m.trackMenuLink('view_track', catalogued, 2)).toBe('/library/2/tracks/abc');
    expect(m.trackMenuLink('view_album', catalogued, 2)).toBe('/library/2/albums/4');
    expect(m.trackMenuLink('view_artist', catalogued, 2)).toBe(`/library/2/artists/${catalogued.artist_id}`);
    expect(m.trackMenuLink('view_artist', { artist_id: 'x' }, 2)).toBe('/library/2/artists/x');
    // A single track's read names only the artist's row in the library.
    expect(m.trackMenuLink('view_artist', { library_artist_id: 'lx' }, 2)).toBe('/library/2/artists/lx');
  });
});

describe('menu placement (window 1200 × 800)', T, () => {
  it.each([
    ['track, room enough', 'TRACK_MENU_BOX', 100, 100, 800, { x: 100, y: 100 }],
    ['track, near the right edge', 'TRACK_MENU_BOX', 1190, 100, 800, { x: 972, y: 100 }],
    ['track, near the bottom', 'TRACK_MENU_BOX', 100, 700, 800, { x: 100, y: 442 }],
    ['collection, near the right edge', 'COLLECTION_MENU_BOX', 1100, 100, 800, { x: 960, y: 100 }],
    ['collection, near the bottom opens upwards', 'COLLECTION_MENU_BOX', 100, 700, 800, { x: 100, y: 550 }],
    ['collection, upwards but never above 8', 'COLLECTION_MENU_BOX', 100, 100, 200, { x: 100, y: 8 }]
  ])('%s', async (_name, box, x, y, height, expected) => {
    const m: any = await fresh();
    const at = m.menuCorner(x, y, 1200, height, m[box]);
    expect(at).toEqual(expected);
    expect(at.x + m[box].w).toBeLessThanOrEqual(1200);
  });
});

describe('playlists offered for a track', T, () => {
  const lists = [
    { id: 1, name: 'Locale', source_id: 0 },
    { id: 2, name: 'Serveur 3', source_id: 3, server_id: 3 },
    { id: 3, name: 'Sans source' },
    { id: 4, name: 'Règles', source_id: 0, is_smart: true }
  ];
  it.each([
    ['a local track: local playlists only', '/m/a.flac', [1, 3]],
    ['a track of server 3: its playlists only', 'remote://3/song/7', [2]],
    ['a track of another server: none', 'remote://4/song/7', []]
  ])('%s', async (_name, path, ids) => {
    const m = await fresh();
    expect(m.offeredPlaylists(lists as any, path).map((p) => p.id)).toEqual(ids);
  });
});

describe('adding a track to a playlist', T, () => {
  it.each([
    ['a catalogue track goes by id', { id: 'abc', path: '/m/a.flac' }, { playlistId: 7, libraryTrackId: 'abc' }],
    ['a "path:" track goes by path', { id: 'path:/m/a.flac', path: '/m/a.flac' }, { playlistId: 7, path: '/m/a.flac' }],
    ['a numeric id is no catalogue id', { id: 12, path: '/m/b.flac' }, { playlistId: 7, path: '/m/b.flac' }]
  ])('%s', async (_name, track, args) => {
    const m = await fresh();
    const { posted } = installBridge(() => []);
    await m.addTrackToPlaylist(track, { id: 7, name: 'Soir' });
    expect(calls(posted, 'add_track_to_playlist')).toEqual([args]);
    expect(calls(posted, 'get_playlists')).toHaveLength(0); // no profile: the refresh asks nothing
    expect(lastToast(m.api)).toMatchObject({ type: 'success', title: 'Ajouté', message: 'Ajouté à Soir' });
  });

  it.each([
    ['a track with neither id nor path', {}, null, 'Morceau introuvable dans la bibliothèque'],
    ['the server refuses a foreign track', { id: 'abc' }, 'server_playlist_foreign_track', "Cette playlist du serveur n'accepte que les morceaux de son serveur"],
    ['any other failure shows its own text', { id: 'abc' }, 'Playlist introuvable', 'Playlist introuvable']
  ])('%s', async (_name, track, refusal, message) => {
    const m = await fresh();
    const { posted } = installBridge({
      add_track_to_playlist: () => {
        if (refusal) throw refusal;
        return null;
      }
    });
    await m.addTrackToPlaylist(track, { id: 7, name: 'Soir' });
    expect(calls(posted, 'add_track_to_playlist')).toHaveLength(refusal ? 1 : 0);
    expect(lastToast(m.api)).toMatchObject({ type: 'error', title: 'Erreur', message });
  });
});

describe('queue items', T, () => {
  it('play next goes after the current entry, enqueue at the end, each with its notice', async () => {
    const m = await fresh();
    installBridge();
    await m.queue.queueState.loadTracks([
      { queueId: 'a', profilId: 1, position: 0, path: '/m/a.flac', title: 'a', artist: null, duration: 1, cover: null },
      { queueId: 'b', profilId: 1, position: 1, path: '/m/b.flac', title: 'b', artist: null, duration: 1, cover: null }
    ] as any);
    await m.queue.queueState.setCurrentIndex(0);
    await m.playTrackNext({ path: '/m/next.flac', title: 'Suivant' });
    expect(lastToast(m.api)).toMatchObject({ type: 'success', title: 'Sera lu ensuite', message: 'Sera lu après le morceau en cours' });
    await m.enqueueTrack({ path: '/m/last.flac' });
    expect(lastToast(m.api)).toMatchObject({ type: 'success', title: 'Ajouté à la file', message: 'Morceau ajouté à la file' });
    const q = get(m.queue.queueState);
    expect(q.tracks.map((e: any) => e.path)).toEqual(['/m/a.flac', '/m/next.flac', '/m/b.flac', '/m/last.flac']);
    expect(q.tracks.at(-1)).toMatchObject({ path: '/m/last.flac', title: 'Titre inconnu', artist: 'Artiste inconnu', cover: '/images/no-cd.png' });
  });
});

describe('keeping a media-server track offline', T, () => {
  it('adds, tells, and removes when it is kept; a failure shows its text', async () => {
    const m = await fresh();
    let fail = false;
    const { posted } = installBridge({
      offline_add: () => {
        if (fail) throw 'Serveur injoignable';
        return 1;
      },
      offline_list: () => [{ path: 'remote://3/song/7', server_id: 3, ready: false, size: null }],
      offline_remove: () => null
    });
    const track = { path: 'remote://3/song/7', title: 'Chanson' };
    await m.toggleOffline(track);
    expect(calls(posted, 'offline_add')).toEqual([{ paths: ['remote://3/song/7'] }]);
    expect(lastToast(m.api)).toMatchObject({ type: 'success', title: 'Garder hors ligne', message: 'Chanson' });
    const { offlineStore } = await import('../src/lib/stores/collections');
    await offlineStore.load();
    await m.toggleOffline(track);
    expect(calls(posted, 'offline_remove')).toEqual([{ paths: ['remote://3/song/7'] }]);
    fail = true;
    await m.toggleOffline({ path: 'remote://3/song/8' });
    expect(lastToast(m.api)).toMatchObject({ type: 'error', message: 'Serveur injoignable' });
    await m.toggleOffline({ path: '/m/local.flac' });
    expect(calls(posted, 'offline_add')).toHaveLength(2);
  });
});

describe('album and artist menu', T, () => {
  it.each([
    ['album', 'get_tracks_by_album', { libraryId: 2, libraryAlbumId: '5' }],
    ['artist', 'get_tracks_by_artist', { libraryId: 2, artistId: '5' }]
  ] as const)('plays an %s from its first track', async (kind, cmd, args) => {
    const m = await fresh();
    const { posted } = installBridge(({ cmd: c }) => {
      if (c === cmd) return [{ path: '/m/1.flac', title: 'Un' }, { path: '/m/2.flac', title: 'Deux' }];
      if (c === 'open_file') return { tags: {}, duration: 10 };
      if (c === 'get_progress') return [0, 10];
      return null;
    });
    await m.playCollection(kind, 2, 5);
    expect(calls(posted, cmd)).toEqual([args]);
    expect(get(m.queue.queueState).tracks.map((e: any) => e.path)).toEqual(['/m/1.flac', '/m/2.flac']);
    expect(calls(posted, 'play_file')).toEqual([{ path: '/m/1.flac' }]);
    expect(m.collectionLink(kind, 2, 5)).toBe(`/library/2/${kind}s/5`);
  });

  it('an empty collection plays nothing; a failed load shows its text', async () => {
    const m = await fresh();
    let fail = false;
    const tracks = () => {
      if (fail) throw 'Bibliothèque introuvable';
      return [];
    };
    const { posted } = installBridge({ get_tracks_by_album: tracks, get_tracks_by_artist: tracks });
    await m.playCollection('album', 2, 5);
    expect(calls(posted, 'play_file')).toHaveLength(0);
    fail = true;
    await m.playCollection('artist', 2, 5);
    expect(lastToast(m.api)).toMatchObject({ type: 'error', title: 'Erreur', message: 'Bibliothèque introuvable' });
  });

  it('reads the pin, pins and unpins through the kind’s command, and tells a failure', async () => {
    const m = await fresh();
    let fail = false;
    const pinning = () => {
      if (fail) throw 'Épinglage impossible';
      return null;
    };
    const { posted } = installBridge({
      get_library_pins: () => [aPin({ kind: 'artist', id: '5' }), aPin({ kind: 'album', id: '6' })],
      pin_album: pinning, unpin_album: pinning, pin_artist: pinning, unpin_artist: pinning
    });
    expect(await m.isCollectionPinned('artist', 2, '5')).toBe(true);
    expect(await m.isCollectionPinned('album', 2, 5)).toBe(false);
    const before = get(m.pinsVersion);
    expect(await m.setCollectionPinned('album', 2, 5, true)).toBe(true);
    expect(await m.setCollectionPinned('artist', 2, 5, false)).toBe(true);
    expect(calls(posted, 'pin_album')).toEqual([{ libraryId: 2, albumId: '5' }]);
    expect(calls(posted, 'unpin_artist')).toEqual([{ libraryId: 2, artistId: '5' }]);
    expect(get(m.pinsVersion)).toBe(before + 2);
    fail = true;
    expect(await m.setCollectionPinned('album', 2, 5, true)).toBe(false);
    expect(lastToast(m.api)).toMatchObject({ type: 'error', message: 'Épinglage impossible' });
  });
});
