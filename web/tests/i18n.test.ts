import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';

async function fresh() {
  vi.resetModules();
  installBridge();
  const settings = await import('../src/lib/stores/settings');
  const i18n = await import('../src/lib/stores/i18n');
  return { ...settings, ...i18n };
}

describe('t', () => {
  it('finds texts, and shows a missing key or a group key as itself in every language', async () => {
    const { settingsStore, t } = await fresh();
    for (const lang of ['fr', 'en', 'es', 'de', 'it']) {
      await settingsStore.set('language', lang);
      expect(get(t)('app.name')).toBe('Tavrelo');
      expect(get(t)('no.such.key')).toBe('no.such.key');
      expect(get(t)('notify')).toBe('notify');
      expect(get(t)('notify.error.deeper')).toBe('notify.error.deeper');
      expect(get(t)('')).toBe('');
    }
  });

  it('switches language at once, without a reload', async () => {
    const { settingsStore, t } = await fresh();
    const seen: string[] = [];
    const stop = t.subscribe((tr) => seen.push(tr('notify.import_busy')));
    await settingsStore.set('language', 'en');
    await settingsStore.set('language', 'fr');
    stop();
    expect(seen).toEqual(['Un import est déjà en cours', 'An import is already running', 'Un import est déjà en cours']);
  });

  it('an unknown language shows French while the locale stays as set', async () => {
    const { settingsStore, t, currentLocale, formatCount } = await fresh();
    await settingsStore.set('language', 'pt');
    expect(get(currentLocale)).toBe('pt');
    expect(get(t)('notify.error')).toBe('Erreur');
    expect(formatCount(1234.5)).toBe(new Intl.NumberFormat('pt').format(1234.5));
    await settingsStore.set('language', '');
    expect(get(currentLocale)).toBe('fr');
  });

  it('reads a dictionary only when its language is asked for, once', async () => {
    const { readOnDemand } = await fresh();
    const parse = vi.spyOn(JSON, 'parse');
    // A broken text that is never asked for costs nothing and breaks nothing.
    const read = readOnDemand({ fr: '{"a":{"b":"c"}}', de: '{ not json' });
    expect(parse).not.toHaveBeenCalled();
    expect(Object.keys(read)).toEqual(['fr', 'de']);
    expect(read.fr).toEqual({ a: { b: 'c' } });
    expect(read.fr).toBe(read.fr);
    expect(parse).toHaveBeenCalledTimes(1);
    expect(() => read.de).toThrow(SyntaxError);
    parse.mockRestore();
  });
});

describe('counted texts', () => {
  it.each([
    [1, 'fr', '1 piste ajoutée'],
    [0, 'fr', '0 pistes ajoutées'],
    [2, 'en', '2 tracks added'],
    [1234, 'en', '1,234 tracks added'],
    [1234, 'fr', `${new Intl.NumberFormat('fr').format(1234)} pistes ajoutées`]
  ])('%d in %s', async (n, lang, text) => {
    const { settingsStore, t, counted } = await fresh();
    await settingsStore.set('language', lang);
    expect(counted(get(t), 'notify.tracks_added', n)).toBe(text);
  });

  it('fills the first occurrence of a name, every occurrence of {os}', async () => {
    const { fill } = await fresh();
    expect(fill('{n} sur {n} pour {os} et {os}', { n: 3, os: 'Linux' })).toBe('3 sur {n} pour Linux et Linux');
    expect(fill('Ajouté à {name}', { name: 'a $& b' })).toBe('Ajouté à a $& b');
  });
});
