// Completes the host page's list of modules to fetch ahead. The router's
// generator lists a module only when its walk of the build's manifest meets
// it through static imports first: one met first below a dynamic import
// (a panel loaded later, the mini player) is left out even when the root
// layout imports it statically, and the page then found it only once the
// layout's code was parsed, a second round of fetching and parsing before
// the first screen. The host page is written by the adapter when the build
// closes; this plugin runs after it and adds every module the page's entry
// points and the nodes already listed reach through static imports.
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join, posix } from 'node:path';

const STATIC_IMPORT = /(?:^|[;\n}])\s*import\s*(?:[\w$*{},\s]*?from\s*)?["'](\.{1,2}\/[^"']+\.js)["']/g;

/** The modules reached from `starts` (paths under the output folder) through static imports. */
export function staticClosure(out, starts) {
  const seen = new Set();
  const todo = [...starts];
  while (todo.length) {
    const file = todo.pop();
    if (seen.has(file) || !existsSync(join(out, file))) continue;
    seen.add(file);
    const code = readFileSync(join(out, file), 'utf8');
    for (const m of code.matchAll(STATIC_IMPORT)) todo.push(posix.normalize(posix.join(posix.dirname(file), m[1])));
  }
  return seen;
}

/** The host page with a modulepreload link for each module of the closure it lacks. */
export function completePreloads(html, out) {
  const listed = new Set([...html.matchAll(/<link href="\/([^"]+\.js)" rel="modulepreload">/g)].map((m) => m[1]));
  const entries = [...html.matchAll(/import\("\/([^"]+\.js)"\)/g)].map((m) => m[1]);
  const missing = [...staticClosure(out, [...entries, ...listed])].filter((f) => !listed.has(f) && !entries.includes(f)).sort();
  if (!missing.length) return html;
  const links = [...html.matchAll(/\n(\s*)<link href="\/[^"]+\.js" rel="modulepreload">/g)];
  if (!links.length) return html;
  const last = links[links.length - 1];
  const at = last.index + last[0].length;
  return html.slice(0, at) + missing.map((f) => `\n${last[1]}<link href="/${f}" rel="modulepreload">`).join('') + html.slice(at);
}

export function preloadClosurePlugin(out) {
  let ssr = false;
  return {
    name: 'tavrelo-preload-closure',
    configResolved(config) {
      ssr = !!config.build.ssr;
    },
    closeBundle: {
      sequential: true,
      order: 'post',
      handler() {
        const page = join(out, 'index.html');
        if (!ssr || !existsSync(page)) return;
        const html = readFileSync(page, 'utf8');
        const done = completePreloads(html, out);
        if (done !== html) writeFileSync(page, done);
      }
    }
  };
}
