// Home, playlists and mixes over an imported catalogue: the home page, a
// smart playlist and a mix made through their dialog, a playlist exported to
// an M3U8 file through the real save chooser and imported back through the
// open chooser, with screenshots of each page in both themes.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { ORIGIN, answerDialog, call, clickWhenThere, endProgram, env, importThroughPage, shotsBothThemes, startProgram, timeNavigation, typeInto, until } from './e2e_support.mjs';

const TREE = join(env('HOME'), 'Musique-pages');

const playlists = async (s) => {
  const answer = await call(s, 'get_playlists', { profilId: 1, sourceId: null });
  assert.ok(answer.ok, answer.error);
  return answer.value;
};

describe('home, playlists and mixes on an imported catalogue', () => {
  let s;
  let libraryId;
  before(async () => {
    s = await startProgram();
    libraryId = await importThroughPage(s, TREE, 60, 'Pages');
  });
  after(() => endProgram(s));

  it('greets on the home page with the library figures and its sections', async () => {
    await s.navigate(`${ORIGIN}/`);
    const home = await s.waitFor(() => {
      const page = document.querySelector('[data-home]');
      const figures = page?.querySelector('.chiffres');
      if (!page || !figures) return null;
      return { greeting: page.querySelector('[data-greeting]').textContent, figures: figures.textContent, genres: page.querySelectorAll('.tuile-genre').length };
    }, 'the home page with its figures', 30000);
    assert.match(home.greeting, /^(Bonjour|Bon après-midi|Bonsoir|Bonne nuit|Good (morning|afternoon|evening|night))/);
    assert.match(home.figures, /\d/);
    await s.waitFor(() => document.querySelector('[data-home] [data-mix]') ?? null, 'a mix card on the home page', 30000);
    await shotsBothThemes(s, 'home');
  });

  it('keeps home between visits, out of reach of the keyboard while another page is open', async () => {
    await timeNavigation(s, '/', `[data-home-complete="${libraryId}"]`, 30000);
    await s.execute(() => (document.querySelector('[data-kept-home]').dataset.marque = 'gardee'));
    await timeNavigation(s, '/feedback', '[data-feedback-page]', 30000);
    const away = await s.execute(() => {
      const kept = document.querySelector('[data-kept-home]');
      return { hidden: kept.getAttribute('aria-hidden'), height: kept.getBoundingClientRect().height, complete: !!kept.querySelector('[data-home-complete]') };
    });
    assert.deepEqual(away, { hidden: 'true', height: 0, complete: false });
    // Tab from the last control before the hidden home, and Shift+Tab from the first one after it, both pass over it.
    const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select, textarea, [tabindex]:not([tabindex="-1"])';
    for (const [side, keys] of [['before', ['\uE004']], ['after', ['\uE008', '\uE004']]]) {
      await s.execute((side, css) => {
        const kept = document.querySelector('[data-kept-home]');
        const outside = [...document.querySelectorAll(css)].filter((el) => !kept.contains(el) && el.getClientRects().length > 0);
        const pick = side === 'before'
          ? outside.filter((el) => kept.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_PRECEDING).at(-1)
          : outside.find((el) => kept.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
        pick.focus();
      }, side, FOCUSABLE);
      await s.keys(...keys);
      const landed = await s.execute(() => ({ inside: document.querySelector('[data-kept-home]').contains(document.activeElement), on: document.activeElement?.tagName }));
      assert.equal(landed.inside, false, `Tab from ${side} the hidden home landed in it (${landed.on})`);
    }
    await timeNavigation(s, '/', `[data-home-complete="${libraryId}"]`, 30000);
    const back = await s.execute(() => {
      const kept = document.querySelector('[data-kept-home]');
      return { same: kept.dataset.marque, hidden: kept.getAttribute('aria-hidden'), tall: kept.getBoundingClientRect().height > 100, figures: /\d/.test(kept.querySelector('.chiffres')?.textContent ?? '') };
    });
    assert.deepEqual(back, { same: 'gardee', hidden: null, tall: true, figures: true });
  });

  it('shows home on a return before the router has drawn it, and ends on a page clicked meanwhile', async () => {
    // The addresses of the links marked as the open page, outside the kept home.
    const MARKED = 'a[aria-current="page"]:not([data-kept-home] a)';
    for (let i = 0; i < 3; i++) {
      await timeNavigation(s, '/feedback', '[data-feedback-page]', 30000);
      const shown = await s.executeAsync((css) => {
        const click = (href) => {
          const a = document.createElement('a');
          a.href = href;
          document.body.append(a);
          a.click();
          a.remove();
        };
        click('/');
        // A task later: home is on screen and marked in the links, its answers maybe not read yet; then another page.
        return new Promise((done) =>
          setTimeout(() => {
            const state = {
              path: location.pathname,
              hidden: document.querySelector('[data-kept-home]').getAttribute('aria-hidden'),
              feedback: !!document.querySelector('[data-feedback-page]'),
              marked: [...document.querySelectorAll(css)].map((a) => a.getAttribute('href'))
            };
            click('/playlists');
            done(state);
          }, 0)
        );
      }, MARKED);
      assert.deepEqual({ ...shown, home: shown.marked.includes('/') }, { path: '/', hidden: null, feedback: false, marked: shown.marked, home: true });
      await s.waitFor(() => document.querySelector('[data-playlists-page]') ?? null, 'the playlists page clicked meanwhile', 30000);
      // Whichever order the router ends the two in, the page clicked last stays.
      await s.executeAsync(() => new Promise((r) => setTimeout(r, 300)));
      const after = await s.execute((css) => ({
        path: location.pathname,
        playlists: !!document.querySelector('[data-playlists-page]'),
        hidden: document.querySelector('[data-kept-home]').getAttribute('aria-hidden'),
        home: [...document.querySelectorAll(css)].some((a) => a.getAttribute('href') === '/') || !!document.querySelector('.onglets .pilule:first-child[aria-current]')
      }), MARKED);
      assert.deepEqual(after, { path: '/playlists', playlists: true, hidden: 'true', home: false });
    }
  });

  it('is complete on a return only with what changed meanwhile drawn, and at once when nothing did', async () => {
    const db = join(env('XDG_DATA_HOME'), 'io.tavrelo.desktop-player', 'tavrelo.db');
    // Written by another connection, as another program on the same file would.
    const write = (sql) => execFileSync('sqlite3', ['-cmd', '.timeout 10000', db, sql]);
    const quoted = (text) => `'${text.replaceAll("'", "''")}'`;
    // Back home; the genre tiles as they are the moment home is marked complete.
    const returnHome = () =>
      s.executeAsync(
        (id) =>
          new Promise((done) => {
            const kept = document.querySelector('[data-kept-home]');
            const tiles = () => [...kept.querySelectorAll('.tuile-genre')].map((a) => decodeURIComponent(a.getAttribute('href').split('/genres/')[1]));
            const watch = new MutationObserver(() => {
              if (!kept.querySelector(`[data-home-complete="${id}"]`)) return;
              watch.disconnect();
              done(tiles());
            });
            watch.observe(kept, { subtree: true, childList: true, attributes: true, attributeFilter: ['data-home-complete'] });
            const a = document.createElement('a');
            a.href = '/';
            document.body.append(a);
            a.click();
            a.remove();
          }),
        libraryId
      );
    await timeNavigation(s, '/', `[data-home-complete="${libraryId}"]`, 30000);
    await timeNavigation(s, '/feedback', '[data-feedback-page]', 30000);
    const before = await returnHome();
    assert.ok(before.length > 0, 'no genre tile on home');
    const renamed = before[0];
    const NEW = 'Zydeco e2e';
    await timeNavigation(s, '/feedback', '[data-feedback-page]', 30000);
    write(`UPDATE library_cache SET genre = ${quoted(NEW)} WHERE genre = ${quoted(renamed)}`);
    try {
      const changed = await returnHome();
      assert.ok(changed.includes(NEW) && !changed.includes(renamed), `home complete with ${JSON.stringify(changed)}`);
      await timeNavigation(s, '/feedback', '[data-feedback-page]', 30000);
      assert.deepEqual(await returnHome(), changed);
    } finally {
      write(`UPDATE library_cache SET genre = ${quoted(renamed)} WHERE genre = ${quoted(NEW)}`);
    }
    await timeNavigation(s, '/feedback', '[data-feedback-page]', 30000);
    assert.deepEqual(await returnHome(), before);
  });

  it('creates a smart playlist through the rule dialog with a live count and shows its rules', async () => {
    await s.navigate(`${ORIGIN}/playlists`);
    await clickWhenThere(s, '[data-new-smart]', 'the smart-playlist button');
    await s.waitFor(() => document.querySelector('[data-smart-dialog] [data-rule]') ?? null, 'the rule editor', 20000);
    // One rule: duration at least 0 s matches every track.
    await s.execute(() => {
      const field = document.querySelector('[data-smart-dialog] [data-field]');
      field.value = 'duration';
      field.dispatchEvent(new Event('change', { bubbles: true }));
    });
    // Rating and duration are both numbers: the operator of the first rule stays.
    await s.waitFor(() => document.querySelector('[data-smart-dialog] [data-op] option[value="between"]') ?? null, 'the number operators');
    await s.execute(() => {
      const op = document.querySelector('[data-smart-dialog] [data-op]');
      op.value = 'gte';
      op.dispatchEvent(new Event('change', { bubbles: true }));
    });
    await typeInto(s, '[data-smart-dialog] [data-value]', '0');
    await typeInto(s, '[data-smart-dialog] [data-smart-name]', 'Tout le catalogue');
    // The count follows the last change: every track lasts at least 0 s.
    const stats = await call(s, 'get_library_stats', { libraryId });
    await s.waitFor((n) => document.querySelector('[data-smart-count]')?.dataset.smartCount === String(n) || null, 'the live count of every track', 20000, stats.value.total_tracks);
    await shotsBothThemes(s, 'smart-dialog');
    await s.execute(() => document.querySelector('[data-smart-save]').click());
    await s.waitFor(() => !document.querySelector('[data-smart-dialog]') || null, 'the dialog to close');
    const smart = (await playlists(s)).find((p) => p.name === 'Tout le catalogue');
    assert.ok(smart?.is_smart, JSON.stringify(smart));
    const rules = await call(s, 'get_smart_playlist_rules', { playlistId: smart.id });
    assert.deepEqual(rules.value.rules, [{ field: 'duration', op: 'gte', value: '0' }]);
    assert.equal(rules.value.limit, null);
    await s.navigate(`${ORIGIN}/playlist/${smart.id}`);
    const subtitle = await s.waitFor(() => document.querySelector('[data-playlist-subtitle]')?.textContent ?? null, 'the rules summary');
    assert.match(subtitle, /0/);
    await s.waitFor(() => document.querySelectorAll('[data-piste]').length > 0 || null, 'the tracks of the smart playlist', 20000);
    await shotsBothThemes(s, 'smart-playlist');
  });

  it('creates a mix of 30 tracks whose card draws on the mixes tab', async () => {
    await s.navigate(`${ORIGIN}/library/${libraryId}/mixes`);
    try {
      await clickWhenThere(s, '[data-new-mix]', 'the new-mix tile');
    } catch (error) {
      await shotsBothThemes(s, 'mixes-missing');
      const seen = await s.execute(() => [location.pathname, document.querySelector('.defile')?.textContent?.slice(0, 400)]);
      throw new Error(`${error.message}: ${JSON.stringify(seen)}`);
    }
    await clickWhenThere(s, '[data-smart-dialog][data-mix="true"] [data-mix-size="30"]', 'the mix sizes');
    await typeInto(s, '[data-smart-dialog] [data-smart-name]', 'Mix du soir');
    await s.execute(() => document.querySelector('[data-preset="never_played"]').click());
    await s.waitFor(() => document.querySelector('[data-smart-count]') ?? null, 'the live count', 20000);
    await s.execute(() => document.querySelector('[data-smart-save]').click());
    await s.waitFor(() => !document.querySelector('[data-smart-dialog]') || null, 'the dialog to close');
    const mix = (await playlists(s)).find((p) => p.name === 'Mix du soir');
    assert.ok(mix?.is_mix, JSON.stringify(mix));
    const rules = await call(s, 'get_smart_playlist_rules', { playlistId: mix.id });
    assert.deepEqual(rules.value.limit, { count: 30, sort: 'random', desc: false });
    const drawn = await s.waitFor((key) => {
      const card = document.querySelector(`[data-mix="${key}"]`);
      return card && !card.querySelector('.barre') ? card.querySelector('.meta')?.textContent : null;
    }, 'the mix card to draw', 30000, 'perso:' + mix.id);
    assert.match(drawn, /\d+/);
    await shotsBothThemes(s, 'mixes');
  });

  it('exports a playlist to M3U8 through the save chooser and imports it back', async () => {
    const created = await call(s, 'create_playlist', { payload: { profil_id: 1, name: 'a/b:c', description: null, color: '#22c55e', icon: 'lucide:music', server_id: null, source_id: 0 } });
    assert.ok(created.ok, created.error);
    const tracks = (await call(s, 'get_tracks', { libraryId })).value ?? [];
    const chosen = tracks.filter((t) => t.path).slice(0, 5);
    assert.equal(chosen.length, 5);
    for (const t of chosen) assert.ok((await call(s, 'add_track_to_playlist', { playlistId: created.value.id, path: t.path, libraryTrackId: t.id })).ok);

    await s.navigate(`${ORIGIN}/playlists`);
    await s.waitFor(() => {
      const card = document.querySelector('[data-playlist-card="a/b:c"]');
      if (!card) return null;
      card.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 300, clientY: 300 }));
      return true;
    }, 'the playlist card', 20000);
    await shotsBothThemes(s, 'playlists-menu');
    const offered = await s.waitFor(() => {
      const item = [...document.querySelectorAll('[data-playlist-menu] [role="menuitem"]')].find((b) => /M3U8/.test(b.textContent));
      if (!item) return null;
      item.click();
      return true;
    }, 'the export entry');
    assert.ok(offered);
    const dest = join(env('HOME'), 'export-e2e.m3u8');
    await answerDialog(['Exporter en M3U8', 'Export as M3U8'], dest, { save: true });
    await until(() => (existsSync(dest) ? true : null), 'the M3U8 file', 20000);
    const lines = readFileSync(dest, 'utf8').split(/\r?\n/).filter((l) => l && !l.startsWith('#'));
    assert.deepEqual(lines, chosen.map((t) => t.path));

    assert.ok((await call(s, 'delete_playlist', { playlistId: created.value.id })).ok);
    await s.navigate(`${ORIGIN}/playlists`);
    await clickWhenThere(s, '[data-import-m3u]', 'the import button');
    await answerDialog(['Importer des fichiers M3U', 'Import M3U files'], dest);
    const imported = await until(async () => (await playlists(s)).find((p) => p.name.startsWith('export-e2e')) ?? null, 'the imported playlist', 20000);
    const back = await call(s, 'get_playlist_tracks_view', { playlistId: imported.id });
    assert.deepEqual(back.value.map((t) => t.path), chosen.map((t) => t.path));
    await s.waitFor(() => document.querySelector('[data-playlist-card^="export-e2e"]') ?? null, 'the imported card');

    // A row taken out from the playlist's own page, through the track menu.
    await s.navigate(`${ORIGIN}/playlist/${imported.id}`);
    const first = await s.waitFor(() => document.querySelector('[data-piste]')?.getAttribute('data-piste') ?? null, 'the playlist rows', 30000);
    await s.execute((id) => {
      const r = document.querySelector(`[data-piste="${id}"]`).getBoundingClientRect();
      document.querySelector(`[data-piste="${id}"] .titre`).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 40, clientY: r.top + 10 }));
    }, first);
    const seen = await s.waitFor(() => {
      const items = [...document.querySelectorAll('[data-menu-morceau] [role="menuitem"]')];
      const item = items.find((b) => ['Retirer de la playlist', 'Remove from playlist'].includes(b.textContent.trim()));
      if (!item) return items.length ? { items: items.map((b) => b.textContent.trim()) } : null;
      item.click();
      return { removed: true };
    }, 'the track menu', 20000);
    assert.ok(seen.removed, `the menu offers ${JSON.stringify(seen.items)}`);
    const left = await until(async () => {
      const now = await call(s, 'get_playlist_tracks_view', { playlistId: imported.id });
      return now.ok && now.value.length === chosen.length - 1 ? now.value : null;
    }, 'the playlist without its first row', 20000);
    assert.deepEqual(left.map((t) => t.path), chosen.slice(1).map((t) => t.path));
    await shotsBothThemes(s, 'playlists');
  });

  it('searches from the palette with the keyboard and opens the search page', async () => {
    await s.navigate(`${ORIGIN}/`);
    const tracks = (await call(s, 'get_tracks', { libraryId })).value ?? [];
    const title = tracks.find((t) => t.title && t.title.length > 3)?.title;
    assert.ok(title, 'a titled track');
    const query = title.slice(0, 4);
    await s.waitFor(() => document.querySelector('[data-search-palette] input') ?? null, 'the palette');
    await s.execute(() => document.querySelector('[data-search-palette] input').focus());
    for (const ch of query) await s.keys(ch);
    const rows = await s.waitFor(() => {
      const list = document.querySelectorAll('[data-search-palette] [role="option"]');
      return list.length ? list.length : null;
    }, 'the instant results', 20000);
    assert.ok(rows > 0 && rows <= 10, `${rows} rows`);
    await shotsBothThemes(s, 'search-palette');
    await s.keys('\uE015');
    await s.waitFor(() => document.querySelector('[data-search-palette] [aria-selected="true"]') ?? null, 'the highlighted row');
    await s.keys('\uE013');
    await s.waitFor(() => !document.querySelector('[data-search-palette] [aria-selected="true"]') || null, 'no highlight');
    await s.keys('\uE007');
    const url = await s.waitFor(() => (location.pathname === '/search' ? location.search : null), 'the search page');
    assert.equal(new URLSearchParams(url).get('q'), query);
    await s.waitFor(() => document.querySelector('[data-search-page] [data-top-result], [data-search-page] [data-search-track]') ?? null, 'the results', 20000);
    await shotsBothThemes(s, 'search-page');
  });

  it('creates a profile in the chooser and deletes it after typing the word', async () => {
    await s.navigate(`${ORIGIN}/`);
    await clickWhenThere(s, '[data-profile-menu] button', 'the profile menu');
    await clickWhenThere(s, '[data-profile-menu] [role="menuitem"]', 'the change-profile entry');
    await clickWhenThere(s, '[data-profile-popin] [data-add-profile]', 'the add button');
    await typeInto(s, '[data-profile-form] input[name="nom"]', 'Invité E2E');
    await s.execute(() => document.querySelector('[data-profile-save]').click());
    await s.waitFor(() => document.querySelector('[data-profile="Invité E2E"]') ?? null, 'the new profile card');
    await shotsBothThemes(s, 'profiles');
    const created = (await call(s, 'get_all_profiles', {})).value.find((p) => p.name === 'Invité E2E');
    assert.ok(created);
    // The same name again is refused with its own message.
    await s.execute(() => document.querySelector('[data-profile-popin] [data-add-profile]').click());
    await typeInto(s, '[data-profile-form] input[name="nom"]', 'Invité E2E');
    await s.execute(() => document.querySelector('[data-profile-save]').click());
    const taken = await s.waitFor(() => document.querySelector('[data-profile-error]')?.textContent ?? null, 'the name-taken error');
    const dictionary = (lang) => JSON.parse(readFileSync(new URL(`../../web/src/lib/dictionaries/${lang}.json`, import.meta.url), 'utf8'));
    assert.ok(['fr', 'en'].some((lang) => dictionary(lang).forms.name_taken === taken), taken);
    await s.execute(() => [...document.querySelectorAll('[data-profile-form] button')].find((b) => b.classList.contains('retour')).click());
    // The administrator has no delete button; the new profile does.
    await clickWhenThere(s, '[data-profile] [data-edit-profile]', 'the edit button of the administrator');
    assert.equal(await s.execute(() => !!document.querySelector('[data-delete-profile]')), false);
    await s.execute(() => [...document.querySelectorAll('[data-profile-form] button')].find((b) => b.classList.contains('retour')).click());
    await clickWhenThere(s, '[data-profile="Invité E2E"] [data-edit-profile]', 'the edit button of the new profile');
    await clickWhenThere(s, '[data-delete-profile]', 'the delete button');
    const word = await s.execute(() => document.querySelector('[data-delete-typed]').placeholder.split(' ').pop());
    assert.equal(await s.execute(() => document.querySelector('[data-delete-forever]').disabled), true);
    await typeInto(s, '[data-delete-typed]', word.charAt(0).toUpperCase() + word.slice(1) + ' ');
    await clickWhenThere(s, '[data-delete-forever]:not([disabled])', 'the enabled delete button');
    await until(async () => ((await call(s, 'get_all_profiles', {})).value.some((p) => p.name === 'Invité E2E') ? null : true), 'the profile to go');
    const refused = await call(s, 'delete_profile', { profilId: 1 });
    assert.equal(refused.ok, false);
  });

  it('draws the genres, a genre, the years, a decade and the statistics', async () => {
    await s.navigate(`${ORIGIN}/library/${libraryId}/genres`);
    const genre = await s.waitFor(() => document.querySelector('[data-genres-page] [data-genre]')?.dataset.genre ?? null, 'a genre card', 20000);
    await shotsBothThemes(s, 'genres');
    await s.navigate(`${ORIGIN}/library/${libraryId}/genres/${encodeURIComponent(genre)}?vue=morceaux`);
    await s.waitFor(() => document.querySelector('[data-genre-page]') && document.querySelector('[data-view="morceaux"][aria-selected="true"]') && document.querySelector('[data-piste]') ? true : null, 'the tracks of the genre', 20000);
    await shotsBothThemes(s, 'genre');
    await s.navigate(`${ORIGIN}/library/${libraryId}/years`);
    const decade = await s.waitFor(() => document.querySelector('[data-years-page] [data-decade]')?.dataset.decade ?? null, 'a decade section', 20000);
    await shotsBothThemes(s, 'years');
    await s.navigate(`${ORIGIN}/library/${libraryId}/years/${decade}`);
    await s.waitFor(() => document.querySelector('[data-decade-page]') ?? null, 'the decade page', 20000);
    await shotsBothThemes(s, 'decade');
    // Its tracks come a page at a time: the first rows are drawn and the
    // tab counts the whole decade, as its whole list has it.
    const whole = (await call(s, 'get_tracks_by_years', { libraryId, debut: Number(decade), fin: Number(decade) + 9 })).value;
    await s.navigate(`${ORIGIN}/library/${libraryId}/years/${decade}?vue=morceaux`);
    await s.waitFor(() => document.querySelector('[data-decade-page]') && document.querySelector('[data-piste]') ? true : null, 'the tracks of the decade', 20000);
    const counted = await s.execute(() => document.querySelector('[data-view="morceaux"]')?.textContent ?? '');
    assert.equal(Number(counted.replace(/\D/g, '')), whole.length);
    await s.navigate(`${ORIGIN}/stats`);
    await s.waitFor(() => document.querySelector('[data-stats-page] [data-ring="formats"] circle + circle') ?? null, 'the format ring', 20000);
    await shotsBothThemes(s, 'stats');
  });
});
