// The settings area: search over rows, glossary marks, help-bubble placing,
// modified keys, the accent engine and the updater's state machine.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { installBridge } from './bridge_support';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/settings/general') } }));

const model = await import('../src/lib/settings/model');
const accent = await import('../src/lib/settings/accent');
const updater = await import('../src/lib/settings/updater');
const { settingsStore, settingDefaults, platformFeatures } = await import('../src/lib/stores/settings');
const { t } = await import('../src/lib/stores/i18n');
const { default: GeneralPage } = await import('../src/routes/settings/general/+page.svelte');

const settle = async () => {
  for (let i = 0; i < 6; i++) await Promise.resolve();
  flushSync();
};

describe('settings search and glossary', () => {
  it.each([
    ['veille', ['Pas de mise en veille pendant la lecture', '', ''], true],
    ['sleep', ['Pas de mise en veille pendant la lecture', '', 'veille sleep suspend'], true],
    ['ECOUTE', ['Compter un morceau comme écouté', '', ''], true],
    ['  Écoute ', ['Compteurs', 'Pour les statistiques', 'écoute compteur'], true],
    ['dac', ['Sortie', 'Vers votre DAC', ''], true],
    ['gapless', ['Langue', 'Sans redémarrer', 'language'], false],
    ['   ', ['Langue', '', ''], true]
  ])('%j against %j matches: %s', (query, parts, expected) => expect(model.matchesQuery(query, ...parts)).toBe(expected));

  it('cuts marks into terms, keeps the words of unknown terms and reads the plain text', () => {
    const text = 'Envoie le [[dsd|DSD]] natif à votre [[dac|convertisseur]] ([[bogus|autre]]).';
    expect(model.glossaryPieces(text)).toEqual([
      { text: 'Envoie le ' }, { term: 'dsd', words: 'DSD' }, { text: ' natif à votre ' }, { term: 'dac', words: 'convertisseur' },
      { text: ' (' }, { text: 'autre' }, { text: ').' }
    ]);
    expect(model.plainText(text)).toBe('Envoie le DSD natif à votre convertisseur (autre).');
  });

  it.each([
    ['mid-window, below', { left: 400, width: 40, top: 100, bottom: 118 }, { left: 270, top: 124, above: false }],
    ['near the bottom, above', { left: 400, width: 40, top: 650, bottom: 668 }, { left: 270, top: 644, above: true }],
    ['at the left edge', { left: 0, width: 20, top: 100, bottom: 118 }, { left: 8, top: 124, above: false }],
    ['at the right edge', { left: 1000, width: 30, top: 100, bottom: 118 }, { left: 716, top: 124, above: false }]
  ])('places the bubble %s', (_name, box, place) => expect(model.bubblePlace(box, 1024, 768)).toEqual(place));

  it('counts modified keys, library tabs compared in their normalised form', () => {
    const general = model.currentPage('/settings/general');
    const appearance = model.currentPage('/settings/appearance');
    expect(model.modifiedKeys(general, { ...settingDefaults })).toEqual([]);
    expect(model.modifiedKeys(general, { ...settingDefaults, gapless: 'false', theme: 'light' })).toEqual(['gapless']);
    const reordered = JSON.stringify(['folders', 'genres', 'albums', 'artists', 'tracks', 'tracks', 'nope']);
    expect(model.modifiedKeys(appearance, { ...settingDefaults, library_tabs: reordered })).toEqual([]);
    expect(model.modifiedKeys(appearance, { ...settingDefaults, library_tabs: '["albums"]' })).toEqual(['library_tabs']);
    expect(model.currentPage('/settings/nope').id).toBe('general');
    expect(model.currentPage('/settings').id).toBe('general');
  });

  it.each([
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 'macos', 'macOS'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 'windows', 'Windows'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'linux', 'Linux'],
    ['Something else', 'unknown', 'Windows']
  ])('%s is %s, written %s', (ua, os, name) => {
    expect(model.detectOs(ua)).toBe(os);
    expect(model.osName(model.detectOs(ua))).toBe(name);
  });
});

describe('general page', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  let posted: { cmd: string; args: any }[];

  beforeEach(async () => {
    localStorage.clear();
    ({ posted } = installBridge(() => null));
    await settingsStore.set('language', 'fr');
    for (const key of ['gapless', 'prevent_sleep']) await settingsStore.set(key, settingDefaults[key]);
    model.settingsQuery.set('');
    host = document.createElement('div');
    document.body.append(host);
    component = mount(GeneralPage, { target: host });
    flushSync();
  });
  afterEach(() => {
    unmount(component);
    host.remove();
  });

  const visibleTitles = () => [...host.querySelectorAll<HTMLElement>('.ligne:not([hidden]) .titre')].map((e) => e.textContent);
  const group = (i: number) => host.querySelector(`[data-fold-key="general-${i}"]`)!;

  it('hides the rows the search misses and keeps the matching ones in place', () => {
    model.settingsQuery.set('veille');
    flushSync();
    expect(visibleTitles()).toEqual(['Pas de mise en veille pendant la lecture', 'Bouton minuteur de veille']);
    expect(host.querySelectorAll('.ligne[hidden]').length).toBeGreaterThan(10);
    model.settingsQuery.set('ECOUTE');
    flushSync();
    expect(visibleTitles()).toEqual(['Compter un morceau comme écouté']);
  });

  it('hides the groups whose rows all miss the search, and only those, until it is emptied', () => {
    const groups = () => [...host.querySelectorAll<HTMLElement>('section.groupe')];
    const shownGroups = () => groups().filter((g) => !g.hidden);
    const all = groups().length;
    expect(all).toBeGreaterThan(2);
    model.settingsQuery.set('veille');
    flushSync();
    expect(shownGroups().length).toBeGreaterThan(0);
    expect(shownGroups().length).toBeLessThan(all);
    for (const g of groups()) expect(g.hidden).toBe(!g.querySelector('.ligne:not([hidden]), .item:not([hidden])'));
    model.settingsQuery.set('zzzz');
    flushSync();
    expect(shownGroups()).toEqual([]);
    model.settingsQuery.set('');
    flushSync();
    expect(shownGroups().length).toBe(all);
  });

  it('a click on the row or its switch toggles the key once', async () => {
    const row = [...host.querySelectorAll<HTMLElement>('.ligne')].find((r) => r.textContent?.includes('gapless'))!;
    const before = posted.length;
    row.click();
    await settle();
    expect(settingsStore.get('gapless')).toBe('false');
    row.querySelector<HTMLElement>('[role="switch"]')!.click();
    await settle();
    expect(settingsStore.get('gapless')).toBe('true');
    expect(posted.slice(before).filter((p) => p.cmd === 'set_setting' && p.args.key === 'gapless').map((p) => p.args.value)).toEqual(['false', 'true']);
    expect(row.querySelector('[role="switch"]')!.getAttribute('aria-checked')).toBe('true');
  });

  it('a folded group stores its state and opens while the search holds text', async () => {
    const header = group(0).querySelector<HTMLButtonElement>('button[aria-expanded]')!;
    header.click();
    flushSync();
    expect(localStorage.getItem('replie:general-0')).toBe('1');
    expect(header.getAttribute('aria-expanded')).toBe('false');
    await vi.waitFor(() => expect(group(0).querySelector('.carte')).toBeNull());
    model.settingsQuery.set('tray');
    flushSync();
    expect(header.getAttribute('aria-expanded')).toBe('true');
    expect(group(0).querySelector('.carte')).not.toBeNull();
    model.settingsQuery.set('');
    flushSync();
    expect(header.getAttribute('aria-expanded')).toBe('false');
  });

  it('writes the {os} name in the texts', () => {
    expect(host.textContent).not.toContain('{os}');
  });
});

describe('accent engine', () => {
  const channels = (hex: string) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const lightness = (hex: string) => accent.linearToOklab(accent.hexToLinear(hex))[0];

  // Saturated primaries fall outside sRGB at their light and dark steps:
  // the chroma is pulled back and every channel stays within 00-ff.
  it.each(['#3b82f6', '#22c55e', '#ff0000', '#00ff00', '#0000ff', '#ffff00', '#ff00ff', '#AABBCC'])('%s gives eleven valid shades in order of lightness', (hex) => {
    const shades = accent.accentShades(hex);
    expect(Object.keys(shades)).toEqual(accent.ACCENT_VARIABLES);
    for (const value of Object.values(shades)) expect(value).toMatch(/^#[0-9a-f]{6}$/);
    expect(shades['--acc-500']).toBe(hex.toLowerCase());
    const steps = accent.ACCENT_VARIABLES.slice(0, 11).filter((n) => n !== '--acc-500').map((n) => lightness(shades[n]));
    for (let i = 1; i < steps.length; i++) expect(steps[i]).toBeLessThanOrEqual(steps[i - 1] + 1e-3);
  });

  it('reaches near white at 50 and 0.2 lightness at 950, and picks a readable text colour', () => {
    const blue = accent.accentShades('#3b82f6');
    expect(lightness(blue['--acc-50'])).toBeCloseTo(0.985, 1);
    expect(Math.min(...channels(blue['--acc-50']))).toBeGreaterThan(235);
    expect(lightness(blue['--acc-950'])).toBeCloseTo(0.2, 1);
    expect(blue['--acc-on']).toBe('#ffffff');
    const yellow = accent.accentShades('#fde047');
    expect(yellow['--acc-on']).not.toBe('#ffffff');
    expect(lightness(yellow['--acc-on'])).toBeLessThan(0.3);
  });

  it('uses only names the host page reads for its first paint', () => {
    const host = readFileSync(resolve(process.cwd(), 'src/app.html'), 'utf8');
    const pattern = new RegExp(/\/(\^--acc-[^/]+\$)\//.exec(host)![1]);
    for (const name of accent.ACCENT_VARIABLES) expect(name).toMatch(pattern);
  });

  it('applies a custom colour and clears everything for the default green', () => {
    const root = document.documentElement;
    accent.applyAccent('#3B82F6');
    expect(root.hasAttribute('data-accent')).toBe(true);
    expect(root.style.getPropertyValue('--acc-500')).toBe('#3b82f6');
    expect(JSON.parse(localStorage.getItem('tavrelo:accent')!)['--acc-500']).toBe('#3b82f6');
    for (const value of ['', '#22C55E', 'blue', '#12345']) {
      accent.applyAccent('#3b82f6');
      accent.applyAccent(value);
      expect(root.hasAttribute('data-accent')).toBe(false);
      expect(accent.ACCENT_VARIABLES.map((n) => root.style.getPropertyValue(n)).join('')).toBe('');
      expect(localStorage.getItem('tavrelo:accent')).toBeNull();
    }
    expect([accent.isAccentHex('#AbCdEf'), accent.isAccentHex('#abcdeg'), accent.isAccentHex('abcdef')]).toEqual([true, false, false]);
    expect(accent.currentAccent('#AABBCC')).toBe('#aabbcc');
  });
});

describe('updater client', () => {
  const tr = get(t);
  let native: (message: { cmd: string; args: any }) => unknown;
  let dispatch: (batch: [string, unknown][]) => void;
  let posted: { cmd: string; args: any }[];

  beforeEach(() => {
    updater.resetUpdater();
    native = () => null;
    ({ posted, dispatch } = installBridge((m) => native(m)));
  });
  afterEach(() => vi.useRealTimers());

  const release = { rid: 7, currentVersion: '0.4.3', version: '0.4.4', date: '2026-12-01', body: 'Notes' };

  it('finds a release, downloads it with progress, installs and restarts 1.5 s later', async () => {
    let finish!: () => void;
    native = ({ cmd }) => {
      if (cmd === 'plugin:updater|check') return release;
      if (cmd === 'plugin:updater|download_and_install') return new Promise<void>((r) => (finish = r));
      return null;
    };
    expect(await updater.checkForUpdate(false)).toBe('maj');
    expect(get(updater.updaterState)).toEqual({ kind: 'available', version: '0.4.4', notes: 'Notes', date: '2026-12-01' });
    expect(posted.find((p) => p.cmd === 'plugin:updater|check')!.args).toEqual({ timeout: 20000 });
    vi.useFakeTimers();
    const running = updater.downloadAndInstall();
    await vi.waitFor(() => expect(posted.some((p) => p.cmd === 'plugin:updater|download_and_install')).toBe(true));
    const status = () => updater.updateStatusText(tr, get(updater.updaterState), get(updater.lastUpdateCheck));
    expect(status()).toBe('Téléchargement…');
    dispatch([['updater-progress', { event: 'Started', data: { contentLength: 1000 } }]]);
    dispatch([['updater-progress', { event: 'Progress', data: { chunkLength: 333 } }]]);
    await vi.waitFor(() => expect(status()).toBe('Téléchargement… 33 %'));
    // a check is refused while the download runs
    expect(await updater.checkForUpdate(false)).toBeNull();
    dispatch([['updater-progress', { event: 'Finished' }]]);
    await vi.waitFor(() => expect(get(updater.updaterState).kind).toBe('installing'));
    finish();
    await running;
    expect(get(updater.updaterState)).toEqual({ kind: 'ready', version: '0.4.4' });
    await vi.advanceTimersByTimeAsync(1499);
    expect(posted.some((p) => p.cmd === 'plugin:process|restart')).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(posted.some((p) => p.cmd === 'plugin:process|restart')).toBe(true);
  });

  it.each([
    [true, { kind: 'idle' }, 'Vérification impossible'],
    [false, { kind: 'error', message: 'signature invalide' }, 'Vérification impossible']
  ])('a failed check (silent %s) records the failure', async (silent, state, text) => {
    native = ({ cmd }) => {
      if (cmd === 'plugin:updater|check') throw 'signature invalide';
      return null;
    };
    expect(await updater.checkForUpdate(silent)).toBe('echec');
    expect(get(updater.updaterState)).toEqual(state);
    expect(updater.updateStatusText(tr, get(updater.updaterState), get(updater.lastUpdateCheck))).toBe(text);
  });

  it.each([
    ['an offer', { kind: 'available', version: '0.4.4' }],
    ['an error', { kind: 'error', message: 'signature du paquet invalide' }],
    ['a finished install', { kind: 'ready', version: '0.4.4' }]
  ])('a background check leaves %s as it is and asks nothing', async (_, state) => {
    native = ({ cmd }) => (cmd === 'plugin:updater|check' ? { ...release, rid: 8, version: '0.4.5' } : null);
    updater.updaterState.set(state as Parameters<typeof updater.updaterState.set>[0]);
    expect(await updater.checkForUpdate(true)).toBeNull();
    expect(get(updater.updaterState)).toEqual(state);
    expect(posted.some((p) => p.cmd === 'plugin:updater|check')).toBe(false);
    // the user's own check still runs from an error
    if (state.kind === 'error') expect(await updater.checkForUpdate(false)).toBe('maj');
  });

  it('no newer release is up to date; install without one says so; a failed install shows its message', async () => {
    expect(await updater.checkForUpdate(false)).toBe('a-jour');
    expect(updater.updateStatusText(tr, get(updater.updaterState), get(updater.lastUpdateCheck))).toBe('À jour');
    await updater.downloadAndInstall();
    expect(get(updater.updaterState)).toEqual({ kind: 'error', message: 'Aucune mise à jour à installer', install: true });
    native = ({ cmd }) => {
      if (cmd === 'plugin:updater|check') return release;
      if (cmd === 'plugin:updater|download_and_install') throw 'le programme ne peut pas être remplacé';
      return null;
    };
    await updater.checkForUpdate(false);
    await updater.downloadAndInstall();
    expect(get(updater.updaterState)).toEqual({ kind: 'error', message: 'le programme ne peut pas être remplacé', install: true });
    // the status line names the failed update, not a failed check
    expect(updater.updateStatusText(tr, get(updater.updaterState), get(updater.lastUpdateCheck))).toBe('Mise à jour échouée');
    updater.dismissUpdate();
    expect(posted.some((p) => p.cmd === 'plugin:resources|close' && p.args.rid === 7)).toBe(true);
  });

  it.each([
    [{ flatpak: true, system_package: false }, 'settings.update_flathub', 'Mises à jour par Flathub'],
    [{ flatpak: false, system_package: true }, 'settings.update_system', 'Mises à jour avec celles du système']
  ])('where the platform brings the updates (%o) nothing is checked and the status names it', async (features, key, text) => {
    native = ({ cmd }) => (cmd === 'plugin:updater|check' ? release : null);
    const before = get(platformFeatures);
    try {
      platformFeatures.set({ ...before, ...features });
      expect(updater.platformUpdatesKey(get(platformFeatures))).toBe(key);
      expect(tr(key)).toBe(text);
      expect(await updater.checkForUpdate(false)).toBeNull();
      expect(await updater.checkForUpdate(true)).toBeNull();
      expect(posted.some((p) => p.cmd === 'plugin:updater|check')).toBe(false);
      expect(get(updater.updaterState)).toEqual({ kind: 'idle' });
    } finally {
      platformFeatures.set(before);
    }
    expect(updater.platformUpdatesKey(get(platformFeatures))).toBeNull();
  });

  it('the automatic check tries three times, after 5 s, 60 s and 600 s, then stops', async () => {
    vi.useFakeTimers();
    native = ({ cmd }) => {
      if (cmd === 'plugin:updater|check') throw 'hors ligne';
      return null;
    };
    const checks = () => posted.filter((p) => p.cmd === 'plugin:updater|check').length;
    updater.initUpdaterAutoCheck(5000);
    await vi.advanceTimersByTimeAsync(4999);
    expect(checks()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    await vi.waitFor(() => expect(checks()).toBe(1));
    await vi.advanceTimersByTimeAsync(60_000);
    await vi.waitFor(() => expect(checks()).toBe(2));
    await vi.advanceTimersByTimeAsync(600_000);
    await vi.waitFor(() => expect(checks()).toBe(3));
    await vi.advanceTimersByTimeAsync(3_600_000);
    expect(checks()).toBe(3);
    expect(get(updater.lastUpdateCheck)).toBe('echec');
  });
});

const { parseLibraryTabs, toggledTabs } = await import('../src/lib/shell/frame');

describe('library tabs setting', () => {
  const DEFAULT = ['tracks', 'artists', 'albums', 'genres', 'folders'];

  it.each([
    ['["albums","tracks","tracks","nope"]', ['tracks', 'albums']],
    ['not json', DEFAULT],
    ['{"tracks":1}', DEFAULT],
    ['[]', DEFAULT],
    ['["nope", 3]', DEFAULT],
    ['', DEFAULT],
    ['["playlists","years"]', ['years', 'playlists']]
  ])('%j is read as %j', (text, tabs) => expect(parseLibraryTabs(text)).toEqual(tabs));

  it('adds a tab at its canonical place and never removes the last one', () => {
    expect(toggledTabs(['tracks', 'albums'], 'artists')).toEqual(['tracks', 'artists', 'albums']);
    expect(toggledTabs(['tracks', 'albums'], 'tracks')).toEqual(['albums']);
    expect(toggledTabs(['albums'], 'albums')).toBeNull();
  });
});

describe('sound guide', () => {
  it('scrolls to the term of the address and highlights it for two seconds; a help event does the same', async () => {
    installBridge(() => null);
    const { default: GuidePage } = await import('../src/routes/settings/guide/+page.svelte');
    const scrolled: string[] = [];
    (Element.prototype as any).scrollIntoView = function (this: Element) {
      scrolled.push(this.id);
    };
    vi.useFakeTimers();
    window.location.hash = '#terme-dsd';
    const host = document.createElement('div');
    document.body.append(host);
    const component = mount(GuidePage, { target: host });
    try {
      await vi.advanceTimersByTimeAsync(0);
      flushSync();
      expect(scrolled).toEqual(['terme-dsd']);
      expect(host.querySelector('#terme-dsd')!.classList.contains('vue')).toBe(true);
      await vi.advanceTimersByTimeAsync(1999);
      flushSync();
      expect(host.querySelector('#terme-dsd')!.classList.contains('vue')).toBe(true);
      await vi.advanceTimersByTimeAsync(1);
      flushSync();
      expect(host.querySelector('#terme-dsd')!.classList.contains('vue')).toBe(false);
      window.dispatchEvent(new CustomEvent('aide-terme', { detail: 'terme-dop' }));
      await vi.advanceTimersByTimeAsync(0);
      flushSync();
      expect(scrolled).toEqual(['terme-dsd', 'terme-dop']);
      expect(host.querySelector('#terme-dop')!.classList.contains('vue')).toBe(true);
      expect(host.querySelectorAll('[data-term-entry]').length).toBe(12);
    } finally {
      unmount(component);
      host.remove();
      window.location.hash = '';
      vi.useRealTimers();
    }
  });
});

describe('updater banner and support prompt', () => {
  it.each([
    [1.5 * 1024 * 1024, 3 * 1024 * 1024, 'fr', '1,5 Mo / 3 Mo · 50%', 50],
    [5 * 1024 * 1024, null, 'fr', '5 Mo', 0],
    [0, null, 'en', '0', 0],
    [200 * 1024 * 1024, 100 * 1024 * 1024, 'en', '200 MB / 100 MB · 100%', 100],
    [512, 1024 * 1024 * 1024 * 10, 'en', '512 B / 10 GB · 0%', 0]
  ])('%d of %s bytes (%s) reads %j at %d per cent', (got, total, locale, line, percent) => {
    expect(updater.progressLine(got, total, locale)).toBe(line);
    expect(updater.downloadPercent(got, total)).toBe(percent);
  });

  it('never asks on a first run, asks once a new version starts, and not after "never"', () => {
    localStorage.clear();
    expect(updater.supportPromptDue('0.4.3')).toBe(false);
    expect(localStorage.getItem('tv-support-version')).toBe('0.4.3');
    expect(updater.supportPromptDue('0.4.3')).toBe(false);
    expect(updater.supportPromptDue('0.4.4')).toBe(true);
    updater.supportPromptHandled(false, '0.4.4');
    expect(updater.supportPromptDue('0.4.4')).toBe(false);
    expect(updater.supportPromptDue('0.4.5')).toBe(true);
    updater.supportPromptHandled(true, '0.4.5');
    expect(updater.supportPromptDue('0.4.6')).toBe(false);
  });
});
