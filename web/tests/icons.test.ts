import { afterEach, describe, expect, it } from 'vitest';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { iconData, iconsPlugin, scanIconNames } from '../tools/icons.js';
import { flushSync, mount, unmount } from 'svelte';
import { glyphMask, uniqueIds } from '../src/lib/components/svgIds';
import Icon from '../src/lib/components/Icon.svelte';

function load(dir: string) {
  const plugin = iconsPlugin(dir);
  const id = plugin.resolveId('virtual:icons')!;
  const ctx = { error: (message: string) => { throw new Error(message); } };
  const code = plugin.load.call(ctx, id)!;
  return JSON.parse(code.replace(/^export default /, '').replace(/;$/, ''));
}

// The source folders each test makes, removed after it.
const made: string[] = [];
function sourceDir() {
  const dir = mkdtempSync(join(tmpdir(), 'icons-'));
  made.push(dir);
  return dir;
}
afterEach(() => {
  for (const dir of made.splice(0)) rmSync(dir, { recursive: true, force: true });
});

describe('icon table', () => {
  it('holds exactly the glyphs the sources name', () => {
    const dir = sourceDir();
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
    const dir = sourceDir();
    writeFileSync(join(dir, 'A.svelte'), '<Icon icon="lucide:no-such-glyph-here" />');
    expect(() => load(dir)).toThrow(/unknown icon lucide:no-such-glyph-here/);
  });

  it('every icon of the interface resolves', () => {
    const names: string[] = scanIconNames(resolve(process.cwd(), 'src'));
    expect(names.length).toBeGreaterThan(0);
    for (const name of names) expect(iconData(name), name).not.toBeNull();
  });

  it('gives each drawing of a glyph with ids its own ids, references following', () => {
    const flag = iconData('circle-flags:fr')!.body as string;
    const [a, b] = [uniqueIds(flag), uniqueIds(flag)];
    const ids = (body: string) => [...body.matchAll(/id="([^"]+)"/g)].map((m) => m[1]);
    const refs = (body: string) => [...body.matchAll(/url\(#([^)]+)\)/g)].map((m) => m[1]);
    expect(ids(a)).toHaveLength(1);
    expect(ids(a)[0]).not.toBe(ids(b)[0]);
    expect(refs(a)).toEqual(ids(a));
    expect(refs(b)).toEqual(ids(b));
    const plain = iconData('lucide:play')!.body as string;
    expect(uniqueIds(plain)).toBe(plain);
  });

  it('draws a glyph as a mask image: black on transparent, outline or filled, one string per glyph', () => {
    const svgOf = (mask: string) => decodeURIComponent(/^url\("data:image\/svg\+xml,(.*)"\)$/.exec(mask)![1]);
    const outline = svgOf(glyphMask('lucide:star'));
    expect(outline).toMatch(/^<svg xmlns="http:\/\/www.w3.org\/2000\/svg" viewBox="0 0 24 24">.*<\/svg>$/);
    expect(outline).toContain(iconData('lucide:star')!.body.replace(/currentColor/g, '#000'));
    expect(outline).not.toContain('currentColor');
    const filled = svgOf(glyphMask('lucide:star', true));
    expect(filled).toContain('fill="#000"');
    expect(filled).not.toContain('fill="none"');
    expect(glyphMask('lucide:star')).toBe(glyphMask('lucide:star'));
    expect(glyphMask('lucide:no-such-glyph-here')).toBe('none');
  });

  it('the mask form is one element of the size asked, named only when labelled', () => {
    const target = document.body.appendChild(document.createElement('div'));
    const apps = [mount(Icon, { target, props: { icon: 'lucide:heart', size: 15, mask: true } }), mount(Icon, { target, props: { icon: 'lucide:play', mask: true, label: 'Lire' } })];
    flushSync();
    const [plain, named] = [...target.children] as HTMLElement[];
    expect(target.querySelector('svg')).toBeNull();
    expect(plain.className).toContain('glyphe');
    expect(plain.childElementCount).toBe(0);
    expect([plain.style.width, plain.style.height]).toEqual(['15px', '15px']);
    expect(plain.style.getPropertyValue('--glyphe')).toBe(glyphMask('lucide:heart'));
    expect([plain.getAttribute('aria-hidden'), plain.getAttribute('role')]).toEqual(['true', null]);
    expect([named.getAttribute('role'), named.getAttribute('aria-label'), named.getAttribute('aria-hidden')]).toEqual(['img', 'Lire', null]);
    for (const app of apps) unmount(app);
    target.remove();
  });
});
