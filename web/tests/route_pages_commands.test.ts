// Route pages reach the back end through their feature's module: none names
// a command itself. The root layout, which starts the frame, is the one page
// file left that does.
import { describe, expect, it } from 'vitest';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join, relative, resolve } from 'node:path';

const routes = resolve(__dirname, '../src/routes');
const FRAME = '+layout.svelte';

function pageFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((entry) => {
    const full = join(dir, entry);
    if (statSync(full).isDirectory()) return pageFiles(full);
    return /\.(svelte|ts)$/.test(entry) ? [full] : [];
  });
}

describe('route pages', () => {
  it('call their feature modules, never invoke', () => {
    const calling = pageFiles(routes)
      .map((file) => relative(routes, file))
      .filter((name) => name !== FRAME && /\binvoke\s*[<(]/.test(readFileSync(join(routes, name), 'utf8')));
    expect(calling).toEqual([]);
  });
});
