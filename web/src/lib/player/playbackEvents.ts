// The player's reactions to what the back end reports of the playing track:
// its end, its failure, the engine preparing, a gapless hand-over to the next
// track, and a lost output. Each reaction reads and moves the one state of
// `playerCore`; what plays next goes through the service's transport.
import { invoke, toasts, type PayloadHandlers } from '$lib/stores/api';
import type { AudioOutputLostEvent, PathError } from '$lib/generated/commands';
import { fill, t } from '$lib/stores/i18n';
import { player, queueState, type AudioFile, type QueueEntry } from '$lib/stores/queue';
import { radioPlayer } from '$lib/stores/radio';
import { get as read } from 'svelte/store';
import { chapters } from './chapters';
import { skipUnavailable, type createNextAnnouncer } from './gapless';
import { startListen } from './listenSession';
import { fromStart, now, type PlayerCore } from './playerCore';
import { newSession, transition } from './playState';
import { podcastQueue } from './podcastQueue';
import { sleepTimer } from './sleepTimer';

export interface Transport {
  playFile(entry: QueueEntry, fromPodcastQueue?: boolean): Promise<void>;
  stopPlay(): Promise<void>;
}

/** The fields of the `player` store that an opened track gives. */
export const fileFields = (entry: QueueEntry, file: AudioFile) => ({
  pathFile: entry.path, audioFile: file, trackId: entry.queueId, duration: Number(file?.duration) || Number(entry.duration) || 0
});

/** What the queue knows of an entry, in the shape of a read file, shown until the file itself is read. */
export const entryFile = (entry: QueueEntry): AudioFile => ({
  duration: Number(entry.duration) || undefined,
  tags: { title: entry.title, artist: entry.artist ?? null, album: typeof entry.album === 'string' ? entry.album : null }
});

export function createPlaybackEvents(core: PlayerCore, gapless: ReturnType<typeof createNextAnnouncer>, transport: Transport) {
  const { clock, run } = core;
  const q = () => read(queueState);

  /** What follows an end: the podcast queue's next episode, the same entry on repeat, else the queue's next. */
  async function playOn() {
    if (podcastQueue.isActive()) {
      const entry = podcastQueue.advance();
      return entry ? transport.playFile(entry, true) : transport.stopPlay();
    }
    const s = q();
    const entry = s.tracks[s.currentIndex];
    if (entry && (s.repeatMode === 'one' || (s.repeatMode === 'all' && s.tracks.length === 1))) return transport.playFile(entry);
    if (!queueState.next(skipUnavailable)) {
      await transport.stopPlay();
      core.enter({ phase: 'ended', session: null }, fromStart);
    }
  }

  async function onEnded(path: unknown) {
    if (radioPlayer.isActive()) {
      clock.stop();
      return radioPlayer.onEnded();
    }
    // The end of a track played before the one asked for since (it ended by
    // itself while the new play was on its way): nothing of the new one ends.
    if (!core.current(path)) return;
    const before = core.state;
    // Nothing was sounding, or the engine has not taken the track yet (the end is its predecessor's).
    if (before.phase === 'idle' || before.phase === 'ended' || (before.phase === 'preparing' && before.session.startedAt == null)) return;
    core.halt();
    core.send({ type: 'end' }, { isPreparing: false });
    const { session } = before;
    // A paused track is not played on: the listener paused, nothing starts sounding by itself.
    if (before.phase === 'paused' || session.outputLost) return;
    if (session.startedAt != null && now() - session.startedAt < 3000) {
      console.warn('[lecture] fin de piste moins de 3 s après le début : le flux de sortie est sans doute en échec, la suite ne démarre pas');
      return;
    }
    if (sleepTimer.consumeEndOfTrack()) return;
    await playOn();
  }

  /** A track that could not play: said, not counted, and the queue moves on (three in a row stop it). */
  async function onPlaybackError(payload: PathError) {
    const path = typeof payload?.path === 'string' ? payload.path : null;
    const shown = read(player).pathFile;
    if (path != null && shown != null && path !== shown) return;
    // Said before the track shown was asked for: the one its play is stopping failed.
    if (core.state.session && !core.state.session.asked) return;
    const tr = read(t);
    // A track or station that had been sounding and stopped on its source's
    // failure (a station lost for good, a download broken off): the
    // "playback-ended" that follows moves on as after any end; this says why.
    if (core.state.phase === 'playing') {
      toasts.push({ type: 'error', title: tr('player.playback_error'), message: typeof payload?.message === 'string' ? payload.message : '', duration: 8000 });
      return;
    }
    core.requests.cancel();
    core.halt();
    core.send({ type: 'fail' }, { isPreparing: false, ...fromStart });
    const message = String(payload?.message ?? '') || tr('player.play_error');
    run.failures += 1;
    const stops = run.failures >= 3;
    if (stops) run.failures = 0;
    toasts.push({ type: 'error', title: tr('player.play_error'), message: stops ? `${message} ${tr('player.play_error_stopped')}` : message, duration: 8000 });
    if (stops || radioPlayer.isActive() || read(sleepTimer).mode === 'end-of-track') return;
    if (!podcastQueue.isActive()) return void queueState.next(skipUnavailable);
    const entry = podcastQueue.advance();
    if (entry) await transport.playFile(entry, true);
  }

  /** An episode or media-server track whose source failed before the engine took it: `play_file` answers
   *  nothing and this event is all that is said (its notice is its store's), so the start is given up.
   *  A newer play already asked for keeps its request: only this session ends; a session not asked for
   *  yet (the click's, while the failed one's play is stopped) is not the one that failed. */
  function onSourceFailed() {
    if (core.state.phase !== 'preparing' || core.state.session.heard || !core.state.session.asked) return;
    core.halt();
    core.send({ type: 'fail' }, { isPreparing: false, ...fromStart });
  }

  /** The download of the episode that plays broke off: said now, while what came plays on (its end brings the play's error). */
  function onDownloadFailed(payload: PathError) {
    const path = typeof payload?.path === 'string' ? payload.path : null;
    if (path == null || path !== read(player).pathFile) return;
    const message = typeof payload?.message === 'string' ? payload.message : '';
    toasts.push({ type: 'warning', title: read(t)('player.download_broken'), message, duration: 8000 });
  }

  function onPreparing(on: unknown) {
    // Said while a play stops the old track, before the new one was asked
    // for: the old one's, which is no start of the new one.
    if (core.state.session && !core.state.session.asked) return;
    if (on === true) {
      player.update({ isPreparing: true });
      clock.rebase(0);
      return;
    }
    player.update({ isPreparing: false, ...fromStart });
    clock.rebase(0);
    if (core.state.session) core.state.session.startedAt = now();
    clock.start();
  }

  async function onTrackAdvanced(path: unknown) {
    // The engine moved on from the track that a play on its way replaces: that play stops it.
    if (!core.current(null)) return;
    // What the engine reports from here is the new track's, not the old one's listening.
    if (core.state.session) core.state.session.listening = null;
    try {
      if (typeof path !== 'string' || path === '') {
        gapless.forget();
        throw new Error('chemin absent');
      }
      core.aim(path);
      const index = gapless.advancedTo(path);
      if (index < 0) return;
      const entry = q().tracks[index];
      chapters.clear();
      // The engine plays it already: the bar shows it in this frame, the read file's details follow.
      player.update(fileFields(entry, entryFile(entry)));
      const request = core.requests.last();
      const file = await (invoke('open_file', { path }) as Promise<AudioFile>);
      // Another play was asked for while the file was read: it is the listener's, and its queue may be another.
      if (!core.requests.current(request)) return;
      const session = newSession(entry, core.requests.last());
      session.listening = startListen(path);
      session.asked = true;
      session.startedAt = now();
      // The engine plays it already: its session starts as heard.
      core.enter(transition(transition(core.state, { type: 'start', session }), { type: 'sounded' }), { ...fileFields(entry, file), isPreparing: false, ...fromStart });
      clock.rebase(0);
      await queueState.setCurrentIndex(index);
      await core.recordStart(path);
    } catch (error) {
      console.error('[gapless] resynchronisation après enchaînement :', error);
      invoke('log_player_event', { message: `resynchronisation après enchaînement : ${String(error)}` }).catch(() => {});
    } finally {
      await gapless.sync();
    }
  }

  function onOutputLost(payload: AudioOutputLostEvent) {
    const tr = read(t);
    const lost = String(payload?.device ?? '');
    if (payload?.fallback) {
      toasts.push({ type: 'warning', title: tr('player.output_lost'), message: fill(tr('player.output_fallback'), { lost, device: String(payload.fallback) }), duration: 8000 });
      return;
    }
    if (core.state.session) core.state.session.outputLost = true;
    void transport.stopPlay();
    toasts.push({ type: 'error', title: tr('player.output_lost'), message: fill(tr('player.output_stopped'), { lost }), duration: 8000 });
  }

  /** Each event of the back end with its reaction. */
  return {
    'playback-error': onPlaybackError,
    'playback-ended': onEnded,
    'playback-preparing': onPreparing,
    'podcast-error': onSourceFailed,
    'podcast-download-failed': onDownloadFailed,
    'server-play-error': onSourceFailed,
    'track-advanced': onTrackAdvanced,
    'audio-output-lost': onOutputLost
  } satisfies PayloadHandlers;
}
