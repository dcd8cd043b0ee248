import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// The build version is fixed so that an unchanged interface gives byte-identical
// output and the back end's asset table is not rebuilt for nothing.
const version = process.env.TAVRELO_WEB_VERSION ?? '1793718225961';

/** @type {import('@sveltejs/kit').Config} */
export default {
  preprocess: vitePreprocess(),
  kit: {
    adapter: adapter({ pages: 'build', assets: 'build', fallback: 'index.html', strict: true }),
    // Every client route is answered with the host page by the shell's
    // fallbacks, so addresses must not depend on the depth of the path.
    paths: { base: '', relative: false },
    version: { name: version, pollInterval: 0 },
    alias: { $stores: 'src/lib/stores', $components: 'src/lib/components' },
    output: { preloadStrategy: 'modulepreload' }
  }
};
