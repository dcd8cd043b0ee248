// The folders tab on the real bridge: the breadcrumb, sorting, mosaics,
// status chips and the tag-workshop entry.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { aFolderEntry, aLibraryDir } from './records';
import type { FolderEntry } from '../src/lib/generated/commands';
import { cloneLikeTheShell, show as showComponent, unmountAll, until } from './tag_dialog_support';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/library/4/folders'), params: { library_id: '4' } } }));

import FoldersView from '../src/lib/tags/FoldersView.svelte';
import { effectiveSort, folderEntries, openCrumb, rootFolders, shownCrumbs, type Crumb } from '../src/lib/tags/folders';
import { workshopRequest } from '../src/lib/tags/selectionActions';
import { toasts } from '../src/lib/stores/api';
import { dictionaries, lookup } from '../src/lib/stores/i18n';

const fr = (key: string) => lookup(dictionaries.fr, key);
const show = (props: Record<string, unknown>) => showComponent(FoldersView, props);

// A folder's id is text, as the catalogue's.
const DIRS = [
  { id: '1', name: 'Jazz', path: '/bib/jazz', scan_status: 'done', total_files: 10, total_size: 1000, last_scan_at: '2026-12-01 10:00:00' },
  { id: '2', name: 'Rock', path: '/bib/rock', scan_status: 'error', scan_error: 'unavailable', total_files: 50, total_size: 10, last_scan_at: null },
  { id: '3', name: 'Autre', path: '/bib/autre', scan_status: 'error', scan_error: 'io', total_files: 5, total_size: 5000, last_scan_at: '2026-12-10 10:00:00' }
].map(aLibraryDir);
const LISTING: Record<string, FolderEntry[]> = {
  '/bib/jazz': [
    { name: 'b.flac', path: '/bib/jazz/b.flac', is_dir: false, size: 10, extension: 'flac', title: 'Bé' },
    { name: 'Zoo', path: '/bib/jazz/Zoo', is_dir: true, size: 0, preview: { covers: ['/c/1.jpg', '/c/2.jpg', '/c/3.jpg'], album_count: 2, track_count: 9, best_format: 'FLAC', best_bits: 24, best_rate: 96000 } },
    { name: 'a.dsf', path: '/bib/jazz/a.dsf', is_dir: false, size: 999, extension: 'dsf' }
  ].map(aFolderEntry)
};

let bridge: ReturnType<typeof installBridge>;
beforeEach(() => {
  bridge = installBridge({
    get_library_dirs: () => DIRS,
    list_directory: (args) => LISTING[args.path] ?? [],
    can_write_tags: () => false
  });
  cloneLikeTheShell();
});
afterEach(() => {
  unmountAll();
  document.body.innerHTML = '';
});

describe('FoldersView', () => {
  it('shows each watched folder with its state, unreachable apart from a scan error', async () => {
    const root = show({ libraryId: 4 });
    await until(() => root.querySelectorAll('[data-watched]').length === 3);
    const state = (path: string) => root.querySelector(`[data-watched="${path}"] [data-state]`)!.textContent;
    expect(state('/bib/rock')).toBe(fr('library_head.status_unavailable'));
    expect(state('/bib/autre')).toBe(fr('library_head.status_error'));
    expect(state('/bib/jazz')).toBe(fr('library_head.status_ok'));
  });

  it('lists sub-folders first, mosaics three covers with the first over two rows, and colours a DSF sheet as hires', async () => {
    const root = show({ libraryId: 4 });
    await until(() => root.querySelector('[data-watched="/bib/jazz"]'));
    (root.querySelector('[data-watched="/bib/jazz"]') as HTMLButtonElement).click();
    await until(() => root.querySelector('[data-dir]'));
    expect(bridge.posted.find((p) => p.cmd === 'list_directory')!.args).toEqual({ libraryId: 4, path: '/bib/jazz' });
    expect([...root.querySelectorAll('[data-dir], [data-file]')].map((e) => e.getAttribute('data-dir') ?? e.getAttribute('data-file'))).toEqual([
      '/bib/jazz/Zoo', '/bib/jazz/a.dsf', '/bib/jazz/b.flac'
    ]);
    expect(root.querySelector('[data-mosaic]')!.getAttribute('data-mosaic')).toBe('three');
    expect(root.querySelector('[data-dir] .puce-qualite')!.textContent).toBe('FLAC 24/96');
    expect(root.querySelector('[data-file="/bib/jazz/a.dsf"] [data-tier]')!.getAttribute('data-tier')).toBe('hires');
    expect(root.querySelector('[data-breadcrumb]')!.textContent).toContain('1 dossier · 2 fichiers');
  });

  it('does not open the workshop when no file of the folder can be rewritten', async () => {
    const go = vi.fn();
    const seen: string[] = [];
    const stop = toasts.subscribe((list) => list.forEach((n) => seen.push(n.message ?? '')));
    workshopRequest.set(null);
    const root = show({ libraryId: 4, go });
    await until(() => root.querySelector('[data-watched="/bib/jazz"]'));
    (root.querySelector('[data-watched="/bib/jazz"]') as HTMLButtonElement).click();
    await until(() => root.querySelector('[data-file]'));
    const button = [...root.querySelectorAll('button')].find((b) => b.textContent?.includes(fr('workshop.fix_tags'))) as HTMLButtonElement;
    button.click();
    await until(() => seen.includes(fr('tags.none_writable')));
    stop();
    expect(bridge.posted.filter((p) => p.cmd === 'can_write_tags').map((p) => p.args.path).sort()).toEqual(['/bib/jazz/a.dsf', '/bib/jazz/b.flac']);
    expect(go).not.toHaveBeenCalled();
    expect(get(workshopRequest)).toBeNull();
  });
});

describe('folder helpers', () => {
  const crumbs = (n: number): Crumb[] => Array.from({ length: n }, (_, i) => ({ name: `n${i}`, path: `/p${i}` }));

  it('cuts the stack after a crumb opened in the middle, and shows four again', () => {
    const six = crumbs(6);
    expect(shownCrumbs(six).map((c) => (c.kind === 'more' ? `…${c.hidden.length}` : c.crumb.name))).toEqual(['n0', '…3', 'n4', 'n5']);
    const cut = openCrumb(six, six[3]);
    expect(cut.map((c) => c.name)).toEqual(['n0', 'n1', 'n2', 'n3']);
    expect(shownCrumbs(cut)).toHaveLength(4);
    expect(openCrumb(cut, { name: 'x', path: '/x' }).at(-1)!.name).toBe('x');
  });

  it.each([
    ['files', ['Rock', 'Jazz', 'Autre']],
    ['size', ['Autre', 'Jazz', 'Rock']],
    ['scan', ['Autre', 'Jazz', 'Rock']],
    ['name', ['Autre', 'Jazz', 'Rock']]
  ] as const)('sorts the watched folders by %s', (sort, names) => {
    expect(rootFolders(DIRS, '', sort).map((d) => d.name)).toEqual(names);
  });

  it('filters the watched folders on name and path', () => {
    expect(rootFolders(DIRS, ' BIB/RO ', 'name').map((d) => d.name)).toEqual(['Rock']);
  });

  it('sorts a folder by name after a root-only sort, and by size with folders still first', () => {
    expect(effectiveSort('files', false)).toBe('name');
    expect(effectiveSort('files', true)).toBe('files');
    expect(folderEntries(LISTING['/bib/jazz'], '', 'size').map((e) => e.name)).toEqual(['Zoo', 'a.dsf', 'b.flac']);
    expect(folderEntries(LISTING['/bib/jazz'], 'B.', 'name').map((e) => e.name)).toEqual(['b.flac']);
  });
});
