import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { activeTab, controlsStyle, shownTabs, tabsPosition } from '../src/lib/shell/frame';
import { popinStore } from '../src/lib/stores/popin';

describe('window frame rules', () => {
  it.each([
    ['macos', 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'macos'],
    [undefined, 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit', 'linux'],
    ['', 'Mozilla/5.0 (Macintosh; Intel Mac OS X)', 'macos'],
    ['gnome', 'Mozilla/5.0 (Windows NT 10.0)', 'windows'],
    [undefined, 'SomethingElse/1.0', 'windows']
  ])('style %s on %s draws %s', (setting, ua, expected) => {
    expect(controlsStyle(setting, ua)).toBe(expected);
  });

  it.each([
    ['/library/3/albums', '["years"]', 3, false, ['albums', 'years']],
    ['/library/3', '', 3, false, ['tracks', 'artists', 'albums', 'genres', 'folders']],
    ['/library/3/folders', '["folders","tracks"]', 3, true, ['tracks']],
    ['/', '{broken', null, false, []],
    ['/playlists', '["tracks","bogus","tracks"]', null, false, ['playlists']],
    ['/library/3/unknown', '["mixes","playlists"]', 3, false, ['mixes', 'playlists']]
  ])('on %s with %s: %j', (path, setting, libraryId, onServer, expected) => {
    expect(shownTabs(setting, activeTab(path), libraryId, onServer)).toEqual(expected);
  });

  it('normalises the tabs position', () => {
    expect(['sidebar', 'top', 'both', 'left', undefined].map(tabsPosition)).toEqual(['sidebar', 'top', 'both', 'both', 'both']);
  });
});

describe('popin', () => {
  it('closes only when the open dialog agrees; opening again drops the old guard', async () => {
    const Body = (() => {}) as any;
    popinStore.open('Titre', Body, { a: 1 }, { bare: true });
    expect(get(popinStore)).toMatchObject({ isOpen: true, size: 'md', flush: true, bare: true });
    let allow = false;
    popinStore.guard(() => allow);
    expect(await popinStore.requestClose()).toBe(false);
    expect(get(popinStore).isOpen).toBe(true);
    popinStore.guard(() => {
      throw new Error('boom');
    });
    expect(await popinStore.requestClose()).toBe(false);
    popinStore.open('Autre', Body);
    expect(await popinStore.requestClose()).toBe(true);
    expect(get(popinStore).isOpen).toBe(false);
    allow = true;
  });
});

describe('window operations', () => {
  it('name the main window, as the window plug-in requires', async () => {
    const { installBridge } = await import('./bridge_support');
    const { windowOp } = await import('../src/lib/stores/api');
    const { posted } = installBridge();
    await windowOp('set_size', { value: { Logical: { width: 380, height: 150 } } });
    expect(posted).toEqual([{ cmd: 'plugin:window|set_size', args: { label: 'main', value: { Logical: { width: 380, height: 150 } } } }]);
  });
});
