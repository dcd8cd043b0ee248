import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installBridge, type Native, type Posted } from './bridge_support';
import { aLibrary, aProfile, anAlbum, anArtist } from './records';

// Each test loads the modules afresh; on a loaded machine the first load
// alone can take seconds, hence the generous time-outs.
const T = { timeout: 30_000 };

async function fresh() {
  vi.resetModules();
  const [api, i18n, profil, library, collections, cache] = await Promise.all([
    import('../src/lib/stores/api'),
    import('../src/lib/stores/i18n'),
    import('../src/lib/profile/selector'),
    import('../src/lib/stores/library'),
    import('../src/lib/stores/collections'),
    import('../src/lib/stores/pageCache')
  ]);
  return { ...api, ...i18n, ...profil, ...library, ...collections, ...cache };
}

const calls = (posted: Posted[], cmd: string) => posted.filter((p) => p.cmd === cmd).map((p) => p.args);
const settle = () => new Promise((r) => setTimeout(r, 0));
function deferred<T>() {
  let resolve!: (v: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}
async function until(check: () => boolean, ms = 5000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('condition not reached');
    await new Promise((r) => setTimeout(r, 5));
  }
}

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('profiles and libraries', T, () => {
  it.each([
    ['the profile with id 1', [aProfile({ id: 3, name: 'C' }), aProfile({ id: 1, name: 'A' })], 1],
    ['the first when no id 1', [aProfile({ id: 4, name: 'D' }), aProfile({ id: 7, name: 'G' })], 4],
    ['none without profiles', [], null]
  ])('selects %s', async (_n, profiles, expected) => {
    const m = await fresh();
    installBridge({ get_all_profiles: () => profiles });
    await m.profileSelector.init();
    expect(get(m.profileSelector).profileSelected?.id ?? null).toBe(expected);
    expect(get(m.profileSelector).initialized).toBe(true);
  });

  it('refreshing after the selected library was removed elsewhere selects the default one', async () => {
    const m = await fresh();
    let libraries = [aLibrary({ id: 1, name: 'A' }), aLibrary({ id: 2, name: 'B', is_default: true }), aLibrary({ id: 3, name: 'C' })];
    installBridge({ get_all_profiles: () => [aProfile({ id: 1, name: 'A' })], get_libraries: () => libraries });
    await m.profileSelector.init();
    await m.libraryStore.init();
    expect(get(m.libraryStore).librarySelected?.id).toBe(2);
    m.libraryStore.selectLibrary(libraries[2]);
    libraries = [aLibrary({ id: 1, name: 'A' }), aLibrary({ id: 2, name: 'B2', is_default: true })];
    await m.libraryStore.refresh();
    expect(get(m.libraryStore).librarySelected).toMatchObject({ id: 2, name: 'B2' });
  });

  it('two quick loads show only the second library, even when the first answers last', async () => {
    const m = await fresh();
    const first = deferred<unknown>();
    installBridge({
      get_albums: (args) =>
        args.libraryId === 1 ? first.promise.then(() => [anAlbum({ id: 'album of 1', title: '' })]) : [anAlbum({ id: 'album of 2', title: '' })],
      get_artists: (args) => [anArtist({ id: `artist of ${args.libraryId}`, name: '' })]
    });
    const one = m.libraryContentStore.load(1);
    await m.libraryContentStore.load(2);
    first.resolve(null);
    await one;
    expect(get(m.libraryContentStore)).toMatchObject({ albums: [{ id: 'album of 2' }], artists: [{ id: 'artist of 2' }], isLoading: false });
  });

  it('shows cached lists at once and replaces stale ones with the background answer', async () => {
    const m = await fresh();
    vi.useFakeTimers({ toFake: ['Date'] });
    const { posted } = installBridge({ get_albums: () => [anAlbum({ id: 'new', title: 'N' })], get_artists: () => [anArtist({ id: 'newa', name: 'N' })] });
    m.pageCache.set('albums:5', [{ id: 'old' }]);
    m.pageCache.set('artists:5', [{ id: 'olda' }]);
    await m.libraryContentStore.load(5);
    expect(get(m.libraryContentStore).albums).toEqual([{ id: 'old' }]);
    expect(posted).toEqual([]);
    vi.setSystemTime(Date.now() + 31_000);
    await m.libraryContentStore.load(5);
    expect(get(m.libraryContentStore).albums).toEqual([{ id: 'old' }]);
    await until(() => get(m.libraryContentStore).albums[0]?.id === 'new');
  });

  it('keeps list entries and evicts the least recently read detail past forty', async () => {
    const { pageCache } = await fresh();
    pageCache.set('albums:1', [1]);
    for (let i = 0; i < 40; i++) pageCache.set(`album:${i}`, { i });
    pageCache.get('album:0');
    pageCache.set('album-tracks:9', [9]);
    expect(pageCache.has('album:0')).toBe(true);
    expect(pageCache.has('album:1')).toBe(false);
    expect(pageCache.has('albums:1')).toBe(true);
    expect(pageCache.size()).toBe(41);
    expect(await pageCache.lire('album:x', async () => [])).toEqual([]);
    expect(pageCache.has('album:x')).toBe(false);
  });
});

describe('import progress', T, () => {
  function importBackEnd(counts: { before: any; after: any }, extra: Native = () => null) {
    // The first read of the libraries is the one before the import.
    let reads = 0;
    return installBridge((message) => {
      if (message.cmd === 'get_all_profiles') return [{ id: 1 }];
      if (message.cmd === 'get_libraries') return [{ id: 1, name: 'L', ...(reads++ ? counts.after : counts.before) }];
      return extra(message);
    });
  }

  it('a cancelled import that added 12 tracks and an album lists both, joined by " · "', async () => {
    const m = await fresh();
    const { dispatch } = importBackEnd({ before: { total_tracks: 100, total_albums: 10, total_artists: 5 }, after: { total_tracks: 112, total_albums: 11, total_artists: 5 } });
    await m.profileSelector.init();
    await m.libraryStore.init();
    await m.importProgressStore.init();
    dispatch([['import-start', { library_id: 1, directory: '/m' }]]);
    dispatch([['import-progress', { library_id: 1, current: 5, total: 40, percent: 12, file_name: 'a.flac', added: 5 }]]);
    await settle();
    expect(get(m.importProgressStore)).toMatchObject({ active: true, phase: 'importing', current: 5, fileName: 'a.flac' });
    expect(get(m.tracksWithImport)(aLibrary({ id: 1, name: 'L', total_tracks: 100 }))).toBe(105);
    dispatch([['import-complete', { library_id: 1, cancelled: true, duration_ms: 900 }]]);
    await until(() => get(m.toasts).length > 0);
    const tr = get(m.t);
    expect(get(m.toasts)[0]).toMatchObject({
      type: 'warning', title: tr('notify.import_partial'), duration: 6000,
      message: '12 titres · 1 album'
    });
    expect(get(m.finishedImports)).toBe(1);
    expect(get(m.importProgressStore)).toMatchObject({ active: false, cancelled: true, percent: 100, elapsedMs: 900 });
  });

  it('an import that refused files says how many and why', async () => {
    const m = await fresh();
    const { dispatch } = importBackEnd({ before: {}, after: {} });
    await m.profileSelector.init();
    await m.libraryStore.init();
    await m.importProgressStore.init();
    dispatch([['import-start', { library_id: 1, directory: '/m' }]]);
    const skipped_files = [
      { path: '/m/a.flac', error: 'pas un fichier audio que FFmpeg sait lire' },
      { path: '/m/sous/b.mp3', error: 'fichier illisible : Permission non accordée' }
    ];
    dispatch([['import-complete', { library_id: 1, cancelled: false, total: 0, skipped: 2, skipped_files }]]);
    await until(() => get(m.toasts).length > 0);
    expect(get(m.toasts)[0]).toMatchObject({
      type: 'warning',
      title: "2 fichiers ignorés à l'import",
      message: 'a.flac : pas un fichier audio que FFmpeg sait lire\nb.mp3 : fichier illisible : Permission non accordée'
    });
    // Kept for the library's page; a later import that refuses nothing forgets it.
    expect(get(m.refusedFiles)[1]).toEqual({ count: 2, files: skipped_files });
    dispatch([['import-complete', { library_id: 1, cancelled: false, total: 3, skipped: 0, skipped_files: [] }]]);
    await until(() => get(m.refusedFiles)[1] === undefined);
  });

  it('a new import within 3 s of the previous end is not wiped by the pending reset', async () => {
    const m = await fresh();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { dispatch } = importBackEnd({ before: {}, after: {} });
    await m.importProgressStore.init();
    dispatch([['rescan-complete', null]]);
    await vi.advanceTimersByTimeAsync(2000);
    dispatch([['import-listing', { library_id: 1, found: 7 }]]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(get(m.importProgressStore)).toMatchObject({ active: true, found: 7 });
  });

  it('adding a folder while an import runs shows that an import is under way', async () => {
    const m = await fresh();
    importBackEnd({ before: {}, after: {} }, ({ cmd }) => {
      if (cmd === 'add_directory') throw 'deja_en_cours';
      return null;
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await m.importProgressStore.addFolderFlow(1, false, '/m');
    const tr = get(m.t);
    expect(get(m.toasts).at(-1)).toMatchObject({ type: 'error', message: tr('notify.import_busy') });
    expect(get(m.libraryStore).isImporting).toBe(false);
  });
});

describe('liked, playlists, offline copies and servers', T, () => {
  async function withProfile(native: Native) {
    const m = await fresh();
    const bridge = installBridge((msg) => (msg.cmd === 'get_all_profiles' ? [{ id: 1 }] : native(msg)));
    await m.profileSelector.init();
    return { m, ...bridge };
  }

  it('liking is optimistic, sends nothing twice, and undoes a failed write', async () => {
    const { m, posted } = await withProfile(({ cmd, args }) => {
      if (cmd === 'get_tracks_liked') return [{ path: '/a' }];
      if (cmd === 'add_track_liked' && args.path === '/bad') throw 'disque plein';
      return null;
    });
    await m.liked.refresh();
    await m.liked.like('/a');
    await m.liked.unlike('/never');
    expect(calls(posted, 'add_track_liked')).toEqual([]);
    expect(calls(posted, 'remove_track_liked')).toEqual([]);
    await expect(m.liked.like('/bad')).rejects.toBe('disque plein');
    expect(get(m.liked).paths.has('/bad')).toBe(false);
    expect(get(m.likedCount)).toBe(1);
    await m.liked.toggle('/a');
    expect(get(m.likedCount)).toBe(0);
  });

  it('reorders the listed playlists first and the omitted ones after, in their old order', async () => {
    const { m, posted } = await withProfile(({ cmd }) =>
      cmd === 'get_playlists' ? [1, 2, 3, 4, 5].map((id) => ({ id, name: 'p' + id, position: id - 1 })) : null
    );
    await m.playlistStore.init();
    await m.playlistStore.reorder([4, 2, 99]);
    expect(get(m.playlistStore).playlists.map((p) => [p.id, p.position])).toEqual([[4, 0], [2, 1], [1, 2], [3, 3], [5, 4]]);
    expect(calls(posted, 'reorder_playlists')).toEqual([{ profilId: 1, ids: [4, 2, 1, 3, 5] }]);
  });

  it('ten "offline-changed" events within 250 ms cause one reload', async () => {
    const { m, posted, dispatch } = await withProfile(({ cmd }) =>
      cmd === 'offline_list' ? [{ path: 'remote://7/a', ready: true, server_id: 7, size: 10 }, { path: 'remote://7/b', ready: false, server_id: 7 }] : null
    );
    await m.offlineStore.init();
    for (let i = 0; i < 10; i++) dispatch([['offline-changed', null]]);
    await until(() => calls(posted, 'offline_list').length === 2);
    await new Promise((r) => setTimeout(r, 300));
    expect(calls(posted, 'offline_list')).toHaveLength(2);
    expect(get(m.offlineStore).byServer[7]).toEqual({ ready: 1, pending: 1, failed: 0, bytes: 10, reason: null });
  });

  it.each([
    ['remote://7/abc', 7],
    ['remote://12/x/y', 12],
    ['remote://x7/abc', null],
    ['remote://-3/abc', null],
    ['remote://1e3/abc', null],
    ['/music/remote://7/a', null],
    ['C:\\musique\\a.flac', null],
    [null, null]
  ])('the server id of %s is %s', async (path, expected) => {
    const { serverIdOfPath } = await fresh();
    expect(serverIdOfPath(path)).toBe(expected);
  });

  it('a remote track with a ready offline copy is never unavailable; a late server check is ignored', async () => {
    const answer = deferred<unknown>();
    const { m } = await withProfile(({ cmd }) => {
      if (cmd === 'offline_list') return [{ path: 'remote://7/kept', ready: true, server_id: 7 }];
      if (cmd === 'get_servers') return [{ id: 7, name: 'S', kind: 'subsonic', enabled: true }, { id: 8, name: 'D', kind: 'subsonic', enabled: false }];
      if (cmd === 'servers_check') return answer.promise;
      return null;
    });
    await m.offlineStore.load();
    await m.serverStore.load();
    const check = m.serverStore.check();
    answer.resolve([[7, false]]);
    await check;
    expect(m.serverStore.unavailable('remote://7/kept')).toBe(false);
    expect(m.serverStore.unavailable('remote://7/other')).toBe(true);
    expect(m.serverStore.unavailable('remote://8/any')).toBe(true);
    expect(m.serverStore.unavailable('/local.flac')).toBe(false);

    const late = deferred<[number, boolean][]>();
    const again = installBridge({ servers_check: () => late.promise });
    const pending = m.serverStore.check();
    m.profileSelector.setProfile(aProfile({ id: 2, name: 'B' }));
    late.resolve([[7, true]]);
    await pending;
    expect(get(m.serverStore).online[7]).toBe(false);
    expect(again.posted.length).toBeGreaterThan(0);
  });
});

describe('player and position', T, () => {
  it('position fields go to their own store; a change that changes nothing wakes nobody', async () => {
    vi.resetModules();
    const { player, playerPosition } = await import('../src/lib/stores/queue');
    const states: unknown[] = [];
    const positions: unknown[] = [];
    const stops = [player.subscribe((v) => states.push(v)), playerPosition.subscribe((v) => positions.push(v))];
    player.update({ pathFile: '/a', status: 'playing', displayPosition: 1 });
    player.update({ displayPosition: 1.1 });
    player.update({ enginePosition: 1, duration: 0 });
    player.update({ status: 'playing', displayPosition: 1.1 });
    player.update({});
    playerPosition.update({ displayPosition: 1.2 });
    player.reset();
    stops.forEach((stop) => stop());
    expect(states.map((s: any) => s.status)).toEqual(['ready', 'playing', 'ended']);
    expect(states.every((s: any) => !('displayPosition' in s) && !('enginePosition' in s))).toBe(true);
    expect(positions).toEqual([
      { enginePosition: 0, displayPosition: 0 },
      { enginePosition: 0, displayPosition: 1 },
      { enginePosition: 0, displayPosition: 1.1 },
      { enginePosition: 1, displayPosition: 1.1 },
      { enginePosition: 1, displayPosition: 1.2 },
      { enginePosition: 0, displayPosition: 0 }
    ]);
    expect(playerPosition.get()).toEqual({ enginePosition: 0, displayPosition: 0 });
  });

  it('setPlayer and clear set the position with the state', async () => {
    vi.resetModules();
    const { player, playerPosition, initialPlayer } = await import('../src/lib/stores/queue');
    player.setPlayer({ ...initialPlayer(), pathFile: '/b', status: 'paused', displayPosition: 42 });
    expect(get(player)).toMatchObject({ pathFile: '/b', status: 'paused' });
    expect(get(playerPosition)).toEqual({ enginePosition: 0, displayPosition: 42 });
    player.clear();
    expect(get(player)).toEqual(initialPlayer());
    expect(get(playerPosition)).toEqual({ enginePosition: 0, displayPosition: 0 });
  });
});

describe('loadedFile', T, () => {
  it('emits only when the path or the status changes', async () => {
    vi.resetModules();
    const { player } = await import('../src/lib/stores/queue');
    const { loadedFile } = await import('../src/lib/stores/queueEntries');
    const seen: unknown[] = [];
    const stop = loadedFile.subscribe((v) => seen.push(v));
    player.update({ pathFile: '/a', status: 'playing' });
    player.update({ displayPosition: 3, enginePosition: 3 });
    player.update({ status: 'paused' });
    stop();
    expect(seen).toEqual([{ path: null, status: 'ready' }, { path: '/a', status: 'playing' }, { path: '/a', status: 'paused' }]);
  });
});
