// What the player service and its reactions to the back end's events share:
// the one state value and how the `player` store shows it, the numbers of
// the track requests, the counters that run across tracks, the position
// clock and the once-a-second poll of the engine's position.
import { invoke } from '$lib/stores/api';
import { recent } from '$lib/stores/collections';
import { latestOnly } from '$lib/stores/latest';
import { profileSelector } from '$lib/profile/selector';
import { player, playerPosition, type PlayerChange, type PlayerStatus } from '$lib/stores/queue';
import { get as read } from 'svelte/store';
import { atRest, seekReached, statusOf, transition, type PlayEvent, type PlayState, type TrackSession } from './playState';
import { createPositionClock } from './positionClock';

export const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
export const fromStart = { enginePosition: 0, displayPosition: 0 };

/** A track that sounded enters the profile's history and is announced to the scrobblers. */
async function recordStart(path: string) {
  const profileId = profileSelector.activeId();
  if (profileId != null) {
    await invoke('insert_recent_file', { profilId: profileId, path });
    invoke('scrobble_now_playing', { profilId: profileId, path }).catch(() => {});
  }
  void recent.refreshRecent();
  // The system notification of a new track comes from the frame's
  // track-change notifier, which follows the queue; sending one here as
  // well would show every track twice.
}

export function createPlayerCore() {
  const requests = latestOnly();
  let state: PlayState = atRest;
  // Whether the store is being written from `state`: any other change of its status comes from elsewhere.
  let projecting = false;
  let pollTimer: ReturnType<typeof setTimeout> | null = null;
  // Across tracks: failures in a row (the third stops the queue), whether the
  // run's first play is still to come (it resumes at the history's place), and
  // whether the next change of the queue is a play the caller makes itself.
  const run = { failures: 0, firstPlay: true, explicitPlay: false };
  // The track the engine was last asked to play, or said it moved on to by
  // itself, and the request of a play on its way (its `play_file` not
  // answered yet): what the back end says meanwhile of the track it replaces,
  // or later of any other track, is an older one's, come late.
  let enginePath: string | null = null;
  let starting: number | null = null;

  const active = () => state.phase === 'preparing' || state.phase === 'playing';
  const clock = createPositionClock({
    playing: active,
    preparing: () => read(player).isPreparing,
    duration: () => read(player).duration,
    seekPending: () => state.session?.seek != null
  });

  /** Moves to `next` and shows it with the fields of `change`. */
  function enter(next: PlayState, change: PlayerChange = {}) {
    state = next;
    projecting = true;
    try {
      player.update({ ...change, status: statusOf(next) });
    } finally {
      projecting = false;
    }
  }

  function stopPoll() {
    if (pollTimer) clearTimeout(pollTimer);
    pollTimer = null;
  }

  function schedulePoll(ms = 1000) {
    stopPoll();
    pollTimer = setTimeout(poll, ms);
  }

  async function poll() {
    pollTimer = null;
    const session = state.session;
    if (!active() || !session) return;
    try {
      const answer = await invoke('get_progress');
      if (state.session !== session || !active()) return;
      if (!Array.isArray(answer)) return schedulePoll();
      const position = Number(answer[0]) || 0;
      const duration = Number(answer[1]) || read(player).duration;
      if (session.seek) {
        if (!seekReached(session.seek, position, clock.speed, now())) return schedulePoll(300);
        session.seek = null;
      }
      player.update({ enginePosition: position, duration });
      session.listening?.heard(position, duration, profileSelector.activeId());
      if (position > 0) {
        run.failures = 0;
        // Recorded and announced once it sounds: a track that fails is not "played".
        if (state.phase === 'preparing') {
          enter(transition(state, { type: 'sounded' }));
          void recordStart(session.entry.path).catch((error) => console.error('Historique :', error));
        }
        if (!clock.running) {
          player.update({ isPreparing: false });
          clock.start();
        }
      }
    } catch (error) {
      console.error('Erreur récupération état:', error);
    }
    if (state.session === session && active()) schedulePoll();
  }

  return {
    requests,
    run,
    clock,
    get state() {
      return state;
    },
    /** The engine moved on to `path` by itself; with `request`, a play of `path` is on its way. */
    aim(path: string, request: number | null = null) {
      enginePath = path;
      starting = request;
    },
    /** The play of `request` has been answered (or given up). */
    started(request: number) {
      if (starting === request) starting = null;
    },
    /** Whether an event naming `path` may be of the engine's current track: no play is on its way to replace it, and it names that track or none. */
    current: (path: unknown) => starting == null && (typeof path !== 'string' || path === '' || enginePath == null || path === enginePath),
    /** A track is asked for or sounding (not paused, not at rest). */
    active,
    /** Whether `session` is still the player's and its request the latest. */
    mine: (session: TrackSession) => state.session === session && requests.current(session.request),
    enter,
    send: (event: PlayEvent, change: PlayerChange = {}) => enter(transition(state, event), change),
    /** Others may put the player at rest (a radio, a profile switch, a closed track): the state follows. */
    follow(status: PlayerStatus) {
      if (projecting || statusOf(state) === status) return;
      if (status === 'ready' || status === 'idle') state = atRest;
      else if (status === 'ended') state = transition(state, { type: 'end' });
    },
    schedulePoll,
    /** Stops the poll and the shown position. */
    halt() {
      stopPoll();
      clock.stop();
    },
    recordStart,
    place: () => playerPosition.get()
  };
}

export type PlayerCore = ReturnType<typeof createPlayerCore>;
