/**
 * A part of the interface loaded when first needed instead of with the page's
 * first code. It is asked for on the first of: the start-up screen gone and
 * the page idle after it (so that it is in long before anyone opens it, and
 * its parse does not hold back the screen's fade), any press, key or wheel
 * of the user's (a menu or panel may open from it), a caller's `need()`, or
 * `LATER_FALLBACK_MS` after the triggers were installed. A load that fails is
 * asked for again at the next of them.
 */
export const LATER_FALLBACK_MS = 3000;

export interface LaterPart<T> {
  /** The loaded part, or null until it is in. */
  readonly value: T | null;
  /** Starts the load if it is not under way; answers the part. */
  need(): Promise<T>;
}

export function laterPart<T>(load: () => Promise<T>): LaterPart<T> {
  let value = $state<T | null>(null);
  let loading: Promise<T> | null = null;
  return {
    get value() {
      return value;
    },
    need() {
      loading ??= load().then(
        (part) => (value = part),
        (error) => {
          loading = null;
          throw error;
        }
      );
      return loading;
    }
  };
}

const USER_EVENTS = ['pointerdown', 'keydown', 'wheel', 'contextmenu'] as const;

/** Installs the triggers that ask for `part`; answers their remover. */
export function needLater(part: Pick<LaterPart<unknown>, 'need'>, win: Window = window, doc: Document = win.document): () => void {
  let done = false;
  const timers: ReturnType<typeof setTimeout>[] = [];
  let idle: number | undefined;
  const stop = () => {
    done = true;
    for (const timer of timers) clearTimeout(timer);
    if (idle !== undefined) win.cancelIdleCallback?.(idle);
    for (const name of USER_EVENTS) win.removeEventListener(name, ask, true);
    doc.removeEventListener('tavrelo:demarrage-retire', afterScreen);
  };
  function ask() {
    if (done) return;
    stop();
    part.need().catch((error) => {
      console.error('[démarrage] chargement différé :', error);
      install(false);
    });
  }
  function afterScreen() {
    if (done) return;
    // After the frame that no longer holds the screen, when the page is idle.
    win.requestAnimationFrame(() => {
      if (done) return;
      if (win.requestIdleCallback) idle = win.requestIdleCallback(ask, { timeout: 200 });
      else timers.push(setTimeout(ask, 0));
    });
  }
  // After a failed load only the user's next action or the fallback asks
  // again, not every frame.
  function install(first: boolean) {
    done = false;
    for (const name of USER_EVENTS) win.addEventListener(name, ask, { capture: true, passive: true });
    timers.push(setTimeout(ask, LATER_FALLBACK_MS));
    if (!first) return;
    if (doc.getElementById('demarrage')) doc.addEventListener('tavrelo:demarrage-retire', afterScreen, { once: true });
    else afterScreen();
  }
  install(true);
  return stop;
}

export type FrameParts = typeof import('./laterParts');

/** The frame's parts not shown at start (`laterParts.ts`). */
export const frameParts = laterPart<FrameParts>(() => import('./laterParts'));

/** Runs `use` with the frame's later parts once they are in; a failed load is logged under `topic`. */
export function withFrameParts(use: (parts: FrameParts) => unknown, topic: string): void {
  frameParts.need().then(use, (error) => console.error(`[${topic}] chargement :`, error));
}
