import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installBridge, type Posted } from './bridge_support';

// A back end of the test's own: a settings table, the platform answers, and
// optional failures per command.
function backEnd(table: Record<string, unknown>, opts: { flatpak?: boolean; light?: boolean; fail?: string[]; autostart?: boolean } = {}) {
  return installBridge(({ cmd, args }) => {
    if (opts.fail?.includes(cmd)) throw `échec de ${cmd}`;
    switch (cmd) {
      case 'get_all_settings':
        return table;
      case 'set_setting':
        table[args.key] = args.value;
        return null;
      case 'get_platform_features':
        return { flatpak: opts.flatpak ?? false, exclusive: true };
      case 'get_light_effects_auto':
        return { light: opts.light ?? false, reason: opts.light ? 'logiciel' : null };
      case 'plugin:autostart|is_enabled':
        return opts.autostart ?? false;
      default:
        return null;
    }
  });
}

async function freshModule() {
  vi.resetModules();
  return import('../src/lib/stores/settings');
}

const calls = (posted: Posted[], cmd: string) => posted.filter((p) => p.cmd === cmd).map((p) => p.args);
const settle = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  localStorage.clear();
  document.documentElement.className = '';
  for (const a of ['data-contrast', 'data-effets', 'data-favoris']) document.documentElement.removeAttribute(a);
});
afterEach(() => vi.restoreAllMocks());

describe('loading', () => {
  it('keeps only known keys, over the defaults, and leaves non-text rows at their default', async () => {
    const { settingsStore, settingDefaults } = await freshModule();
    expect(Object.keys(settingDefaults)).toHaveLength(65);
    backEnd({ language: 'de', theme: 'light', gapless: 'false', old_key: 'x', podcast_speed: 1.5, library_tabs: null });
    await settingsStore.init();
    const s = get(settingsStore);
    expect(s.language).toBe('de');
    expect(s.gapless).toBe('false');
    expect(s.old_key).toBeUndefined();
    expect(s.podcast_speed).toBe('1');
    expect(s.library_tabs).toBe(settingDefaults.library_tabs);
    expect(s.show_favorites).toBe('true');
  });

  it.each([
    ['first start, German for Austria', {}, ['de-AT', 'en'], 'de'],
    ['first start, only Brazilian Portuguese', {}, ['pt-BR'], 'en'],
    ['first start, unknown keys only', { foo: '1' }, ['it-IT'], 'it'],
    ['older installation without a language', { theme: 'dark' }, ['de-DE'], 'fr']
  ])('%s', async (_name, table, languages, expected) => {
    vi.spyOn(navigator, 'languages', 'get').mockReturnValue(languages as string[]);
    vi.spyOn(navigator, 'language', 'get').mockReturnValue(languages[0] as string);
    const { settingsStore } = await freshModule();
    const { posted } = backEnd({ ...table });
    await settingsStore.init();
    expect(settingsStore.get('language')).toBe(expected);
    expect(calls(posted, 'set_setting')).toContainEqual({ key: 'language', value: expected });
  });

  it('applies theme, contrast, favourites and effects to the document and the mirrors', async () => {
    const { settingsStore, lightEffects } = await freshModule();
    backEnd({ language: 'fr', theme: 'dark', contrast: 'high', show_favorites: 'false', visual_effects: 'auto' }, { light: true });
    await settingsStore.init();
    const root = document.documentElement;
    expect(root.classList.contains('dark')).toBe(true);
    expect(root.getAttribute('data-contrast')).toBe('high');
    expect(root.getAttribute('data-favoris')).toBe('off');
    expect(root.getAttribute('data-effets')).toBe('legers');
    expect(get(lightEffects)).toBe(true);
    expect([localStorage.getItem('tavrelo:theme'), localStorage.getItem('tavrelo:contrast'), localStorage.getItem('tavrelo:effects')]).toEqual(['dark', 'high', 'light']);
  });

  it('keeps the defaults when the settings cannot be read or are not an object', async () => {
    for (const broken of [{ fail: ['get_all_settings'] }, { answer: ['not', 'an', 'object'] }]) {
      const { settingsStore, settingDefaults } = await freshModule();
      const error = vi.spyOn(console, 'error').mockImplementation(() => {});
      if ('fail' in broken) backEnd({}, { fail: broken.fail });
      else installBridge(({ cmd }) => (cmd === 'get_all_settings' ? broken.answer : null));
      await settingsStore.init();
      expect(get(settingsStore)).toEqual(settingDefaults);
      expect(error).toHaveBeenCalledWith('[settingsStore] Failed to load settings', expect.anything());
      error.mockRestore();
    }
  });

  it('reads the autostart state into the store only, unless under Flatpak', async () => {
    let m = await freshModule();
    let { posted } = backEnd({ language: 'fr' }, { autostart: true });
    await m.settingsStore.init();
    await settle();
    await settle();
    expect(m.settingsStore.get('auto_start')).toBe('true');
    expect(calls(posted, 'set_setting').some((a) => a.key === 'auto_start')).toBe(false);

    m = await freshModule();
    ({ posted } = backEnd({ language: 'fr' }, { flatpak: true, autostart: true }));
    await m.settingsStore.init();
    await settle();
    expect(m.settingsStore.get('auto_start')).toBe('false');
    expect(posted.some((p) => p.cmd.startsWith('plugin:autostart'))).toBe(false);
  });
});

describe('changes', () => {
  it('toggle sets "true" unless the value is "true"', async () => {
    const { settingsStore } = await freshModule();
    backEnd({});
    await settingsStore.set('podcast_country', '');
    await settingsStore.toggle('podcast_country');
    expect(settingsStore.get('podcast_country')).toBe('true');
    await settingsStore.toggle('never_set_key');
    expect(settingsStore.get('never_set_key')).toBe('true');
    await settingsStore.toggle('never_set_key');
    expect(settingsStore.get('never_set_key')).toBe('false');
  });

  it('keeps a value whose save failed, logs it and still runs the side effect', async () => {
    const { settingsStore } = await freshModule();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { posted } = backEnd({}, { fail: ['set_setting'] });
    await settingsStore.set('radios', 'true');
    expect(settingsStore.get('radios')).toBe('true');
    expect(error).toHaveBeenCalledWith('[settingsStore] Failed to save radios', expect.anything());
    expect(calls(posted, 'set_radios_enabled')).toEqual([{ enabled: true }]);
  });

  it.each([
    ['gapless', 'false', 'set_gapless', false],
    ['gapless', 'oui', 'set_gapless', true],
    ['gapless', '', 'set_gapless', true],
    ['dsd_dop', 'true', 'set_dop_preference', true],
    ['wasapi_exclusive', 'false', 'set_wasapi_exclusive_preference', false],
    ['podcasts', 'TRUE', 'set_podcasts_enabled', false],
    ['radios', 'true', 'set_radios_enabled', true]
  ])('%s = "%s" sends %s', async (key, value, cmd, on) => {
    const { settingsStore } = await freshModule();
    const { posted } = backEnd({});
    await settingsStore.set(key, value);
    expect(calls(posted, 'set_setting')).toEqual([{ key, value }]);
    expect(calls(posted, cmd)).toEqual([{ enabled: on }]);
  });

  it('a failing side effect is only logged, with its topic', async () => {
    const { settingsStore } = await freshModule();
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    backEnd({}, { fail: ['set_gapless'] });
    await expect(settingsStore.set('gapless', 'true')).resolves.toBeUndefined();
    expect(warn).toHaveBeenCalledWith('[settings] Erreur sync gapless:', 'échec de set_gapless');
  });

  it('auto_start goes through the portal under Flatpak and through the plug-in otherwise', async () => {
    let m = await freshModule();
    let { posted } = backEnd({}, { flatpak: true });
    await m.settingsStore.set('auto_start', 'true');
    expect(calls(posted, 'set_autostart_portal')).toEqual([{ enabled: true }]);
    expect(posted.some((p) => p.cmd.startsWith('plugin:autostart'))).toBe(false);

    m = await freshModule();
    ({ posted } = backEnd({}));
    await m.settingsStore.set('auto_start', 'true');
    await m.settingsStore.set('auto_start', 'false');
    expect(posted.filter((p) => p.cmd.startsWith('plugin:autostart')).map((p) => p.cmd)).toEqual(['plugin:autostart|enable', 'plugin:autostart|disable']);
  });

  it('theme "auto" follows the system scheme until another theme is chosen', async () => {
    const listeners: ((e: { matches: boolean }) => void)[] = [];
    const query = {
      matches: true,
      addEventListener: (_: string, l: any) => listeners.push(l),
      removeEventListener: (_: string, l: any) => listeners.splice(listeners.indexOf(l), 1)
    };
    window.matchMedia = vi.fn().mockReturnValue(query) as any;
    const { settingsStore } = await freshModule();
    backEnd({});
    await settingsStore.set('theme', 'auto');
    const root = document.documentElement;
    expect(root.classList.contains('dark')).toBe(true);
    listeners[0]({ matches: false });
    expect(root.classList.contains('dark')).toBe(false);
    await settingsStore.set('theme', 'light');
    expect(listeners).toHaveLength(0);
    await settingsStore.set('theme', '');
    expect(localStorage.getItem('tavrelo:theme')).toBe('auto');
  });

  it('a failing local-storage write is ignored', async () => {
    const { settingsStore } = await freshModule();
    backEnd({});
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('quota', 'QuotaExceededError');
    });
    await settingsStore.set('contrast', 'high');
    expect(document.documentElement.getAttribute('data-contrast')).toBe('high');
  });
});

describe('capabilities', () => {
  it('platform features and the light-effects decision are asked once, with fallbacks', async () => {
    const m = await freshModule();
    const { posted } = backEnd({}, { fail: ['get_platform_features', 'get_light_effects_auto'] });
    await expect(m.loadPlatformFeatures()).resolves.toEqual({ flatpak: false, exclusive: true, system_package: false });
    await expect(m.lightEffectsAuto()).resolves.toEqual({ light: false, reason: null });
    await m.loadPlatformFeatures();
    await m.lightEffectsAuto();
    expect(calls(posted, 'get_platform_features')).toHaveLength(1);
    expect(calls(posted, 'get_light_effects_auto')).toHaveLength(1);
  });
});
