// Search over two sources, profile pictures and the remaining pages, in the
// real program: an album imported through the page and the same album held
// by a real Subsonic server (supysonic) on 127.0.0.1 come out of the palette
// and the search page as one row per track with two version badges; the
// profile form refuses a file that is not a picture and a PNG named .jpg with
// its own message and keeps a real picture; the administrator profile cannot
// be deleted; and the pages not drawn elsewhere (a podcast served from
// 127.0.0.1, liked and recent tracks, a playlist, the import and feedback
// pages) are shot in both themes.
//
// supysonic checks only passwords while the program signs its calls with a
// token: an adapter of the test's own checks the token and forwards the call
// with the password, as in the media servers test.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ORIGIN, answerDialog, applySettings, call, clickWhenThere, endProgramThen, env, importThroughPage, shotsBothThemes, startProgram, typeInto, until } from './e2e_support.mjs';
import { startSupysonic } from './supysonic_peer.mjs';

const USER = 'eve';
const PASSWORD = 'versions-e2e-3390';
const ALBUM = 'Album partagé';
const ARTIST = 'Artiste commun';
const TITLES = ['Morceau partagé un', 'Morceau partagé deux'];


const have = (program) => spawnSync('sh', ['-c', `command -v ${program}`]).status === 0;
const installed = ['supysonic-cli', 'supysonic-server', 'ffmpeg'].every(have);


const dictionary = (lang) => JSON.parse(readFileSync(new URL(`../../web/src/lib/dictionaries/${lang}.json`, import.meta.url), 'utf8'));
const inEither = (pick) => ['fr', 'en'].map((lang) => pick(dictionary(lang)));

describe('search over two sources, profile pictures and the other pages', { skip: installed ? false : 'supysonic or ffmpeg is not installed' }, () => {
  let s;
  let work;
  let peer;
  let feeds;
  let libraryId;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'tavrelo-e2e-versions-'));
    // One album of two tracks, the same files for the local library and the server.
    const local = join(env('HOME'), 'Musique-versions', ARTIST, ALBUM);
    const remote = join(work, 'music', ARTIST, ALBUM);
    mkdirSync(local, { recursive: true });
    mkdirSync(remote, { recursive: true });
    TITLES.forEach((title, i) => {
      const file = join(local, `0${i + 1}.mp3`);
      const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `sine=frequency=${440 + 110 * i}:duration=2`, '-metadata', `title=${title}`,
        '-metadata', `artist=${ARTIST}`, '-metadata', `album_artist=${ARTIST}`, '-metadata', `album=${ALBUM}`, '-metadata', `track=${i + 1}`, '-metadata', 'date=2021',
        '-metadata', 'genre=Jazz', '-y', file]);
      assert.equal(made.status, 0, String(made.stderr));
      copyFileSync(file, join(remote, `0${i + 1}.mp3`));
    });

    peer = await startSupysonic(work, USER, PASSWORD);

    // A feed of three episodes, one of them with markup and a script in its text.
    feeds = createServer((req, res) => {
      if (req.url !== '/show.xml') return res.writeHead(404).end();
      const items = [1, 2, 3].map((n) => `<item><guid>v-${n}</guid><title>Épisode ${n}</title><pubDate>Mon, 0${n} Jun 2026 08:00:00 GMT</pubDate>
<description><![CDATA[<p>Texte <b>gras</b> <script>window.__leak = 1</script><a href="javascript:alert(1)">lien</a></p>]]></description>
<itunes:duration>12:00</itunes:duration><enclosure url="http://127.0.0.1:${feeds.address().port}/ep${n}.mp3" type="audio/mpeg" length="1000"/></item>`).join('\n');
      res.writeHead(200, { 'Content-Type': 'application/rss+xml' }).end(`<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"><channel><title>Émission de versions</title>
<itunes:author>Studio local</itunes:author><description>Servie par le test.</description>${items}</channel></rss>`);
    });
    await new Promise((resolve) => feeds.listen(0, '127.0.0.1', resolve));

    s = await startProgram();
    libraryId = await importThroughPage(s, join(env('HOME'), 'Musique-versions'), 0, 'Versions');
  });

  after(() =>
    endProgramThen(s, () => {
      peer?.stop();
      feeds?.close();
      if (work) rmSync(work, { recursive: true, force: true });
    })
  );

  it('shows one row with two version badges for a track held locally and on the server', async () => {
    await s.navigate(`${ORIGIN}/settings/storage`);
    await s.waitFor(() => {
      const add = document.querySelector('section[data-fold-key="servers.group"] .ajouter button');
      add?.click();
      return add ? true : null;
    }, 'the add-server button');
    await s.waitFor(() => document.querySelector('[data-dialog="add-server"] [data-server-url]') || null, 'the add-server dialog');
    await typeInto(s, '[data-server-url]', peer.address);
    await typeInto(s, '[data-server-username]', USER);
    await typeInto(s, '[data-server-password]', PASSWORD);
    await s.execute(() => document.querySelector('[data-server-connect]').click());
    const probed = await s.waitFor(
      () => (document.querySelector('[data-server-name]') ? 'ok' : document.querySelector('[data-server-error]')?.textContent || null),
      'the probe answer', 30000);
    assert.equal(probed, 'ok');
    await s.execute(() => document.querySelector('[data-server-add]').click());
    await s.waitFor(() => !document.querySelector('[data-dialog="add-server"]') || null, 'the dialog to close', 30000);
    // The server's library is synchronised in the background.
    const servers = await until(async () => {
      const answer = await call(s, 'get_servers', { profilId: 1 });
      return answer.ok && answer.value.length ? answer.value : null;
    }, 'the server');
    const serverLibrary = servers[0].libraries[0].id;
    await until(async () => {
      const answer = await call(s, 'get_tracks', { libraryId: serverLibrary });
      return answer.ok && answer.value.length === TITLES.length ? true : null;
    }, 'the server tracks in the catalogue', 60000);

    // Both sources at once, from the sidebar's selector: "all" is its last entry.
    await s.navigate(`${ORIGIN}/`);
    await clickWhenThere(s, '[data-source-selector] .bouton', 'the source selector');
    await s.waitFor(() => {
      const all = [...document.querySelectorAll('[data-source-selector] [role="option"]')].pop();
      if (!all || document.querySelectorAll('[data-source-selector] [role="option"]').length < 3) return null;
      all.click();
      return true;
    }, 'the three sources');
    await s.waitFor(() => document.querySelector('[data-source-selector] .bouton[aria-expanded="false"]') ?? null, 'the selector to close');
    await until(async () => ((await call(s, 'get_setting', { key: 'current_source' })).value === 'all' ? true : null), 'the source "all" stored');

    // The palette: every track of the album once, each with a local and a server badge.
    await s.waitFor(() => document.querySelector('[data-search-palette] input') ?? null, 'the palette');
    await s.execute(() => document.querySelector('[data-search-palette] input').focus());
    for (const ch of 'partagé') await s.keys(ch);
    const rows = await s.waitFor((titles) => {
      const tracks = [...document.querySelectorAll('[data-search-palette] [role="option"][data-result="track"]')];
      const wanted = tracks.filter((r) => titles.some((t) => r.textContent.includes(t)));
      if (wanted.length < titles.length || wanted.some((r) => !r.querySelector('[data-versions="2"]'))) return null;
      return wanted.map((r) => [r.querySelector('strong').textContent.trim(), r.querySelectorAll('[data-versions="2"] .version').length, !!r.querySelector('.version.distante')]);
    }, 'the merged rows in the palette', 30000, TITLES).catch(async (error) => {
      const seen = await s.execute(() => [...document.querySelectorAll('[data-search-palette] [role="option"]')].map((r) => r.outerHTML.slice(0, 300)));
      throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
    });
    assert.deepEqual(rows.map((r) => r[0]).sort(), [...TITLES].sort());
    for (const [, badges, remote] of rows) assert.deepEqual([badges, remote], [2, true]);
    await shotsBothThemes(s, 'search-palette-versions');

    // The search page merges the same way.
    await s.navigate(`${ORIGIN}/search?q=${encodeURIComponent('partagé')}`);
    const page = await s.waitFor((titles) => {
      const tracks = [...document.querySelectorAll('[data-search-page] [data-search-track]')];
      const wanted = tracks.filter((r) => titles.some((t) => r.textContent.includes(t)));
      return wanted.length >= titles.length && wanted.every((r) => r.querySelector('[data-versions="2"]')) ? wanted.length : null;
    }, 'the merged rows on the search page', 30000, TITLES);
    assert.equal(page, TITLES.length);
    await shotsBothThemes(s, 'search-versions');
  });

  it('refuses a file that is not a picture and a PNG named .jpg, and keeps a real picture', async () => {
    const home = env('HOME');
    writeFileSync(join(home, 'pas-une-image.png'), 'du texte, pas une image\n');
    const png = join(home, 'vraie.png');
    assert.equal(spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=orange:s=64x64', '-frames:v', '1', '-y', png]).status, 0);
    copyFileSync(png, join(home, 'deguisee.jpg'));
    const unreadable = inEither((d) => d.profil.avatar_error);

    await s.navigate(`${ORIGIN}/`);
    await clickWhenThere(s, '[data-profile-menu] button', 'the profile menu');
    await clickWhenThere(s, '[data-profile-menu] [role="menuitem"]', 'the change-profile entry');
    await clickWhenThere(s, '[data-profile-popin] [data-add-profile]', 'the add button');
    await typeInto(s, '[data-profile-form] input[name="nom"]', 'Avec image');
    for (const name of ['pas-une-image.png', 'deguisee.jpg']) {
      await clickWhenThere(s, '[data-avatar-pick]:not([disabled])', 'the picture button');
      await answerDialog(inEither((d) => d.profil.avatar_choose), join(home, name));
      const error = await s.waitFor(() => document.querySelector('[data-profile-error]')?.textContent ?? null, `the refusal of ${name}`, 20000);
      assert.ok(unreadable.includes(error), `${name}: ${error}`);
      assert.equal(await s.execute(() => !!document.querySelector('[data-profile-form] img')), false, `${name} drew a picture`);
    }
    await shotsBothThemes(s, 'profile-avatar-refused');
    await clickWhenThere(s, '[data-avatar-pick]:not([disabled])', 'the picture button');
    await answerDialog(inEither((d) => d.profil.avatar_choose), png);
    await s.waitFor(() => (!document.querySelector('[data-profile-error]') && document.querySelector('[data-profile-form] img') ? true : null), 'the chosen picture', 20000);
    await s.execute(() => document.querySelector('[data-profile-save]').click());
    await s.waitFor(() => document.querySelector('[data-profile="Avec image"] img') ?? null, 'the new profile with its picture');
    await shotsBothThemes(s, 'profile-avatar');
    const created = (await call(s, 'get_all_profiles', {})).value.find((p) => p.name === 'Avec image');
    assert.ok(created?.avatar, JSON.stringify(created));

    // The administrator stays, with the back end's own words.
    const refused = await call(s, 'delete_profile', { profilId: 1 });
    assert.deepEqual(refused, { ok: false, error: 'Impossible de supprimer le profil administrateur' });
    assert.ok((await call(s, 'get_all_profiles', {})).value.some((p) => p.id === 1));
    await s.keys('\uE00C');
  });

  it('draws a podcast from 127.0.0.1 with its text as text, the collections, a playlist, the import and feedback pages', async () => {
    await applySettings(s, [['podcasts', 'true']], ['set_podcasts_enabled']);
    const followed = await call(s, 'podcast_subscribe', { profilId: 1, url: `http://127.0.0.1:${feeds.address().port}/show.xml` });
    assert.ok(followed.ok, followed.error);
    await s.navigate(`${ORIGIN}/podcasts/${followed.value.id}`);
    await s.waitFor(() => (document.querySelectorAll('[data-podcast-page] [data-episode]').length === 3 ? true : null), 'the three episodes', 20000);
    // Expanding an episode draws its text without the script or the javascript: link.
    await s.execute(() => document.querySelector('[data-episode] button.texte').click());
    const drawn = await s.waitFor(() => document.querySelector('[data-episode] .description')?.textContent ?? null, 'the episode text', 20000);
    assert.match(drawn, /Texte gras/);
    await shotsBothThemes(s, 'podcast');
    assert.deepEqual(await s.execute(() => [window.__leak ?? null, document.querySelectorAll('[data-podcast-page] script, [data-podcast-page] a[href^="javascript"]').length]), [null, 0]);
    // The rows' one-line summaries carry the words of the text, not the script's code.
    const summaries = await s.execute(() => [...document.querySelectorAll('[data-episode] .resume')].map((r) => r.textContent));
    assert.deepEqual(summaries, ['Texte gras lien', 'Texte gras lien']);

    const tracks = (await call(s, 'get_tracks', { libraryId })).value;
    for (const t of tracks) assert.ok((await call(s, 'add_track_liked', { path: t.path, profilId: 1 })).ok);
    await s.navigate(`${ORIGIN}/playlist/liked`);
    await s.waitFor((n) => (document.querySelectorAll('[data-piste]').length === n ? true : null), 'the liked tracks', 20000, tracks.length);
    await shotsBothThemes(s, 'liked');

    const list = await call(s, 'create_playlist', { payload: { profil_id: 1, name: 'Deux morceaux', description: null, color: '#0ea5e9', icon: 'lucide:music', server_id: null, source_id: 0 } });
    assert.ok(list.ok, list.error);
    for (const t of tracks) assert.ok((await call(s, 'add_track_to_playlist', { playlistId: list.value.id, path: t.path, libraryTrackId: t.id })).ok);
    await s.navigate(`${ORIGIN}/playlist/${list.value.id}`);
    await s.waitFor((n) => (document.querySelectorAll('[data-piste]').length === n ? true : null), 'the playlist rows', 20000, tracks.length);
    await shotsBothThemes(s, 'playlist');

    await s.navigate(`${ORIGIN}/playlist/recent`);
    await s.waitFor(() => document.querySelector('main') ?? null, 'the recent page');
    await shotsBothThemes(s, 'recent');
    await s.navigate(`${ORIGIN}/import`);
    await s.waitFor(() => document.querySelector('[data-testid="import-view"]') ?? null, 'the import page', 20000);
    await shotsBothThemes(s, 'import');
    await s.navigate(`${ORIGIN}/feedback`);
    await s.waitFor(() => document.querySelector('[data-feedback-page]') ?? null, 'the feedback page', 20000);
    await shotsBothThemes(s, 'feedback');
  });
});
