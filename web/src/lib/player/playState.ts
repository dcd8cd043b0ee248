// The local player's state as one value: what it is doing and the one track
// session it does it for. A session is one start of one track (the same
// track played again is a new one); everything that belongs to that start
// lives in it and goes with it, so nothing left of a track can reach the
// next one.
//
//   start    any state → preparing, with a new session
//   sounded  preparing → playing
//   pause    preparing, playing → paused
//   resume   paused → playing, or preparing when the track has not sounded yet
//   end      preparing, playing, paused → ended
//   fail     any state but playing → ended (a playing track's own end follows)
//   stop     any state → idle
// An event that does not apply to a state leaves it as it is.
import type { PlayerStatus, QueueEntry } from '$lib/stores/queue';
import type { ListenSession } from './listenSession';

export type PlayPhase = 'idle' | 'preparing' | 'playing' | 'paused' | 'ended';

export interface TrackSession {
  readonly entry: QueueEntry;
  /** The request number this start took: an answer to an older one is stale. */
  readonly request: number;
  /** Played from the podcast queue, which chooses what follows it. */
  readonly fromPodcastQueue: boolean;
  /** Its resume position, play count and scrobble; dropped once the engine has moved on. */
  listening: ListenSession | null;
  /** The engine was asked to play it: what the engine says of preparing from here is about it, not about the track its play stops. */
  asked: boolean;
  /** When the engine took it (the clock's milliseconds); an end soon after is the output failing. */
  startedAt: number | null;
  /** It has sounded: it entered the history and is no longer "a track that could not play". */
  heard: boolean;
  /** A seek the engine has not reached yet: until then its old place is no correction. */
  seek: { target: number; at: number } | null;
  /** The output changed while it was paused: the resume starts it again at its place. */
  replayOnResume: boolean;
  /** Its output went with nowhere to go: the end that follows is no cue to play on. */
  outputLost: boolean;
}

export type PlayState =
  | { readonly phase: 'idle'; readonly session: null }
  | { readonly phase: 'preparing' | 'playing' | 'paused'; readonly session: TrackSession }
  | { readonly phase: 'ended'; readonly session: TrackSession | null };

export type PlayEvent =
  | { type: 'start'; session: TrackSession }
  | { type: 'sounded' | 'pause' | 'resume' | 'end' | 'fail' | 'stop' };

export const atRest: PlayState = { phase: 'idle', session: null };

export function newSession(entry: QueueEntry, request: number, fromPodcastQueue = false): TrackSession {
  return { entry, request, fromPodcastQueue, listening: null, asked: false, startedAt: null, heard: false, seek: null, replayOnResume: false, outputLost: false };
}

/** The state after `event`; the same object when the event does not apply. */
export function transition(state: PlayState, event: PlayEvent): PlayState {
  const { phase, session } = state;
  switch (event.type) {
    case 'start':
      return { phase: 'preparing', session: event.session };
    case 'stop':
      return phase === 'idle' ? state : atRest;
    case 'sounded':
      if (phase !== 'preparing') return state;
      session.heard = true;
      return { phase: 'playing', session };
    case 'pause':
      return phase === 'preparing' || phase === 'playing' ? { phase: 'paused', session } : state;
    case 'resume':
      return phase === 'paused' ? { phase: session.heard ? 'playing' : 'preparing', session } : state;
    case 'end':
      return phase === 'preparing' || phase === 'playing' || phase === 'paused' ? { phase: 'ended', session } : state;
    case 'fail':
      // A track that has sounded and fails ends by itself: its end follows.
      return phase === 'playing' ? state : { phase: 'ended', session };
  }
}

/** What the interface shows of a state: a track being prepared shows as playing. */
export function statusOf(state: PlayState): PlayerStatus {
  return state.phase === 'preparing' ? 'playing' : state.phase;
}

/** Whether the engine's answer `position` is the place a pending seek asked for, or the wait for it is over. */
export function seekReached(seek: { target: number; at: number }, position: number, speed: number, now: number): boolean {
  const elapsed = (now - seek.at) / 1000;
  return elapsed >= 5 || (position >= seek.target - 0.5 && position <= seek.target + elapsed * speed + 1.5);
}
