// The storage page's backup and reset in the real program. The export goes
// through the real GTK chooser into a file that Python's own JSON reader
// checks; after the settings and a playlist change, the import of that file
// (chooser, preview, confirmation) brings them back. The reset asks for the
// typed word exactly, deletes the database and restarts the program, which
// begins again on an empty database (read with Python's sqlite3).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ORIGIN, answerDialog, call, env, shot, startProgram, typeInto, until, endRestartedProgram } from './e2e_support.mjs';

const PLAYLIST = 'Soirée e2e';
const dataDir = () => join(env('XDG_DATA_HOME'), 'io.tavrelo.desktop-player');

const python = (script, ...args) => execFileSync('python3', ['-c', script, ...args], { encoding: 'utf8' });

// The action button of the settings row titled `title`.
const clickRowButton = (s, title, what) =>
  s.waitFor((title) => {
    const row = [...document.querySelectorAll('.reglages .ligne')].find((r) => r.querySelector('.titre')?.textContent.trim() === title);
    const button = row?.querySelector('.controle button.action');
    if (!button || button.disabled) return null;
    button.click();
    return true;
  }, what, 30000, title);

const toastText = (s, title, what) =>
  s.waitFor((title) => [...document.querySelectorAll('[data-testid="toast"]')].map((t) => t.textContent).find((t) => t.includes(title)) ?? null, what, 60000, title);

const playlistNames = async (s) => {
  const answer = await call(s, 'get_playlists', { profilId: 1 });
  assert.ok(answer.ok, answer.error);
  return answer.value.map((p) => p.name);
};

// The program's window process, as the X server lists it.
const windowPid = () => {
  try {
    const quiet = { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 20000 };
    const id = execFileSync('xdotool', ['search', '--name', '^Tavrelo$'], quiet).trim().split('\n')[0];
    return id ? execFileSync('xdotool', ['getwindowpid', id], quiet).trim() : null;
  } catch {
    return null;
  }
};

describe('storage page: export, import and reset', () => {
  let s;
  const file = join(env('TAVRELO_E2E_OUTSIDE'), 'sauvegarde-e2e.json');
  before(async () => {
    s = await startProgram();
    // The texts checked below are the French ones.
    for (const [key, value] of [['language', 'fr'], ['theme', 'dark'], ['e2e_marker', 'before the reset']]) assert.ok((await call(s, 'set_setting', { key, value })).ok);
    const created = await call(s, 'create_playlist', { payload: { profil_id: 1, name: PLAYLIST, description: null, color: '#3b82f6', icon: 'music', server_id: null, source_id: 0 } });
    assert.ok(created.ok, created.error);
    await s.navigate(`${ORIGIN}/settings/storage`);
    await s.waitFor(() => document.querySelector('.reglages button.action') || null, 'the storage page', 30000);
  });
  after(async () => {
    await endRestartedProgram(s);
  });

  it('exports into the chosen file, then imports it back after changes', async () => {
    await clickRowButton(s, 'Exporter réglages et playlists', 'the export button');
    await answerDialog(['Exporter réglages et playlists'], file, { save: true });
    await toastText(s, 'Export terminé', 'the export notice');
    await until(() => (existsSync(file) ? true : null), 'the export file');
    // Read by Python's own JSON reader: the settings as stored, the playlist under profile 1.
    const seen = JSON.parse(python(
      'import json, sys\n' +
      'd = json.load(open(sys.argv[1], encoding="utf-8"))\n' +
      'p = [x for x in d["profils"] if x["id"] == 1][0] if all("id" in x for x in d["profils"]) else d["profils"][0]\n' +
      'print(json.dumps({"keys": sorted(d), "language": d["settings"].get("language"), "theme": d["settings"].get("theme"),' +
      ' "playlists": [x["name"] for x in p["playlists"]], "version": d["app_version"]}))', file));
    assert.deepEqual(seen.keys.filter((k) => ['app_version', 'exported_at', 'settings', 'profils'].includes(k)).sort(), ['app_version', 'exported_at', 'profils', 'settings']);
    assert.equal(seen.language, 'fr');
    assert.equal(seen.theme, 'dark');
    assert.deepEqual(seen.playlists, [PLAYLIST]);
    assert.ok(seen.version);

    // Changes made after the export: the import brings the stored state back.
    assert.ok((await call(s, 'set_setting', { key: 'theme', value: 'light' })).ok);
    const id = (await call(s, 'get_playlists', { profilId: 1 })).value.find((p) => p.name === PLAYLIST).id;
    assert.ok((await call(s, 'delete_playlist', { playlistId: id })).ok);
    assert.deepEqual(await playlistNames(s), []);

    await clickRowButton(s, 'Importer un export', 'the import button');
    await answerDialog(['Importer un export'], file);
    await s.waitFor(() => document.querySelector('[data-import-confirm]') || null, 'the import preview', 30000);
    await shot(s, 'storage-import-preview');
    await s.execute(() => document.querySelector('[data-import-confirm]').click());
    await toastText(s, 'Import terminé', 'the import notice');
    assert.deepEqual(await playlistNames(s), [PLAYLIST]);
    assert.equal((await call(s, 'get_setting', { key: 'theme' })).value, 'dark');
  });

  it('resets only for the exact word, deletes the database and starts again on an empty one', async () => {
    const log = join(dataDir(), 'logs', 'tavrelo.log');
    const startsBefore = readFileSync(log, 'utf8').split('SQLite DB = ').length;
    const pid = windowPid();
    await clickRowButton(s, "Réinitialiser l'application", 'the reset button');
    await s.waitFor(() => document.querySelector('[data-typed-word]') || null, 'the typed-word dialog');
    for (const typed of ['supprimer', 'SUPPRIMER ', ' SUPPRIMER']) {
      await typeInto(s, '[data-typed-word]', typed);
      assert.equal(await s.execute(() => document.querySelector('[data-typed-confirm]').disabled), true, typed);
    }
    await typeInto(s, '[data-typed-word]', 'SUPPRIMER');
    await s.waitFor(() => (document.querySelector('[data-typed-confirm]')?.disabled === false ? true : null), 'the enabled confirmation');
    await shot(s, 'storage-reset-confirm');
    // The click's answer may never come: the program restarts under it.
    await s.execute(() => setTimeout(() => document.querySelector('[data-typed-confirm]').click(), 0));

    // The new start opens a new database, migrated from nothing.
    await until(() => {
      const starts = readFileSync(log, 'utf8').split('SQLite DB = ');
      return starts.length > startsBefore && /Migrations terminées/.test(starts.at(-1)) && windowPid() ? true : null;
    }, 'the restarted program', 90000);
    assert.equal(windowPid(), pid, 'the restart replaces the process image in place');
    const state = JSON.parse(python(
      'import json, sqlite3, sys\n' +
      'c = sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True)\n' +
      'print(json.dumps({"playlists": c.execute("SELECT count(*) FROM playlists").fetchone()[0],' +
      ' "marker": c.execute("SELECT count(*) FROM settings WHERE key = \'e2e_marker\'").fetchone()[0]}))', join(dataDir(), 'tavrelo.db')));
    assert.deepEqual(state, { playlists: 0, marker: 0 });
    // The export outside the data folder is kept.
    assert.ok(existsSync(file));
  });
});
