// The sleep timer: after a number of minutes, or at the end of the track,
// it fires the action the player service gave it (a pause).
import { get as read, writable } from 'svelte/store';

export type SleepMode = 'off' | 'duration' | 'end-of-track';

function createSleepTimer() {
  const store = writable<{ mode: SleepMode; endsAt: number | null; remaining: number }>({ mode: 'off', endsAt: null, remaining: 0 });
  let ticker: ReturnType<typeof setInterval> | null = null;
  let onFire: () => unknown = () => {};
  const stopTicker = () => {
    if (ticker) clearInterval(ticker);
    ticker = null;
  };
  const off = () => {
    stopTicker();
    store.set({ mode: 'off', endsAt: null, remaining: 0 });
  };
  return {
    subscribe: store.subscribe,
    startDuration(minutes: number) {
      stopTicker();
      const endsAt = Date.now() + minutes * 60_000;
      store.set({ mode: 'duration', endsAt, remaining: Math.round(minutes * 60) });
      ticker = setInterval(() => {
        const remaining = Math.max(0, Math.round((endsAt - Date.now()) / 1000));
        if (remaining > 0) {
          store.update((s) => ({ ...s, remaining }));
          return;
        }
        off();
        try {
          void Promise.resolve(onFire()).catch((error) => console.error('[minuterie]', error));
        } catch (error) {
          console.error('[minuterie]', error);
        }
      }, 1000);
    },
    startEndOfTrack() {
      stopTicker();
      store.set({ mode: 'end-of-track', endsAt: null, remaining: 0 });
    },
    cancel: off,
    /** True (and back to off) when the timer was waiting for the end of the track. */
    consumeEndOfTrack(): boolean {
      if (read(store).mode !== 'end-of-track') return false;
      off();
      return true;
    },
    setOnFire(action: () => unknown) {
      onFire = action;
    }
  };
}
export const sleepTimer = createSleepTimer();
