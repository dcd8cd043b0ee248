// The tracks tab reads its pages without the rows' tag documents while no
// column shows a tag; a tag column shown reads the rows where the list
// stands again with them, and the column fills.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';
import { aTrack } from './records';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/library/2/tracks'), params: { library_id: '2' } } }));

const { settingsStore } = await import('../src/lib/stores/settings');
const { default: TracksPage } = await import('../src/routes/library/[library_id]/tracks/+page.svelte');

const TOTAL = 250;
const row = (i: number, withTags: boolean) => aTrack({
  id: `t${i}`, path: `/m/${i}.flac`, title: `Titre ${i}`, duration: 60, thumbnail_path: null,
  tags: withTags ? JSON.stringify({ composer: `Compositeur ${i}` }) : null
});

let host: HTMLElement;
let component: Record<string, unknown>;
let posted: { cmd: string; args: any }[];
beforeEach(() => {
  localStorage.clear();
  vi.stubGlobal('IntersectionObserver', undefined);
  ({ posted } = installBridge({
    get_tracks_paginated: (args) => {
      const tracks = Array.from({ length: Math.max(0, Math.min(args.limit, TOTAL - args.offset)) }, (_, k) => row(args.offset + k, !args.withoutTags));
      return { tracks, total: TOTAL };
    },
    get_track_letter_offsets: () => [{ letter: 'T', offset: 0 }]
  }));
  host = document.createElement('div');
  document.body.append(host);
});
afterEach(() => {
  unmount(component);
  host.remove();
  vi.unstubAllGlobals();
  void settingsStore.set('track_columns', '');
});

describe('tracks tab', () => {
  it('reads its pages without tags until a tag column is shown, then reads the rows on screen again with them', async () => {
    component = mount(TracksPage, { target: host });
    flushSync();
    await vi.waitFor(() => expect(host.querySelector('[data-piste="t0"]')).not.toBeNull());
    const pages = () => posted.filter((p) => p.cmd === 'get_tracks_paginated').map((p) => p.args);
    expect(pages().length).toBeGreaterThan(0);
    expect(pages().every((a) => a.withoutTags === true)).toBe(true);
    // The other commands of the tab never get the page's own key.
    expect(posted.filter((p) => p.cmd !== 'get_tracks_paginated').some((p) => 'withoutTags' in (p.args ?? {}))).toBe(false);

    const before = pages().length;
    await settingsStore.set('track_columns', JSON.stringify(['index', 'title', 'tag:composer', 'duration']));
    flushSync();
    await vi.waitFor(() => expect(host.querySelector('[data-piste="t0"] .compositeurs')?.textContent).toContain('Compositeur 0'));
    const again = pages().slice(before);
    expect(again.length).toBeGreaterThan(0);
    expect(again.every((a) => !('withoutTags' in a))).toBe(true);
    expect(again[0].offset).toBe(0);

    // Back to no tag column: the next pages come lean again, the rows read stay as they are.
    await settingsStore.set('track_columns', JSON.stringify(['index', 'title', 'duration']));
    flushSync();
    const lean = pages().length;
    await settingsStore.set('track_columns', JSON.stringify(['index', 'title', 'tag:composer', 'duration']));
    flushSync();
    await vi.waitFor(() => expect(pages().length).toBeGreaterThan(lean));
    expect(pages().slice(lean).every((a) => !('withoutTags' in a))).toBe(true);
  });
});
