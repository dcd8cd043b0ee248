// The menus a page opens close on Escape and when the page changes.
import { describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';

const nav = vi.hoisted(() => ({ after: [] as (() => void)[] }));
vi.mock('$app/navigation', () => ({ goto: vi.fn(), afterNavigate: (fn: () => void) => nav.after.push(fn) }));

const { default: ContextMenuHost } = await import('../src/lib/library/ContextMenuHost.svelte');
const { collectionMenu, collectionContextMenu } = await import('../src/lib/library/menus');
const { trackMenu } = await import('../src/lib/library/playback');

describe('the menus of a page', () => {
  it('close on Escape and on a page change, whichever kind is open', () => {
    installBridge(() => null);
    const target = document.createElement('div');
    document.body.appendChild(target);
    const app = mount(ContextMenuHost, { target });
    const open = () => {
      collectionMenu.set({ type: 'album', id: 4, libraryId: 1, title: 'A', x: 10, y: 10, loadTracks: async () => [] } as any);
      collectionContextMenu.set({ kind: 'album', id: 4, title: 'A', libraryId: 1, x: 10, y: 10 });
      trackMenu.set({ track: { id: 1, path: '/m/a.flac' }, x: 10, y: 10 } as any);
      flushSync();
    };
    const shut = () => [get(collectionMenu), get(collectionContextMenu), get(trackMenu)].every((m) => m === null);
    open();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    flushSync();
    expect(shut()).toBe(true);
    open();
    for (const after of nav.after) after();
    flushSync();
    expect(shut()).toBe(true);
    unmount(app);
  });
});
