import { describe, expect, it } from 'vitest';
import { mkdtempSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
// @ts-expect-error plain JavaScript build tool
import { iconData, iconsPlugin, scanIconNames } from '../tools/icons.js';

function load(dir: string) {
  const plugin = iconsPlugin(dir);
  const id = plugin.resolveId('virtual:icons');
  const ctx = { error: (message: string) => { throw new Error(message); } };
  const code: string = plugin.load.call(ctx, id);
  return JSON.parse(code.replace(/^export default /, '').replace(/;$/, ''));
}

describe('icon table', () => {
  it('holds exactly the glyphs the sources name', () => {
    const dir = mkdtempSync(join(tmpdir(), 'icons-'));
    mkdirSync(join(dir, 'deep'));
    writeFileSync(join(dir, 'A.svelte'), '<Icon icon="lucide:play" /><Icon icon="lucide:pause"/>');
    writeFileSync(join(dir, 'deep', 'b.ts'), "const i = 'lucide:play'; // lucide:heart");
    writeFileSync(join(dir, 'notes.md'), 'lucide:house');
    const table = load(dir);
    expect(Object.keys(table).sort()).toEqual(['lucide:heart', 'lucide:pause', 'lucide:play']);
    expect(table['lucide:play'].body).toMatch(/^<(path|polygon)/);
    expect(table['lucide:play']).toMatchObject({ width: 24, height: 24 });
  });

  it('stops the build on a name the set does not have', () => {
    const dir = mkdtempSync(join(tmpdir(), 'icons-'));
    writeFileSync(join(dir, 'A.svelte'), '<Icon icon="lucide:no-such-glyph-here" />');
    expect(() => load(dir)).toThrow(/unknown icon lucide:no-such-glyph-here/);
  });

  it('every icon of the interface resolves', () => {
    const names: string[] = scanIconNames(resolve(process.cwd(), 'src'));
    expect(names.length).toBeGreaterThan(0);
    for (const name of names) expect(iconData(name), name).not.toBeNull();
  });
});
