import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installBridge, type Posted } from './bridge_support';

// Each test loads the modules afresh; on a loaded machine the first load
// alone can take seconds, hence the generous time-outs.

// A back end of the test's own that keeps the queue as the database would.
function queueBackEnd(opts: { fail?: string[]; stored?: any } = {}) {
  const db: any = { tracks: [], currentIndex: -1, isShuffled: false, repeatMode: 'off', ...(opts.stored ?? {}) };
  const bridge = installBridge(({ cmd, args }) => {
    if (opts.fail?.includes(cmd)) throw `échec de ${cmd}`;
    switch (cmd) {
      case 'get_queue':
        return db;
      case 'replace_queue_tracks':
        db.tracks = args.payload;
        return null;
      case 'add_queue_track':
        db.tracks.push(args.payload);
        return null;
      case 'update_queue_state_index':
        db.currentIndex = args.currentIndex;
        return null;
      case 'get_tracks_view_by_paths':
        return (args.paths as string[]).flatMap((path) => (db.catalogue?.[path] ? [{ path, ...db.catalogue[path] }] : []));
      case 'open_file':
        return { tags: { title: 'Titre du fichier', artist: 'Artiste', attached_images: [{ image_src: '/c/a.jpg' }] }, duration: 200 };
      default:
        return null;
    }
  });
  return { ...bridge, db };
}

async function fresh() {
  vi.resetModules();
  return import('../src/lib/stores/queue');
}

const items = (...names: string[]) => names.map((n) => ({ path: `/m/${n}.flac`, title: n, duration: 100 }));
const paths = (tracks: { path: string }[]) => tracks.map((e) => e.path.slice(3, -5));
const calls = (posted: Posted[], cmd: string) => posted.filter((p) => p.cmd === cmd);

afterEach(() => vi.restoreAllMocks());

describe('next and previous index', { timeout: 30_000 }, () => {
  it.each([
    ['off, middle', 'off', 1, [], 2],
    ['off, last entry ends', 'off', 2, [], null],
    ['all, last entry wraps', 'all', 2, [], 0],
    ['one stays', 'one', 1, [], 1],
    ['skips unavailable entries', 'off', 0, [1], 2],
    ['all, every other skipped: the current one', 'all', 1, [0, 2], 1],
    ['off, every later one skipped: none', 'off', 0, [1, 2], null],
    ['nothing current starts at 0', 'off', -1, [], 0]
  ])('%s', async (_n, repeatMode, currentIndex, skipped, expected) => {
    const { nextIndex, entryFields } = await fresh();
    const tracks = items('a', 'b', 'c').map((i, position) => ({ ...entryFields(i)!, queueId: String(position), profilId: 1, position }));
    const skip = (e: any) => (skipped as number[]).includes(Number(e.queueId));
    expect(nextIndex({ tracks, currentIndex, repeatMode: repeatMode as any }, skip)).toBe(expected);
  });

  it('is none on an empty queue; previous stays at 0 or wraps with repeat all', async () => {
    const { nextIndex, previousIndex } = await fresh();
    expect(nextIndex({ tracks: [], currentIndex: -1, repeatMode: 'all' })).toBeNull();
    const tracks: any[] = [{}, {}, {}];
    expect(previousIndex({ tracks, currentIndex: 0, repeatMode: 'off' })).toBe(0);
    expect(previousIndex({ tracks, currentIndex: 0, repeatMode: 'all' })).toBe(2);
    expect(previousIndex({ tracks, currentIndex: 2, repeatMode: 'off' })).toBe(1);
    expect(previousIndex({ tracks: [], currentIndex: -1, repeatMode: 'all' })).toBeNull();
  });
});

describe('queue writers', { timeout: 30_000 }, () => {
  it('builds entries from any catalogue item and skips items without a path', async () => {
    const { queueState } = await fresh();
    const { db } = queueBackEnd();
    for (const item of [
      { path: '/m/x.flac', name: 'Nom', artist_name: 'AN', thumbnail_path: '/t.jpg' },
      { path: '/m/dir/fichier.mp3' },
      { path: '', title: 'sans chemin' },
      { title: 'sans chemin' }
    ])
      await queueState.enqueue(item);
    const tracks = get(queueState).tracks;
    expect(tracks.map((e) => [e.title, e.artist, e.cover, e.position])).toEqual([
      ['Nom', 'AN', '/t.jpg', 0],
      ['fichier.mp3', null, null, 1]
    ]);
    expect(new Set(tracks.map((e) => e.queueId)).size).toBe(2);
    expect(tracks[0].queueId).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(db.tracks).toHaveLength(2);
  });

  it('"play next" goes after the current entry, or first when nothing is current', async () => {
    const { queueState } = await fresh();
    const { db } = queueBackEnd();
    await queueState.addTrack(items('a')[0]);
    await queueState.addTrack(items('b')[0]);
    expect(paths(get(queueState).tracks)).toEqual(['b', 'a']);
    await queueState.enqueue(items('c')[0]);
    await queueState.setCurrentIndex(1);
    await queueState.addTrack(items('d')[0]);
    expect(paths(get(queueState).tracks)).toEqual(['b', 'a', 'd', 'c']);
    expect(get(queueState).tracks.map((e) => e.position)).toEqual([0, 1, 2, 3]);
    expect(paths(db.tracks)).toEqual(['b', 'a', 'd', 'c']);
  });

  it('reorders keeping the current entry current, and ignores indices outside the queue', async () => {
    const { queueState } = await fresh();
    const { posted, db } = queueBackEnd();
    await queueState.loadTracks(items('a', 'b', 'c', 'd').map((i, p) => ({ ...i, queueId: 'q' + p, profilId: 1, position: p })));
    await queueState.setCurrentIndex(1);
    const before = posted.length;
    for (const [from, to] of [[-1, 0], [0, 4], [4, 0], [1.5, 0]]) await queueState.reorderTracks(from, to);
    expect(posted.length).toBe(before);
    await queueState.reorderTracks(0, 3);
    const s = get(queueState);
    expect(paths(s.tracks)).toEqual(['b', 'c', 'd', 'a']);
    expect(s.currentIndex).toBe(0);
    expect(db.currentIndex).toBe(0);
  });

  it('drops entries by path: the current one leaves the index at -1, otherwise it follows', async () => {
    const { queueState } = await fresh();
    queueBackEnd();
    await queueState.loadTracks(items('a', 'b', 'c').map((i, p) => ({ ...i, queueId: 'q' + p, profilId: 1, position: p })));
    await queueState.setCurrentIndex(2);
    await queueState.dropTracks((p) => p.endsWith('/a.flac'));
    expect(get(queueState).currentIndex).toBe(1);
    await queueState.dropTracks((p) => p.endsWith('/c.flac'));
    await queueState.flush();
    expect(get(queueState).currentIndex).toBe(-1);
    expect(paths(get(queueState).tracks)).toEqual(['b']);
  });

  it('clears the upcoming entries only when one is current', async () => {
    const { queueState } = await fresh();
    queueBackEnd();
    await queueState.loadTracks(items('a', 'b', 'c').map((i, p) => ({ ...i, queueId: 'q' + p, profilId: 1, position: p })));
    await queueState.setCurrentIndex(-1);
    await queueState.clearUpcoming();
    expect(get(queueState).tracks).toHaveLength(3);
    await queueState.setCurrentIndex(1);
    await queueState.clearUpcoming();
    expect(paths(get(queueState).tracks)).toEqual(['a', 'b']);
  });

  it('keeps the change and logs its own text when a write fails', async () => {
    const { queueState } = await fresh();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    queueBackEnd({ fail: ['add_queue_track', 'update_queue_state_repeat_mode'] });
    await queueState.enqueue(items('a')[0]);
    await queueState.setRepeatMode('all');
    expect(get(queueState).tracks).toHaveLength(1);
    expect(get(queueState).repeatMode).toBe('all');
    expect(error.mock.calls.map((c) => c[0])).toEqual([
      "❌ Erreur SQLite lors de l'ajout :",
      '❌ Erreur SQLite lors de la mise à jour du repeat mode :'
    ]);
  });

  it('loads the stored queue, and an empty one when it cannot', async () => {
    let m = await fresh();
    queueBackEnd({ stored: { tracks: [{ path: '/b', position: 1 }, { path: '/a', position: 0 }], currentIndex: 1, isShuffled: true, repeatMode: 'one' } });
    await m.queueState.init();
    expect(get(m.queueState)).toMatchObject({ currentIndex: 1, isShuffled: true, repeatMode: 'one' });
    expect(get(m.queueState).tracks.map((e) => e.path)).toEqual(['/a', '/b']);

    m = await fresh();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    queueBackEnd({ fail: ['get_queue'] });
    await m.queueState.init();
    expect(get(m.queueState)).toEqual({ tracks: [], currentIndex: -1, isShuffled: false, repeatMode: 'off' });
    expect(error).toHaveBeenCalledWith("❌ Impossible de charger la file d'attente :", expect.anything());
  });

  it('a stored queue answered late replaces neither a newer read nor the queue the listener made meanwhile', async () => {
    const { queueState } = await fresh();
    const answers: ((q: any) => void)[] = [];
    installBridge(({ cmd }) => (cmd === 'get_queue' ? new Promise((resolve) => answers.push(resolve)) : null));
    const stored = (...names: string[]) => ({ tracks: items(...names).map((i, position) => ({ ...i, queueId: i.title, position })), currentIndex: 0 });
    // Two reads (a profile switched twice): the older answer comes last.
    const older = queueState.init();
    const newer = queueState.init();
    answers[1](stored('b'));
    await newer;
    answers[0](stored('a'));
    await older;
    expect(paths(get(queueState).tracks)).toEqual(['b']);
    // A context loaded while the stored queue is read stays.
    const read = queueState.init();
    queueState.loadContext(items('x', 'y'), '/m/y.flac');
    answers[2](stored('c'));
    await read;
    expect(get(queueState)).toMatchObject({ currentIndex: 1 });
    expect(paths(get(queueState).tracks)).toEqual(['x', 'y']);
  });

  it('loadTrack makes a one-entry queue from the file and fills the player', async () => {
    const { queueState, player } = await fresh();
    const { db } = queueBackEnd();
    const entry = await queueState.loadTrack('/m/seul.flac');
    expect(entry).toMatchObject({ title: 'Titre du fichier', artist: 'Artiste', duration: 200, cover: '/c/a.jpg', position: 0 });
    expect(db).toMatchObject({ currentIndex: 0 });
    expect(get(player)).toMatchObject({ pathFile: '/m/seul.flac', trackId: entry.queueId });
  });
});

describe('shuffle and contexts', { timeout: 30_000 }, () => {
  it('shuffle on keeps the current entry first; off restores the order and keeps it current', async () => {
    const { queueState } = await fresh();
    const { posted } = queueBackEnd();
    await queueState.loadTracks(items('a', 'b', 'c', 'd', 'e').map((i, p) => ({ ...i, queueId: 'q' + p, profilId: 1, position: p })));
    await queueState.setCurrentIndex(2);
    queueState.setRandom(() => 0);
    await queueState.setIsShuffled(true);
    let s = get(queueState);
    expect(s.currentIndex).toBe(0);
    expect(s.tracks[0].path).toBe('/m/c.flac');
    expect(s.isShuffled).toBe(true);
    expect(new Set(paths(s.tracks))).toEqual(new Set(['a', 'b', 'c', 'd', 'e']));
    expect(s.tracks.map((e) => e.position)).toEqual([0, 1, 2, 3, 4]);
    expect(calls(posted, 'update_queue_state_shuffled').at(-1)!.args).toEqual({ profilId: 1, isShuffled: true });

    await queueState.setCurrentIndex(3);
    const playing = get(queueState).tracks[3].path;
    await queueState.setIsShuffled(false);
    s = get(queueState);
    expect(paths(s.tracks)).toEqual(['a', 'b', 'c', 'd', 'e']);
    expect(s.tracks[s.currentIndex].path).toBe(playing);
  });

  it('shuffle off after a reload only changes the flag', async () => {
    const { queueState } = await fresh();
    const { posted } = queueBackEnd({ stored: { tracks: items('c', 'a', 'b').map((i, p) => ({ ...i, queueId: 'q' + p, position: p })), currentIndex: 1, isShuffled: true } });
    await queueState.init();
    await queueState.setIsShuffled(false);
    expect(paths(get(queueState).tracks)).toEqual(['c', 'a', 'b']);
    expect(get(queueState).isShuffled).toBe(false);
    expect(calls(posted, 'replace_queue_tracks')).toHaveLength(0);
  });

  it('arranges a context: its order with the chosen index, or shuffled with the chosen first', async () => {
    const { orderForPlay, entryFields } = await fresh();
    const list = items('a', 'b', 'c', 'd').map((i, p) => ({ ...entryFields(i)!, queueId: 'q' + p, profilId: 1, position: 9 }));
    expect(orderForPlay(list, '/m/c.flac', false)).toMatchObject({ index: 2 });
    expect(orderForPlay(list, '/m/absent.flac', false).index).toBe(0);
    const shuffled = orderForPlay(list, '/m/c.flac', true, (max) => max);
    expect(shuffled.index).toBe(0);
    expect(paths(shuffled.tracks)).toEqual(['c', 'a', 'b', 'd']);
    expect(shuffled.tracks.map((e) => e.position)).toEqual([0, 1, 2, 3]);
  });

  it('two quick contexts write only the second queue, once', async () => {
    const { queueState, player } = await fresh();
    const { posted, db } = queueBackEnd();
    queueState.loadContext(items('a', 'b'), '/m/b.flac');
    const chosen = queueState.loadContext(items('x', 'y', 'z'), '/m/y.flac');
    await queueState.flush();
    expect(calls(posted, 'replace_queue_tracks')).toHaveLength(1);
    expect(paths(db.tracks)).toEqual(['x', 'y', 'z']);
    expect(db.currentIndex).toBe(1);
    expect(get(player)).toMatchObject({ pathFile: '/m/y.flac', trackId: chosen!.queueId });
    expect(queueState.loadContext([], '/m/y.flac')).toBeUndefined();
  });

  it('loads a context of 10,000 entries with one write of the whole queue', async () => {
    const { queueState } = await fresh();
    const { posted, db } = queueBackEnd();
    const many = Array.from({ length: 10_000 }, (_, i) => ({ path: `/m/${i}.flac`, title: `t${i}` }));
    queueState.loadContext(many, '/m/9999.flac');
    await queueState.flush();
    expect(calls(posted, 'replace_queue_tracks')).toHaveLength(1);
    expect(db.tracks).toHaveLength(10_000);
    expect(get(queueState).currentIndex).toBe(9999);
  });
});

describe('an edit of the catalogue', { timeout: 30_000 }, () => {
  // The entries of the files edited take the catalogue's new texts, also in
  // the order kept for the end of a shuffle; the queue is written again
  // only when the page's copy was behind.
  it("shows a queued file's new texts, not playing and shuffled, and the end of the shuffle keeps them", async () => {
    const { queueState } = await fresh();
    const { catalogueEdited } = await import('../src/lib/stores/library');
    const { posted, db } = queueBackEnd();
    await queueState.loadTracks(items('a', 'b', 'c').map((e, i) => ({ ...e, artist: 'Ancien', queueId: `q${i}`, position: i })) as any);
    queueState.setRandom(() => 0);
    await queueState.setIsShuffled(true);
    db.catalogue = { '/m/b.flac': { title: 'Nouveau titre', artist: 'Nouvel artiste' }, '/m/c.flac': { title: 'Pas encore lu', artist: 'Ancien' } };
    const written = calls(posted, 'replace_queue_tracks').length;
    catalogueEdited(['/m/b.flac', '/m/z.flac']);
    await vi.waitFor(() => expect(get(queueState).tracks.find((e) => e.queueId === 'q1')).toMatchObject({ title: 'Nouveau titre', artist: 'Nouvel artiste' }));
    // Only the files edited are asked for.
    expect(calls(posted, 'get_tracks_view_by_paths').at(-1)?.args.paths).toEqual(['/m/b.flac']);
    expect(get(queueState).tracks.find((e) => e.queueId === 'q2')?.title).toBe('c');
    await queueState.flush();
    expect(calls(posted, 'replace_queue_tracks')).toHaveLength(written + 1);
    expect(db.tracks.find((e: any) => e.queueId === 'q1')).toMatchObject({ title: 'Nouveau titre', artist: 'Nouvel artiste' });
    await queueState.setIsShuffled(false);
    expect(get(queueState).tracks.map((e) => e.title)).toEqual(['a', 'Nouveau titre', 'c']);
    expect(calls(posted, 'replace_queue_tracks').at(-1)?.args.payload[1]).toMatchObject({ title: 'Nouveau titre', artist: 'Nouvel artiste' });
  });

  it('an edit of unknown files (a rescan) asks for every file of the queue; a copy already current writes nothing', async () => {
    const { queueState } = await fresh();
    const { catalogueEdited } = await import('../src/lib/stores/library');
    const { posted, db } = queueBackEnd();
    await queueState.loadTracks(items('a', 'b').map((e, i) => ({ ...e, artist: 'Lu', queueId: `q${i}`, position: i })) as any);
    const asked = () => calls(posted, 'get_tracks_view_by_paths').length;
    catalogueEdited(['/m/elsewhere.flac']);
    await queueState.flush();
    expect(asked()).toBe(0);
    db.catalogue = { '/m/a.flac': { title: 'a', artist: 'Lu' }, '/m/b.flac': { title: 'B', artist: 'Lu' } };
    const written = calls(posted, 'replace_queue_tracks').length;
    catalogueEdited(null);
    await vi.waitFor(() => expect(get(queueState).tracks.map((e) => [e.title, e.artist])).toEqual([['a', 'Lu'], ['B', 'Lu']]));
    expect(calls(posted, 'get_tracks_view_by_paths').at(-1)?.args.paths).toEqual(['/m/a.flac', '/m/b.flac']);
    await queueState.flush();
    expect(calls(posted, 'replace_queue_tracks')).toHaveLength(written + 1);
    catalogueEdited(null);
    await vi.waitFor(() => expect(asked()).toBe(2));
    await queueState.flush();
    expect(calls(posted, 'replace_queue_tracks')).toHaveLength(written + 1);
  });
});
