// The sidebar's library list opens a library's management panel where the
// placement rule puts it, in window coordinates.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';
import { aLibrary, aProfile } from './records';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/') } }));

const { profileSelector } = await import('../src/lib/profile/selector');
const { libraryStore } = await import('../src/lib/stores/library');
const { default: LibrarySelector } = await import('../src/lib/sidebar/LibrarySelector.svelte');

describe('library management panel', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  afterEach(() => {
    unmount(component);
    host.remove();
  });

  it('opens beside the list from the row button, and pinned to the bottom for a low row', async () => {
    installBridge({
      get_all_profiles: () => [{ id: 1, name: 'Moi', color: '#22c55e' }].map(aProfile),
      get_libraries: () => [{ id: 2, name: 'Disques', profil_id: 1, server_id: null, total_tracks: 3, is_default: true }].map(aLibrary)
    });
    await profileSelector.init();
    await libraryStore.init();
    host = document.createElement('div');
    document.body.append(host);
    component = mount(LibrarySelector, { target: host });
    flushSync();
    host.querySelector<HTMLButtonElement>('button')!.click();
    flushSync();
    const list = host.querySelector<HTMLElement>('.liste')!;
    list.getBoundingClientRect = () => ({ left: 8, right: 256, top: 60, bottom: 300, width: 248, height: 240, x: 8, y: 60, toJSON() {} }) as DOMRect;
    const button = host.querySelector<HTMLButtonElement>('[data-gestion]')!;
    let top = 120;
    button.getBoundingClientRect = () => ({ left: 220, right: 244, top, bottom: top + 24, width: 24, height: 24, x: 220, y: top, toJSON() {} }) as DOMRect;
    button.click();
    flushSync();
    const panel = () => document.querySelector<HTMLElement>('[data-manage-panel]');
    expect([panel()?.style.left, panel()?.style.top, panel()?.style.bottom]).toEqual(['262px', '112px', '']);
    expect(panel()?.querySelector('[data-testid="library-actions"]')).not.toBeNull();
    // Drawn under the body, out of the sidebar's containers.
    expect(panel()?.parentElement).toBe(document.body);
    button.click();
    flushSync();
    expect(panel()).toBeNull();
    top = window.innerHeight - 100;
    button.click();
    flushSync();
    expect([panel()?.style.top, panel()?.style.bottom, panel()?.style.maxHeight]).toEqual(['', '8px', `${window.innerHeight - 16}px`]);
  });
});
