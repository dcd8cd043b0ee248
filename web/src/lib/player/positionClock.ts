// The shown position between the back end's once-a-second answers: taken
// from the last known place and the time since, at the playback speed.
//
// It moves on a timer, not on animation frames: a frame loop wakes the page
// 60 times a second, and each wake costs a rendering update of the window
// even when nothing on it changed (about half of what the page cost while a
// track played, on a software renderer). The clock wakes when the shown
// second turns, so the elapsed time, the seek bar and the playing marks
// change together once a second; a reader that follows the position closer
// (synced lyrics) holds the fine pace, ten writes a second, while it is
// shown. A hidden window draws nothing: the clock sleeps until it is shown.
import { playerPosition } from '$lib/stores/queue';

const FINE_PACE_MS = 100;
const now = () => (typeof performance !== 'undefined' ? performance.now() : Date.now());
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

/** What the clock reads of the playing track at each wake. */
export interface ClockSource {
  playing(): boolean;
  preparing(): boolean;
  duration(): number;
  /** A seek was sent and the engine has not reached it yet: its old place is no correction. */
  seekPending(): boolean;
}

export function createPositionClock(source: ClockSource) {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let base = { position: 0, at: now() };
  let speed = 1;
  let fineReaders = 0;
  let lastWrite = 0;

  const extrapolated = () => base.position + ((now() - base.at) / 1000) * speed;

  function step() {
    timer = null;
    if (!source.playing()) return;
    const { enginePosition, displayPosition } = playerPosition.get();
    if (source.preparing()) rebase(0);
    else if (enginePosition > 0 && !source.seekPending() && Math.abs(extrapolated() - enginePosition) > 2) rebase(enginePosition);
    if (pageHidden()) return;
    let shown = extrapolated();
    const duration = source.duration();
    if (duration > 0) shown = Math.min(shown, duration);
    const t = now();
    if (Math.floor(shown) !== Math.floor(displayPosition) || (fineReaders > 0 && t - lastWrite >= FINE_PACE_MS)) {
      lastWrite = t;
      playerPosition.update({ displayPosition: shown });
    }
    timer = setTimeout(step, nextWake(shown, speed, fineReaders > 0));
  }

  function start() {
    if (timer == null) timer = setTimeout(step, 0);
  }

  function stop() {
    if (timer != null) clearTimeout(timer);
    timer = null;
  }

  /** Wakes again now: after a jump, the next wake was for the old second. */
  function restart() {
    if (timer == null) return;
    stop();
    start();
  }

  /** The track is at `position` now. */
  function rebase(position: number) {
    base = { position, at: now() };
    restart();
  }

  return {
    start,
    stop,
    rebase,
    get running() {
      return timer != null;
    },
    get speed() {
      return speed;
    },
    /** From now on the track moves at `value` times its pace; the time played so far keeps the old one. */
    setSpeed(value: number) {
      base = { position: extrapolated(), at: now() };
      speed = value;
      restart();
    },
    /** Asks for the fine pace while a reader needs it; call the answer to let it go. */
    holdFine(): () => void {
      let held = true;
      fineReaders++;
      restart();
      return () => {
        if (!held) return;
        held = false;
        fineReaders--;
      };
    },
    /** Wakes the clock when the window is shown again; answers the way to stop watching. */
    watchVisibility(): () => void {
      if (typeof document === 'undefined') return () => {};
      const onChange = () => {
        if (!pageHidden() && source.playing()) start();
      };
      document.addEventListener('visibilitychange', onChange);
      return () => document.removeEventListener('visibilitychange', onChange);
    }
  };
}
