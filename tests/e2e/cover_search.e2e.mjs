// The album cover search in the real program, against a Deezer of the test's
// own on 127.0.0.1: a two-track album made by ffmpeg is imported through the
// page, its page's collection menu opens the search with the album's artist
// and title, a hit whose picture answers 404 is refused and leaves no cover,
// and the other hit's picture becomes the album's cover (read back with
// ffprobe).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { ORIGIN, call, clickWhenThere, writeConfig, endProgramThen, env, importThroughPage, importedAlbums, shot, startProgram, until } from './e2e_support.mjs';

const TREE = join(env('HOME'), 'Pochettes-e2e');
const PICTURE = join(env('HOME'), 'pochette-xl.png');
const ARTIST = 'Groupe Pochette';
const ALBUM = 'Album Pochette';

const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8' });

function makeAlbum() {
  rmSync(TREE, { recursive: true, force: true });
  mkdirSync(TREE, { recursive: true });
  for (const [i, title] of ['Un', 'Deux'].entries()) {
    run('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `sine=frequency=${440 + 110 * i}:duration=1`, '-c:a', 'flac',
      '-metadata', `title=${title}`, '-metadata', `artist=${ARTIST}`, '-metadata', `album=${ALBUM}`, '-metadata', `track=${i + 1}`,
      join(TREE, `${i + 1}-${title}.flac`)]);
  }
  // The picture the second hit offers: 96 × 64, so that what is stored can be told apart.
  run('ffmpeg', ['-loglevel', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x3366cc:s=96x64', '-frames:v', '1', PICTURE]);
}

// Two hits: the first one's picture is missing (404), the second one's is real.
function fakeDeezer() {
  const requests = [];
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname + url.search);
    const base = `http://127.0.0.1:${server.address().port}`;
    if (url.pathname === '/search/album') {
      const hit = (n) => ({ id: n, title: `${ALBUM} ${n}`, artist: { name: ARTIST }, cover_medium: `${base}/small/${n}.png`, cover_xl: `${base}/xl/${n}.png` });
      res.writeHead(200, { 'content-type': 'application/json' });
      return res.end(JSON.stringify({ data: [hit(1), hit(2)], total: 2 }));
    }
    if (url.pathname === '/xl/2.png' || url.pathname.startsWith('/small/')) {
      res.writeHead(200, { 'content-type': 'image/png' });
      return res.end(readFileSync(PICTURE));
    }
    res.writeHead(404, { 'content-type': 'text/html' });
    res.end('<h1>not here</h1>');
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, requests, port: server.address().port })));
}

/** Clicks the button (or menu item) inside `scope` whose text begins with one of `texts` (the interface's language follows the system's). */
const clickText = (s, scope, texts, what) =>
  s.waitFor(
    (scope, texts) => {
      const el = [...document.querySelectorAll(`${scope} button, ${scope} [role="menuitem"]`)].find((b) => texts.some((text) => b.textContent.trim().startsWith(text)));
      if (!el || el.disabled) return null;
      el.click();
      return true;
    },
    what,
    10000,
    scope,
    texts
  );

describe('cover search', () => {
  let s;
  let deezer;
  let libraryId;
  let albumId;

  before(async () => {
    makeAlbum();
    deezer = await fakeDeezer();
    mkdirSync(join(env('HOME'), '.tavrelo'), { recursive: true });
    writeConfig({ deezer_url: `http://127.0.0.1:${deezer.port}` });
    s = await startProgram();
    libraryId = await importThroughPage(s, TREE, 0, 'Pochettes');
    const albums = await importedAlbums(s, libraryId);
    assert.equal(albums.length, 1, JSON.stringify(albums).slice(0, 400));
    albumId = albums[0].id;
    assert.equal(albums[0].cover_url ?? null, null, 'the generated album has no cover of its own');
  });

  after(() =>
    endProgramThen(s, () => {
      deezer?.server.close();
    })
  );

  it('finds covers by artist and title, refuses a missing picture and applies a real one', async () => {
    await s.navigate(`${ORIGIN}/library/${libraryId}/albums/${albumId}`);
    await clickWhenThere(s, '[data-album-more] button', 'the album page').catch(async (e) => {
      await shot(s, 'cover-search-no-album-page');
      throw new Error(`${e.message} at ${await s.execute(() => location.pathname + ' ' + document.body.innerText.slice(0, 300))}`);
    });
    await clickText(s, '.menu-collection', ['Changer de pochette', 'Change cover'], 'the cover item of the collection menu');
    await clickText(s, '[data-cover-menu]', ['Chercher sur Deezer', 'Search on Deezer'], 'the search item');
    const query = await s.waitFor(() => document.querySelector('[data-cover-search] [data-cover-query]')?.value || null, 'the cover search');
    assert.equal(query, `${ARTIST} ${ALBUM}`);
    await clickText(s, '[data-cover-search] .recherche', ['Rechercher', 'Search'], 'the search button');
    await s.waitFor(() => document.querySelectorAll('[data-cover-search] [data-cover-hit]').length === 2 || null, 'the two hits');
    assert.ok(deezer.requests.some((r) => r.startsWith('/search/album?') && new URLSearchParams(r.split('?')[1]).get('q') === query), deezer.requests.join('\n'));
    await shot(s, 'cover-search-hits');

    // The first hit's picture is missing: an error, and still no cover.
    await s.execute(() => document.querySelector('[data-cover-hit="0"]').click());
    await clickWhenThere(s, '[data-cover-apply]', 'the apply button');
    await until(() => (deezer.requests.includes('/xl/1.png') ? true : null), 'the first picture asked for');
    await s.waitFor(() => !!document.querySelector('[data-cover-apply]:not([disabled])') || null, 'the failed apply to end');
    const unchanged = await call(s, 'get_album', { libraryAlbumId: albumId });
    assert.equal(unchanged.value.cover_url ?? null, null);

    // The second one's picture becomes the album's cover.
    await s.execute(() => document.querySelector('[data-cover-hit="1"]').click());
    await clickWhenThere(s, '[data-cover-apply]:not([disabled])', 'the apply button');
    const cover = await until(async () => {
      const answer = await call(s, 'get_album', { libraryAlbumId: albumId });
      return answer.ok && answer.value?.cover_url ? answer.value.cover_url : null;
    }, 'the new cover');
    assert.ok(deezer.requests.includes('/xl/2.png'));
    const probed = JSON.parse(run('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height', '-of', 'json', cover]));
    assert.deepEqual(probed.streams[0], { width: 96, height: 64 });
    await s.waitFor(() => !document.querySelector('[data-cover-search]') || null, 'the search to close');
    await s.waitFor(() => !!document.querySelector('.tete-album [data-zoomable-cover] img') || null, 'the album page showing its cover');
    await shot(s, 'cover-search-applied');
  });
});
