import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installBridge, type Posted } from './bridge_support';
import { aFileInfo, aQueue } from './records';

// Each test loads the modules afresh; on a loaded machine the first load
// alone can take seconds, hence the generous time-outs.

// A back end that plays: `open_file` answers tags, `get_progress` reports the
// position the test sets, and events are delivered through the real bridge.
// With `hold`, those commands answer only once `release()` is called while `holding` is set.
function playingBackEnd(opts: { recent?: any[]; fail?: string[]; hold?: string[]; queue?: any[] } = {}) {
  const state = { position: 0, duration: 600, holding: false };
  let waiting: (() => void)[] = [];
  const release = () => {
    for (const answer of waiting) answer();
    waiting = [];
  };
  const answer = (cmd: string, args: any) => {
    if (opts.fail?.includes(cmd)) throw `échec de ${cmd}`;
    switch (cmd) {
      case 'open_file':
        return { tags: { title: 'T ' + args.path, artist: 'A', album: 'B ' + args.path, album_artist: 'Band' }, duration: state.duration };
      case 'get_progress':
        return [state.position, state.duration];
      case 'get_recent_files':
        return opts.recent ?? [];
      case 'get_queue':
        return { tracks: opts.queue ?? [], currentIndex: opts.queue?.length ? 0 : -1, isShuffled: false, repeatMode: 'off' };
      case 'playback_speed':
        return 1;
      case 'mark_track_played':
        return { play_count: 3, last_played_at: 123 };
      default:
        return null;
    }
  };
  const bridge = installBridge(({ cmd, args }) =>
    state.holding && opts.hold?.includes(cmd) ? new Promise((resolve) => waiting.push(() => resolve(answer(cmd, args)))) : answer(cmd, args)
  );
  const emit = (event: string, payload: unknown) => bridge.dispatch([[event, payload]] as any);
  return { ...bridge, state, emit, release };
}

async function fresh() {
  vi.resetModules();
  const queue = await import('../src/lib/stores/queue');
  const service = await import('../src/lib/stores/playerService');
  const settings = await import('../src/lib/stores/settings');
  const thresholds = await import('../src/lib/player/thresholds');
  const { sleepTimer } = await import('../src/lib/player/sleepTimer');
  const { podcastQueue } = await import('../src/lib/player/podcastQueue');
  const { chapterIndexAt } = await import('../src/lib/player/chapters');
  const { resumePosition } = await import('../src/lib/player/resume');
  return { ...queue, ...service, ...settings, ...thresholds, sleepTimer, podcastQueue, chapterIndexAt, resumePosition };
}

const calls = (posted: Posted[], cmd: string) => posted.filter((p) => p.cmd === cmd).map((p) => p.args);
// The history's reloads after a start (the resume look-up reads it without a source).
const historyReloads = (posted: Posted[]) => calls(posted, 'get_recent_files').filter((a) => 'sourceId' in a).length;
const entries = (...names: string[]) => names.map((n, i) => ({ queueId: 'q' + n, profilId: 1, position: i, path: `/m/${n}.flac`, title: n, duration: 600 }));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance', 'requestAnimationFrame', 'cancelAnimationFrame'] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** Lets the bridge's promise chains and the service's reactions run. */
const settle = async (ms = 0) => {
  for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(ms / 20);
};

/** A queue of these entries, its first one played for `ms` milliseconds. */
async function playingFromQueue(names: string[], ms: number, opts: Parameters<typeof playingBackEnd>[0] = {}) {
  const modules = await fresh();
  const back = playingBackEnd(opts);
  await modules.playerService.init();
  await modules.queueState.loadTracks(entries(...names));
  await settle();
  await modules.playerService.handleTogglePlay();
  await settle(ms);
  return { ...modules, ...back };
}

describe('thresholds and formats', { timeout: 30_000 }, () => {
  it.each([
    [600, 'auto', 60],
    [600, '50', 300],
    [40, 'auto', 20],
    [0, '50', 60],
    [null, 'auto', 60],
    [600, '100', 60],
    [600, '0', 60],
    [600, 'abc', 60],
    [600, '', 60]
  ])('a %s s track with listen_threshold "%s" counts at %s s', async (duration, setting, expected) => {
    const { playedThreshold } = await fresh();
    expect(playedThreshold(duration as number, setting)).toBe(expected);
  });

  it('scrobbles only tracks over 30 s, at the smaller of 240 s and half', async () => {
    const { scrobbleThreshold, formatMinutesSeconds } = await fresh();
    expect([25, 30, 31, 600, 300].map(scrobbleThreshold)).toEqual([null, null, 15.5, 240, 150]);
    expect([245, 0, 59.9, 3600, -4, NaN].map(formatMinutesSeconds)).toEqual(['4:05', '0:00', '0:59', '60:00', '0:00', '0:00']);
  });

  it.each([
    ['found, worth resuming', [{ path: '/m/a.flac', last_position: 42, duration: 600 }], 42],
    ['3 s is not resumed', [{ path: '/m/a.flac', last_position: 3, duration: 600 }], 0],
    ['within 5 s of the end', [{ path: '/m/a.flac', last_position: 596, duration: 600 }], 0],
    ['not in the history', [{ path: '/m/b.flac', last_position: 42 }], 0]
  ])('resume position: %s', async (_n, recent, expected) => {
    const { resumePosition } = await fresh();
    playingBackEnd({ recent });
    expect(await resumePosition('/m/a.flac', 600)).toBe(expected);
  });

  it('resume position is 0 when the history cannot be read', async () => {
    const { resumePosition } = await fresh();
    playingBackEnd({ fail: ['get_recent_files'] });
    expect(await resumePosition('/m/a.flac', 600)).toBe(0);
  });
});

describe('playing from the queue', { timeout: 30_000 }, () => {
  it('plays, polls, counts at the threshold, saves every 5 s and announces the next track', async () => {
    const { queueState, playerService, player, playerPosition } = await fresh();
    const { posted, state } = playingBackEnd();
    await playerService.init();
    await queueState.loadTracks(entries('a', 'b'));
    await settle();
    // Nothing loaded yet: the current entry is preloaded, not played.
    expect(get(player)).toMatchObject({ status: 'idle', pathFile: '/m/a.flac' });
    expect(calls(posted, 'play_file')).toEqual([]);
    expect(calls(posted, 'set_next_track').at(-1)).toEqual({ path: '/m/b.flac' });

    await playerService.handleTogglePlay();
    await settle();
    expect(calls(posted, 'play_file')).toEqual([{ path: '/m/a.flac' }]);
    expect(get(player).status).toBe('playing');
    // The history takes the track once it sounds.
    expect(historyReloads(posted)).toBe(0);

    for (const position of [4, 10, 30, 59, 61, 66]) {
      state.position = position;
      await settle(1000);
    }
    expect(calls(posted, 'mark_track_played')).toEqual([{ path: '/m/a.flac' }]);
    expect(historyReloads(posted)).toBe(1);
    expect(calls(posted, 'save_playback_position').map((a) => a.position)).toEqual([10, 30, 59, 66]);
    expect(get(playerPosition).enginePosition).toBe(66);
    playerService.destroy();
  });

  it.each([
    // Nothing reads the position closer than its seconds: one write a second, at each new second.
    { fine: false, least: 3, most: 4, everySecond: true },
    // Synced lyrics on screen: about ten writes a second.
    { fine: true, least: 25, most: 35, everySecond: false }
  ])('while a track plays only the position wakes its readers (fine pace held: $fine)', async ({ fine, least, most, everySecond }) => {
    const { playerService, player, playerPosition, state } = await playingFromQueue(['a'], 0);
    state.position = 1;
    await settle(1500);
    expect(get(player)).toMatchObject({ status: 'playing', isPreparing: false });
    const release = fine ? playerService.holdFinePosition() : () => {};
    let stateWakes = -1;
    const shown: number[] = [];
    const stops = [player.subscribe(() => stateWakes++), playerPosition.subscribe((v) => shown.push(v.displayPosition))];
    for (let second = 2; second <= 4; second++) {
      state.position = second;
      await settle(1000);
    }
    stops.forEach((stop) => stop());
    release();
    expect(stateWakes).toBe(0);
    // The poll's once-a-second engine position wakes the readers too, with the shown one unchanged.
    const writes = shown.filter((v, i) => i > 0 && v !== shown[i - 1]);
    expect(writes.length).toBeGreaterThanOrEqual(least);
    expect(writes.length).toBeLessThanOrEqual(most);
    expect(shown.every((v, i) => i === 0 || v >= shown[i - 1])).toBe(true);
    if (everySecond) expect(new Set(writes.map(Math.floor)).size).toBe(writes.length);
    expect(shown.at(-1)).toBeCloseTo(get(playerPosition).displayPosition, 6);
    expect(get(playerPosition).displayPosition).toBeGreaterThan(3.5);
    // Stopping puts both positions back to 0 with the state.
    await playerService.stopPlay();
    expect(get(player).status).toBe('idle');
    expect(get(playerPosition)).toEqual({ enginePosition: 0, displayPosition: 0 });
    playerService.destroy();
  });

  it('a seek shows the new place at once, and the clock keeps whole seconds from there', async () => {
    const { playerService, playerPosition, state } = await playingFromQueue(['a'], 0);
    state.position = 1;
    await settle(1500);
    await playerService.seekTo(100.6);
    state.position = 100.6;
    expect(get(playerPosition).displayPosition).toBe(100.6);
    // The next second turns 0.4 s after the seek, not at the old second's beat.
    await settle(450);
    expect(Math.floor(get(playerPosition).displayPosition)).toBe(101);
    playerService.destroy();
  });

  it('while the window is hidden the shown position rests, and it catches up once shown', async () => {
    const { playerService, playerPosition, state } = await playingFromQueue(['a'], 0);
    state.position = 1;
    await settle(1500);
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    document.dispatchEvent(new Event('visibilitychange'));
    const before = get(playerPosition).displayPosition;
    const shown: number[] = [];
    const stop = playerPosition.subscribe((v) => shown.push(v.displayPosition));
    for (let second = 2; second <= 4; second++) {
      state.position = second;
      await settle(1000);
    }
    expect(new Set(shown)).toEqual(new Set([before]));
    visibility.mockReturnValue('visible');
    document.dispatchEvent(new Event('visibilitychange'));
    await settle(50);
    stop();
    expect(get(playerPosition).displayPosition).toBeGreaterThan(4);
    playerService.destroy();
  });

  it('a "playback-error" shows its text in an error toast', async () => {
    const { playerService } = await fresh();
    const { toasts } = await import('../src/lib/stores/api');
    const { emit } = playingBackEnd();
    await playerService.init();
    emit('playback-error', { path: 'tavrelo-radio://live', message: 'radio injoignable : HTTP 503' });
    await settle(10);
    const shown = get(toasts).at(-1);
    expect(shown).toMatchObject({ type: 'error', message: 'radio injoignable : HTTP 503' });
    expect(shown?.title).toBeTruthy();
    playerService.destroy();
  });

  it('a pause or seek the player did not take is said, and the state stays as it was', async () => {
    const modules = await fresh();
    const { toasts } = await import('../src/lib/stores/api');
    const back = playingBackEnd({ fail: ['pause_play', 'seek_to'] });
    await modules.playerService.init();
    await modules.queueState.loadTracks(entries('a'));
    await settle();
    await modules.playerService.handleTogglePlay();
    back.state.position = 5;
    await settle(1500);
    const before = get(toasts).length;
    await modules.playerService.handleTogglePlay();
    await modules.playerService.seekTo(200);
    await settle(10);
    expect(get(toasts).slice(before).map((n: any) => [n.type, n.title, n.message])).toEqual([
      ['error', "Le lecteur n'a pas répondu", 'échec de pause_play'],
      ['error', "Le lecteur n'a pas répondu", 'échec de seek_to']
    ]);
    expect(get(modules.playerPosition).displayPosition).toBeLessThan(100);
    modules.playerService.destroy();
  });

  it("an episode's download that breaks off is said at once, while the track plays on", async () => {
    const modules = await fresh();
    const { toasts } = await import('../src/lib/stores/api');
    const back = playingBackEnd();
    await modules.playerService.init();
    await modules.queueState.loadTracks(entries('a'));
    await settle();
    await modules.playerService.handleTogglePlay();
    await settle(1500);
    const before = get(toasts).length;
    back.emit('podcast-download-failed', { path: '/m/other.mp3', message: 'pas celui-ci' });
    back.emit('podcast-download-failed', { path: '/m/a.flac', message: 'réseau coupé' });
    await settle(10);
    expect(get(toasts).slice(before).map((n: any) => [n.type, n.title, n.message])).toEqual([
      ['warning', "Téléchargement de l'épisode interrompu : la lecture s'arrêtera là où il s'est arrêté", 'réseau coupé']
    ]);
    expect(get(modules.player).status).toBe('playing');
    modules.playerService.destroy();
  });

  it('a stop the network player did not take stops the page all the same, and says the player may play on', async () => {
    const modules = await fresh();
    const { toasts } = await import('../src/lib/stores/api');
    const back = playingBackEnd({ fail: ['stop_play'] });
    await modules.playerService.init();
    await modules.queueState.loadTracks(entries('a', 'b'));
    await settle();
    await modules.playerService.handleTogglePlay();
    await settle(1500);
    // Moving to the next track: its play reports for itself.
    const before = get(toasts).length;
    await modules.playerService.nextTrack();
    await settle(10);
    expect(get(toasts).slice(before)).toEqual([]);
    expect(get(modules.player).pathFile).toBe('/m/b.flac');
    await modules.playerService.stopPlay();
    await settle(10);
    expect(get(modules.player).status).not.toBe('playing');
    expect(get(toasts).slice(before).map((n: any) => [n.type, n.title, n.message])).toEqual([
      ['error', "Le lecteur n'a pas reçu l'arrêt : il joue peut-être encore", 'échec de stop_play']
    ]);
    expect(calls(back.posted, 'stop_play').length).toBeGreaterThanOrEqual(2);
    modules.playerService.destroy();
  });

  it('a track that ends within 3 s of starting does not start the next one', async () => {
    const { queueState, playerService, player } = await fresh();
    const { posted, emit } = playingBackEnd();
    await playerService.init();
    await queueState.loadTracks(entries('a', 'b'));
    await settle();
    await playerService.handleTogglePlay();
    await settle();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    emit('playback-ended', null);
    await settle(100);
    expect(get(player).status).toBe('ended');
    expect(get(queueState).currentIndex).toBe(0);
    expect(calls(posted, 'play_file')).toHaveLength(1);
    expect(warn).toHaveBeenCalled();
    playerService.destroy();
  });

  it('an end after 3 s moves on; repeat one plays the same entry again; the end of another track is not this one\'s', async () => {
    const { queueState, playerService, player, posted, emit } = await playingFromQueue(['a', 'b'], 4000);
    emit('playback-ended', '/m/autre.flac');
    await settle(100);
    expect(get(player)).toMatchObject({ status: 'playing', pathFile: '/m/a.flac' });
    emit('playback-ended', '/m/a.flac');
    await settle(100);
    expect(get(queueState).currentIndex).toBe(1);
    expect(calls(posted, 'play_file').map((a) => a.path)).toEqual(['/m/a.flac', '/m/b.flac']);

    await queueState.setRepeatMode('one');
    await settle(4000);
    emit('playback-ended', null);
    await settle(100);
    expect(calls(posted, 'play_file').map((a) => a.path)).toEqual(['/m/a.flac', '/m/b.flac', '/m/b.flac']);
    expect(get(player).pathFile).toBe('/m/b.flac');
    playerService.destroy();
  });

  it('an unexpected "track-advanced" in the queue moves the index there; one outside only re-announces', async () => {
    const { queueState, playerService, player } = await fresh();
    const { posted, emit } = playingBackEnd();
    await playerService.init();
    await queueState.loadTracks(entries('a', 'b', 'c'));
    await settle();
    await playerService.handleTogglePlay();
    await settle();
    emit('track-advanced', '/m/c.flac');
    await settle(100);
    expect(get(queueState).currentIndex).toBe(2);
    expect(get(player)).toMatchObject({ pathFile: '/m/c.flac', status: 'playing', trackId: 'qc' });
    expect(calls(posted, 'play_file')).toHaveLength(1);
    expect(calls(posted, 'log_player_event')[0].message).toBe("enchaînement inattendu : promu /m/c.flac, annoncé /m/b.flac, retrouvé à l'index 2");

    const before = calls(posted, 'set_next_track').length;
    emit('track-advanced', '/m/ailleurs.flac');
    await settle(100);
    expect(get(queueState).currentIndex).toBe(2);
    expect(calls(posted, 'set_next_track').length).toBe(before + 1);
    expect(calls(posted, 'log_player_event')[1].message).toContain("retrouvé à l'index -1");
    playerService.destroy();
  });

  it('the announced "track-advanced" follows without a surprise log', async () => {
    const { queueState, playerService, player } = await fresh();
    const { posted, emit } = playingBackEnd();
    await playerService.init();
    await queueState.loadTracks(entries('a', 'b', 'c'));
    await settle();
    await playerService.handleTogglePlay();
    await settle();
    emit('track-advanced', '/m/b.flac');
    await settle(100);
    expect(get(queueState).currentIndex).toBe(1);
    expect(get(player).pathFile).toBe('/m/b.flac');
    expect(calls(posted, 'log_player_event')).toEqual([]);
    expect(calls(posted, 'set_next_track').at(-1)).toEqual({ path: '/m/c.flac' });
    playerService.destroy();
  });

  it('an output change while paused replays the track at its position on resume', async () => {
    const { queueState, playerService, player } = await fresh();
    const { posted, state } = playingBackEnd();
    await playerService.init();
    await queueState.loadTracks(entries('a'));
    await settle();
    await playerService.handleTogglePlay();
    state.position = 0;
    await settle(1000);
    await playerService.seekTo(120);
    state.position = 120;
    await settle(1000);
    await playerService.pauseFile();
    expect(get(player).status).toBe('paused');
    await playerService.applyOutputChange(() => undefined);
    expect(calls(posted, 'play_file')).toHaveLength(1);
    const resumed = playerService.resumePlay();
    await settle(3000);
    await resumed;
    expect(calls(posted, 'play_file')).toHaveLength(2);
    expect(calls(posted, 'seek_to').map((a) => a.position).at(-1)).toBeCloseTo(120, 0);
    playerService.destroy();
  });

  it('a lost output with a fallback warns; without one it stops', async () => {
    const { playerService } = await fresh();
    const { toasts } = await import('../src/lib/stores/api');
    const { posted, emit } = playingBackEnd();
    await playerService.init();
    emit('audio-output-lost', { device: 'USB DAC', fallback: 'Default ALSA Output' });
    emit('audio-output-lost', { device: 'USB DAC' });
    emit('audio-output-lost', null);
    await settle(10);
    const list = get(toasts);
    expect(list.map((n) => [n.type, n.duration])).toEqual([['warning', 8000], ['error', 8000], ['error', 8000]]);
    expect(list[0].message).toContain('USB DAC');
    expect(list[0].message).toContain('Default ALSA Output');
    expect(calls(posted, 'stop_play').length).toBeGreaterThanOrEqual(2);
    playerService.destroy();
  });

  it('the end that follows a lost output without a fallback does not start the next track', async () => {
    const { queueState, playerService, player, posted, emit } = await playingFromQueue(['a', 'b'], 4000);
    emit('audio-output-lost', { device: 'USB DAC', fallback: null });
    emit('playback-ended', '/m/a.flac');
    await settle(100);
    expect(calls(posted, 'play_file').map((a) => a.path)).toEqual(['/m/a.flac']);
    expect(get(queueState).currentIndex).toBe(0);
    expect(get(player).status).not.toBe('playing');
    playerService.destroy();
  });
});

describe('a skip or another play', { timeout: 30_000 }, () => {
  it.each([
    ['next', 'b', 1],
    ['prev', 'a', 0]
  ])('to the %s track shows it in the bar at once, while the back end still stops the old one; then plays it alone', async (direction, shown, index) => {
    const { playerService, queueState, player, posted, state, release } = await playingFromQueue(['a', 'b', 'c'], 3000, { hold: ['stop_play'] });
    if (direction === 'prev') {
      await queueState.setCurrentIndex(1);
      await settle(3000);
    }
    const stopsBefore = calls(posted, 'stop_play').length;
    state.holding = true;
    void (direction === 'next' ? playerService.nextTrack() : playerService.prevTrack());
    // No answer has come yet: the title is the queue's own.
    expect(get(player)).toMatchObject({ pathFile: `/m/${shown}.flac`, trackId: 'q' + shown });
    expect(get(player).audioFile?.tags?.title).toBe(shown);
    expect(get(queueState).currentIndex).toBe(index);
    await settle();
    expect(calls(posted, 'play_file').at(-1)?.path).not.toBe(`/m/${shown}.flac`);
    state.holding = false;
    release();
    await settle(100);
    // One stop, then the read file's own details and the play.
    expect(calls(posted, 'stop_play').length - stopsBefore).toBe(1);
    expect(calls(posted, 'play_file').at(-1)?.path).toBe(`/m/${shown}.flac`);
    expect(get(player)).toMatchObject({ status: 'playing', pathFile: `/m/${shown}.flac` });
    expect(get(player).audioFile?.tags?.title).toBe(`T /m/${shown}.flac`);
    playerService.destroy();
  });

  it('made by the engine itself ("track-advanced") shows the new track before its file is read', async () => {
    const { playerService, player, emit, state, release } = await playingFromQueue(['a', 'b'], 3000, { hold: ['open_file'] });
    state.holding = true;
    emit('track-advanced', '/m/b.flac');
    await settle();
    expect(get(player)).toMatchObject({ pathFile: '/m/b.flac', trackId: 'qb' });
    expect(get(player).audioFile?.tags?.title).toBe('b');
    state.holding = false;
    release();
    await settle(100);
    expect(get(player).audioFile?.tags?.title).toBe('T /m/b.flac');
    playerService.destroy();
  });

  it.each([
    ['a row of a list', false],
    ['an album\'s play button', true]
  ])('a play from %s while a track plays sends one stop, one read and one play', async (_from, whole) => {
    const { playerService, posted } = await playingFromQueue(['a'], 3000);
    const { trackPlayback } = await import('../src/lib/library/playback');
    const { replaceAndPlay } = await import('../src/lib/library/queueActions');
    const before = (cmd: string) => calls(posted, cmd).length;
    const counts = { stop_play: before('stop_play'), open_file: before('open_file'), play_file: before('play_file') };
    const list = [{ path: '/m/x.flac', title: 'x' }, { path: '/m/y.flac', title: 'y' }];
    if (whole) await replaceAndPlay(list);
    else get(trackPlayback).play(list[1], list);
    await settle(100);
    expect(Object.fromEntries(Object.entries(counts).map(([cmd, n]) => [cmd, before(cmd) - n]))).toEqual({ stop_play: 1, open_file: 1, play_file: 1 });
    expect(calls(posted, 'play_file').at(-1)).toEqual({ path: whole ? '/m/x.flac' : '/m/y.flac' });
    playerService.destroy();
  });

  // What the back end still says of the track that played before another play
  // was asked for (its natural end, the engine's own move to its successor)
  // reaches the page after that play: it must not stop or replace the new track.
  // The old track's news comes around the click: its end during the old track's
  // stop, its move just before the click, read (`open_file` held) after it.
  it.each([
    ['its end', 'stop_play', 'after', ['playback-ended', '/m/a.flac']],
    ['its move to the next track', 'open_file', 'before', ['track-advanced', '/m/b.flac']]
  ] as const)('%s, said of the old track while a row\'s play starts, leaves the new track playing', async (_what, held, when, [event, path]) => {
    const { playerService, queueState, player, posted, state, emit, release } = await playingFromQueue(['a', 'b', 'c'], 4000, { hold: [held] });
    const { trackPlayback } = await import('../src/lib/library/playback');
    state.holding = true;
    if (when === 'before') emit(event, path);
    await settle();
    const click = posted.length;
    get(trackPlayback).play({ path: '/m/x.flac', title: 'x' }, [{ path: '/m/x.flac', title: 'x' }]);
    await settle();
    if (when === 'after') emit(event, path);
    await settle();
    state.holding = false;
    release();
    await settle(5000);
    // The back end may take two stops and a play in any order: one stop only, before the play.
    expect(posted.slice(click).filter((p) => ['stop_play', 'play_file'].includes(p.cmd)).map((p) => p.cmd)).toEqual(['stop_play', 'play_file']);
    expect(calls(posted, 'play_file').at(-1)).toEqual({ path: '/m/x.flac' });
    expect(get(player)).toMatchObject({ status: 'playing', pathFile: '/m/x.flac' });
    expect(get(queueState)).toMatchObject({ currentIndex: 0, tracks: [expect.objectContaining({ path: '/m/x.flac' })] });
    playerService.destroy();
  });

  it('a row played while the stored queue is still being read keeps its queue, and plays once', async () => {
    const { playerService, queueState, player } = await fresh();
    const { posted, state, release } = playingBackEnd({ hold: ['get_queue'], queue: entries('a', 'b') });
    const { trackPlayback } = await import('../src/lib/library/playback');
    // As at start-up: the stored queue is read, then the player follows the queue.
    state.holding = true;
    const starting = queueState.init().then(() => playerService.init());
    await settle();
    get(trackPlayback).play({ path: '/m/x.flac', title: 'x' }, [{ path: '/m/x.flac', title: 'x' }]);
    state.holding = false;
    release();
    await starting;
    await settle(1000);
    expect(calls(posted, 'play_file')).toEqual([{ path: '/m/x.flac' }]);
    expect(get(queueState)).toMatchObject({ currentIndex: 0, tracks: [expect.objectContaining({ path: '/m/x.flac' })] });
    expect(get(player)).toMatchObject({ status: 'playing', pathFile: '/m/x.flac' });
    playerService.destroy();
  });

  it('past the end of the queue stops what plays', async () => {
    const { playerService, player, posted } = await playingFromQueue(['a'], 3000);
    const stopsBefore = calls(posted, 'stop_play').length;
    await playerService.nextTrack();
    await settle();
    expect(calls(posted, 'stop_play').length - stopsBefore).toBe(1);
    expect(get(player).status).not.toBe('playing');
    playerService.destroy();
  });
});

describe('tracks that cannot play', { timeout: 30_000 }, () => {
  it('a failed track is said, leaves the playing state and the queue moves on; the third in a row stops', async () => {
    const { queueState, playerService, player, posted, emit } = await playingFromQueue(['a', 'b', 'c', 'd'], 0);
    const { toasts } = await import('../src/lib/stores/api');
    // An error of a track that no longer plays changes nothing.
    emit('playback-error', { path: '/m/z.flac', message: 'ancien' });
    await settle(100);
    expect(get(player).status).toBe('playing');
    for (const name of ['a', 'b', 'c']) {
      emit('playback-error', { path: `/m/${name}.flac`, message: `Impossible de lire « ${name}.flac » : illisible` });
      await settle(100);
    }
    expect(calls(posted, 'play_file').map((a) => a.path)).toEqual(['/m/a.flac', '/m/b.flac', '/m/c.flac']);
    expect(get(player)).toMatchObject({ status: 'ended', pathFile: '/m/c.flac', isPreparing: false });
    expect(get(queueState).tracks.map((e) => e.path)).toEqual(['/m/a.flac', '/m/b.flac', '/m/c.flac', '/m/d.flac']);
    expect(get(queueState).currentIndex).toBe(2);
    const list = get(toasts);
    expect(list.map((n) => [n.type, n.title])).toEqual(Array(3).fill(['error', 'Lecture impossible']));
    expect(list[0].message).toBe('Impossible de lire « a.flac » : illisible');
    expect(list[2].message).toContain("Trois morceaux de suite n'ont pas pu être lus");
    // A track that never sounded does not enter the history.
    expect(historyReloads(posted)).toBe(0);
    // Nothing polls a track that failed.
    const polls = calls(posted, 'get_progress').length;
    await settle(3000);
    expect(calls(posted, 'get_progress').length).toBe(polls);
    playerService.destroy();
  });
});

describe('a track that stops on its source\'s failure', { timeout: 30_000 }, () => {
  it('is said once and the end that follows moves on to the next track once', async () => {
    const { queueState, playerService, posted, emit, state } = await playingFromQueue(['a', 'b', 'c'], 0);
    const { toasts } = await import('../src/lib/stores/api');
    state.position = 30;  // it has been sounding for a while
    await settle(4000);
    emit('playback-error', { path: '/m/a.flac', message: 'Impossible de lire « a.flac » : réseau coupé' });
    emit('playback-ended', '/m/a.flac');
    await settle(200);
    expect(calls(posted, 'play_file').map((a) => a.path)).toEqual(['/m/a.flac', '/m/b.flac']);
    expect(get(queueState).currentIndex).toBe(1);
    const errors = get(toasts).filter((n) => n.type === 'error');
    expect(errors.map((n) => n.message)).toEqual(['Impossible de lire « a.flac » : réseau coupé']);
    playerService.destroy();
  });
});

describe('the system\'s media controls', { timeout: 30_000 }, () => {
  it('show the album, the queue\'s buttons, each track from 0, and seeks both ways', async () => {
    const { queueState, playerService } = await fresh();
    const { mediaControlsService } = await import('../src/lib/stores/mediaControls');
    const { posted, emit } = playingBackEnd();
    const pushed = (cmd: string) => calls(posted, cmd).map((a) => a.payload);
    await playerService.init();
    await mediaControlsService.enable();
    await queueState.loadTracks(entries('a', 'b'));
    await settle();
    await playerService.handleTogglePlay();
    await settle(100);
    expect(pushed('update_media_metadata').at(-1)).toMatchObject({ title: 'T /m/a.flac', album: 'B /m/a.flac', album_artist: 'Band', duration_secs: 600 });
    expect(pushed('update_media_playback').at(-1)).toMatchObject({ state: 'playing', can_go_next: true, can_go_previous: false, seeked: false });

    // A seek from the controls is the seek bar's; the seek is then reported as one.
    emit('smtc-seek', 30);
    await settle(100);
    expect(calls(posted, 'seek_to').at(-1)).toEqual({ position: 30 });
    expect(pushed('update_media_playback').at(-1)).toMatchObject({ state: 'playing', position_secs: 30, seeked: true });

    // The next track: new metadata, and the state told again with the queue's buttons.
    emit('track-advanced', '/m/b.flac');
    await settle(100);
    expect(pushed('update_media_metadata').at(-1)).toMatchObject({ album: 'B /m/b.flac' });
    expect(pushed('update_media_playback').at(-1)).toMatchObject({ state: 'playing', can_go_next: false, can_go_previous: true });
    emit('smtc-seek', 'loin');
    await settle(10);
    expect(calls(posted, 'seek_to')).toHaveLength(1);
    await mediaControlsService.disable();
    playerService.destroy();
  });
});

describe('sleep timer and podcast queue', { timeout: 30_000 }, () => {
  it('fires after the duration and, at end of track, stops instead of chaining', async () => {
    const { sleepTimer } = await fresh();
    playingBackEnd();
    const fired = vi.fn();
    sleepTimer.setOnFire(fired);
    sleepTimer.startDuration(1);
    await settle(30_000);
    expect(get(sleepTimer).remaining).toBe(30);
    await settle(31_000);
    expect(fired).toHaveBeenCalledTimes(1);
    expect(get(sleepTimer).mode).toBe('off');
    sleepTimer.startEndOfTrack();
    expect(sleepTimer.consumeEndOfTrack()).toBe(true);
    expect(sleepTimer.consumeEndOfTrack()).toBe(false);
  });

  it('steps through episodes, never below the first, and keeps one entry per path', async () => {
    const { podcastQueue, chapterIndexAt } = await fresh();
    const [a, b, c] = entries('a', 'b', 'c');
    podcastQueue.start([a, b]);
    expect(podcastQueue.advance()).toBe(b);
    expect(podcastQueue.advance()).toBeUndefined();
    podcastQueue.enqueue(a);
    podcastQueue.addNext(c);
    expect(get(podcastQueue).tracks.map((e) => e.title)).toEqual(['a', 'b', 'c']);
    expect(podcastQueue.back()).toBe(a);
    expect(podcastQueue.back()).toBe(a);
    expect(podcastQueue.jump('qc')).toBe(c);
    podcastQueue.start([]);
    expect(podcastQueue.isActive()).toBe(false);
    const list = [{ start: 0 }, { start: 60 }, { start: 120 }];
    expect([0, 59.8, 119.8, 500].map((p) => chapterIndexAt(list, p))).toEqual([0, 1, 2, 2]);
    expect(chapterIndexAt([{ start: 10 }], 2)).toBe(-1);
  });
});

describe('the player\'s states', { timeout: 30_000 }, () => {
  /** The playing back end whose `play_file` answers wait until the test lets each one go. */
  async function heldPlays(names: string[]) {
    const modules = await fresh();
    const state = { position: 0, duration: 600 };
    const waiting: (() => void)[] = [];
    const bridge = installBridge({
      play_file: () => new Promise<null>((resolve) => waiting.push(() => resolve(null))),
      open_file: (args) => aFileInfo({ path: args.path, tags: { title: 'T ' + args.path }, duration: state.duration }),
      get_progress: () => [state.position, state.duration],
      get_queue: () => aQueue({}),
      get_recent_files: () => [],
      playback_speed: () => 1
    });
    await modules.playerService.init();
    await modules.queueState.loadTracks(entries(...names));
    await settle();
    const emit = (event: string, payload: unknown) => bridge.dispatch([[event, payload]] as any);
    const release = () => waiting.splice(0).forEach((go) => go());
    /** Plays the queue's current entry, lets its start go through and has the engine at `position` after `ms`. */
    const played = async (position: number, ms: number) => {
      void modules.playerService.handleTogglePlay();
      await settle();
      release();
      state.position = position;
      await settle(ms);
    };
    return { ...modules, ...bridge, state, emit, release, played };
  }
  const plays = (posted: Posted[]) => calls(posted, 'play_file').map((a) => a.path);

  it('a play while the last one prepares takes over; the late answer of the one left starts nothing', async () => {
    const { queueState, playerService, player, posted, state, release } = await heldPlays(['a', 'b']);
    void playerService.handleTogglePlay();
    await settle();
    expect(get(player)).toMatchObject({ status: 'playing', pathFile: '/m/a.flac', isPreparing: true });
    await queueState.setCurrentIndex(1);
    await settle();
    release();
    await settle();
    expect(plays(posted)).toEqual(['/m/a.flac', '/m/b.flac']);
    expect(get(player)).toMatchObject({ status: 'playing', pathFile: '/m/b.flac', trackId: 'qb' });
    // Only the track that took over goes on: one speed look-up, one poll a second, and it alone is heard.
    expect(calls(posted, 'playback_speed')).toHaveLength(1);
    const polls = calls(posted, 'get_progress').length;
    state.position = 2;
    await settle(3000);
    expect(calls(posted, 'get_progress').length - polls).toBe(3);
    expect(historyReloads(posted)).toBe(1);
    playerService.destroy();
  });

  it('a failure while preparing moves on once: the failed track\'s own end does not skip the next one', async () => {
    const { queueState, playerService, player, posted, emit, release } = await heldPlays(['a', 'b', 'c']);
    const { toasts } = await import('../src/lib/stores/api');
    void playerService.handleTogglePlay();
    await settle();
    emit('playback-error', { path: '/m/a.flac', message: 'illisible' });
    emit('playback-ended', '/m/a.flac');
    await settle();
    release();
    await settle(4000);
    expect(plays(posted)).toEqual(['/m/a.flac', '/m/b.flac']);
    expect(get(queueState).currentIndex).toBe(1);
    expect(get(player)).toMatchObject({ status: 'playing', pathFile: '/m/b.flac' });
    expect(get(toasts).map((n) => n.message)).toEqual(['illisible']);
    expect(historyReloads(posted)).toBe(0);
    playerService.destroy();
  });

  it('an end while paused leaves the queue where it is, and the next play starts that track again', async () => {
    const { queueState, playerService, player, posted, emit, played } = await heldPlays(['a', 'b']);
    await played(12, 4000);
    await playerService.pauseFile();
    expect(get(player).status).toBe('paused');
    emit('playback-ended', '/m/a.flac');
    await settle(100);
    expect(get(player).status).toBe('ended');
    expect(get(queueState).currentIndex).toBe(0);
    expect(plays(posted)).toEqual(['/m/a.flac']);
    void playerService.handleTogglePlay();
    await settle();
    expect(plays(posted)).toEqual(['/m/a.flac', '/m/a.flac']);
    expect(calls(posted, 'pause_play')).toHaveLength(1);
    playerService.destroy();
  });

  it('a pause before the first sound keeps the track unheard: it enters the history when it sounds after the resume', async () => {
    const { playerService, player, posted, state, played } = await heldPlays(['a']);
    await played(0, 1500);
    await playerService.pauseFile();
    await playerService.resumePlay();
    expect(get(player).status).toBe('playing');
    expect(historyReloads(posted)).toBe(0);
    state.position = 3;
    await settle(2000);
    expect(historyReloads(posted)).toBe(1);
    playerService.destroy();
  });

  it('a track closed while paused leaves the player at rest: the next play starts the queue\'s track', async () => {
    const { playerService, player, posted, played } = await heldPlays(['a', 'b']);
    await played(5, 2000);
    await playerService.pauseFile();
    player.clearTrack('qa');
    await settle();
    expect(get(player)).toMatchObject({ status: 'idle', pathFile: '/m/b.flac' });
    void playerService.handleTogglePlay();
    await settle();
    expect(plays(posted)).toEqual(['/m/a.flac', '/m/b.flac']);
    expect(calls(posted, 'pause_play')).toHaveLength(1);
    playerService.destroy();
  });
});

describe('a play shown at the click', { timeout: 30_000 }, () => {
  it('shows the new track being prepared from the click on, through the old track\'s stop, never at rest; the old track\'s preparing is not the new one\'s start', async () => {
    const { playerService, player, playerPosition, posted, state, emit, release } = await playingFromQueue(['a'], 3000, { hold: ['stop_play', 'open_file'] });
    const { trackPlayback } = await import('../src/lib/library/playback');
    state.holding = true;
    const shown: string[] = [];
    const stop = player.subscribe((p) => shown.push(`${p.status} ${p.pathFile}${p.isPreparing ? ' preparing' : ''}`));
    get(trackPlayback).play({ path: '/m/x.flac', title: 'x' }, [{ path: '/m/x.flac', title: 'x' }]);
    // The frame of the click: the new track, "playing" (the toggle's "Pause"), being prepared.
    expect(get(player)).toMatchObject({ status: 'playing', pathFile: '/m/x.flac', isPreparing: true });
    expect(get(playerPosition).displayPosition).toBe(0);
    await settle();
    // The old track's stop says its preparing is over: nothing of the new track has started.
    emit('playback-preparing', false);
    await settle(1500);
    expect(get(player).isPreparing).toBe(true);
    expect(get(playerPosition).displayPosition).toBe(0);
    state.holding = false;
    release();
    await settle();
    expect(calls(posted, 'play_file').at(-1)).toEqual({ path: '/m/x.flac' });
    emit('playback-preparing', false);
    await settle(1500);
    stop();
    expect(get(player)).toMatchObject({ status: 'playing', pathFile: '/m/x.flac', isPreparing: false });
    expect(shown.slice(1).every((s) => s.startsWith('playing'))).toBe(true);
    expect(get(playerPosition).displayPosition).toBeGreaterThan(1);
    playerService.destroy();
  });

  it.each([
    ['cannot be read', 'open_file', "échec de open_file"],
    ['is refused', 'play_file', "échec de play_file"]
  ])('a track that %s leaves the preparing state and says why', async (_what, failing, message) => {
    const { queueState, playerService, player } = await fresh();
    const { posted } = playingBackEnd({ fail: [failing] });
    const { toasts } = await import('../src/lib/stores/api');
    await playerService.init();
    await queueState.loadTracks(entries('a', 'b'));
    await settle();
    await playerService.handleTogglePlay();
    await settle(2000);
    expect(get(player)).toMatchObject({ status: 'ended', pathFile: '/m/a.flac', isPreparing: false });
    expect(get(toasts).map((n) => [n.type, n.title, n.message])).toEqual([['error', 'Lecture impossible', message]]);
    // The listener's next click plays it again.
    await playerService.handleTogglePlay();
    await settle();
    expect(calls(posted, 'open_file').filter((a) => a.path === '/m/a.flac').length).toBeGreaterThanOrEqual(2);
    playerService.destroy();
  });

  it('a click on the toggle before the engine has taken the track gives the play up: shown at rest at once, its stop after its play', async () => {
    const { queueState, playerService, player } = await fresh();
    const back = playingBackEnd({ hold: ['play_file'] });
    await playerService.init();
    await queueState.loadTracks(entries('a'));
    await settle();
    back.state.holding = true;
    void playerService.handleTogglePlay();
    await settle();
    const sent = back.posted.length;
    expect(get(player)).toMatchObject({ status: 'playing', isPreparing: true });
    const cancel = playerService.handleTogglePlay();
    expect(get(player).status).toBe('idle');
    await settle();
    // Not before the play it follows has answered.
    expect(back.posted.slice(sent).map((p) => p.cmd)).not.toContain('stop_play');
    back.state.holding = false;
    back.release();
    await cancel;
    await settle(2000);
    expect(back.posted.slice(sent).map((p) => p.cmd).filter((c) => ['stop_play', 'pause_play', 'play_file', 'get_progress'].includes(c))).toEqual(['stop_play']);
    expect(get(player).status).toBe('idle');
    playerService.destroy();
  });
});

describe('a play while an earlier stop is still under way', { timeout: 30_000 }, () => {
  it('sends its stop, read and play only once that stop has answered', async () => {
    const { playerService, queueState, posted, state, release } = await (async () => {
      const modules = await fresh();
      const back = playingBackEnd({ hold: ['stop_play'], queue: entries('a', 'b') });
      return { ...modules, ...back };
    })();
    const { trackPlayback } = await import('../src/lib/library/playback');
    // As at a page's start: the stored queue's entry is preloaded, its stop held.
    state.holding = true;
    await queueState.init();
    await playerService.init();
    await settle();
    const sent = () => posted.filter((p) => ['stop_play', 'open_file', 'play_file'].includes(p.cmd)).map((p) => (p.args?.path ? `${p.cmd} ${p.args.path}` : p.cmd));
    expect(sent()).toEqual(['stop_play']);
    get(trackPlayback).play({ path: '/m/x.flac', title: 'x' }, [{ path: '/m/x.flac', title: 'x' }]);
    await settle(500);
    expect(sent()).toEqual(['stop_play']);
    state.holding = false;
    release();
    await settle(500);
    // The preload's own read follows its stop; the play's commands come after that stop, in order.
    expect(sent().filter((c) => c !== 'open_file /m/a.flac')).toEqual(['stop_play', 'stop_play', 'open_file /m/x.flac', 'play_file /m/x.flac']);
    expect(calls(posted, 'play_file')).toEqual([{ path: '/m/x.flac' }]);
    playerService.destroy();
  });

  it('waits 3 s at the most for a stop that does not answer', async () => {
    const modules = await fresh();
    const back = playingBackEnd({ hold: ['stop_play'] });
    await modules.playerService.init();
    back.state.holding = true;
    void modules.playerService.stopPlay();
    await settle();
    void modules.playerService.playFile(entries('x')[0]);
    await settle(2900);
    expect(calls(back.posted, 'stop_play')).toHaveLength(1);
    await settle(200);
    expect(calls(back.posted, 'stop_play')).toHaveLength(2);
    modules.playerService.destroy();
  });
});
