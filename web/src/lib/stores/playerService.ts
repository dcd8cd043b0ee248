// The conductor of local playback: turns changes of the play queue and the
// listener's transport into play, preload, pause and stop requests. Its
// state is one value (`$lib/player/playState`: idle, preparing, playing,
// paused, ended, with the track's session), held with the position clock and
// poll in `$lib/player/playerCore`; the back end's events are answered in
// `$lib/player/playbackEvents`. Its other units (each track's listening, the
// gapless successor, the resume look-up, thresholds, play statistics, sleep
// timer, podcast queue, chapters) live beside the player's components in
// `$lib/player/`. While a radio station is on, the transport is handed to
// `radioPlayer`.
import { get as read, writable, type Unsubscriber } from 'svelte/store';
import { errorText, invoke, listen, listenEach, toasts, type UnlistenFn } from './api';
import { t } from './i18n';
import { player, queueState, type AudioFile, type QueueEntry, type QueueState } from './queue';
import { radioPlayer } from './radio';
import { settingsStore } from './settings';
import { startListen } from '$lib/player/listenSession';
import { sleepTimer } from '$lib/player/sleepTimer';
import { podcastQueue } from '$lib/player/podcastQueue';
import { chapters } from '$lib/player/chapters';
import { resumePosition } from '$lib/player/resume';
import { createNextAnnouncer, skipUnavailable } from '$lib/player/gapless';
import { atRest, newSession } from '$lib/player/playState';
import { createPlayerCore, fromStart, now } from '$lib/player/playerCore';
import { createPlaybackEvents, entryFile, fileFields } from '$lib/player/playbackEvents';

export const SPEEDS = [0.75, 1, 1.25, 1.5, 1.75, 2] as const;
export const playbackSpeed = writable(1);
/** The position of the last seek that the back end took, for the system's media controls. */
export const lastSeek = writable<{ position: number } | null>(null);

function createPlayerService() {
  const core = createPlayerCore();
  const { clock, run, requests } = core;
  const gapless = createNextAnnouncer();
  let cleanups: (UnlistenFn | Unsubscriber)[] = [];

  const p = () => read(player);
  const currentEntry = (s: QueueState = read(queueState)) => s.tracks[s.currentIndex];

  // The engine's last stop, until it has answered: the back end may run
  // commands side by side, so a play sends its own stop, read and play only
  // once a stop sent before it (a preload's at start-up, the bar's) is done:
  // run after the play's start, that stop would end the track just asked for.
  // A stop that hangs (a network player gone quiet) holds the next one back
  // `STOP_WAIT_MS` at the most.
  const STOP_WAIT_MS = 3000;
  let stopping: Promise<unknown> = Promise.resolve();
  function sendStop(): Promise<unknown> {
    const before = stopping;
    const stop = new Promise<void>((go) => {
      const timer = setTimeout(go, STOP_WAIT_MS);
      void before.then(() => (clearTimeout(timer), go()));
    }).then(() => invoke('stop_play'));
    stopping = stop.catch(() => {});
    return stop;
  }

  /**
   * Stops the track. A network player that did not take the stop has still
   * been let go by the back end: the page stops too, and says that the
   * player may play on, unless `quiet` (a play follows that reports its own
   * failure).
   */
  async function stopPlay(options: { quiet?: boolean } = {}) {
    if (radioPlayer.isActive()) return;
    const request = requests.last();
    let failure: unknown = null;
    try {
      await sendStop();
    } catch (error) {
      console.error('Erreur arrêt:', error);
      failure = error;
    }
    if (!requests.current(request)) return;
    core.send({ type: 'stop' }, fromStart);
    core.halt();
    if (failure !== null && !options.quiet)
      toasts.push({ type: 'error', title: read(t)('player.stop_failed'), message: errorText(failure), duration: 8000 });
  }

  // The last play asked for, until it has gone as far as it goes.
  let lastPlay: Promise<void> = Promise.resolve();
  function playFile(entry: QueueEntry, fromPodcastQueue = false): Promise<void> {
    lastPlay = startFile(entry, fromPodcastQueue);
    return lastPlay;
  }

  async function startFile(entry: QueueEntry, fromPodcastQueue: boolean) {
    run.explicitPlay = false;
    radioPlayer.detach();
    if (!fromPodcastQueue) podcastQueue.detach();
    void gapless.sync();
    run.firstPlay = false;
    const request = requests.next();
    core.aim(entry.path, request);
    // The track's session starts with the click: the bar shows it being
    // prepared (its toggle "Pause") in that frame, from what the queue knows
    // of it, and the file's own details follow once it is read. The old
    // track's stop within the play is no stop of the player's, and what the
    // back end still says of that track (its end, its failure, its
    // preparing) is its own.
    const session = newSession(entry, request, fromPodcastQueue);
    core.halt();
    core.send({ type: 'start', session }, { ...fileFields(entry, entryFile(entry)), isPreparing: true, ...fromStart });
    clock.rebase(0);
    try {
      await sendStop().catch((error) => console.error('Erreur arrêt:', error));
      if (!core.mine(session)) return;
      const file = await (invoke('open_file', { path: entry.path }) as Promise<AudioFile>);
      if (!core.mine(session)) return;
      session.listening = startListen(entry.path);
      player.update(fileFields(entry, file));
      session.asked = true;
      await invoke('play_file', { path: entry.path });
      core.started(request);
      // The track may already have failed (its error event came first).
      if (!core.mine(session) || core.state.phase !== 'preparing') return;
      session.startedAt = now();
      let pace = 1;
      try {
        pace = Number(await invoke('playback_speed')) || 1;
      } catch {
        pace = 1;
      }
      clock.setSpeed(pace);
      playbackSpeed.set(pace);
      if (file?.tags?.media_type === 'podcast') void chapters.load(entry.path);
      else chapters.clear();
      core.schedulePoll();
      if (fromPodcastQueue) {
        const at = await resumePosition(entry.path, file?.duration);
        if (at > 0 && core.mine(session) && (await waitUntilReady(15_000))) await seekTo(at);
      }
    } catch (error) {
      console.error('Erreur lecture:', error);
      // The file could not be read or the play was refused: the bar leaves
      // the preparing state it showed since the click, and says why.
      if (core.mine(session) && core.state.phase === 'preparing' && session.startedAt == null) {
        core.halt();
        core.send({ type: 'fail' }, { isPreparing: false, ...fromStart });
        toasts.push({ type: 'error', title: read(t)('player.play_error'), message: errorText(error), duration: 8000 });
      }
    } finally {
      core.started(request);
    }
  }

  /**
   * Gives up the play on its way, shown at once: the play's next step sees a
   * newer request, and the engine's stop is sent once the play's command in
   * flight has answered, so that it comes after that command.
   */
  async function cancelPlay() {
    requests.next();
    core.halt();
    core.send({ type: 'stop' }, fromStart);
    await lastPlay;
    await stopPlay();
  }

  async function preloadTrack(entry: QueueEntry) {
    run.explicitPlay = false;
    const request = requests.next();
    try {
      await stopPlay({ quiet: true });
      const file = await (invoke('open_file', { path: entry.path }) as Promise<AudioFile>);
      if (!requests.current(request)) return;
      core.enter(atRest, fileFields(entry, file));
    } catch (error) {
      console.error('Erreur preload:', error);
    }
  }

  /** A pause, resume or seek the player did not take (a network player that did not answer): said, the state kept. */
  function commandFailed(error: unknown) {
    toasts.push({ type: 'error', title: read(t)('player.command_failed'), message: errorText(error), duration: 6000 });
  }

  async function pauseFile() {
    if (radioPlayer.isActive()) {
      if (radioPlayer.isPlaying()) await radioPlayer.toggle();
      return;
    }
    try {
      await invoke('pause_play');
      core.send({ type: 'pause' });
      core.halt();
    } catch (error) {
      console.error('Pause failed', error);
      commandFailed(error);
    }
  }

  async function resumePlay() {
    const { state } = core;
    if (state.phase === 'paused' && state.session.replayOnResume) return replayAt(core.place().displayPosition);
    try {
      await invoke('pause_play');
      core.send({ type: 'resume' });
      clock.rebase(core.place().displayPosition);
      core.schedulePoll();
      clock.start();
    } catch (error) {
      console.error('Resume failed', error);
      commandFailed(error);
    }
  }

  async function handleTogglePlay() {
    if (radioPlayer.isActive()) return radioPlayer.toggle();
    run.failures = 0;
    const entry = currentEntry();
    if (!entry) return;
    // Before the engine has taken the track there is nothing to pause: the
    // play on its way is given up.
    if (core.state.phase === 'preparing' && core.state.session.startedAt == null) return cancelPlay();
    if (core.active()) return pauseFile();
    if (core.state.phase === 'paused') return resumePlay();
    let at = 0;
    if (run.firstPlay && settingsStore.get('resume_playback') !== 'false') at = await resumePosition(entry.path, entry.duration);
    await playFile(entry);
    if (at > 0 && (await waitUntilReady(6000))) await seekTo(at);
  }

  async function seekTo(position: number) {
    try {
      await invoke('seek_to', { position });
      player.update({ enginePosition: position, displayPosition: position });
      clock.rebase(position);
      lastSeek.set({ position });
      if (core.state.session) core.state.session.seek = { target: position, at: now() };
    } catch (error) {
      console.error('Erreur seek:', error);
      commandFailed(error);
    }
  }

  /** Steps through the podcast queue, else moves the queue (which plays what it lands on) or stops. */
  async function step(direction: 'next' | 'prev') {
    if (radioPlayer.isActive()) return direction === 'next' ? radioPlayer.next() : radioPlayer.prev();
    run.failures = 0;
    if (podcastQueue.isActive()) {
      const entry = direction === 'next' ? podcastQueue.advance() : podcastQueue.back();
      if (entry) await playFile(entry, true);
      return;
    }
    // The queue moves first: the track it lands on starts (and shows) at
    // once, its play stopping this one. A move that starts nothing (the end
    // of the queue) stops here.
    const before = requests.last();
    if (direction === 'next') queueState.next(skipUnavailable);
    else queueState.previous();
    if (requests.last() === before) await stopPlay();
  }

  async function setSpeed(value: number) {
    const path = p().pathFile;
    if (!path) return;
    clock.setSpeed(value);
    playbackSpeed.set(value);
    // The back end applies the speed and keeps it for the episode.
    invoke('podcast_set_speed', { path, speed: value }).catch(() => {});
  }

  function waitUntilReady(timeoutMs = 6000): Promise<boolean> {
    const deadline = Date.now() + timeoutMs;
    return new Promise((resolve) => {
      const check = () => {
        if (core.active() && !p().isPreparing) return resolve(true);
        if (Date.now() >= deadline) return resolve(false);
        setTimeout(check, 100);
      };
      check();
    });
  }

  async function replayAt(position: number) {
    const entry = currentEntry();
    if (!entry) return;
    await playFile(entry);
    if (position > 2 && (await waitUntilReady(10_000))) await seekTo(position);
  }

  /** Makes `change` (another output), then plays the track again where it was: at once, or at the resume of a paused one. */
  async function applyOutputChange(change: () => Promise<unknown> | unknown, options: { replay?: boolean; localOnly?: boolean; rendererSelected?: () => boolean } = {}) {
    const position = core.place().displayPosition;
    const before = core.state;
    const loaded = p().trackId != null;
    await change();
    if (options.replay === false || !loaded) return;
    if (options.localOnly && options.rendererSelected?.()) return;
    if (before.phase === 'paused') before.session.replayOnResume = true;
    else if (before.phase === 'playing' || before.phase === 'preparing') await replayAt(position);
  }

  function onQueueChange(s: QueueState) {
    void gapless.sync();
    if (podcastQueue.isActive()) return;
    const entry = currentEntry(s);
    if (!entry) {
      if (p().trackId != null || core.active()) void stopPlay();
      return;
    }
    if (run.explicitPlay) {
      run.explicitPlay = false;
      return;
    }
    if (p().trackId == null) void preloadTrack(entry);
    else if (entry.queueId !== p().trackId) void playFile(entry);
  }

  return {
    async init() {
      // The store's watch is the first cleanup, taken before any wait: a second call returns at once.
      if (cleanups.length) return;
      cleanups.push(player.subscribe((s) => core.follow(s.status)));
      cleanups.push(
        ...(await listenEach(createPlaybackEvents(core, gapless, { playFile, stopPlay }), (event, error) =>
          console.error('[lecteur] écoute ' + event + ' :', error)
        ))
      );
      cleanups.push(queueState.subscribe(onQueueChange));
      cleanups.push(clock.watchVisibility());
      let first = true;
      cleanups.push(
        sleepTimer.subscribe(() => {
          if (first) first = false;
          else void gapless.sync();
        })
      );
      sleepTimer.setOnFire(() => (core.active() ? pauseFile() : undefined));
    },
    destroy() {
      for (const c of cleanups) void Promise.resolve(c()).catch(() => {});
      cleanups = [];
      core.halt();
    },
    playFile,
    preloadTrack,
    stopPlay,
    pauseFile,
    resumePlay,
    handleTogglePlay,
    seekTo,
    nextTrack: () => step('next'),
    prevTrack: () => step('prev'),
    setSpeed,
    /**
     * Asks for the fine pace of the shown position while a reader needs it
     * (synced lyrics on screen); call the answer to let it go.
     */
    holdFinePosition: () => clock.holdFine(),
    isPlaying: () => (radioPlayer.isActive() ? radioPlayer.isPlaying() : core.active()),
    expectExplicitAction() {
      run.explicitPlay = true;
    },
    applyOutputChange,
    waitUntilReady
  };
}

export const playerService = createPlayerService();
