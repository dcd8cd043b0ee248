// Shortcut overrides and the capture of a new combination on the page.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/settings/shortcuts') } }));

const { captureKey, parseShortcutOverrides, effectiveShortcuts, withoutOverride } = await import('../src/lib/settings/shortcuts');
const { actionFor } = await import('../src/lib/shell/startup');
const { settingsStore } = await import('../src/lib/stores/settings');
const { default: ShortcutsPage } = await import('../src/routes/settings/shortcuts/+page.svelte');

const key = (k: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {}) => ({
  key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods
});

describe('shortcut overrides', () => {
  it.each([
    ['', {}],
    ['not json', {}],
    ['[1,2]', {}],
    ['"text"', {}],
    ['{"playPause":["P"],"bogus":["X"],"mute":"M"}', { playPause: ['P'] }]
  ])('%j reads as %j', (text, overrides) => expect(parseShortcutOverrides(text)).toEqual(overrides));

  it.each([
    ['P for play/pause', key('p'), 'playPause', '', { kind: 'save', setting: '{"playPause":["P"]}' }],
    ['its own default removes the override', key(' '), 'playPause', '{"playPause":["P"]}', { kind: 'save', setting: '' }],
    ['Mod+K alone for search', key('k', { ctrlKey: true }), 'search', '', { kind: 'save', setting: '{"search":["Mod+K"]}' }],
    ['Ctrl+ArrowRight is next', key('ArrowRight', { ctrlKey: true }), 'volumeUp', '', { kind: 'in_use', by: 'next' }],
    ['Shift alone waits', key('Shift', { shiftKey: true }), 'mute', '', { kind: 'wait' }],
    ['Shift+M', key('M', { shiftKey: true }), 'mute', '', { kind: 'save', setting: '{"mute":["Shift+M"]}' }],
    ['Tab is reserved', key('Tab'), 'mute', '', { kind: 'reserved' }],
    ['Escape cancels', key('Escape'), 'mute', '', { kind: 'cancel' }],
    ['a malformed value counts as none', key('p'), 'playPause', '{oops', { kind: 'save', setting: '{"playPause":["P"]}' }]
  ])('%s', (_name, event, action, setting, outcome) => expect(captureKey(event, action as any, setting)).toEqual(outcome));

  it('after Mod+K alone, Mod+F no longer searches; removing the override restores it', () => {
    const setting = '{"search":["Mod+K"]}';
    expect(actionFor('Mod+F', effectiveShortcuts(setting))).toBeNull();
    expect(actionFor('Mod+K', effectiveShortcuts(setting))).toBe('search');
    expect(withoutOverride(setting, 'search')).toBe('');
  });
});

describe('shortcuts page', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;

  beforeEach(async () => {
    installBridge(() => null);
    await settingsStore.set('language', 'fr');
    await settingsStore.set('shortcuts', '');
    host = document.createElement('div');
    document.body.append(host);
    component = mount(ShortcutsPage, { target: host });
    flushSync();
  });
  afterEach(() => {
    unmount(component);
    host.remove();
  });

  const area = (action: string) => host.querySelector<HTMLButtonElement>(`[data-shortcut="${action}"]`)!;
  const press = (k: string, mods = {}) => {
    const event = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...mods });
    document.body.dispatchEvent(event);
    flushSync();
    return event;
  };

  it('captures a key, refuses one in use, saves and resets from the row', async () => {
    area('volumeUp').click();
    flushSync();
    expect(area('volumeUp').textContent).toContain('Appuyez sur une touche…');
    const refused = press('ArrowRight', { ctrlKey: true });
    expect(refused.defaultPrevented).toBe(true);
    expect(host.textContent).toContain('Déjà utilisé par « Morceau suivant »');
    press('u');
    await vi.waitFor(() => expect(settingsStore.get('shortcuts')).toBe('{"volumeUp":["U"]}'));
    flushSync();
    expect(area('volumeUp').textContent).toBe('U');
    const row = area('volumeUp').closest('.ligne')!;
    [...row.querySelectorAll('button')].find((b) => b.textContent?.includes('Rétablir'))!.click();
    await vi.waitFor(() => expect(settingsStore.get('shortcuts')).toBe(''));
  });
});

describe('the shortcuts page in both themes', () => {
  // A colour of the page that only the light theme defines stays light in the
  // dark theme, under the dark theme's light text.
  it('has a dark value for every colour token it uses', async () => {
    const { readFileSync } = await import('node:fs');
    const page = readFileSync('src/routes/settings/shortcuts/+page.svelte', 'utf8');
    const tokens = readFileSync('src/lib/theme/tokens.css', 'utf8');
    const dark = tokens.slice(tokens.indexOf(':root.dark {'), tokens.indexOf('}', tokens.indexOf(':root.dark {')));
    const used = [...new Set([...page.matchAll(/var\((--c-[\w-]+)\)/g)].map((m) => m[1]))];
    expect(used.length).toBeGreaterThan(0);
    expect(used.filter((name) => !dark.includes(`${name}:`))).toEqual([]);
  });
});
