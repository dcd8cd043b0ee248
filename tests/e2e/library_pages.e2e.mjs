// The library pages over a real catalogue: a library made through the form of
// the libraries page, the generated music tree imported into it, then the tracks tab
// (play, rate, the track page), the albums tab and an album page (pin, the
// enlarged cover), then the sidebar (a display menu, organize mode, the open
// buttons' menu) and the theme switch, with screenshots.
// Skipped, with the reason printed, while the back end lacks the library
// commands.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { execFileSync } from 'node:child_process';
import { Session } from './webdriver.mjs';
import { chooseInDialog } from './chosen_paths.mjs';
import { ORIGIN, answerDialog, call, clickWhenThere, env, markSlidesSeen, shot, until, untilProgramGone } from './e2e_support.mjs';

const TREE = join(env('HOME'), 'Musique-e2e');
const ENTER = '\uE007';

/** The track table's header and its first row, as the window shows them. */
const headerAndFirstRow = () => {
  const box = (el) => el && (({ top, bottom }) => ({ top, bottom }))(el.getBoundingClientRect());
  const table = document.querySelector('.table-morceaux');
  return table && { header: box(table.querySelector('.entete')), row: box(table.querySelector('[data-piste]')) };
};
const here = new URL('.', import.meta.url).pathname;

describe('library pages on an imported catalogue', () => {
  let s;
  let missing = null;
  let libraryId = null;

  before(async () => {
    s = await Session.start(env('TAVRELO_WEBDRIVER'), { 'webkitgtk:browserOptions': { binary: env('TAVRELO_PROGRAM'), args: ['--automation'] } });
    await s.waitFor(() => document.readyState === 'complete' && !document.getElementById('demarrage'), 'the start-up screen to go');
    await markSlidesSeen(s);
    for (const [cmd, args] of [['get_library', { libraryId: 1 }]]) {
      const answer = await call(s, cmd, args);
      if (!answer.ok && answer.error.includes('pas encore disponible')) {
        missing = cmd;
        return;
      }
    }
    execFileSync(resolve(here, '../../bench/make_music_tree'), [TREE, '300'], { stdio: 'ignore' });
    // The library is made through the form of the libraries page, which then opens it.
    await s.navigate(`${ORIGIN}/library`);
    await s.waitFor(() => document.querySelector('[data-nouvelle-bibliotheque]')?.click() ?? document.querySelector('[data-formulaire-bibliotheque]') ?? null, 'the new-library button');
    await s.waitFor(() => !!document.querySelector('[data-formulaire-bibliotheque] input[name="nom"]') || null, 'the library form');
    await s.execute(() => {
      const input = document.querySelector('[data-formulaire-bibliotheque] input[name="nom"]');
      input.value = 'E2E';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await shot(s, 'library-form');
    await s.execute(() => document.querySelector('[data-formulaire-bibliotheque] button[type="submit"]').click());
    libraryId = Number(await s.waitFor(() => location.pathname.match(/^\/library\/(\d+)/)?.[1] ?? null, 'the new library to open'));
    const listed = await call(s, 'get_libraries', { profilId: 1 });
    assert.ok(listed.ok && listed.value.some((l) => l.id === libraryId && l.name === 'E2E'), JSON.stringify(listed));
    // The empty library offers the import: the folder goes through the real
    // folder chooser, and the progress shows while it runs.
    await s.waitFor(() => !!document.querySelector('[data-testid="import-view"] [data-action="import-folder"]') || null, 'the import view of the empty library');
    await s.execute(() => {
      window.__progress = [];
      window.__TAVRELO__.listen('import-progress', (e) => window.__progress.push(e.payload.current));
      window.__sawProgress = false;
      const seen = () => {
        if (document.querySelector('[data-import-loader], [data-testid="background-tasks"] [data-task="import"]')) window.__sawProgress = true;
      };
      new MutationObserver(seen).observe(document.body, { childList: true, subtree: true });
    });
    await s.execute(() => document.querySelector('[data-testid="import-view"] [data-action="import-folder"]').click());
    await answerDialog(['Choisir un dossier', 'Choose a folder'], TREE, { folder: true });
    await s.waitFor(() => window.__sawProgress || null, 'the import progress', 30000);
    await shot(s, 'library-import-progress');
    await until(async () => {
      const list = await call(s, 'get_libraries', { profilId: 1 });
      return list.ok && list.value.some((l) => l.id === libraryId && l.total_tracks > 0) ? true : null;
    }, 'the imported tracks', 120000);
    await s.waitFor(() => !document.querySelector('[data-import-loader]') || null, 'the end of the import screen', 30000);
    // The page shows the imported library at once, not its empty welcome again.
    await s.waitFor(() => (!document.querySelector('[data-testid="import-view"]') && document.querySelector('.contenu-page')) || null, "the library's tab after its first import", 30000);
    const progress = await s.execute(() => window.__progress);
    assert.ok(progress.length > 0, 'no import-progress event reached the page');
    assert.deepEqual(progress, [...progress].sort((a, b) => a - b), 'import-progress events out of order');
  });
  after(async () => {
    // Nothing keeps playing into the next program's checks.
    if (s && !missing) await call(s, 'stop_play', {}).catch(() => {});
    try {
      await s?.quit();
    } catch {
      // the program ends with the session
    }
    await untilProgramGone();
  });

  it('lists, plays and rates tracks in the tracks tab', async (t) => {
    if (missing) return t.skip(`"${missing}" is not available yet`);
    await s.navigate(`${ORIGIN}/library/${libraryId}/tracks`);
    const first = await s.waitFor(() => document.querySelector('.table-morceaux [data-piste]')?.dataset.piste ?? null, 'the first rows', 30000);
    const rows = await s.execute(() => document.querySelectorAll('[data-piste]').length);
    assert.ok(rows > 0 && rows <= 500, `${rows} rows in the document`);
    const status = await s.execute(() => document.querySelector('[data-etat-morceaux]').textContent);
    assert.match(status, /\d+ \/ \d[\d\s\u202f\u00a0,.]* /);
    await shot(s, 'library-tracks');

    await s.execute((id) => document.querySelector(`[data-piste="${id}"]`).dispatchEvent(new MouseEvent('dblclick', { bubbles: true })), first);
    await s.waitFor((id) => document.querySelector(`[data-piste="${id}"]`)?.classList.contains('courant') || null, 'the row to be the current track', 20000, first);

    await s.execute((id) => document.querySelector(`[data-piste="${id}"] [data-valeur="4"]`).click(), first);
    const rating = await until(async () => {
      const track = await call(s, 'get_track', { libraryTrackId: first });
      return track.ok && track.value?.rating === 4 ? 4 : null;
    }, 'the rating to be stored');
    assert.equal(rating, 4);

    await s.navigate(`${ORIGIN}/library/${libraryId}/tracks/${first}`);
    const verdict = await s.waitFor((id) => (document.querySelector(`[data-track-page="${id}"] [data-verdict]`)?.textContent ?? '').trim() || null, 'the track page and its verdict', 20000, first);
    const known = ['DSD natif', 'Haute résolution', 'Qualité CD', 'Sans perte', 'Avec perte', 'Native DSD', 'High resolution', 'CD quality', 'Lossless', 'Lossy'];
    assert.ok(known.includes(verdict), verdict);
    // The picture waits for the page to be shown whole.
    await s.waitFor(() => getComputedStyle(document.querySelector('[data-track-page]').closest('.contenu-page')).opacity === '1' || null, 'the track page shown whole');
    await shot(s, 'library-track');
  });

  it('shows the library folder in the folders dialog of the actions menu and opens the artists tab', async (t) => {
    if (missing) return t.skip(`"${missing}" is not available yet`);
    await s.navigate(`${ORIGIN}/library/${libraryId}/artists`);
    await s.waitFor(() => document.querySelector('[data-artiste]') || null, 'the artists tab', 30000);
    await shot(s, 'library-artists');
    await s.waitFor(() => !!document.querySelector('[data-testid="library-actions-button"]') || null, 'the actions button');
    await s.click('[data-testid="library-actions-button"]');
    await s.waitFor(() => !!document.querySelector('[data-testid="library-actions"]') || null, 'the actions menu');
    await shot(s, 'library-actions');
    await s.execute(() => document.querySelector('[data-testid="library-actions"] [data-action="folders"]').click());
    const card = await s.waitFor(
      () => {
        const c = document.querySelector('[data-testid="folders-dialog"] [data-folder]');
        return c && { path: c.dataset.folder, status: c.querySelector('[data-testid="folder-status"]').textContent.trim() };
      },
      'the folder card',
      20000
    );
    assert.equal(card.path.replace(/\/$/, ''), TREE);
    assert.match(card.status, /^(Scanné|Scanned) /);
    await shot(s, 'library-folders');
    await s.execute(() => document.querySelector('[data-testid="folders-dialog"] [data-action="rescan-folder"]').click());
    await s.waitFor(() => /^(Scanné|Scanned) /.test(document.querySelector('[data-testid="folders-dialog"] [data-testid="folder-status"]')?.textContent.trim() ?? '') && !document.querySelector('[data-testid="folders-dialog"] [data-action="rescan-folder"]').disabled || null, 'the folder rescan to end', 60000);
    await s.keys('\uE00C');
    await s.waitFor(() => !document.querySelector('[data-testid="folders-dialog"]') || null, 'the dialog to close');
  });

  it('shows the albums tab and pins an album from its page', async (t) => {
    if (missing) return t.skip(`"${missing}" is not available yet`);
    await s.navigate(`${ORIGIN}/library/${libraryId}/albums`);
    const album = await s.waitFor(() => document.querySelector('.card-album')?.dataset.album ?? null, 'the album cards', 30000);
    await shot(s, 'library-albums');
    await s.navigate(`${ORIGIN}/library/${libraryId}/albums/${album}`);
    await s.waitFor((id) => !!document.querySelector(`[data-album-page="${id}"]`) || null, 'the album page', 20000, album);
    await s.execute(() => document.querySelector('[data-epingler] button').click());
    const pinned = await until(async () => {
      const pins = await call(s, 'get_library_pins', { libraryId });
      return pins.ok && pins.value.some((p) => p.kind === 'album' && String(p.id) === String(album)) ? true : null;
    }, 'the album pin');
    assert.equal(pinned, true);
    await s.waitFor((id) => !!document.querySelector(`.sidebar [data-epingle="album"][href$="/${id}"]`) || null, 'the pin in the sidebar', 20000, album);
    await shot(s, 'library-album');

    // An album's cover opens enlarged; Escape closes it.
    const albums = await call(s, 'get_albums', { libraryId, missingCover: false });
    const covered = albums.value.find((a) => a.cover_url);
    assert.ok(covered, 'no album with a cover');
    await s.navigate(`${ORIGIN}/library/${libraryId}/albums/${covered.id}`);
    await s.click('[data-album-page] [data-zoomable-cover]');
    await s.waitFor(() => document.querySelector('[data-cover-zoom] img[alt="Cover agrandie"]')?.complete || null, 'the enlarged cover', 20000);
    await s.waitFor(() => getComputedStyle(document.querySelector('[data-cover-zoom] .image')).opacity === '1' || null, 'the zoom to settle');
    await shot(s, 'library-cover-zoom');
    await s.keys('\uE00C');
    await s.waitFor(() => !document.querySelector('[data-cover-zoom]') || null, 'the enlarged cover to close');
  });

  it('organizes the sidebar, hides a built-in entry from its display menu and switches the theme', async (t) => {
    if (missing) return t.skip(`"${missing}" is not available yet`);
    const setting = async (key) => (await call(s, 'get_all_settings', {})).value?.[key];
    await s.navigate(`${ORIGIN}/library/${libraryId}/albums`);
    await s.waitFor(() => !!document.querySelector('[data-sidebar] [data-playlists-options]') || null, 'the playlists options button');

    // The playlists display menu hides the recently played entry, which shows as a dot.
    await s.click('[data-playlists-options]');
    await s.waitFor(() => !!document.querySelector('[data-display-menu="playlists"]') || null, 'the playlists display menu');
    await shot(s, 'sidebar-playlists-menu');
    await s.click('[data-display-menu="playlists"] [data-builtin="show_recent_in_playlists"] [role="switch"]');
    await until(async () => ((await setting('show_recent_in_playlists')) === 'false' ? true : null), 'the recent entry hidden');
    await s.waitFor(() => (!document.querySelector('[data-sidebar] a[href="/playlist/recent"]') && document.querySelector('[data-playlists-options] [data-hidden-count="1"]')) || null, 'the entry gone and the dot shown');
    await s.click('[data-display-menu="playlists"] [data-builtin="show_recent_in_playlists"] [role="switch"]');
    await until(async () => ((await setting('show_recent_in_playlists')) === 'true' ? true : null), 'the recent entry shown again');

    // Organize mode from the same menu: the playlists section goes below the pins, then back by dragging.
    await s.execute(() => [...document.querySelectorAll('[data-display-menu="playlists"] [role="menuitem"]')][1].click());
    await s.waitFor(() => document.querySelectorAll('[data-organize] [data-sec-i]').length === 2 || null, 'the organize view with two sections');
    await shot(s, 'sidebar-organize');
    await s.click('[data-organize-section="playlists"] [data-move-down]');
    await until(async () => ((await setting('sidebar_order')) === '["online","pins","playlists"]' ? true : null), 'the playlists below the pins', 10000);
    await s.waitFor(() => document.querySelector('[data-sec-i="0"]')?.dataset.organizeSection === 'pins' || null, 'the pins card first');
    await s.drag('[data-organize-section="playlists"] .tete .poignee', '[data-organize-section="pins"]');
    await until(async () => ((await setting('sidebar_order')) === '["online","playlists","pins"]' ? true : null), 'the playlists dragged back above the pins', 10000);
    // Entries move by their own handle.
    await s.drag('[data-organize-entry="recent"] .poignee', '[data-organize-entry="liked"]');
    await until(async () => ((await setting('sidebar_playlists_order')) === '["recent","liked"]' ? true : null), 'the entries reordered', 10000);
    await s.click('[data-organize-done]');
    await s.waitFor(() => (!document.querySelector('[data-organize]') && [...document.querySelectorAll('[data-section="playlists"] .entree')].map((a) => a.getAttribute('href')).join() === '/playlist/recent,/playlist/liked') || null, 'the sidebar in the new order');

    // The open buttons' menu turns on a library section, which the navigation grid then shows.
    await s.click('[data-open-menu]');
    await s.click('[data-display-menu="open"] [data-tab-row="years"] [role="switch"]');
    await s.waitFor(() => !!document.querySelector('[data-nav-tile="years"]') || null, 'the years tile');
    await shot(s, 'sidebar-open-menu');
    await s.keys('\uE00C');
    await s.waitFor(() => !document.querySelector('[data-display-menu]') || null, 'the menu to close');

    // The theme switch follows the document's class and stores the theme.
    const dark = await s.execute(() => document.documentElement.classList.contains('dark'));
    await s.click('[data-theme-switch]');
    await s.waitFor((was) => document.documentElement.classList.contains('dark') !== was || null, 'the theme to change', 10000, dark);
    assert.equal(await setting('theme'), dark ? 'light' : 'dark');
    assert.equal(await s.execute(() => document.querySelector('[data-theme-switch]').getAttribute('aria-checked')), String(!dark));
    await shot(s, `sidebar-theme-${dark ? 'light' : 'dark'}`);
    await s.click('[data-theme-switch]');
    await s.waitFor((was) => document.documentElement.classList.contains('dark') === was || null, 'the theme back', 10000, dark);
  });

  it('follows the artist, album and composer links of a playing row, click or Enter, and the music goes on', async (t) => {
    if (missing) return t.skip(`"${missing}" is not available yet`);
    const capture = process.env.TAVRELO_E2E_CAPTURE;
    if (!capture) return t.skip('no test sound sink: build alsa_test_device');
    const dir = join(env('HOME'), 'Liens');
    mkdirSync(dir, { recursive: true });
    const file = join(dir, 'lien.flac');
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=120', '-metadata', 'title=Lien', '-metadata', 'artist=Artiste Lien',
      '-metadata', 'album=Album Lien', '-metadata', 'composer=Compositeur Lien', file]);
    const made = await call(s, 'create_library', { payload: { profil_id: 1, name: 'Liens', description: null } });
    assert.ok(made.ok, made.error);
    // Outside the libraries, the file is added once the listener chose it.
    await chooseInDialog(s, file);
    assert.ok((await call(s, 'add_files', { libraryId: made.value.id, files: [file] })).ok);
    const columns = JSON.stringify(['index', 'cover', 'title', 'album', 'tag:composer', 'duration']);
    assert.ok((await call(s, 'set_setting', { key: 'track_columns', value: columns })).ok);
    const tracks = `/library/${made.value.id}/tracks`;
    await s.navigate(ORIGIN + tracks);
    await s.waitFor(() => {
      const play = document.querySelector('[data-piste] button.lire');
      if (!play) return null;
      play.click();
      return true;
    }, 'the row to play', 30000);
    await s.waitFor(() => !['0:00', '', undefined].includes(document.querySelector('[data-testid="player-elapsed"]')?.textContent) || null, 'the track to play', 30000);
    // A reload would start a new document, without this mark.
    await s.execute(() => (window.__sameDocument = true));
    const links = [
      ['.sous a[href*="/artists/"]', 'click'],
      ['a.texte[href*="/albums/"]', 'click'],
      ['.compositeurs a', 'click'],
      ['.sous a[href*="/artists/"]', 'Enter'],
      ['a.texte[href*="/albums/"]', 'Enter'],
      ['.compositeurs a', 'Enter']
    ];
    for (const [css, how] of links) {
      const what = `${how} on ${css}`;
      if ((await s.execute(() => location.pathname)) !== tracks) await s.execute(() => history.back());
      await s.waitFor((p, c) => (location.pathname === p && document.querySelector(`[data-piste] ${c}`)) || null, `the tracks tab before ${what}`, 20000, tracks, css);
      const href = await s.execute((c) => document.querySelector(`[data-piste] ${c}`).getAttribute('href'), css);
      const before = statSync(capture).size;
      if (how === 'click') await s.click(`[data-piste] ${css}`);
      else {
        await s.execute((c) => document.querySelector(`[data-piste] ${c}`).focus(), css);
        await s.keys(ENTER);
      }
      await s.waitFor((h) => location.pathname === h || null, `the page of ${what}`, 20000, href);
      assert.equal(await s.execute(() => window.__sameDocument === true), true, `${what} reloaded the page`);
      // The sink keeps receiving samples: the music did not stop.
      // A loaded machine may take seconds to draw the new page; the music
      // only has to go on meanwhile.
      try {
        await until(() => (statSync(capture).size > before + 44100 ? true : null), `sound after ${what}`, 30000);
      } catch (error) {
        // What the page and the engine believed meanwhile tells a stop from a pause or a stalled output.
        const shown = await s.execute(() => ['player-title', 'player-elapsed', 'player-toggle'].map((id) => {
          const el = document.querySelector(`[data-testid="${id}"]`);
          return el?.getAttribute('aria-label') ?? el?.textContent?.trim();
        }));
        const progress = [await call(s, 'get_progress', {})];
        await new Promise((r) => setTimeout(r, 500));
        progress.push(await call(s, 'get_progress', {}));
        throw new Error(`${error.message}: the page showed ${JSON.stringify(shown)}, the engine's progress 0.5 s apart ${JSON.stringify(progress)}, the capture grew ${statSync(capture).size - before} bytes`);
      }
      assert.notEqual(await s.execute(() => document.querySelector('[data-testid="player-elapsed"]')?.textContent), '0:00', what);
    }
    const tail = readFileSync(capture).subarray(-44100 * 4);
    assert.ok(tail.some((b) => b !== 0), 'the last second captured is silent');
    await call(s, 'stop_play', {});
  });

  it('keeps the first row of album, artist and playlist pages below the sticky header; the playlist numbers its places', async (t) => {
    if (missing) return t.skip(`"${missing}" is not available yet`);
    const albums = await call(s, 'get_albums', { libraryId, missingCover: false });
    const album = albums.value.find((a) => (a.total_tracks ?? 2) > 1) ?? albums.value[0];
    const tracks = await call(s, 'get_tracks_by_album', { libraryId, libraryAlbumId: album.id });
    assert.ok(tracks.ok && tracks.value.length > 0, JSON.stringify(tracks).slice(0, 200));
    const playlist = await call(s, 'create_playlist', { payload: { profil_id: 1, name: 'Places', description: null, color: '#8b5cf6', icon: 'lucide:music', server_id: null, source_id: 0 } });
    assert.ok(playlist.ok, playlist.error);
    // Added in reverse: the places differ from the track numbers.
    const chosen = tracks.value.slice(0, 3).reverse();
    for (const track of chosen) assert.ok((await call(s, 'add_track_to_playlist', { playlistId: playlist.value.id, libraryTrackId: track.id })).ok);
    const artists = await call(s, 'get_artists', { libraryId });
    const artist = artists.value.find((a) => a.total_tracks > 1) ?? artists.value[0];
    const pages = [`/library/${libraryId}/albums/${album.id}`, `/library/${libraryId}/artists/${artist.id}`, `/playlist/${playlist.value.id}`];
    // These pages show their tracks as cards until the list mode is chosen.
    await s.execute(() => localStorage.setItem('viewMode', 'list'));
    for (const path of pages) {
      await s.navigate(ORIGIN + path);
      let seen;
      try {
        seen = await s.waitFor(headerAndFirstRow, `the track table of ${path}`, 30000);
      } finally {
        await shot(s, `track-table-header-${path.split('/')[path.split('/').length - 2]}`);
      }
      assert.ok(seen.header && seen.row, `${path}: ${JSON.stringify(seen)}`);
      assert.ok(seen.row.top >= seen.header.bottom - 0.5, `${path}: the first row (${seen.row.top}–${seen.row.bottom}) lies under the header (${seen.header.top}–${seen.header.bottom})`);
    }
    const numbers = await s.execute(() => [...document.querySelectorAll('[data-piste] .numero')].map((n) => n.textContent.trim()));
    assert.deepEqual(numbers, chosen.map((_, i) => String(i + 1)));
    await s.execute(() => localStorage.setItem('viewMode', 'grid'));
  });
  it('opens a long playlist at its first rows, fills the table as it scrolls to its last place and plays the whole list', async (t) => {
    if (missing) return t.skip(`"${missing}" is not available yet`);
    const made = await call(s, 'create_playlist', { payload: { profil_id: 1, name: 'Longue', description: null, color: '#8b5cf6', icon: 'lucide:music', server_id: null, source_id: 0 } });
    assert.ok(made.ok, made.error);
    const id = made.value.id;
    // More tracks than the page reads first.
    const count = await s.executeAsync(async (libraryId, id) => {
      const tracks = await window.__TAVRELO__.invoke('get_tracks', { libraryId });
      for (const tr of tracks.slice(0, 250)) await window.__TAVRELO__.invoke('add_track_to_playlist', { playlistId: id, libraryTrackId: tr.id });
      return (await window.__TAVRELO__.invoke('get_playlist', { playlistId: id })).track_count;
    }, libraryId, id);
    assert.equal(count, 250);
    await s.execute(() => localStorage.setItem('viewMode', 'list'));
    await s.navigate(`${ORIGIN}/playlist/${id}`);
    const line = await s.waitFor(() => (document.querySelector('.table-morceaux [data-piste]') && document.querySelector('.tete-playlist .ligne')?.textContent) || null, 'the long playlist', 30000);
    assert.match(line, /250/);
    const places = () => [...document.querySelectorAll('.table-morceaux [data-piste] [data-texte="numero"]')].map((n) => n.textContent.trim());
    assert.equal((await s.execute(places))[0], '1');
    // Scrolled to its end, the rows beyond the first read are drawn with their places.
    await s.execute(() => {
      let el = document.querySelector('.table-morceaux');
      while (el && !(el.scrollHeight > el.clientHeight && /(auto|scroll)/.test(getComputedStyle(el).overflowY))) el = el.parentElement;
      (el ?? document.scrollingElement).scrollTop = 1e9;
    });
    await s.waitFor(() => [...document.querySelectorAll('.table-morceaux [data-piste] [data-texte="numero"]')].some((n) => n.textContent.trim() === '250') || null, 'the last place drawn', 20000);
    await shot(s, 'long-playlist-end');
    await s.execute(() => document.querySelector('.tete-playlist .actions button').click());
    await until(async () => {
      const queue = await call(s, 'get_queue', { profilId: 1 });
      return queue.ok && queue.value.tracks.length === 250 ? true : null;
    }, 'the whole playlist in the queue', 20000);
    await call(s, 'stop_play', {});
    await s.execute(() => localStorage.setItem('viewMode', 'grid'));
  });
  it("switches to a new profile: nothing of the first one stays, and its queue works from the start", async (t) => {
    if (missing) return t.skip(`"${missing}" is not available yet`);
    const made = await call(s, 'create_profile', { payload: { name: 'Seconde', color: '#0ea5e9', avatar: null } });
    assert.ok(made.ok, made.error);
    await s.navigate(`${ORIGIN}/library/${libraryId}/albums`);
    const ownPlaylists = '[data-sidebar] a[href^="/playlist/"]:not([href="/playlist/liked"]):not([href="/playlist/recent"])';
    await s.waitFor((css) => document.querySelector(css) || null, "the first profile's playlists in the sidebar", 20000, ownPlaylists);
    const errors = await s.execute(() => {
      window.__queueErrors = [];
      const original = console.error;
      console.error = (...args) => {
        if (String(args[0]).includes("file d'attente")) window.__queueErrors.push(args.map(String).join(' '));
        original(...args);
      };
      return window.__queueErrors;
    });
    assert.deepEqual(errors, []);
    await clickWhenThere(s, '[data-profile-menu] button', 'the profile menu');
    await clickWhenThere(s, '[data-profile-menu] [role="menuitem"]', 'the change-profile entry');
    await clickWhenThere(s, '[data-profile="Seconde"] button.choisir', 'the new profile');
    // Its pages start at home, with none of the first profile's libraries, playlists or history.
    await s.waitFor(() => location.pathname === '/' || null, 'home after the switch');
    await s.waitFor((css) => !document.querySelector(css) || null, "the first profile's playlists gone", 20000, ownPlaylists);
    const queue = await call(s, 'get_queue', { profilId: made.value.id });
    assert.ok(queue.ok, queue.error);
    assert.deepEqual(queue.value.tracks, []);
    assert.deepEqual(await s.execute(() => window.__queueErrors), []);
    await shot(s, 'profile-switched');
    const libraries = await call(s, 'get_libraries', { profilId: made.value.id });
    assert.deepEqual(libraries.value, []);
  });
  it('moves through the track table from the keyboard: one Tab stop, arrows between rows, Enter plays', async (t) => {
    if (missing) return t.skip(`"${missing}" is not available yet`);
    // The profile of the library (the switch above moved away from it).
    const first = (await call(s, 'get_all_profiles', {})).value.find((p) => p.id === 1);
    await s.navigate(`${ORIGIN}/`);
    await clickWhenThere(s, '[data-profile-menu] button', 'the profile menu');
    await clickWhenThere(s, '[data-profile-menu] [role="menuitem"]', 'the change-profile entry');
    await clickWhenThere(s, `[data-profile="${first.name}"] button.choisir`, 'the first profile');
    await s.waitFor(() => !document.querySelector('[data-profile-popin]') || null, 'the chooser to close');
    await s.navigate(`${ORIGIN}/library/${libraryId}/tracks`);
    await s.waitFor(() => document.querySelector('.table-morceaux [data-piste]') || null, 'the rows', 30000);
    const stops = await s.execute(() => [...document.querySelectorAll('.table-morceaux .corps *')].filter((el) => el.tabIndex >= 0).map((el) => el.dataset.piste ?? el.tagName));
    assert.equal(stops.length, 1, JSON.stringify(stops.slice(0, 10)));
    await s.execute(() => document.querySelector('.table-morceaux .corps [tabindex="0"]').focus());
    const focused = () => s.execute(() => document.activeElement?.dataset?.piste ?? document.activeElement?.tagName);
    const ids = await s.execute(() => [...document.querySelectorAll('.table-morceaux .corps [data-piste]')].slice(0, 3).map((r) => r.dataset.piste));
    assert.equal(await focused(), ids[0]);
    await s.keys('\uE015');
    assert.equal(await focused(), ids[1], JSON.stringify(ids));
    await s.keys('\uE015');
    assert.equal(await focused(), ids[2], JSON.stringify(ids));
    await s.keys('\uE013');
    assert.equal(await focused(), ids[1], JSON.stringify(ids));
    await s.keys(ENTER);
    await s.waitFor((id) => document.querySelector(`[data-piste="${id}"]`)?.classList.contains('courant') || null, 'the row played from Enter', 20000, ids[1]);
    await call(s, 'stop_play', {});
    // One Tab leaves the table.
    await s.keys('\uE004');
    assert.equal(await s.execute(() => !!document.activeElement?.closest('.table-morceaux .corps')), false);
  });

  it('a link to a track removed since opens a page that says it is gone, without a reload', async (t) => {
    if (missing) return t.skip(`"${missing}" is not available yet`);
    const dir = join(env('HOME'), 'Disparus');
    mkdirSync(dir, { recursive: true });
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=330:duration=5', '-metadata', 'title=Disparu', '-metadata', 'artist=Artiste Disparu',
      '-metadata', 'album=Album Disparu', join(dir, 'disparu.flac')]);
    const made = await call(s, 'create_library', { payload: { profil_id: 1, name: 'Disparus', description: null } });
    assert.ok(made.ok, made.error);
    const lib = made.value.id;
    await chooseInDialog(s, dir, { folder: true });
    assert.ok((await call(s, 'add_directory', { libraryId: lib, directory: dir })).ok);
    const [track] = (await call(s, 'get_tracks', { libraryId: lib })).value;
    assert.ok(track?.album_id != null, JSON.stringify(track));
    await s.navigate(`${ORIGIN}/library/${lib}/tracks`);
    await s.waitFor(() => document.querySelector('[data-piste]') || null, 'the track row', 30000);
    await s.execute(() => (window.__sameDocument = true));
    const [folder] = (await call(s, 'get_library_dirs', { libraryId: lib })).value;
    assert.ok((await call(s, 'remove_library_dir', { dirId: folder.id })).ok);
    const follow = (href) =>
      s.execute((h) => {
        const a = document.createElement('a');
        a.href = h;
        document.body.append(a);
        a.click();
        a.remove();
      }, href);
    await follow(`/library/${lib}/tracks/${track.id}`);
    // The page's language follows the machine's: the text is one of the five.
    const texts = (key) =>
      ['fr', 'en', 'es', 'de', 'it'].map((lang) => key.split('.').reduce((node, k) => node[k], JSON.parse(readFileSync(resolve(here, `../../web/src/lib/dictionaries/${lang}.json`), 'utf8'))));
    const said = await s.waitFor(() => document.querySelector('[data-track-state="gone"] h2')?.textContent || null, 'the removed track page', 20000);
    assert.ok(texts('track_view.gone').includes(said), said);
    await shot(s, 'removed-track');
    // Its album is still listed (the folder's albums stay, empty): its page
    // must not show the removed track from a cached copy.
    await follow(`/library/${lib}/albums/${track.album_id}`);
    await s.waitFor(() => document.querySelector('[data-album-page], [data-album-state]') || null, 'the album page', 20000);
    assert.equal(await s.execute((id) => !!document.querySelector(`[data-piste="${id}"]`), track.id), false, 'the removed track is still listed');
    assert.equal(await s.execute(() => window.__sameDocument === true), true, 'the page reloaded');
  });
});
