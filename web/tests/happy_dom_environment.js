// Vitest's happy-dom environment, reading happy-dom from the bundle that
// vite.config.ts names in TAVRELO_HAPPY_DOM (tools/happy_dom_bundle.js);
// without it, from the package itself.
//
// Files share a worker (tests/shared_worker_runner.ts), and each gets a
// window of its own: the runner closes the last file's window through the
// function left under `renewWindow` and puts a new one in its place, as a
// worker of its own would have.
import { builtinEnvironments, populateGlobal } from 'vitest/runtime';
import { pathToFileURL } from 'node:url';

const builtin = builtinEnvironments['happy-dom'];
const bundle = process.env.TAVRELO_HAPPY_DOM;
export const renewWindow = Symbol.for('tavrelo.renewWindow');

export default {
  ...builtin,
  async setup(global, { happyDOM = {} }) {
    if (!bundle) return builtin.setup(global, { happyDOM });
    const { Window, GlobalWindow } = await import(pathToFileURL(bundle).href);
    const open = () => {
      const win = new (GlobalWindow || Window)({
        ...happyDOM,
        console: console && global.console ? global.console : undefined,
        url: happyDOM.url || 'http://localhost:3000',
        settings: { ...happyDOM.settings, disableErrorCapturing: true }
      });
      const { keys, originals } = populateGlobal(global, win, {
        bindFunctions: true,
        additionalKeys: ['Request', 'Response', 'MessagePort', 'fetch', 'Headers', 'AbortController', 'AbortSignal', 'URL', 'URLSearchParams', 'FormData']
      });
      return { win, keys, originals };
    };
    const close = async ({ win, keys, originals }) => {
      if (win.close && win.happyDOM.abort) {
        await win.happyDOM.abort();
        win.close();
      } else win.happyDOM.cancelAsync();
      keys.forEach((key) => delete global[key]);
      originals.forEach((value, key) => (global[key] = value));
    };
    let current = open();
    global[renewWindow] = async () => {
      await close(current);
      current = open();
    };
    return {
      async teardown(global) {
        delete global[renewWindow];
        await close(current);
      }
    };
  }
};
