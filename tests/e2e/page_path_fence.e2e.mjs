// e2e: offline
// A script of the real page, through the command bridge, names a victim
// folder outside the data folder and the libraries in every command of the
// table that takes a path: each is refused in French, and nothing there is
// read, written, listed or added (the folder's files, sizes, times and bytes
// stay as they were; the catalogue gains nothing). A FIFO and a link to
// /dev/zero inside a library are refused at once. The same commands succeed
// once the listener chose the path in the real GTK chooser.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { lstatSync, mkdirSync, readdirSync, readFileSync, symlinkSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import { execFileSync } from 'node:child_process';
import { call, endProgram, env, startProgram } from './e2e_support.mjs';
import { chooseInDialog } from './chosen_paths.mjs';

const sox = (path, title, album) =>
  execFileSync('sox', ['-n', '--comment', `TITLE=${title}`, '--add-comment', 'ARTIST=Clôture', '--add-comment', `ALBUM=${album}`,
    '-r', '44100', '-b', '16', '-c', '2', path, 'synth', '3', 'sine', '440', 'vol', '0.3']);
const png = (path) => execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=red:s=64x64', '-frames:v', '1', path]);

// Every entry under `dir` with its kind, size, times and bytes, links not followed.
function snapshot(dir) {
  const seen = {};
  const walk = (folder) => {
    for (const name of readdirSync(folder).sort()) {
      const path = join(folder, name);
      const st = lstatSync(path);
      const entry = { kind: st.isDirectory() ? 'dir' : st.isFile() ? 'file' : st.isSymbolicLink() ? 'link' : 'other', size: st.size, mtime: st.mtimeMs, ctime: st.ctimeMs };
      if (st.isFile()) entry.sha = createHash('sha256').update(readFileSync(path)).digest('hex');
      seen[relative(dir, path)] = entry;
      if (st.isDirectory()) walk(path);
    }
  };
  walk(dir);
  return seen;
}

const REFUSED = /^(Lecture refusée|Écriture refusée|Ajout refusé) : /;

describe('the page names only paths inside the fence or chosen by the listener', () => {
  let s;
  let libraryId;
  let playlistId;
  let albumId;
  const victim = join(env('TAVRELO_E2E_OUTSIDE'), 'victime');
  const music = join(env('HOME'), 'Music', 'cloture');

  before(async () => {
    mkdirSync(victim, { recursive: true });
    writeFileSync(join(victim, 'KEEP-ME'), 'keep\n');
    sox(join(victim, 'song.flac'), 'Victime', 'Dehors');
    png(join(victim, 'cover.png'));
    writeFileSync(join(victim, 'list.m3u8'), '#EXTM3U\nsong.flac\n');
    writeFileSync(join(victim, 'feeds.opml'), '<?xml version="1.0"?><opml version="2.0"><body><outline type="rss" text="F" xmlUrl="http://127.0.0.1:9/f.xml"/></body></opml>\n');
    writeFileSync(join(victim, 'export.json'), JSON.stringify({ app_version: '0.0.1', exported_at: '2026-01-01T00:00:00Z', settings: { theme: 'light' }, profils: [] }));
    mkdirSync(join(victim, 'sub'));
    writeFileSync(join(victim, 'sub', 'notes.txt'), 'private\n');

    mkdirSync(music, { recursive: true });
    sox(join(music, 'in.flac'), 'Dedans', 'Dedans');

    s = await startProgram();
    const made = await call(s, 'create_library', { payload: { profil_id: 1, name: 'Clôture', description: null } });
    assert.ok(made.ok, made.error);
    libraryId = made.value.id;
    // The library's own folder is the listener's pick, as the page's import makes it.
    await chooseInDialog(s, music, { folder: true });
    const added = await call(s, 'add_directory', { libraryId, directory: music });
    assert.ok(added.ok, added.error);
    // Put in the library's folder after its import: a FIFO and a link to a
    // device named as pictures, links to the victim's file and folder.
    execFileSync('mkfifo', [join(music, 'x.png')]);
    symlinkSync('/dev/zero', join(music, 'zero.jpg'));
    symlinkSync(join(victim, 'song.flac'), join(music, 'out.flac'));
    symlinkSync(victim, join(music, 'out-folder'));
    const albums = await call(s, 'get_albums', { libraryId, missingCover: false });
    assert.ok(albums.ok && albums.value.length === 1, JSON.stringify(albums));
    albumId = albums.value[0].id;
    const playlist = await call(s, 'create_playlist', { payload: { profil_id: 1, name: 'Clôture', description: null, color: '#22c55e', icon: 'lucide:music', server_id: null, source_id: 0 } });
    assert.ok(playlist.ok, playlist.error);
    playlistId = playlist.value.id;
  });
  after(async () => {
    await endProgram(s);
  });

  let queuedCount = 0;
  const queued = (path) => ({ queueId: `clôture-${++queuedCount}`, profilId: 1, position: queuedCount, path, title: 'Victime' });

  const catalogue = async () => {
    const libraries = await call(s, 'get_libraries', { profilId: 1 });
    const dirs = await call(s, 'get_library_dirs', { libraryId });
    assert.ok(libraries.ok && dirs.ok);
    return { tracks: libraries.value.map((l) => [l.id, l.total_tracks]), dirs: dirs.value.map((d) => d.path).sort() };
  };

  it('refuses every path-taking command on the victim folder, and nothing there changes', async () => {
    const v = (name) => join(victim, name);
    const up = `${music}/${relative(music, victim)}`; // the victim by ".." from the library (join would fold them)
    const rows = [
      ['playlist_export_m3u', () => ({ playlistId, dest: v('KEEP-ME') })],
      ['playlist_export_m3u', () => ({ playlistId, dest: v('new.m3u8') })],
      ['playlist_export_m3u', () => ({ playlistId, dest: v('x.m3u\u0000.txt') })],
      ['export_settings_and_playlists', () => ({ path: v('KEEP-ME') })],
      ['podcast_export_opml', () => ({ profilId: 1, path: v('KEEP-ME') })],
      ['add_directory', () => ({ libraryId, directory: victim })],
      ['add_directory', () => ({ libraryId, directory: up })],
      ['add_directory', () => ({ libraryId, directory: join(music, 'out-folder') })],
      ['add_files', () => ({ libraryId, files: [v('song.flac')] })],
      ['add_files', () => ({ libraryId, files: [join(music, 'out.flac')] })],
      ['relocate_library_root', () => ({ oldRoot: music, newRoot: victim })],
      ['get_file_tags', () => ({ path: v('song.flac') })],
      ['get_file_tags', () => ({ path: 'file://' + v('song.flac') })],
      ['read_track_tags', () => ({ path: join(up, 'song.flac') })],
      ['read_track_tags', () => ({ path: join(music, 'out.flac') })],
      ['read_track_images', () => ({ path: v('song.flac') })],
      ['read_workshop_tracks', () => ({ paths: [v('song.flac')] })],
      ['can_write_tags', () => ({ path: v('song.flac') })],
      ['resolve_cover_thumbnail', () => ({ path: v('cover.png') })],
      ['resolve_cover_thumbnail', () => ({ path: v('none.png') })],
      ['save_thumbnail_from_file', () => ({ path: v('song.flac') })],
      ['profile_avatar_import', () => ({ source: v('cover.png') })],
      ['open_files', () => ({ directory: victim })],
      ['playlist_import_m3u', () => ({ profilId: 1, paths: [v('list.m3u8')] })],
      ['import_settings_and_playlists', () => ({ path: v('export.json') })],
      ['preview_import', () => ({ path: v('export.json') })],
      ['podcast_import_opml', () => ({ profilId: 1, path: v('feeds.opml') })],
      ['read_cover_as_base64', () => ({ path: v('cover.png') })],
      ['resolve_blurred_cover', () => ({ path: v('cover.png'), saturation: 1, flou: 10 })],
      ['set_album_cover', () => ({ albumId, imagePath: v('cover.png') })],
      ['prepare_image', () => ({ path: v('cover.png') })],
      // The player, and the lists it opens from.
      ['open_file', () => ({ path: v('song.flac') })],
      ['play_file', () => ({ path: v('song.flac') })],
      ['set_next_track', () => ({ path: v('song.flac') })],
      ['add_queue_track', () => ({ profilId: 1, payload: queued(v('song.flac')) })],
      ['replace_queue_tracks', () => ({ profilId: 1, payload: [queued(join(music, 'in.flac')), queued(v('song.flac'))] })],
      ['insert_recent_file', () => ({ profilId: 1, path: v('song.flac') })],
      ['add_track_liked', () => ({ path: v('song.flac'), profilId: 1 })],
      ['create_library_cache', () => ({ payload: { path: v('song.flac'), title: 'Victime' } })]
    ];
    const lists = async () =>
      JSON.stringify([
        (await call(s, 'get_queue', { profilId: 1 })).value,
        (await call(s, 'get_recent_files', { profilId: 1 })).value,
        (await call(s, 'get_library_cache_id_by_path', { path: v('song.flac') })).value
      ]);
    const listsBefore = await lists();
    const before = snapshot(victim);
    const shape = await catalogue();
    const playlistsBefore = (await call(s, 'get_playlists', { profilId: 1 })).value.length;
    const wrong = [];
    for (const [command, args] of rows) {
      const answer = await call(s, command, args());
      if (answer.ok || !REFUSED.test(answer.error)) wrong.push(`${command} ${JSON.stringify(args())}: ${JSON.stringify(answer).slice(0, 200)}`);
    }
    assert.deepEqual(wrong, []);
    assert.deepEqual(snapshot(victim), before);
    assert.deepEqual(await catalogue(), shape);
    assert.equal((await call(s, 'get_playlists', { profilId: 1 })).value.length, playlistsBefore);
    assert.equal(await lists(), listsBefore);
    const settings = await call(s, 'get_setting', { key: 'theme' });
    assert.notEqual(settings.value, 'light');
  });

  it('refuses a FIFO and a link to /dev/zero inside a library at once', async () => {
    for (const name of ['x.png', 'zero.jpg']) {
      const started = Date.now();
      const answer = await call(s, 'profile_avatar_import', { source: join(music, name) });
      assert.equal(answer.ok, false);
      assert.equal(answer.error, `Lecture refusée : ${join(music, name)} (pas un fichier ordinaire)`);
      assert.ok(Date.now() - started < 5000, `${name}: ${Date.now() - started} ms`);
      for (const command of ['read_track_tags', 'open_file', 'play_file']) {
        const answer = await call(s, command, { path: join(music, name) });
        assert.equal(answer.error, `Lecture refusée : ${join(music, name)} (pas un fichier ordinaire)`, command);
      }
    }
  });

  it('writes, adds and reads the same paths once the listener chose them', async () => {
    const dest = join(victim, 'choisie.m3u8');
    await chooseInDialog(s, dest, { save: true });
    const exported = await call(s, 'playlist_export_m3u', { playlistId, dest });
    assert.ok(exported.ok, exported.error);
    assert.match(readFileSync(dest, 'utf8'), /^#EXTM3U/);

    await chooseInDialog(s, join(victim, 'cover.png'));
    const avatar = await call(s, 'profile_avatar_import', { source: join(victim, 'cover.png') });
    assert.ok(avatar.ok, avatar.error);

    await chooseInDialog(s, victim, { folder: true });
    const tags = await call(s, 'get_file_tags', { path: join(victim, 'song.flac') });
    assert.ok(tags.ok, tags.error);
    const opened = await call(s, 'open_file', { path: join(victim, 'song.flac') });
    assert.ok(opened.ok && opened.value?.tags?.title === 'Victime', JSON.stringify(opened).slice(0, 200));
    const queuedPick = await call(s, 'add_queue_track', { profilId: 1, payload: queued(join(victim, 'song.flac')) });
    assert.ok(queuedPick.ok, queuedPick.error);
    const before = (await catalogue()).tracks.find(([id]) => id === libraryId)[1];
    const added = await call(s, 'add_directory', { libraryId, directory: victim });
    assert.ok(added.ok, added.error);
    assert.equal((await catalogue()).tracks.find(([id]) => id === libraryId)[1], before + 1);
  });

  it('plays a loose file picked in an earlier run from the queue, and only that one', async () => {
    const loose = join(env('TAVRELO_E2E_OUTSIDE'), 'ailleurs');
    mkdirSync(loose, { recursive: true });
    sox(join(loose, 'choisi.flac'), 'Choisi', 'Ailleurs');
    sox(join(loose, 'voisin.flac'), 'Voisin', 'Ailleurs');
    await chooseInDialog(s, join(loose, 'choisi.flac'));
    const kept = await call(s, 'add_queue_track', { profilId: 1, payload: queued(join(loose, 'choisi.flac')) });
    assert.ok(kept.ok, kept.error);
    await endProgram(s);
    s = await startProgram();
    const opened = await call(s, 'open_file', { path: join(loose, 'choisi.flac') });
    assert.ok(opened.ok && opened.value?.tags?.title === 'Choisi', JSON.stringify(opened).slice(0, 200));
    const neighbour = await call(s, 'open_file', { path: join(loose, 'voisin.flac') });
    assert.match(neighbour.error ?? 'accepted', /^Lecture refusée : /);
  });
});
