// The card modes of the track lists over an imported catalogue: an album's
// tracks as album rows in two columns (covers on and off, the row menu, the
// table in list mode), a playlist's cards with its selection and remove
// entry, the same-album grid of a track page, the artist and genre pages'
// cards, the artists tab's composers and a composer's cards, and the years
// tab's carousels built as they come near, with screenshots in both themes.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { ORIGIN, call, endProgram, env, importThroughPage, shotsBothThemes, startProgram, until } from './e2e_support.mjs';

const TREE = join(env('HOME'), 'Musique-modes');
const ESCAPE = '\uE00C';

/** The ids of the album rows of each column under `css`. */
const columnsOf = (css) => [...document.querySelectorAll(`${css} .colonne`)].map((c) => [...c.querySelectorAll('.row-album-track')].map((r) => r.dataset.piste));

describe('card modes of the track lists', () => {
  let s;
  let libraryId;
  let album;
  let albumTracks;
  before(async () => {
    s = await startProgram();
    libraryId = await importThroughPage(s, TREE, 80, 'Modes');
    // The texts checked below are the French ones; every list starts in card mode.
    assert.ok((await call(s, 'set_setting', { key: 'language', value: 'fr' })).ok);
    await s.execute(() => {
      localStorage.setItem('viewMode', 'grid');
      localStorage.removeItem('album:jaquettes');
    });
    const albums = await until(async () => {
      const answer = await call(s, 'get_albums', { libraryId, missingCover: false });
      return answer.ok && answer.value.length ? answer.value : null;
    }, 'the imported albums');
    for (const a of [...albums].sort((x, y) => (y.total_tracks ?? 0) - (x.total_tracks ?? 0))) {
      const tracks = await call(s, 'get_tracks_by_album', { libraryId, libraryAlbumId: a.id });
      if (tracks.ok && tracks.value.length >= 3) {
        album = a;
        albumTracks = tracks.value;
        break;
      }
    }
    assert.ok(album, 'no album of three tracks or more');
  });
  after(() => endProgram(s));

  it('shows an album as album rows in two columns, hides their covers, opens a row menu, and lists it as a table', async () => {
    await s.navigate(`${ORIGIN}/library/${libraryId}/albums/${album.id}`);
    await s.waitFor((n) => document.querySelectorAll('[data-album-cards] .row-album-track').length === n || null, 'the album rows', 30000, albumTracks.length);
    const columns = await s.execute(columnsOf, '[data-album-cards]');
    // One disc: two columns filled top to bottom, the first holding the odd row.
    if (columns.length === 2) {
      assert.equal(columns[0].length, Math.ceil(albumTracks.length / 2), JSON.stringify(columns));
      assert.equal(columns[0].length + columns[1].length, albumTracks.length);
    }
    assert.ok(await s.execute(() => document.querySelectorAll('[data-album-cards] .row-album-track .jaquette').length > 0));
    await shotsBothThemes(s, 'album-cards');

    await s.click('[data-album-covers] button');
    await s.waitFor(() => (!document.querySelector('[data-album-cards] .jaquette') && localStorage.getItem('album:jaquettes') === '0') || null, 'the covers hidden and kept');
    await shotsBothThemes(s, 'album-cards-no-covers');
    await s.click('[data-album-covers] button');
    await s.waitFor(() => !!document.querySelector('[data-album-cards] .jaquette') || null, 'the covers back');

    // The row menu, from a right-click as from the more button.
    await s.execute(() => {
      const row = document.querySelector('[data-album-cards] .row-album-track');
      const r = row.getBoundingClientRect();
      row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 60, clientY: r.top + 20 }));
    });
    await s.waitFor(() => document.querySelectorAll('[data-menu-morceau] [role="menuitem"]').length > 0 || null, 'the row menu');
    await shotsBothThemes(s, 'album-cards-menu');
    await s.keys(ESCAPE);
    await s.waitFor(() => !document.querySelector('[data-menu-morceau]') || null, 'the menu to close');

    await s.click('.choix-vue [aria-label="Liste"]');
    await s.waitFor((n) => document.querySelectorAll('.table-morceaux [data-piste]').length === n || null, 'the album table', 20000, albumTracks.length);
    assert.equal(await s.execute(() => document.querySelector('[data-album-cards]')), null);
    await shotsBothThemes(s, 'album-list');
    await s.click('.choix-vue [aria-label="Grille"]');
    await s.waitFor(() => !!document.querySelector('[data-album-cards]') || null, 'card mode again');
  });

  it('shows a playlist as numbered cards, selects them, and removes one from its menu', async () => {
    const made = await call(s, 'create_playlist', { payload: { profil_id: 1, name: 'Cartes', description: null, color: '#0ea5e9', icon: 'lucide:music', server_id: null, source_id: 0 } });
    assert.ok(made.ok, made.error);
    const chosen = albumTracks.slice(0, 3);
    for (const track of chosen) assert.ok((await call(s, 'add_track_to_playlist', { playlistId: made.value.id, libraryTrackId: track.id })).ok);
    await s.navigate(`${ORIGIN}/playlist/${made.value.id}`);
    await s.waitFor(() => document.querySelectorAll('[data-playlist-cards] .row-album-track').length === 3 || null, 'the playlist cards', 30000);
    const shown = await s.execute(() => [...document.querySelectorAll('[data-playlist-cards] .row-album-track')].map((r) => [r.dataset.piste, r.querySelector('.chiffre').textContent.trim()]));
    assert.deepEqual(shown, chosen.map((t, i) => [String(t.id), String(i + 1)]));
    await shotsBothThemes(s, 'playlist-cards');

    // Selection mode: check boxes instead of numbers, no buttons, a click ticks.
    await s.click('.barre .bouton-outil[aria-pressed]');
    await s.waitFor(() => (document.querySelectorAll('[data-playlist-cards] .case').length === 3 && !document.querySelector('[data-playlist-cards] .boutons button')) || null, 'the check boxes');
    await s.execute(() => document.querySelector('[data-playlist-cards] .row-album-track').click());
    await s.waitFor(() => document.querySelectorAll('[data-playlist-cards] .case.on').length === 1 || null, 'one ticked row');
    await shotsBothThemes(s, 'playlist-cards-selection');
    await s.click('.barre .bouton-outil[aria-pressed="true"]');
    await s.waitFor(() => !document.querySelector('[data-playlist-cards] .case') || null, 'selection mode to end');

    await s.execute(() => document.querySelector('[data-playlist-cards] .row-album-track .plus').click());
    const seen = await s.waitFor(() => {
      const items = [...document.querySelectorAll('[data-menu-morceau] [role="menuitem"]')];
      const item = items.find((b) => b.textContent.trim() === 'Retirer de la playlist');
      if (!item) return items.length ? { items: items.map((b) => b.textContent.trim()) } : null;
      item.click();
      return { removed: true };
    }, 'the row menu with its remove entry');
    assert.ok(seen.removed, `the menu offers ${JSON.stringify(seen.items)}`);
    const left = await until(async () => {
      const now = await call(s, 'get_playlist_tracks_view', { playlistId: made.value.id });
      return now.ok && now.value.length === 2 ? now.value : null;
    }, 'the playlist without its first card');
    assert.deepEqual(left.map((t) => t.id), chosen.slice(1).map((t) => t.id));
    await s.waitFor(() => document.querySelectorAll('[data-playlist-cards] .row-album-track').length === 2 || null, 'two cards left');
  });

  it('marks the shown track among the same album rows of a track page', async () => {
    const track = albumTracks[1];
    await s.navigate(`${ORIGIN}/library/${libraryId}/tracks/${track.id}`);
    const marked = await s.waitFor(() => document.querySelector('[data-same-album] .row-album-track.marque')?.dataset.piste ?? null, 'the same-album rows', 30000);
    assert.equal(marked, String(track.id));
    assert.equal(await s.execute(() => document.querySelector('[data-same-album] .row-album-track.marque .sous')?.textContent), 'Morceau affiché');
    assert.equal(await s.execute(() => document.querySelector('[data-same-album] .jaquette')), null);
    await shotsBothThemes(s, 'track-same-album');
  });

  it('shows the artist and genre tracks as cards', async () => {
    const artists = await call(s, 'get_artists', { libraryId });
    const artist = artists.value.find((a) => a.total_tracks > 1) ?? artists.value[0];
    await s.navigate(`${ORIGIN}/library/${libraryId}/artists/${artist.id}`);
    await s.waitFor(() => document.querySelectorAll('[data-artist-cards] .row-album-track').length > 0 || null, 'the artist cards', 30000);
    await shotsBothThemes(s, 'artist-cards');
    const genres = await call(s, 'get_genres', { libraryId });
    assert.ok(genres.ok && genres.value.length, JSON.stringify(genres).slice(0, 200));
    await s.navigate(`${ORIGIN}/library/${libraryId}/genres/${encodeURIComponent(genres.value[0].name)}?vue=morceaux`);
    await s.waitFor(() => document.querySelectorAll('[data-period-cards] .row-album-track').length > 0 || null, 'the genre cards', 30000);
    const first = await s.execute(() => document.querySelector('[data-period-cards] .chiffre').textContent.trim());
    assert.equal(first, '1');
    await shotsBothThemes(s, 'genre-cards');
  });

  it('switches the artists tab to its composers, and lists a composer\'s tracks as cards sorted from its menu', async () => {
    await s.navigate(`${ORIGIN}/library/${libraryId}/artists`);
    await s.waitFor(() => {
      const tab = [...document.querySelectorAll('[role="radio"]')].find((b) => b.textContent.includes('Compositeurs'));
      tab?.click();
      return tab ? true : null;
    }, 'the composers mode', 30000);
    const composer = await s.waitFor(() => document.querySelector('[data-compositeur]')?.dataset.compositeur ?? null, 'the composer cards', 20000);
    await shotsBothThemes(s, 'artists-composers');
    await s.navigate(`${ORIGIN}/library/${libraryId}/composers/${encodeURIComponent(composer)}?vue=morceaux`);
    await s.waitFor(() => document.querySelectorAll('[data-composer-cards] .row-album-track').length > 0 || null, "the composer's cards", 30000);
    const sorted = await s.execute(() => !!document.querySelector('[data-composer-track-sort] .declencheur'));
    if (sorted) {
      await s.click('[data-composer-track-sort] .declencheur');
      await s.waitFor(() => {
        const choice = [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === 'Titre');
        choice?.click();
        return choice ? true : null;
      }, 'the title sort');
      const titles = await s.waitFor(() => {
        const list = [...document.querySelectorAll('[data-composer-cards] .row-album-track .titre')].map((t) => t.textContent.trim());
        const sortedCopy = [...list].sort((a, b) => a.localeCompare(b, undefined, { numeric: true, sensitivity: 'base' }));
        return list.length && list.join() === sortedCopy.join() ? list : null;
      }, 'the tracks sorted by title');
      assert.ok(titles.length > 0);
    }
    await shotsBothThemes(s, 'composer-cards');
    await s.click('.choix-vue [aria-label="Liste"]');
    await s.waitFor(() => document.querySelector('.table-morceaux [data-piste]') || null, "the composer's table");
    await shotsBothThemes(s, 'composer-list');
    await s.click('.choix-vue [aria-label="Grille"]');
  });

  it('builds the years carousels in reach, with arrows, and keeps placeholders for the others', async () => {
    await s.navigate(`${ORIGIN}/library/${libraryId}/years`);
    await s.waitFor(() => document.querySelector('[data-years-page] [data-decade] [data-carousel] [data-carousel-row] > *') || null, 'the first decade carousel', 30000);
    // Every section in reach is built; a section still waiting lies more than 600 px below the view.
    const waiting = await s.execute(() => {
      const scroller = document.querySelector('[data-years-page]').closest('.defilement') ?? document.scrollingElement;
      const bottom = scroller.getBoundingClientRect().bottom;
      return [...document.querySelectorAll('[data-carousel-placeholder]')].map((p) => p.getBoundingClientRect().top - bottom);
    });
    for (const gap of waiting) assert.ok(gap > 600 - 1, `a placeholder ${gap} px below the view`);
    await shotsBothThemes(s, 'years-carousels');
  });
});
