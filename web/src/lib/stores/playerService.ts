// The conductor of local playback: turns changes of the play queue into play,
// preload and stop requests, follows the back end's playback events, polls
// the position once a second and moves the shown one between polls, counts
// plays and scrobbles, saves resume positions and announces the gapless
// successor. Its units (the position clock, each track's listening session,
// the resume look-up, thresholds, play statistics, sleep timer, podcast
// queue, chapters) live beside the player's components in `$lib/player/`.
// While a radio station is on, the transport is handed to `radioPlayer`.
import { latestOnly } from '$lib/stores/latest';
import { get as read, writable, type Unsubscriber } from 'svelte/store';
import { invoke, toasts, type UnlistenFn, listen } from './api';
import { fill, t } from './i18n';
import { profilSelector } from './profil';
import { nextIndex, player, playerPosition, queueState, type AudioFile, type QueueEntry, type QueueState } from './queue';
import { recent, serverStore } from './collections';
import { radioPlayer } from './radio';
import { settingsStore } from './settings';
import { startListen, type ListenSession } from '$lib/player/listenSession';
import { sleepTimer } from '$lib/player/sleepTimer';
import { podcastQueue } from '$lib/player/podcastQueue';
import { chapters } from '$lib/player/chapters';
import { createPositionClock } from '$lib/player/positionClock';
import { resumePosition } from '$lib/player/resume';

export const SPEEDS = [0.75, 1, 1.25, 1.5, 1.75, 2] as const;
export const playbackSpeed = writable(1);
/** The position of the last seek that the back end took, for the system's media controls. */
export const lastSeek = writable<{ position: number } | null>(null);

// ----------------------------------------------------------------- service

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
const skipUnavailable = (e: QueueEntry) => serverStore.unavailable(e.path);

function createPlayerService() {
  const trackRequests = latestOnly();
  let pollTimer: ReturnType<typeof setTimeout> | null = null;
  let seek = { pending: false, target: 0, at: 0 };
  // The playing track's listening (resume position, play count, scrobble).
  let listening: ListenSession | null = null;
  let announced: { entry: QueueEntry; index: number } | null = null;
  let sentNext: string | null | undefined = undefined;
  let startedAt: number | null = null;
  let initialized = false;
  let expectExplicit = false;
  let firstPlayPending = true;
  let replayPending = false;
  // Tracks in a row that could not play; the third one stops the queue.
  let failures = 0;
  // The output was lost with nowhere to go: the end that follows is no cue to play on.
  let outputStopped = false;
  // A track asked for that has not sounded yet: it enters the history once it does.
  let awaitingSound: string | null = null;
  let cleanups: (UnlistenFn | Unsubscriber)[] = [];

  const p = () => read(player);
  const place = () => playerPosition.get();
  const q = () => read(queueState);
  const currentEntry = (s: QueueState = q()) => s.tracks[s.currentIndex];
  const profilId = () => profilSelector.activeId();

  // -------------------------------------------------- position and frames

  function stopPoll() {
    if (pollTimer) clearTimeout(pollTimer);
    pollTimer = null;
  }

  const clock = createPositionClock({
    playing: () => p().status === 'playing',
    preparing: () => p().isPreparing,
    duration: () => p().duration,
    seekPending: () => seek.pending
  });
  const rebase = (position: number) => clock.rebase(position);

  function schedulePoll(ms = 1000) {
    stopPoll();
    pollTimer = setTimeout(runPosition, ms);
  }

  function startPoll() {
    schedulePoll(1000);
  }

  async function runPosition() {
    pollTimer = null;
    if (p().status !== 'playing') return;
    const path = p().pathFile;
    try {
      const answer = await invoke<[number, number] | null>('get_progress');
      if (p().status !== 'playing' || p().pathFile !== path) return;
      if (!Array.isArray(answer)) {
        schedulePoll();
        return;
      }
      const position = Number(answer[0]) || 0;
      const duration = Number(answer[1]) || p().duration;
      if (seek.pending) {
        const elapsed = (now() - seek.at) / 1000;
        const inRange = position >= seek.target - 0.5 && position <= seek.target + elapsed * clock.speed + 1.5;
        if (!inRange && elapsed < 5) {
          schedulePoll(300);
          return;
        }
        seek.pending = false;
      }
      player.update({ enginePosition: position, duration });
      if (path) {
        // A track that started before this run's first start is taken as it plays.
        if (listening?.path !== path) listening = startListen(path, null);
        listening.heard(position, duration, profilId());
      }
      if (position > 0) failures = 0;
      if (position > 0 && path && awaitingSound === path) {
        awaitingSound = null;
        void afterStart(path).catch((error) => console.error('Historique :', error));
      }
      if (position > 0 && !clock.running) {
        player.update({ isPreparing: false });
        clock.start();
      }
    } catch (error) {
      console.error('Erreur récupération état:', error);
    }
    if (p().status === 'playing') schedulePoll();
  }

  // ------------------------------------------------------------- gapless

  async function syncNextTrack() {
    const s = q();
    let candidate: { entry: QueueEntry; index: number } | null = null;
    if (read(sleepTimer).mode !== 'end-of-track' && !podcastQueue.isActive() && currentEntry(s)) {
      const index = nextIndex(s, skipUnavailable);
      if (index != null) candidate = { entry: s.tracks[index], index };
    }
    announced = candidate;
    const path = candidate?.entry.path ?? null;
    if (path === sentNext) return;
    sentNext = path;
    try {
      await invoke('set_next_track', { path });
    } catch (error) {
      console.warn('[gapless] set_next_track:', error);
    }
  }

  async function afterStart(path: string) {
    const profil = profilId();
    if (profil != null) {
      await invoke('insert_recent_file', { profilId: profil, path });
      invoke('scrobble_now_playing', { profilId: profil, path }).catch(() => {});
    }
    void recent.refreshRecent();
    // The system notification of a new track comes from the frame's
    // track-change notifier, which follows the queue; sending one here as
    // well would show every track twice.
  }

  // ---------------------------------------------------------- transport

  async function stopPlay() {
    if (radioPlayer.isActive()) return;
    const mine = trackRequests.last();
    try {
      await invoke('stop_play');
      if (!trackRequests.current(mine)) return;
      player.update({ status: 'idle', enginePosition: 0, displayPosition: 0 });
      stopPoll();
      clock.stop();
    } catch (error) {
      console.error('Erreur arrêt:', error);
    }
  }

  async function playFile(entry: QueueEntry, fromPodcastQueue = false) {
    expectExplicit = false;
    outputStopped = false;
    radioPlayer.detach();
    if (!fromPodcastQueue) podcastQueue.detach();
    void syncNextTrack();
    firstPlayPending = false;
    replayPending = false;
    const mine = trackRequests.next();
    try {
      await stopPlay();
      const file = await invoke<AudioFile>('open_file', { path: entry.path });
      if (!trackRequests.current(mine)) return;
      player.update({
        status: 'playing', pathFile: entry.path, audioFile: file, trackId: entry.queueId, isPreparing: true,
        enginePosition: 0, displayPosition: 0, duration: Number(file?.duration) || Number(entry.duration) || 0
      });
      listening = startListen(entry.path);
      seek.pending = false;
      rebase(0);
      await invoke('play_file', { path: entry.path });
      // The track may already have failed (its error event came first).
      if (!trackRequests.current(mine) || p().status !== 'playing') return;
      startedAt = now();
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
      // Recorded and announced once it sounds: a track that fails is not "played".
      awaitingSound = entry.path;
      startPoll();
      if (fromPodcastQueue) {
        const at = await resumePosition(entry.path, file?.duration);
        if (at > 0 && trackRequests.current(mine) && (await waitUntilReady(15_000))) await seekTo(at);
      }
    } catch (error) {
      console.error('Erreur lecture:', error);
    }
  }

  async function preloadTrack(entry: QueueEntry) {
    expectExplicit = false;
    const mine = trackRequests.next();
    try {
      await stopPlay();
      const file = await invoke<AudioFile>('open_file', { path: entry.path });
      if (!trackRequests.current(mine)) return;
      player.update({
        status: 'idle', pathFile: entry.path, audioFile: file, trackId: entry.queueId,
        duration: Number(file?.duration) || Number(entry.duration) || 0
      });
    } catch (error) {
      console.error('Erreur preload:', error);
    }
  }

  async function pauseFile() {
    if (radioPlayer.isActive()) {
      if (radioPlayer.isPlaying()) await radioPlayer.toggle();
      return;
    }
    try {
      await invoke('pause_play');
      player.update({ status: 'paused' });
      stopPoll();
      clock.stop();
    } catch (error) {
      console.error('Pause failed', error);
    }
  }

  async function resumePlay() {
    if (replayPending) {
      replayPending = false;
      await replayAt(place().displayPosition);
      return;
    }
    try {
      await invoke('pause_play');
      player.update({ status: 'playing' });
      rebase(place().displayPosition);
      startPoll();
      clock.start();
    } catch (error) {
      console.error('Resume failed', error);
    }
  }

  async function handleTogglePlay() {
    if (radioPlayer.isActive()) return radioPlayer.toggle();
    failures = 0;
    const entry = currentEntry();
    if (!entry) return;
    const status = p().status;
    if (status === 'playing') return pauseFile();
    if (status === 'paused') return resumePlay();
    let at = 0;
    if (firstPlayPending && settingsStore.get('resume_playback') !== 'false') at = await resumePosition(entry.path, entry.duration);
    await playFile(entry);
    if (at > 0 && (await waitUntilReady(6000))) await seekTo(at);
  }

  async function seekTo(position: number) {
    try {
      await invoke('seek_to', { position });
      player.update({ enginePosition: position, displayPosition: position });
      rebase(position);
      lastSeek.set({ position });
      seek = { pending: true, target: position, at: now() };
    } catch (error) {
      console.error('Erreur seek:', error);
    }
  }

  async function nextTrack() {
    if (radioPlayer.isActive()) return radioPlayer.next();
    failures = 0;
    if (podcastQueue.isActive()) {
      const entry = podcastQueue.advance();
      if (entry) await playFile(entry, true);
      return;
    }
    await stopPlay();
    queueState.next(skipUnavailable);
  }

  async function prevTrack() {
    if (radioPlayer.isActive()) return radioPlayer.prev();
    failures = 0;
    if (podcastQueue.isActive()) {
      const entry = podcastQueue.back();
      if (entry) await playFile(entry, true);
      return;
    }
    await stopPlay();
    queueState.previous();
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
        const s = p();
        if (s.status === 'playing' && !s.isPreparing) return resolve(true);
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

  async function applyOutputChange(change: () => Promise<unknown> | unknown, options: { replay?: boolean; localOnly?: boolean; rendererSelected?: () => boolean } = {}) {
    const replay = options.replay ?? true;
    const position = place().displayPosition;
    const before = p();
    await change();
    if (!replay || !before.trackId) return;
    if (options.localOnly && options.rendererSelected?.()) return;
    if (before.status === 'paused') replayPending = true;
    else if (before.status === 'playing') await replayAt(position);
  }

  // -------------------------------------------------------------- events

  async function onEnded() {
    clock.stop();
    if (radioPlayer.isActive()) {
      radioPlayer.onEnded();
      return;
    }
    stopPoll();
    if (outputStopped) {
      outputStopped = false;
      player.update({ status: 'ended', isPreparing: false });
      return;
    }
    if (startedAt != null && now() - startedAt < 3000) {
      console.warn('[lecture] fin de piste moins de 3 s après le début : le flux de sortie est sans doute en échec, la suite ne démarre pas');
      player.update({ status: 'ended', isPreparing: false });
      return;
    }
    if (sleepTimer.consumeEndOfTrack()) {
      player.update({ status: 'ended', isPreparing: false });
      return;
    }
    if (podcastQueue.isActive()) {
      const entry = podcastQueue.advance();
      if (entry) await playFile(entry, true);
      else await stopPlay();
      return;
    }
    const s = q();
    const entry = currentEntry(s);
    if (entry && (s.repeatMode === 'one' || (s.repeatMode === 'all' && s.tracks.length === 1))) {
      await playFile(entry);
      return;
    }
    if (!queueState.next(skipUnavailable)) {
      await stopPlay();
      player.update({ status: 'ended', enginePosition: 0, displayPosition: 0 });
    }
  }

  /** A track that could not play: said, not counted, and the queue moves on (three in a row stop it). */
  async function onPlaybackError(payload: any) {
    const path = typeof payload?.path === 'string' ? payload.path : null;
    if (path != null && p().pathFile != null && path !== p().pathFile) return;
    // A track or station that had been sounding and stopped on its source's
    // failure (a station lost for good, a download broken off): the
    // "playback-ended" that follows moves on as after any end; this says why.
    if (p().status === 'playing' && (place().enginePosition > 0 || place().displayPosition > 0)) {
      const message = typeof payload?.message === 'string' ? payload.message : '';
      toasts.push({ type: 'error', title: read(t)('player.playback_error'), message, duration: 8000 });
      return;
    }
    trackRequests.cancel();
    stopPoll();
    clock.stop();
    player.update({ status: 'ended', isPreparing: false, enginePosition: 0, displayPosition: 0 });
    const tr = read(t);
    const message = String(payload?.message ?? '') || tr('player.play_error');
    failures += 1;
    if (failures >= 3) {
      failures = 0;
      toasts.push({ type: 'error', title: tr('player.play_error'), message: `${message} ${tr('player.play_error_stopped')}`, duration: 8000 });
      return;
    }
    toasts.push({ type: 'error', title: tr('player.play_error'), message, duration: 8000 });
    if (radioPlayer.isActive() || read(sleepTimer).mode === 'end-of-track') return;
    if (podcastQueue.isActive()) {
      const entry = podcastQueue.advance();
      if (entry) await playFile(entry, true);
      return;
    }
    queueState.next(skipUnavailable);
  }

  function onPreparing(on: unknown) {
    if (on === true) {
      player.update({ isPreparing: true });
      rebase(0);
    } else {
      player.update({ isPreparing: false, enginePosition: 0, displayPosition: 0 });
      rebase(0);
      startedAt = now();
      clock.start();
    }
  }

  async function onTrackAdvanced(path: unknown) {
    const candidate = announced;
    announced = null;
    sentNext = undefined;
    try {
      if (typeof path !== 'string' || path === '') throw new Error('chemin absent');
      const s = q();
      let index = candidate && candidate.entry.path === path ? candidate.index : -1;
      if (index < 0 || s.tracks[index]?.path !== path) {
        const after = s.tracks.findIndex((e, i) => i > s.currentIndex && e.path === path);
        index = after >= 0 ? after : s.tracks.findIndex((e) => e.path === path);
        const message = `enchaînement inattendu : promu ${path}, annoncé ${candidate?.entry.path ?? 'rien'}, retrouvé à l'index ${index}`;
        invoke('log_player_event', { message }).catch(() => {});
        if (index < 0) return;
      }
      const entry = s.tracks[index];
      listening = startListen(path);
      chapters.clear();
      const file = await invoke<AudioFile>('open_file', { path });
      player.update({
        status: 'playing', pathFile: path, audioFile: file, trackId: entry.queueId, isPreparing: false,
        enginePosition: 0, displayPosition: 0, duration: Number(file?.duration) || Number(entry.duration) || 0
      });
      rebase(0);
      startedAt = now();
      await queueState.setCurrentIndex(index);
      await afterStart(path);
    } catch (error) {
      console.error('[gapless] resynchronisation après enchaînement :', error);
      invoke('log_player_event', { message: `resynchronisation après enchaînement : ${String(error)}` }).catch(() => {});
    } finally {
      await syncNextTrack();
    }
  }

  function onOutputLost(payload: any) {
    const tr = read(t);
    const lost = String(payload?.device ?? '');
    const fallback = payload?.fallback;
    if (fallback) {
      toasts.push({ type: 'warning', title: tr('player.output_lost'), message: fill(tr('player.output_fallback'), { lost, device: String(fallback) }), duration: 8000 });
    } else {
      outputStopped = true;
      void stopPlay();
      toasts.push({ type: 'error', title: tr('player.output_lost'), message: fill(tr('player.output_stopped'), { lost }), duration: 8000 });
    }
  }


  function onQueueChange(s: QueueState) {
    void syncNextTrack();
    if (podcastQueue.isActive()) return;
    const entry = currentEntry(s);
    if (!entry) {
      if (p().trackId != null || p().status === 'playing') void stopPlay();
      return;
    }
    if (expectExplicit) {
      expectExplicit = false;
      return;
    }
    if (p().trackId == null) {
      void preloadTrack(entry);
      return;
    }
    if (entry.queueId !== p().trackId) void playFile(entry);
  }

  // --------------------------------------------------------- notification

  return {
    async init() {
      if (initialized) return;
      initialized = true;
      const events: [string, (payload: any) => unknown][] = [
        ['playback-error', (v) => onPlaybackError(v)],
        ['playback-ended', () => onEnded()],
        ['playback-preparing', (v) => onPreparing(v)],
        ['track-advanced', (v) => onTrackAdvanced(v)],
        ['audio-output-lost', (v) => onOutputLost(v)]
      ];
      for (const [event, handler] of events) {
        try {
          cleanups.push(await listen(event, (e) => void handler(e.payload)));
        } catch (error) {
          console.error('[lecteur] écoute ' + event + ' :', error);
        }
      }
      cleanups.push(queueState.subscribe(onQueueChange));
      cleanups.push(clock.watchVisibility());
      let first = true;
      cleanups.push(
        sleepTimer.subscribe(() => {
          if (first) first = false;
          else void syncNextTrack();
        })
      );
      sleepTimer.setOnFire(() => (p().status === 'playing' ? pauseFile() : undefined));
    },
    destroy() {
      for (const c of cleanups) void Promise.resolve(c()).catch(() => {});
      cleanups = [];
      clock.stop();
      stopPoll();
      initialized = false;
    },
    playFile,
    preloadTrack,
    stopPlay,
    pauseFile,
    resumePlay,
    handleTogglePlay,
    seekTo,
    nextTrack,
    prevTrack,
    setSpeed,
    /**
     * Asks for the fine pace of the shown position while a reader needs it
     * (synced lyrics on screen); call the answer to let it go.
     */
    holdFinePosition: () => clock.holdFine(),
    isPlaying: () => (radioPlayer.isActive() ? radioPlayer.isPlaying() : p().status === 'playing'),
    expectExplicitAction() {
      expectExplicit = true;
    },
    applyOutputChange,
    replayAt,
    waitUntilReady,
    syncNextTrack
  };
}

export const playerService = createPlayerService();
