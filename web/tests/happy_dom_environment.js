// Vitest's happy-dom environment, reading happy-dom from the bundle that
// vite.config.ts names in TAVRELO_HAPPY_DOM (tools/happy_dom_bundle.js);
// without it, from the package itself.
import { builtinEnvironments, populateGlobal } from 'vitest/runtime';
import { pathToFileURL } from 'node:url';

const builtin = builtinEnvironments['happy-dom'];
const bundle = process.env.TAVRELO_HAPPY_DOM;

export default {
  ...builtin,
  async setup(global, { happyDOM = {} }) {
    if (!bundle) return builtin.setup(global, { happyDOM });
    const { Window, GlobalWindow } = await import(pathToFileURL(bundle).href);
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
    return {
      async teardown(global) {
        if (win.close && win.happyDOM.abort) {
          await win.happyDOM.abort();
          win.close();
        } else win.happyDOM.cancelAsync();
        keys.forEach((key) => delete global[key]);
        originals.forEach((value, key) => (global[key] = value));
      }
    };
  }
};
