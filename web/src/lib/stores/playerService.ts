// The conductor of local playback: turns changes of the play queue into play,
// preload and stop requests, follows the back end's playback events, polls
// the position once a second and moves the shown one between polls, counts
// plays and scrobbles, saves resume positions and announces the gapless
// successor. Its small units (thresholds, play statistics, sleep timer,
// podcast queue, chapters) live beside the player's components in
// `$lib/player/`.
// While a radio station is on, the transport is handed to `radioPlayer`.
import { latestOnly } from '$lib/stores/latest';
import { get as read, writable, type Unsubscriber } from 'svelte/store';
import { invoke, notificationPermissionGranted, toasts, type UnlistenFn, listen } from './api';
import { fill, t } from './i18n';
import { profilSelector } from './profil';
import { nextIndex, player, playerPosition, queueState, type AudioFile, type QueueEntry, type QueueState } from './queue';
import { recent, serverStore } from './collections';
import { radioPlayer } from './radio';
import { settingsStore } from './settings';
import { playedThreshold, scrobbleThreshold } from '$lib/player/thresholds';
import { playStats } from '$lib/player/playStats';
import { sleepTimer } from '$lib/player/sleepTimer';
import { podcastQueue } from '$lib/player/podcastQueue';
import { chapters } from '$lib/player/chapters';

export const SPEEDS = [0.75, 1, 1.25, 1.5, 1.75, 2] as const;
export const playbackSpeed = writable(1);
/** The position of the last seek that the back end took, for the system's media controls. */
export const lastSeek = writable<{ position: number } | null>(null);

// ----------------------------------------------------------------- service

const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
const epochSeconds = () => Math.floor(Date.now() / 1000);
const skipUnavailable = (e: QueueEntry) => serverStore.unavailable(e.path);

/** The resume position of a path, in seconds (0 when none is worth it). */
export async function resumePosition(path: string, duration?: number | null): Promise<number> {
  try {
    const history = await invoke<any[]>('get_recent_files', { profilId: profilSelector.activeId() ?? 0 });
    const found = (Array.isArray(history) ? history : []).find((h) => h?.path === path);
    if (!found) {
      if (!path.includes('podcasts')) return 0;
      const answer = Number(await invoke('podcast_resume_position', { path }));
      return Number.isFinite(answer) && answer > 5 ? answer : 0;
    }
    const position = Number(found.last_position);
    const known = Number(duration ?? found.duration);
    if (!(position > 5)) return 0;
    if (Number.isFinite(known) && known > 0 && !(position < known - 5)) return 0;
    return position;
  } catch {
    return 0;
  }
}

const FINE_PACE_MS = 100;
const pageHidden = () => typeof document !== 'undefined' && document.visibilityState === 'hidden';

/**
 * Milliseconds until the clock's next wake: at the fine pace, or just past
 * the next whole second of the shown position at this speed (a few
 * milliseconds late, so that the second has really turned).
 */
export function nextWake(shown: number, speed: number, fine: boolean): number {
  if (fine) return FINE_PACE_MS;
  const rate = speed > 0 ? speed : 1;
  const untilNext = ((Math.floor(shown) + 1 - shown) / rate) * 1000;
  return Math.min(1100, Math.max(20, Math.ceil(untilNext) + 5));
}

function createPlayerService() {
  const trackRequests = latestOnly();
  let pollTimer: ReturnType<typeof setTimeout> | null = null;
  let clock: ReturnType<typeof setTimeout> | null = null;
  // Readers that follow the position closer than its whole seconds.
  let fineReaders = 0;
  let base = { position: 0, at: now() };
  let speed = 1;
  let seek = { pending: false, target: 0, at: 0 };
  let lastSaved = 0;
  let counted: string | null = null;
  let scrobbled: string | null = null;
  let listenStart: number | null = null;
  let announced: { entry: QueueEntry; index: number } | null = null;
  let sentNext: string | null | undefined = undefined;
  let startedAt: number | null = null;
  let initialized = false;
  let expectExplicit = false;
  let firstPlayPending = true;
  let replayPending = false;
  let lastDisplayWrite = 0;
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

  function rebase(position: number) {
    base = { position, at: now() };
    restartClock();
  }

  function stopPoll() {
    if (pollTimer) clearTimeout(pollTimer);
    pollTimer = null;
  }

  function stopClock() {
    if (clock != null) clearTimeout(clock);
    clock = null;
  }

  /**
   * The shown position moves on a timer, not on animation frames: a frame
   * loop wakes the page 60 times a second, and each wake costs a rendering
   * update of the window even when nothing on it changed (about half of
   * what the page cost while a track played, on a software renderer). The
   * clock wakes when the shown second changes, so the elapsed time, the seek
   * bar and the playing marks change together once a second; a reader that
   * follows the position closer (synced lyrics) holds the fine pace, ten
   * writes a second, while it is shown.
   */
  function startClock() {
    if (clock != null) return;
    const step = () => {
      clock = null;
      const s = p();
      if (s.status !== 'playing') return;
      const { enginePosition, displayPosition } = place();
      if (s.isPreparing) rebase(0);
      else {
        const extrapolated = base.position + ((now() - base.at) / 1000) * speed;
        if (enginePosition > 0 && !seek.pending && Math.abs(extrapolated - enginePosition) > 2) rebase(enginePosition);
      }
      // A hidden window draws nothing: the clock sleeps until it is shown again.
      if (pageHidden()) return;
      let shown = base.position + ((now() - base.at) / 1000) * speed;
      if (s.duration > 0) shown = Math.min(shown, s.duration);
      const t = now();
      if (Math.floor(shown) !== Math.floor(displayPosition) || (fineReaders > 0 && t - lastDisplayWrite >= FINE_PACE_MS)) {
        lastDisplayWrite = t;
        playerPosition.update({ displayPosition: shown });
      }
      clock = setTimeout(step, nextWake(shown, speed, fineReaders > 0));
    };
    clock = setTimeout(step, 0);
  }

  function onVisibility() {
    if (!pageHidden() && p().status === 'playing') startClock();
  }

  /** The clock wakes again now: after a jump its next wake was for the old second. */
  function restartClock() {
    if (clock == null) return;
    stopClock();
    startClock();
  }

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
        const inRange = position >= seek.target - 0.5 && position <= seek.target + elapsed * speed + 1.5;
        if (!inRange && elapsed < 5) {
          schedulePoll(300);
          return;
        }
        seek.pending = false;
      }
      player.update({ enginePosition: position, duration });
      if (path) {
        if (position >= lastSaved + 5) {
          lastSaved = position;
          invoke('save_playback_position', { profilId: profilId() ?? 0, path, position, duration }).catch(() => {});
        }
        if (counted !== path && position >= playedThreshold(duration, settingsStore.get('listen_threshold'))) {
          counted = path;
          invoke<any>('mark_track_played', { path })
            .then((r) => {
              if (r && typeof r === 'object' && 'play_count' in r) playStats.set(path, { play_count: r.play_count, last_played_at: r.last_played_at });
            })
            .catch((error) => console.error("Compteur d'écoutes :", error));
        }
        const scrobbleAt = scrobbleThreshold(duration);
        const profil = profilId();
        if (scrobbled !== path && scrobbleAt != null && position >= scrobbleAt && profil != null) {
          scrobbled = path;
          const listenedAt = listenStart ?? epochSeconds() - Math.floor(position);
          invoke('scrobble_listen', { profilId: profil, path, listenedAt }).catch((error) => console.error("Suivi d'écoute :", error));
        }
      }
      if (position > 0) failures = 0;
      if (position > 0 && path && awaitingSound === path) {
        awaitingSound = null;
        void afterStart(path).catch((error) => console.error('Historique :', error));
      }
      if (position > 0 && clock == null) {
        player.update({ isPreparing: false });
        startClock();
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
      stopClock();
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
      counted = null;
      scrobbled = null;
      listenStart = epochSeconds();
      lastSaved = 0;
      seek.pending = false;
      rebase(0);
      await invoke('play_file', { path: entry.path });
      // The track may already have failed (its error event came first).
      if (!trackRequests.current(mine) || p().status !== 'playing') return;
      startedAt = now();
      try {
        speed = Number(await invoke('playback_speed')) || 1;
      } catch {
        speed = 1;
      }
      playbackSpeed.set(speed);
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
      stopClock();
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
      startClock();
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
    const elapsed = ((now() - base.at) / 1000) * speed;
    base = { position: base.position + elapsed, at: now() };
    speed = value;
    restartClock();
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
    stopClock();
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
    stopClock();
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
      startClock();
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
      counted = null;
      scrobbled = null;
      listenStart = epochSeconds();
      lastSaved = 0;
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

  async function sendTrackNotification() {
    try {
      if (settingsStore.get('show_notifications') !== 'true') return;
      const tr = read(t);
      const tags = p().audioFile?.tags ?? {};
      const entry = currentEntry();
      const title = tags.title || entry?.title || tr('common.unknown_title');
      const artist = tags.artist || entry?.artist || tr('common.unknown_artist');
      const body = tags.album ? `${artist} — ${tags.album}` : artist;
      let granted = false;
      try {
        granted = await notificationPermissionGranted();
        if (!granted) granted = (await invoke('plugin:notification|request_permission')) === 'granted';
      } catch {
        granted = false;
      }
      if (granted) {
        await invoke('plugin:notification|notify', { options: { title, body } });
        return;
      }
      if (typeof Notification === 'undefined') return;
      if (Notification.permission === 'default') await Notification.requestPermission();
      if (Notification.permission === 'granted') new Notification(title, { body, silent: true });
    } catch {
      /* a notification is a courtesy: never an error */
    }
  }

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
      if (typeof document !== 'undefined') {
        document.addEventListener('visibilitychange', onVisibility);
        cleanups.push(() => document.removeEventListener('visibilitychange', onVisibility));
      }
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
      stopClock();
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
    holdFinePosition(): () => void {
      let held = true;
      fineReaders++;
      restartClock();
      return () => {
        if (!held) return;
        held = false;
        fineReaders--;
      };
    },
    isPlaying: () => (radioPlayer.isActive() ? radioPlayer.isPlaying() : p().status === 'playing'),
    expectExplicitAction() {
      expectExplicit = true;
    },
    applyOutputChange,
    replayAt,
    waitUntilReady,
    syncNextTrack,
    sendTrackNotification
  };
}

export const playerService = createPlayerService();
