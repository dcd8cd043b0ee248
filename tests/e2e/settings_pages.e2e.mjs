// The settings area in the real program, on a catalogue imported from
// generated audio files: every page in the five languages with screenshots,
// the search, the restore control, the accent copy for the first paint, a
// captured shortcut, and the sections whose back end is not there yet
// answering with the dispatch's own error.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ORIGIN, call, endProgram, env, importThroughPage, shot, startProgram, typeInto } from './e2e_support.mjs';

const TREE = join(env('HOME'), 'Musique-reglages');
const PAGES = ['general', 'appearance', 'audio', 'network', 'online', 'remote', 'storage', 'shortcuts', 'guide', 'about'];
const TITLES = { fr: 'Paramètres', en: 'Settings', es: 'Ajustes', de: 'Einstellungen', it: 'Impostazioni' };

const setSetting = async (s, key, value) => {
  const answer = await call(s, 'set_setting', { key, value });
  assert.ok(answer.ok, answer.error);
};

describe('settings area', () => {
  let s;
  before(async () => {
    s = await startProgram();
    await importThroughPage(s, TREE, 12, 'Réglages');
  });
  after(() => endProgram(s));

  it('redirects to the general page and walks every page in five languages', async () => {
    await s.navigate(`${ORIGIN}/settings`);
    await s.waitFor(() => (location.pathname === '/settings/general' && document.querySelector('.reglages h2')) || null, 'the general page');
    for (const lang of Object.keys(TITLES)) {
      await s.execute(() => document.querySelector('.reglages a[data-page="general"]').click());
      await s.waitFor(() => document.querySelector('.reglages a[data-page="general"][aria-current="page"]') && document.querySelector('select[aria-label]') || null, 'the general page');
      await s.execute((lang) => {
        const select = document.querySelector('select[aria-label]');
        select.value = lang;
        select.dispatchEvent(new Event('change', { bubbles: true }));
      }, lang);
      await s.waitFor((title) => document.querySelector('.reglages h1')?.textContent === title || null, `the ${lang} title`, 10000, TITLES[lang]);
      for (const page of PAGES) {
        await s.execute((page) => document.querySelector(`.reglages a[data-page="${page}"]`).click(), page);
        const shown = await s.waitFor(
          (page) => (document.querySelector(`.reglages a[data-page="${page}"][aria-current="page"]`) && document.querySelector('.reglages .corps')?.textContent.trim() ? document.querySelector('.reglages h2').textContent : null),
          `the ${page} page in ${lang}`, 15000, page);
        // No dictionary key is shown as itself.
        const raw = await s.execute(() => (document.querySelector('.reglages').innerText.match(/\b(settings|glossary|guide|about|support|updater|amp_remote|artist_split|servers|lastfm|scrobble|podcasts|radios|library_head)\.[a-z_]+/g) ?? []).slice(0, 3));
        assert.deepEqual(raw, [], `${lang} ${page}: ${shown}`);
        await shot(s, `settings-${page}-${lang}`);
      }
    }
  });

  it('searches across rows, restores a changed key and keeps the accent for the first paint', async () => {
    await s.navigate(`${ORIGIN}/settings/general`);
    await s.waitFor(() => document.querySelector('select[aria-label]') || null, 'the general page');
    await s.execute(() => {
      const select = document.querySelector('select[aria-label]');
      select.value = 'fr';
      select.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await typeInto(s, '.reglages input[type="search"]', 'veille');
    const found = await s.waitFor(
      () => {
        const titles = [...document.querySelectorAll('.reglages .ligne:not([hidden]) .titre')].map((e) => e.textContent);
        return titles.length && titles.length < 5 ? titles : null;
      }, 'the search result');
    assert.ok(found.includes('Pas de mise en veille pendant la lecture'), found.join(' | '));
    await typeInto(s, '.reglages input[type="search"]', 'zzzz');
    await s.waitFor(() => (getComputedStyle(document.querySelector('[data-search-empty]')).display !== 'none' ? true : null), 'the empty-search block');
    await typeInto(s, '.reglages input[type="search"]', '');

    await s.execute(() => [...document.querySelectorAll('.reglages .ligne')].find((r) => r.textContent.includes('gapless')).querySelector('[role="switch"]').click());
    await s.waitFor(() => document.querySelector('[data-modified="1"]') || null, 'one changed key');
    await s.execute(() => document.querySelector('[data-modified] button').click());
    await s.waitFor(() => (!document.querySelector('[data-modified]') ? true : null), 'the restored page');
    const gapless = await call(s, 'get_setting', { key: 'gapless' });
    assert.ok(gapless.ok, gapless.error);
    assert.equal(gapless.value, 'true');

    await s.navigate(`${ORIGIN}/settings/appearance`);
    await s.waitFor(() => document.querySelector('[data-accent-swatch="#3b82f6"]') || null, 'the accent swatches');
    await s.execute(() => document.querySelector('[data-accent-swatch="#3b82f6"]').click());
    const stored = await s.waitFor(() => localStorage.getItem('tavrelo:accent'), 'the stored accent');
    const shades = JSON.parse(stored);
    assert.equal(shades['--acc-500'], '#3b82f6');
    assert.equal(Object.keys(shades).length, 12);
    await shot(s, 'settings-appearance-accent');
    await s.execute(() => document.querySelector('[data-accent-swatch="#22c55e"]').click());
    await s.waitFor(() => (localStorage.getItem('tavrelo:accent') === null && !document.documentElement.hasAttribute('data-accent') ? true : null), 'the default accent');
  });

  it('captures a new shortcut and shows the back end\'s own error for an unbuilt section', async () => {
    await s.navigate(`${ORIGIN}/settings/shortcuts`);
    await s.waitFor(() => document.querySelector('[data-shortcut="mute"]') || null, 'the shortcuts page');
    await s.execute(() => document.querySelector('[data-shortcut="mute"]').click());
    await s.waitFor(() => document.querySelector('[data-shortcut="mute"] .pulse') || null, 'the capture');
    await s.execute(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'j', bubbles: true, cancelable: true })));
    await s.waitFor(() => (document.querySelector('[data-shortcut="mute"]').textContent.trim() === 'J' ? true : null), 'the new key');
    const shortcuts = await call(s, 'get_setting', { key: 'shortcuts' });
    assert.equal(shortcuts.value, '{"mute":["J"]}');

    await s.navigate(`${ORIGIN}/settings/about`);
    await s.waitFor(() => document.querySelector('[data-update-status]') || null, 'the about page');
    await s.execute(() => [...document.querySelectorAll('.reglages button')].find((b) => /Vérifier les mises à jour/.test(b.textContent)).click());
    const message = await s.waitFor(() => document.querySelector('[data-update-error]')?.textContent || null, 'the check failure', 30000);
    assert.ok(message.length > 0);
    await shot(s, 'settings-about-check-failed');
  });
});
