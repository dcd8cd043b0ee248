import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { completePreloads } from '../tools/preload_closure.js';

const dirs: string[] = [];
afterEach(() => {
  for (const dir of dirs.splice(0)) rmSync(dir, { recursive: true, force: true });
});

// A build folder of minified modules, as the bundler writes them.
function build(files: Record<string, string>) {
  const out = mkdtempSync(join(tmpdir(), 'preload-'));
  dirs.push(out);
  for (const [name, code] of Object.entries(files)) {
    mkdirSync(join(out, name, '..'), { recursive: true });
    writeFileSync(join(out, name), code);
  }
  return out;
}

const page = (preloads: string[]) =>
  `<head>\n\t\t<link href="/_app/immutable/entry/start.js" rel="modulepreload">\n` +
  preloads.map((p) => `\t\t<link href="/_app/immutable/${p}" rel="modulepreload">\n`).join('') +
  `\t</head><body><script>Promise.all([import("/_app/immutable/entry/start.js"), import("/_app/immutable/entry/app.js")])</script></body>`;

const linked = (html: string) => [...html.matchAll(/<link href="\/_app\/immutable\/([^"]+)" rel="modulepreload">/g)].map((m) => m[1]);

describe('the host page lists every module the first screen imports', () => {
  it('adds the layout\'s static imports that the generator left out, and nothing reached only by a dynamic import', () => {
    const out = build({
      '_app/immutable/entry/start.js': 'import{a as e}from"../chunks/shared.js";export{e as start};',
      '_app/immutable/entry/app.js': 'const n=[()=>import("../nodes/0.js")];export{n as nodes};',
      // The layout: first a chunk whose dynamic import reaches the panel's
      // chunk, then a static import of a chunk the panel shares.
      '_app/immutable/nodes/0.js':
        'const __vite__mapDeps=(i)=>i;import{b}from"../chunks/later.js";import"../chunks/icons.js";import{c as d}from"../chunks/stores.js";var x=`import "./not-a-module.js"`;',
      '_app/immutable/chunks/shared.js': 'export const a=1;',
      '_app/immutable/chunks/later.js': 'const p=()=>import("./panel.js");export{p as b};',
      '_app/immutable/chunks/panel.js': 'import{c}from"./stores.js";export default c;',
      '_app/immutable/chunks/stores.js': 'import{a}from"./shared.js";export const c=a;',
      '_app/immutable/chunks/icons.js': 'export{};'
    });
    const html = page(['nodes/0.js', 'chunks/shared.js', 'chunks/later.js']);
    const done = completePreloads(html, out);
    expect(linked(done).sort()).toEqual(['chunks/icons.js', 'chunks/later.js', 'chunks/shared.js', 'chunks/stores.js', 'entry/start.js', 'nodes/0.js']);
    // The links keep the page's own form and come after its own.
    expect(done).toContain('\t\t<link href="/_app/immutable/chunks/later.js" rel="modulepreload">\n\t\t<link href="/_app/immutable/chunks/icons.js" rel="modulepreload">');
    expect(completePreloads(done, out)).toBe(done);
  });

  it('leaves a page without module links or with a complete list unchanged', () => {
    const out = build({ '_app/immutable/entry/start.js': 'export{};', '_app/immutable/entry/app.js': 'export{};' });
    const bare = '<html><body>stand-in</body></html>';
    expect(completePreloads(bare, out)).toBe(bare);
    const full = page([]);
    expect(completePreloads(full, out)).toBe(full);
  });
});
