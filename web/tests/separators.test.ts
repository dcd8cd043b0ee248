// Subtitles join their parts with " · ". Svelte drops the blanks at the start
// and end of a block's text, so a separator written as the first or last text
// of an {#if}/{:else}/{#each} block lost its space ("Album· 2020").
import { describe, expect, it } from 'vitest';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { flushSync, mount, unmount } from 'svelte';
import TrackTable from '../src/lib/components/tracks/TrackTable.svelte';
import { columnsFromKeys } from '../src/lib/library/columns';

const svelteFiles = (dir: string): string[] =>
  readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? svelteFiles(path) : path.endsWith('.svelte') ? [path] : [];
  });

describe('the separators of subtitles', () => {
  it('are never the bare first or last text of a block', () => {
    const bare = /\{(?:#if [^}]*|:else[^}]*|#each [^}]*)\} ·| · \{\/(?:if|each)\}/;
    const found = svelteFiles('src').flatMap((file) =>
      readFileSync(file, 'utf8').split('\n').flatMap((line, i) => (bare.test(line) ? [`${file}:${i + 1}`] : []))
    );
    expect(found).toEqual([]);
  });

  it('keep their spaces in a rendered row', () => {
    const target = document.createElement('div');
    document.body.appendChild(target);
    const app = mount(TrackTable, { target, props: { libraryId: 1, tracks: [{ id: 1, title: 'T', album: 'Al', album_id: 2, year: 2020 }], columns: columnsFromKeys(['title']), detailed: true } });
    flushSync();
    expect(target.querySelector('.details')?.textContent).toContain('Al · 2020');
    unmount(app);
  });
});
