// The media servers section in the real program against a real Subsonic
// server (supysonic) on 127.0.0.1: a server added through the dialog with a
// user name and a password. The database keeps only the sealed token and
// salt ("tvp1:"), never the password in clear, and the folder chosen
// becomes a library of that server.
//
// supysonic checks only passwords, while the program signs its calls with a
// token: the adapter of supysonic_peer.mjs checks the token and forwards the
// call with the password.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ORIGIN, call, clickWhenThere, endProgramThen, shot, shotsBothThemes, startProgram, typeInto, until } from './e2e_support.mjs';
import { startSupysonic } from './supysonic_peer.mjs';

const USER = 'ann';
const PASSWORD = 'pass wörd-e2e-7741';


const have = (program) => spawnSync('sh', ['-c', `command -v ${program}`]).status === 0;
const installed = ['supysonic-cli', 'supysonic-server', 'ffmpeg', 'sqlite3'].every(have);


describe('media servers', { skip: installed ? false : 'supysonic, ffmpeg or sqlite3 is not installed' }, () => {
  let s;
  let work;
  let peer;
  let emptyPeer;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'tavrelo-e2e-supysonic-'));
    const album = join(work, 'music', 'Artiste', 'Album');
    mkdirSync(album, { recursive: true });
    for (const n of [1, 2]) {
      const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', '-metadata', `title=Morceau ${n}`,
        '-metadata', 'artist=Artiste', '-metadata', 'album=Album', '-metadata', `track=${n}`, '-y', join(album, `0${n}.mp3`)]);
      assert.equal(made.status, 0, String(made.stderr));
    }
    peer = await startSupysonic(work, USER, PASSWORD);

    s = await startProgram();
  });

  after(() =>
    endProgramThen(s, () => {
      peer?.stop();
      emptyPeer?.stop();
      if (work) rmSync(work, { recursive: true, force: true });
    })
  );

  it('adds a Subsonic server through the dialog and keeps only its sealed token', async () => {
    const address = peer.address;
    await s.navigate(`${ORIGIN}/settings/storage`);
    await s.waitFor(() => {
      // The section's last button, whatever the interface language.
      const add = document.querySelector('section[data-fold-key="servers.group"] .ajouter button');
      add?.click();
      return add ? true : null;
    }, 'the add-server button');
    await s.waitFor(() => document.querySelector('[data-dialog="add-server"] [data-server-url]') || null, 'the add-server dialog');
    await typeInto(s, '[data-server-url]', address);
    await typeInto(s, '[data-server-username]', USER);
    await typeInto(s, '[data-server-password]', PASSWORD);
    await s.execute(() => document.querySelector('[data-server-connect]').click());
    const facts = await s.waitFor(
      () => document.querySelector('[data-server-name]') ? document.querySelector('[data-dialog="add-server"]').textContent : document.querySelector('[data-server-error]')?.textContent ? 'error: ' + document.querySelector('[data-server-error]').textContent : null,
      'the probe answer', 30000);
    assert.ok(!facts.startsWith('error: '), facts);
    assert.match(facts, /Subsonic/);
    const ticked = await s.execute(() => [...document.querySelectorAll('[data-server-folder]')].filter((c) => c.checked).length);
    assert.equal(ticked, 1);
    await typeInto(s, '[data-server-name]', 'Supy E2E');
    await shot(s, 'servers-add-dialog');
    await s.execute(() => document.querySelector('[data-server-add]').click());
    await s.waitFor(
      () => (!document.querySelector('[data-dialog="add-server"]') && [...document.querySelectorAll('[data-server]')].some((b) => b.textContent.includes('Supy E2E')) ? true : null),
      'the new server in the section', 30000);
    await shot(s, 'servers-section');

    const folder = await call(s, 'plugin:path|resolve_directory', { directory: 14 });
    assert.ok(folder.ok, folder.error);
    const database = join(folder.value, 'tavrelo.db');
    const sql = (query) => execFileSync('sqlite3', ['-readonly', '-separator', '|', database, query], { encoding: 'utf8' }).trim();
    const row = await until(() => sql("SELECT name, username, token, salt, url FROM media_servers WHERE name = 'Supy E2E'") || null, 'the stored server');
    const [name, username, token, salt, url] = row.split('|');
    assert.deepEqual([name, username, url.replace(/\/$/, '')], ['Supy E2E', USER, address]);
    assert.match(token, /^tvp1:/);
    assert.match(salt, /^tvp1:/);
    const libraries = sql("SELECT count(*) FROM library WHERE server_id = (SELECT id FROM media_servers WHERE name = 'Supy E2E')");
    assert.equal(libraries, '1');

    // The password is nowhere in the database, its write-ahead log or the settings.
    for (const file of [database, database + '-wal']) {
      let bytes;
      try {
        bytes = readFileSync(file);
      } catch {
        continue;
      }
      assert.equal(bytes.includes(Buffer.from(PASSWORD)), false, `${file} holds the password`);
    }
    assert.deepEqual(peer.refused, [], 'calls refused by the adapter');
  });

  it('opens an empty server library on its welcome, whose buttons lead to the settings and synchronise it', async () => {
    // A second server whose one folder holds nothing yet.
    const emptyWork = join(work, 'second');
    mkdirSync(join(emptyWork, 'music'), { recursive: true });
    emptyPeer = await startSupysonic(emptyWork, USER, PASSWORD);
    const form = { kind: 'subsonic', url: emptyPeer.address, username: USER, password: PASSWORD };
    const probed = await call(s, 'server_probe', form);
    assert.ok(probed.ok, probed.error);
    const added = await call(s, 'server_add', { profilId: 1, ...form, name: 'Supy vide', folderIds: probed.value.folders.map((f) => String(f.id)) });
    assert.ok(added.ok, added.error);
    const libraryId = added.value.libraries[0].id;
    const chosen = await call(s, 'set_default_library', { libraryId });
    assert.ok(chosen.ok, chosen.error);

    await s.navigate(`${ORIGIN}/`);
    // Its first synchronisation finds nothing, and the welcome offers another.
    const welcome = await s.waitFor(
      (id) => {
        const w = document.querySelector(`[data-server-welcome="${id}"]`);
        return w?.querySelector('[data-server-sync]:not([disabled])') ? { text: w.textContent, steps: w.querySelectorAll('[data-step]').length } : null;
      },
      'the server welcome', 30000, libraryId);
    assert.match(welcome.text, /Supy vide/);
    assert.equal(welcome.steps, 3);
    await shotsBothThemes(s, 'home-server-welcome');

    await s.execute(() => document.querySelector('[data-server-manage]').click());
    await s.waitFor(() => (location.pathname === '/settings/storage' && document.querySelector('section[data-fold-key="servers.group"]')) || null, 'the server settings');
    await s.navigate(`${ORIGIN}/`);

    // A track arrives on the server; the welcome's button brings it in, and the home proper takes its place.
    const album = join(emptyWork, 'music', 'Artiste', 'Nouvel album');
    mkdirSync(album, { recursive: true });
    const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', '-metadata', 'title=Arrivée',
      '-metadata', 'artist=Artiste', '-metadata', 'album=Nouvel album', '-y', join(album, '01.mp3')]);
    assert.equal(made.status, 0, String(made.stderr));
    execFileSync('supysonic-cli', ['folder', 'scan', '--foreground', 'music'], { cwd: emptyWork, stdio: 'ignore' });
    await clickWhenThere(s, `[data-server-welcome="${libraryId}"] [data-server-sync]:not([disabled])`, 'the sync button', 30000);
    const figures = await s.waitFor(
      (id) => (!document.querySelector('[data-server-welcome]') && document.querySelector(`[data-home-complete="${id}"] .chiffres`)?.textContent) || null,
      'the home of the synchronised library', 60000, libraryId);
    assert.match(figures, /^\s*1\b/);
    assert.deepEqual(emptyPeer.refused, [], 'calls refused by the adapter');
  });
});
