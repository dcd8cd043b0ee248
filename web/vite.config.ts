import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vitest/config';
import { fileURLToPath } from 'node:url';
import { iconsPlugin } from './tools/icons.js';
import { happyDomBundle } from './tools/happy_dom_bundle.js';
import { preloadClosurePlugin } from './tools/preload_closure.js';

const src = fileURLToPath(new URL('./src', import.meta.url));

// The test workers read happy-dom from one bundled file (see the tool).
if (process.env.VITEST && !process.env.TAVRELO_HAPPY_DOM) process.env.TAVRELO_HAPPY_DOM = await happyDomBundle();

export default defineConfig({
  // The host page's output folder, as svelte.config.js sets it.
  plugins: [sveltekit(), iconsPlugin(src), preloadClosurePlugin(process.env.TAVRELO_WEB_OUT || 'build')],
  build: {
    // The policy admits no data: fonts or images of our own: every asset is a
    // file of the table.
    assetsInlineLimit: 0,
    reportCompressedSize: false
  },
  server: { port: 1420, strictPort: true },
  // Component tests mount Svelte's browser build into happy-dom's document.
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    include: ['tests/**/*.test.ts'],
    // happy-dom rather than jsdom: every file starts in a fresh worker that
    // loads the document's library anew, and jsdom's loading was most of a
    // file's processor time (about 0.9 s a file, a minute of a run on 2 cores).
    // The environment is Vitest's own, reading happy-dom from one bundled file.
    environment: './tests/happy_dom_environment.js',
    // Worker threads rather than child processes: a file's fresh worker
    // starts without a process of its own, and the suite takes 84 rather
    // than 99 processor-seconds on 2 cores.
    pool: 'threads',
    setupFiles: ['tests/setup_waits.ts', 'tests/setup_document.ts'],
    // Each file runs in a fresh worker, which imported Svelte's runtime and
    // the other packages module by module: bundled once (the bundle is kept
    // under node_modules/.vite), they load in one piece. The suite then takes
    // 95 s instead of 210 s on 2 cores.
    deps: { optimizer: { client: { enabled: true } } },
    // Whole tests are bounded too, well above what they take on an idle
    // machine: on two loaded processors a test that first imports a large
    // component (a page, the tag editor) took over 20 s.
    testTimeout: 60000
  }
});
