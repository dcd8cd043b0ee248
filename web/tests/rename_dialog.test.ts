// The rename and restructure dialog on the real bridge: when it asks for a
// preview, what it sends to apply, the undo, and the back end's refusals.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { flushSync } from 'svelte';
import { installBridge } from './bridge_support';
import { cloneLikeTheShell, show as showComponent, unmountAll, until } from './tag_dialog_support';
import RenameDialog from '../src/lib/tags/RenameDialog.svelte';
import { insertToken, storedPattern } from '../src/lib/tags/rename';
import { renameFiles } from '../src/lib/tags/workshopRows';
import { dictionaries, lookup } from '../src/lib/stores/i18n';

const fr = (key: string) => lookup(dictionaries.fr, key);
const show = (props: Record<string, unknown>) => showComponent(RenameDialog, props);

const typeInto = (el: HTMLInputElement, value: string) => {
  el.value = value;
  el.dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
};
const click = (root: ParentNode, selector: string) => {
  (root.querySelector(selector) as HTMLElement).click();
  flushSync();
};

const FILES = [
  { path: '/m/a.flac', tags: { title: 'Un', track_number: '1' } },
  { path: '/m/b.flac', tags: { title: 'Deux', track_number: '2' } },
  { path: '/m/c.flac', tags: { title: '', track_number: '3' } }
];
const move = (from: string, to: string, extra = {}) => ({
  from, from_name: from.split('/').pop(), to, to_name: to.split('/').pop(), blocked: false, unchanged: false, issues: [], missing: [], ...extra
});

let bridge: ReturnType<typeof installBridge>;
let dirs: any[] = [{ id: 1, path: '/bib' }];
beforeEach(() => {
  localStorage.clear();
  dirs = [{ id: 1, path: '/bib' }];
  bridge = installBridge(({ cmd, args }) => {
    if (cmd === 'get_library_dirs') return dirs;
    if (cmd === 'check_pattern') {
      if (args.pattern.includes('..')) throw 'Motif refusé : « .. » est interdit';
      return null;
    }
    if (cmd === 'preview_rename')
      return {
        moves: [
          move('/m/a.flac', '/m/01 - Un.flac'),
          move('/m/b.flac', '/m/02 - Deux.flac'),
          move('/m/c.flac', '', { blocked: true, issues: ['missing_fields'], missing: ['title'] })
        ],
        ready: 2, blocked: 1, unchanged: 0
      };
    if (cmd === 'order_moves') return [...args.moves].reverse();
    if (cmd === 'apply_rename') return { batch_id: 'lot-1', succeeded: 2, failed: [], moved: args.moves };
    if (cmd === 'undo_batch') return { batch_id: 'lot-1', succeeded: 2, failed: [], moved: [['/m/01 - Un.flac', '/m/a.flac'], ['/m/02 - Deux.flac', '/m/b.flac']] };
    return null;
  });
  cloneLikeTheShell();
});
afterEach(() => {
  unmountAll();
  document.body.innerHTML = '';
});
const sent = (cmd: string) => bridge.posted.filter((p) => p.cmd === cmd).map((p) => p.args);

describe('RenameDialog', () => {
  it('asks for one preview after the last key, shows blocked moves with their reasons, and remembers the pattern', async () => {
    const root = show({ files: FILES, libraryId: 3, delay: 40 });
    await until(() => sent('preview_rename').length === 1);
    const input = root.querySelector('[data-pattern]') as HTMLInputElement;
    for (const text of ['{t', '{tr', '{track} {title}.{ext}']) typeInto(input, text);
    await until(() => sent('preview_rename').length === 2);
    // The three keys made one check and one preview; no timer is left.
    expect(sent('check_pattern')).toHaveLength(2);
    expect(sent('preview_rename')[1]).toEqual({ files: FILES, pattern: '{track} {title}.{ext}', restructure: false, libraryRoot: null, libraryId: 3 });
    await until(() => root.querySelector('[data-move="/m/c.flac"]'));
    expect(root.querySelector('[data-move="/m/c.flac"]')!.textContent).toContain(`${fr('rename.issue.missing_fields')}: ${fr('rename.field.title')}`);
    expect(localStorage.getItem('tavrelo:rename-pattern')).toBe('{track} {title}.{ext}');
    expect(storedPattern('name')).toBe('{track} {title}.{ext}');
  });

  it('shows a refused pattern, asks no preview for it and does not keep it', async () => {
    const root = show({ files: FILES, libraryId: 3, delay: 10 });
    await until(() => sent('preview_rename').length === 1);
    typeInto(root.querySelector('[data-pattern]') as HTMLInputElement, '../{title}.{ext}');
    await until(() => root.querySelector('[data-pattern-error]'));
    expect(root.querySelector('[data-pattern-error]')!.textContent).toBe('Motif refusé : « .. » est interdit');
    expect(sent('preview_rename')).toHaveLength(1);
    expect(localStorage.getItem('tavrelo:rename-pattern')).not.toBe('../{title}.{ext}');
    // An empty pattern: no preview and no error.
    typeInto(root.querySelector('[data-pattern]') as HTMLInputElement, '   ');
    await until(() => !root.querySelector('[data-pattern-error]'));
    expect(sent('check_pattern')).toHaveLength(2);
    expect(sent('preview_rename')).toHaveLength(1);
  });

  it('in tree mode without a library folder says to choose one and sends nothing', async () => {
    dirs = [];
    const root = show({ files: FILES, libraryId: 3, delay: 10 });
    await until(() => sent('preview_rename').length === 1);
    click(root, '[data-mode="tree"]');
    await until(() => root.textContent?.includes(fr('rename.no_destination')));
    expect(sent('preview_rename')).toHaveLength(1);
  });

  it('applies the ticked moves in the safe order with the options, and undoes the batch at once', async () => {
    const applied: [string, string][][] = [];
    const root = show({ files: FILES, libraryId: 3, delay: 10, onapplied: (m: [string, string][]) => applied.push(m) });
    click(root, '[data-mode="tree"]');
    await until(() => sent('preview_rename').some((a) => a.restructure));
    expect(sent('preview_rename').at(-1)!.libraryRoot).toBe('/bib');
    await until(() => root.querySelector('[data-move="/m/b.flac"] input'));
    // Leaving one out, then both: nothing left to rename.
    (root.querySelector('[data-move="/m/b.flac"] input') as HTMLInputElement).click();
    flushSync();
    expect(root.querySelector('[data-summary]')!.textContent).toMatch(/1 \/ 2/);
    (root.querySelector('[data-move="/m/a.flac"] input') as HTMLInputElement).click();
    flushSync();
    expect((root.querySelector('[data-apply]') as HTMLButtonElement).disabled).toBe(true);
    (root.querySelector('[data-all]') as HTMLInputElement).click();
    flushSync();

    click(root, '[data-apply]');
    expect(root.textContent).toContain(`2 ${fr('rename.confirm')}`);
    ([...root.querySelectorAll('[role="alertdialog"] button')].at(-1) as HTMLButtonElement).click();
    await until(() => root.querySelector('[data-outcome]'));
    expect(sent('order_moves')[0].moves).toEqual([['/m/a.flac', '/m/01 - Un.flac'], ['/m/b.flac', '/m/02 - Deux.flac']]);
    expect(sent('apply_rename')[0]).toEqual({
      libraryId: 3, pattern: sent('preview_rename').at(-1)!.pattern, restructure: true,
      moves: [['/m/b.flac', '/m/02 - Deux.flac'], ['/m/a.flac', '/m/01 - Un.flac']],
      options: { satellites: true, cleanup_empty: true, roots: [] }
    });
    expect(applied[0]).toEqual([['/m/b.flac', '/m/02 - Deux.flac'], ['/m/a.flac', '/m/01 - Un.flac']]);

    const previews = sent('preview_rename').length;
    click(root, '[data-undo]');
    await until(() => !root.querySelector('[data-outcome]'));
    expect(sent('undo_batch')[0]).toEqual({ batchId: 'lot-1' });
    expect(applied[1]).toEqual([['/m/01 - Un.flac', '/m/a.flac'], ['/m/02 - Deux.flac', '/m/b.flac']]);
    await until(() => sent('preview_rename').length === previews + 1);
  });

  it('shows an ordering refusal (circular renames) and keeps the preview', async () => {
    const root = show({ files: FILES, libraryId: 3, delay: 10 });
    await until(() => root.querySelector('[data-move="/m/a.flac"] input'));
    installBridge({
      order_moves: () => {
        throw 'Renommages circulaires : a → b → a';
      }
    });
    click(root, '[data-apply]');
    ([...root.querySelectorAll('[role="alertdialog"] button')].at(-1) as HTMLButtonElement).click();
    await until(() => root.textContent?.includes('Renommages circulaires'));
    expect(root.querySelector('[data-move="/m/a.flac"]')).not.toBeNull();
  });
});

describe('rename helpers', () => {
  it.each([
    ['at the cursor', '{track} - .{ext}', 10, 10, 'title', '{track} - {title}.{ext}', 17],
    ['over the selection', '{track} - X.{ext}', 10, 11, 'title', '{track} - {title}.{ext}', 17],
    ['at the end when never focused', '{artist}', null, null, 'ext', '{artist}{ext}', 13]
  ])('inserts a token %s', (_case, pattern, start, end, token, expected, cursor) => {
    expect(insertToken(pattern, start, end, token)).toEqual({ pattern: expected, cursor });
  });

  it('sends the selected readable rows with their current values, else every readable row', () => {
    const row = (path: string, readable = true) => ({ path, readable, original: { title: 'Lu', artist: 'A' }, edits: { title: 'Édité' } });
    const rows = [row('/a'), row('/b'), row('/c', false)];
    expect(renameFiles(rows, new Set(['/b'])).map((f) => [f.path, f.tags.title, f.tags.artist, f.tags.year])).toEqual([['/b', 'Édité', 'A', '']]);
    expect(renameFiles(rows, new Set()).map((f) => f.path)).toEqual(['/a', '/b']);
  });
});
