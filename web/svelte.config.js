import adapter from '@sveltejs/adapter-static';
import { vitePreprocess } from '@sveltejs/vite-plugin-svelte';

// The build version is fixed so that an unchanged interface gives byte-identical
// output and the back end's asset table is not rebuilt for nothing.
const version = process.env.TAVRELO_WEB_VERSION ?? '1793718225961';
// The CMake build writes the interface into its own build folder, from which
// the asset table is made; a plain `npm run build` writes ./build.
const out = process.env.TAVRELO_WEB_OUT || 'build';

/** @type {import('@sveltejs/kit').Config} */
export default {
  preprocess: vitePreprocess(),
  kit: {
    adapter: adapter({ pages: out, assets: out, fallback: 'index.html', strict: true }),
    // Every client route is answered with the host page by the shell's
    // fallbacks, so addresses must not depend on the depth of the path.
    paths: { base: '', relative: false },
    version: { name: version, pollInterval: 0 },
    alias: { $stores: 'src/lib/stores', $components: 'src/lib/components' },
    output: { preloadStrategy: 'modulepreload' }
  }
};
