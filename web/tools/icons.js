// Cuts the bundled Iconify sets down to the glyphs the interface names.
// Icon names are written literally in the sources ("lucide:play"); the build
// scans them and the virtual module "virtual:icons" holds only those glyphs,
// so nothing is ever fetched when an icon is drawn.
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, extname } from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const SETS = { lucide: '@iconify-json/lucide/icons.json', 'circle-flags': '@iconify-json/circle-flags/icons.json' };
const NAME = /\b(lucide|circle-flags):([a-z0-9]+(?:-[a-z0-9]+)*)\b/g;
const SOURCES = new Set(['.svelte', '.ts', '.js']);

export function scanIconNames(dir) {
  const names = new Set();
  const walk = (path) => {
    for (const entry of readdirSync(path)) {
      const full = join(path, entry);
      if (statSync(full).isDirectory()) walk(full);
      else if (SOURCES.has(extname(entry)))
        for (const m of readFileSync(full, 'utf8').matchAll(NAME)) names.add(`${m[1]}:${m[2]}`);
    }
  };
  walk(dir);
  return [...names].sort();
}

const loaded = new Map();
function iconSet(prefix) {
  if (!loaded.has(prefix)) loaded.set(prefix, JSON.parse(readFileSync(require.resolve(SETS[prefix]), 'utf8')));
  return loaded.get(prefix);
}

// One glyph with its aliases followed; null when the set has no such name.
export function iconData(fullName) {
  const [prefix, name] = fullName.split(':');
  if (!SETS[prefix]) return null;
  const set = iconSet(prefix);
  let current = name;
  for (let depth = 0; depth < 8; depth++) {
    const icon = set.icons[current];
    if (icon)
      return { body: icon.body, width: icon.width ?? set.width ?? 24, height: icon.height ?? set.height ?? 24 };
    const alias = set.aliases?.[current];
    if (!alias) return null;
    current = alias.parent;
  }
  return null;
}

export function iconsPlugin(srcDir) {
  const id = 'virtual:icons';
  const resolved = '\0' + id;
  return {
    name: 'tavrelo-icons',
    resolveId(source) {
      return source === id ? resolved : null;
    },
    load(source) {
      if (source !== resolved) return null;
      const table = {};
      for (const name of scanIconNames(srcDir)) {
        const data = iconData(name);
        if (!data) this.error(`unknown icon ${name}`);
        table[name] = data;
      }
      return `export default ${JSON.stringify(table)};`;
    }
  };
}
