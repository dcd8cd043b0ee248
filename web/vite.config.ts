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
    // happy-dom rather than jsdom: jsdom's loading was most of a file's
    // processor time when every file started a worker of its own (about
    // 0.9 s a file, a minute of a run on 2 cores). The environment is
    // Vitest's own, reading happy-dom from one bundled file, with a window
    // of its own for each file.
    environment: './tests/happy_dom_environment.js',
    // Worker threads rather than child processes: a worker starts without a
    // process of its own, and the suite took 84 rather than 99
    // processor-seconds on 2 cores.
    pool: 'threads',
    // The files share the workers, and the runner starts each file as a
    // fresh worker would (its own modules, mocks, window and globals) and
    // ends the timers it left running. A worker for each file took twice
    // the processor time, most of it each worker's start: 136 and 152
    // against 60 and 72 processor-seconds, alternated on 2 loaded processors.
    isolate: false,
    runner: './tests/shared_worker_runner.ts',
    setupFiles: ['tests/setup_waits.ts', 'tests/setup_document.ts'],
    // Svelte's runtime and the other packages, imported module by module
    // in every worker, are bundled once (the bundle is kept under
    // node_modules/.vite) and load in one piece: with a worker for each
    // file the suite took 95 s instead of 210 s on 2 cores.
    deps: { optimizer: { client: { enabled: true } } },
    // Whole tests are bounded too, well above what they take on an idle
    // machine: on two loaded processors a test that first imports a large
    // component (a page, the tag editor) took over 20 s.
    testTimeout: 60000
  }
});
