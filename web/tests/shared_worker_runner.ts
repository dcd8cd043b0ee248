// The test runner of files that share a worker (vite.config.ts). A fresh
// worker for each file spent most of its processor time starting: the
// thread, the document's library, Svelte and the other packages. Here the
// packages stay loaded and each file still starts as in a worker of its own:
// the interface's modules and the test files are evaluated afresh, the last
// file's module mocks are forgotten, it gets a window of its own
// (tests/happy_dom_environment.js), and the globals a file may have set are
// as they were. What a file left running ends before the next one starts,
// as it would with its worker: its timers (a player's progress poll, a
// debounce), which would otherwise fire into the next file's bridge and
// document.
import { vi } from 'vitest';
import { VitestTestRunner } from 'vitest/runners';

const renewWindow = Symbol.for('tavrelo.renewWindow');
// The packages and Vitest's own modules; a mocked module, even of a package,
// is evaluated afresh like the interface's.
const kept = /\/node_modules\/|\/vitest\/dist\/|vitest-virtual-/;

type Handle = Parameters<typeof clearTimeout>[0];

// The timers the files start, kept to be cleared once the file is over.
// Vitest's own timers are the functions it took before any file ran.
function trackTimers() {
  const timeouts = new Set<Handle>();
  const intervals = new Set<Handle>();
  const immediates = new Set<ReturnType<typeof setImmediate>>();
  const { setTimeout: timeout, setInterval: interval, setImmediate: immediate } = globalThis;
  const { clearTimeout: clearOne, clearInterval: clearEvery, clearImmediate: clearSoon } = globalThis;
  globalThis.setTimeout = Object.assign(function (this: unknown, ...args: Parameters<typeof timeout>) {
    const handle = timeout.apply(this, args);
    timeouts.add(handle);
    return handle;
  }, timeout) as typeof setTimeout;
  globalThis.setInterval = Object.assign(function (this: unknown, ...args: Parameters<typeof interval>) {
    const handle = interval.apply(this, args);
    intervals.add(handle);
    return handle;
  }, interval) as typeof setInterval;
  globalThis.setImmediate = Object.assign(function (this: unknown, ...args: Parameters<typeof immediate>) {
    const handle = immediate.apply(this, args);
    immediates.add(handle);
    return handle;
  }, immediate) as typeof setImmediate;
  return () => {
    timeouts.forEach((handle) => clearOne(handle));
    intervals.forEach((handle) => clearEvery(handle));
    immediates.forEach((handle) => clearSoon(handle));
    timeouts.clear();
    intervals.clear();
    immediates.clear();
  };
}

// The worker's own record, on its global: Vitest makes a runner for each
// file it hands a worker (or one for all of them, on a small machine), and
// this module is evaluated afresh with the others.
const record = Symbol.for('tavrelo.sharedWorker');
function worker(): { clearTimers: () => void; files: number } {
  return ((globalThis as any)[record] ??= { clearTimers: trackTimers(), files: 0 });
}

export default class SharedWorkerRunner extends VitestTestRunner {
  async onBeforeCollect() {
    const shared = worker();
    if (shared.files++ === 0) return;
    // What a file may leave set on the worker's globals: its fake clock,
    // its stand-ins for globals and variables, the page's bridge, the
    // marks on the timeline.
    vi.useRealTimers();
    vi.unstubAllGlobals();
    vi.unstubAllEnvs();
    shared.clearTimers();
    for (const key of Object.getOwnPropertyNames(globalThis)) if (key.startsWith('__TAVRELO')) delete (globalThis as any)[key];
    performance.clearMarks();
    performance.clearMeasures();
    await (globalThis as any)[renewWindow]?.();
    (this as any).moduleRunner?.mocker?.reset();
    (this as any).workerState.evaluatedModules.idToModuleMap.forEach((node: any, id: string) => {
      if (!id.startsWith('mock:') && kept.test(id)) return;
      node.promise = undefined;
      node.exports = undefined;
      node.evaluated = false;
      node.importers.clear();
    });
  }
}
