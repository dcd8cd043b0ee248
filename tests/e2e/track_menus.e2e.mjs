// The context menus and the output menu in the real program: a track's menu
// opened with a real right click plays next, queues, adds to a playlist,
// opens the track page and the tag editor; an artist card's menu opens the
// artist; the player bar's output menu lists the devices and the audio-chain
// popover describes a playing track. Started by run_web_e2e.sh.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { ORIGIN, call, endProgram, env, shot, startProgram, until } from './e2e_support.mjs';
import { chooseInDialog } from './chosen_paths.mjs';

const ESCAPE = '\uE00C';

/** Clicks the menu item of `menu` whose text is `label`. */
const choose = (s, menu, label) =>
  s.waitFor(
    (menu, label) => {
      const item = [...document.querySelectorAll(`${menu} [role="menuitem"]`)].find((b) => b.textContent.trim() === label);
      if (!item) return null;
      item.click();
      return true;
    },
    `the item "${label}"`,
    20000,
    menu,
    label
  );

const queuePaths = async (s) => {
  const q = await call(s, 'get_queue', { profilId: 1 });
  assert.ok(q.ok, q.error);
  return q.value.tracks.map((e) => e.path);
};

const toast = (s, text) => s.waitFor((text) => [...document.querySelectorAll('[data-testid="toast"]')].some((e) => e.textContent.includes(text)) || null, `the notice "${text}"`, 10000, text);

describe('track and collection menus, output menu', () => {
  let s;
  let libraryId;
  let files;
  let playlistId;

  before(async () => {
    const music = join(env('HOME'), 'Music', 'menus');
    mkdirSync(music, { recursive: true });
    files = ['Un', 'Deux', 'Trois'].map((title, i) => {
      const path = join(music, `${title.toLowerCase()}.flac`);
      execFileSync('sox', ['-n', '--comment', `TITLE=${title}`, '--add-comment', 'ARTIST=Testeur', '--add-comment', 'ALBUM=Essai', '--add-comment', `TRACKNUMBER=${i + 1}`,
        '-r', '44100', '-b', '16', '-c', '2', path, 'synth', '8', 'sine', String(330 + 110 * i), 'vol', '0.4']);
      return path;
    });
    s = await startProgram();
    const library = await call(s, 'create_library', { payload: { profil_id: 1, name: 'Menus', description: null } });
    assert.ok(library.ok, library.error);
    libraryId = library.value.id;
    // The files are added once the listener chose their folder.
    await chooseInDialog(s, music, { folder: true });
    const added = await call(s, 'add_files', { libraryId, files });
    assert.ok(added.ok, added.error);
    const playlist = await call(s, 'create_playlist', { payload: { profil_id: 1, name: 'Soirée', description: null, color: '#22c55e', icon: 'lucide:music', server_id: null, source_id: 0 } });
    assert.ok(playlist.ok, playlist.error);
    playlistId = playlist.value.id;
    // The texts checked below are the French ones.
    assert.ok((await call(s, 'set_setting', { key: 'language', value: 'fr' })).ok);
    await s.navigate(`${ORIGIN}/library/${libraryId}/tracks`);
    await s.waitFor(() => document.querySelectorAll('[data-piste]').length === 3 || null, 'the three imported tracks', 30000);
  });
  after(() => endProgram(s));

  const row = (title) =>
    s.waitFor((title) => {
      const r = [...document.querySelectorAll('[data-piste]')].find((e) => e.querySelector('.titre')?.textContent.trim() === title);
      return r ? `[data-piste="${r.dataset.piste}"]` : null;
    }, `the row of ${title}`, 30000, title);

  it('opens at the pointer, inside the window, and closes on Escape or a click outside', async () => {
    await s.contextClick(await row('Un'));
    const box = await s.waitFor(() => {
      const m = document.querySelector('[data-menu-morceau]');
      if (!m) return null;
      const r = m.getBoundingClientRect();
      return { left: r.left, right: r.right, bottom: r.bottom, w: window.innerWidth, h: window.innerHeight, items: [...m.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent.trim()) };
    }, 'the track menu');
    assert.ok(box.left >= 0 && box.right <= box.w && box.bottom <= box.h, JSON.stringify(box));
    for (const label of ['Lire maintenant', 'Lire ensuite', 'Ajouter à la file', 'Ajouter aux favoris', 'Ajouter à une playlist', 'Voir le morceau'])
      assert.ok(box.items.includes(label), `${label} in ${box.items}`);
    await s.waitFor(() => [...document.querySelectorAll('[data-menu-morceau] [role="menuitem"]')].some((b) => b.textContent.trim() === 'Modifier les tags') || null, 'the tag item of a writable file');
    await shot(s, 'track-menu');
    await s.keys(ESCAPE);
    await s.waitFor(() => !document.querySelector('[data-menu-morceau]'), 'the menu to close on Escape');
    // Near the right edge it opens back inside the window.
    const last = await row('Trois');
    const half = await s.execute((css) => Math.floor(document.querySelector(css).getBoundingClientRect().width / 2) - 4, last);
    await s.contextClick(last, half, 0);
    const edge = await s.waitFor(() => {
      const m = document.querySelector('[data-menu-morceau]')?.getBoundingClientRect();
      return m ? { right: m.right, w: window.innerWidth } : null;
    }, 'the menu near the edge');
    assert.ok(edge.right <= edge.w, JSON.stringify(edge));
    await s.click('.voile-menu');
    await s.waitFor(() => !document.querySelector('[data-menu-morceau]'), 'the menu to close on a click outside');
  });

  it('plays next and enqueues, with their notices', async () => {
    await s.contextClick(await row('Deux'));
    await choose(s, '[data-menu-morceau]', 'Lire ensuite');
    await toast(s, 'Sera lu après le morceau en cours');
    await until(async () => ((await queuePaths(s)).includes(files[1]) ? true : null), 'the track in the stored queue');
    await s.contextClick(await row('Trois'));
    await choose(s, '[data-menu-morceau]', 'Ajouter à la file');
    await toast(s, 'Morceau ajouté à la file');
    const paths = await until(async () => {
      const p = await queuePaths(s);
      return p.at(-1) === files[2] ? p : null;
    }, 'the track at the end of the stored queue');
    assert.equal(paths.indexOf(files[1]), 0, JSON.stringify(paths));
  });

  it('adds a track to a playlist of its source', async () => {
    await s.contextClick(await row('Un'));
    await choose(s, '[data-menu-morceau]', 'Ajouter à une playlist');
    await s.click(`[data-menu-morceau] [data-playlist="${playlistId}"]`);
    await toast(s, 'Ajouté à Soirée');
    const tracks = await call(s, 'get_playlist_tracks', { playlistId });
    assert.ok(tracks.ok, tracks.error);
    assert.deepEqual(tracks.value.map((t) => t.path), [files[0]]);
  });

  it('opens the tag editor and the track page', async () => {
    await s.contextClick(await row('Un'));
    await choose(s, '[data-menu-morceau]', 'Modifier les tags');
    await s.waitFor(() => document.querySelector('[role="dialog"], .popin')?.textContent.includes('Modifier les tags') || null, 'the tag editor');
    await s.waitFor(() => [...document.querySelectorAll('input')].some((i) => i.value === 'Un') || null, 'the title read from the file');
    await shot(s, 'track-menu-tag-editor');
    await s.click('.popin header button');
    await s.waitFor(() => ![...document.querySelectorAll('input')].some((i) => i.value === 'Un'), 'the editor to close');
    await s.contextClick(await row('Deux'));
    await choose(s, '[data-menu-morceau]', 'Voir le morceau');
    const where = await s.waitFor(() => (/\/tracks\/[^/]+$/.test(location.pathname) ? location.pathname : null), 'the track page', 20000)
      .catch(async (error) => assert.fail(`${error.message}; at ${await s.execute(() => location.pathname)}`));
    assert.match(where, new RegExp(`^/library/${libraryId}/tracks/[A-Za-z0-9_-]+$`));
  });

  it("opens an artist card's menu and the artist from it", async () => {
    await s.navigate(`${ORIGIN}/library/${libraryId}/artists`);
    await s.contextClick('[data-artiste]');
    const items = await s.waitFor(() => {
      const m = document.querySelector('[data-menu-contexte="artist"]');
      return m && [...m.querySelectorAll('[role="menuitem"]')].map((b) => b.textContent.trim());
    }, 'the artist menu');
    assert.deepEqual(items.slice(0, 2), ['Lire', 'Ouvrir']);
    await shot(s, 'artist-menu');
    await choose(s, '[data-menu-contexte="artist"]', 'Ouvrir');
    await s.waitFor((id) => new RegExp(`^/library/${id}/artists/[^/]+$`).test(location.pathname) || null, 'the artist page', 10000, libraryId);
  });

  it('lists the outputs in the output menu and chooses one', async () => {
    await s.click('[data-testid="output-button"]');
    const rows = await s.waitFor(() => {
      const menu = document.querySelector('[data-testid="output-menu"]');
      const list = menu && [...menu.querySelectorAll('[data-device]')].map((r) => r.dataset.device);
      return list?.length ? list : null;
    }, 'the output devices');
    assert.ok(rows.length >= 1, JSON.stringify(rows));
    await shot(s, 'output-menu');
    await s.click('[data-testid="output-menu"] [data-device] .choix');
    await s.waitFor(() => !document.querySelector('[data-testid="output-menu"]'), 'the menu to close on a choice');
    await s.click('[data-testid="output-button"]');
    await s.waitFor(() => document.querySelector('[data-testid="output-menu"] [data-device].actif [aria-checked="true"]') || null, 'the chosen device marked');
    await s.keys(ESCAPE);
    await s.waitFor(() => !document.querySelector('[data-testid="output-menu"]'), 'the menu to close on Escape');
  });

  it('plays from the menu and describes the audio chain on hover', async (t) => {
    if (!process.env.TAVRELO_E2E_CAPTURE) {
      t.skip('no test sound sink: build alsa_test_device');
      return;
    }
    await s.navigate(`${ORIGIN}/library/${libraryId}/tracks`);
    await s.contextClick(await row('Trois'));
    await choose(s, '[data-menu-morceau]', 'Lire maintenant');
    await s.waitFor(() => (document.querySelector('[data-testid="player-title"]')?.textContent.trim() === 'Trois' && document.querySelector('[data-testid="player-elapsed"]')?.textContent !== '0:00') || null, 'Trois to play', 30000);
    await s.hover('[data-testid="audio-chain-group"]');
    const steps = await s.waitFor(() => {
      const pop = document.querySelector('[data-testid="audio-chain"]');
      return pop && [...pop.querySelectorAll('[data-step]')].map((e) => e.dataset.step);
    }, 'the audio-chain popover', 20000);
    assert.equal(steps[0], 'source');
    assert.equal(steps.at(-1), 'output');
    await shot(s, 'audio-chain');
  });
});
