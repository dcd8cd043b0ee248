// The library pages as a listener meets them, in the real program: every link
// to an artist, album or composer opens that page with its content; an edit
// made in the tag editor shows in the row at once; the tracks tab offers
// "Tout lire" however it is reached. Files with accents, made by sox and
// imported through the back end. Started by run_web_e2e.sh.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { chooseInDialog } from './chosen_paths.mjs';
import { call, chooseMenuItem, endProgram, env, ORIGIN, startProgram, typeInto } from './e2e_support.mjs';

const here = new URL('.', import.meta.url).pathname;
const HOME = '\uE011';
const END = '\uE010';

const TRACKS = [
  { title: 'Été indien', artist: 'Zoé Ardent', album: 'Lumières', composer: 'Hélène Vasseur', n: 1 },
  { title: 'Ô nuit', artist: 'Zoé Ardent', album: 'Lumières', composer: 'Hélène Vasseur', n: 2 },
  { title: 'Cœur de pierre', artist: 'Noël Brisé', album: 'Éclats', composer: 'Hélène Vasseur', n: 1 }
];

describe('the library pages as a listener meets them', () => {
  let s;
  let libraryId;
  let files;

  before(async () => {
    const music = join(env('HOME'), 'Music', 'écoute');
    mkdirSync(music, { recursive: true });
    files = TRACKS.map((t, i) => {
      const path = join(music, `${i + 1} ${t.title}.flac`);
      execFileSync('sox', ['-n', '--comment', `TITLE=${t.title}`, '--add-comment', `ARTIST=${t.artist}`, '--add-comment', `ALBUM=${t.album}`,
        '--add-comment', `COMPOSER=${t.composer}`, '--add-comment', `TRACKNUMBER=${t.n}`, '--add-comment', 'DATE=2001',
        '-r', '44100', '-b', '16', '-c', '2', path, 'synth', '4', 'sine', String(330 + 110 * i), 'vol', '0.3']);
      return path;
    });
    s = await startProgram();
    assert.ok((await call(s, 'set_setting', { key: 'language', value: 'fr' })).ok);
    const library = await call(s, 'create_library', { payload: { profil_id: 1, name: 'Écoute', description: null } });
    assert.ok(library.ok, library.error);
    libraryId = library.value.id;
    // Outside the libraries, files are added once the listener chose their folder.
    await chooseInDialog(s, music, { folder: true });
    const added = await call(s, 'add_files', { libraryId, files });
    assert.ok(added.ok, added.error);
  });
  after(() => endProgram(s));

  const openTracks = async () => {
    await s.navigate(`${ORIGIN}/library/${libraryId}/tracks`);
    await s.waitFor(() => document.querySelectorAll('.table-morceaux [data-piste]').length === 3 || null, 'the three tracks', 30000);
  };
  const row = (title) =>
    s.waitFor((title) => {
      const r = [...document.querySelectorAll('[data-piste]')].find((e) => e.querySelector('.titre')?.textContent.trim() === title);
      return r ? `[data-piste="${r.dataset.piste}"]` : null;
    }, `the row of ${title}`, 30000, title);
  /** The artist page of Zoé Ardent with her two tracks and her album. */
  const artistShown = async (how) => {
    const shown = await s.waitFor(() => {
      const head = document.querySelector('[data-artist-page]');
      const page = head?.closest('.contenu-page') ?? head?.parentElement;
      if (!page || document.querySelector('[data-artist-state]')) return null;
      const titles = [...page.querySelectorAll('[data-piste] .titre, [data-piste] [data-titre]')].map((e) => e.textContent.trim());
      const empty = !!page.querySelector('[data-artist-empty]');
      return titles.length || empty ? { name: head.querySelector('h1')?.textContent.trim(), titles, empty, text: page.textContent } : null;
    }, `the artist page opened from ${how}`, 20000);
    assert.equal(shown.name, 'Zoé Ardent', how);
    assert.ok(!shown.empty && !shown.text.includes('Aucun titre pour cet artiste'), `${how}: ${JSON.stringify(shown)}`);
    assert.ok(shown.titles.includes('Été indien') && shown.titles.includes('Ô nuit'), `${how}: ${shown.titles}`);
    assert.ok(shown.text.includes('Lumières'), `${how}: the album in the discography`);
  };

  it("opens the artist's page with its tracks from the row, the track menu and the track page, and the album and composer pages", async () => {
    await openTracks();
    const link = await s.waitFor((css) => {
      const a = document.querySelector(`${css} a[href*="/artists/"]`);
      return a ? `${css} a[href*="/artists/"]` : null;
    }, "the row's artist link", 20000, await row('Été indien'));
    await s.click(link);
    await artistShown("the row's artist link");

    await openTracks();
    await s.contextClick(await row('Ô nuit'));
    await chooseMenuItem(s, '[data-menu-morceau]', "Voir l'artiste");
    await artistShown("the track menu's \"Voir l'artiste\"");

    await openTracks();
    await s.contextClick(await row('Été indien'));
    await chooseMenuItem(s, '[data-menu-morceau]', 'Voir le morceau');
    await s.waitFor(() => document.querySelector('[data-track-page] .ligne a[href*="/artists/"]') || null, 'the track page', 20000);
    await s.click('[data-track-page] .ligne a[href*="/artists/"]');
    await artistShown("the track page's artist link");

    await s.execute(() => history.back());
    await s.waitFor(() => document.querySelector('[data-track-page] .ligne a[href*="/albums/"]') || null, 'the track page again', 20000);
    await s.click('[data-track-page] .ligne a[href*="/albums/"]');
    const album = await s.waitFor(() => {
      const titles = [...document.querySelectorAll('[data-piste]')].map((e) => (e.querySelector('.titre, [data-titre]')?.textContent ?? '').trim()).filter(Boolean);
      return /\/albums\/[^/]+$/.test(location.pathname) && titles.length ? titles : null;
    }, 'the album page and its tracks', 20000);
    assert.deepEqual([...album].sort(), ['Ô nuit', 'Été indien'].sort());

    await s.execute(() => history.back());
    await s.waitFor(() => document.querySelector('[data-track-page] a[href*="/composers/"]') || null, 'the composer link', 20000);
    await s.click('[data-track-page] a[href*="/composers/"]');
    const facts = await s.waitFor(() => document.querySelector('[data-composer-page] .faits')?.textContent.replace(/\s+/g, ' ').trim() || null, 'the composer page', 20000);
    assert.match(facts, /2 albums · 3 titres/);
    await s.click('[data-composer-page] [data-vue="morceaux"]');
    const composed = await s.waitFor(() => {
      const page = document.querySelector('[data-composer-page]');
      const titles = page ? [...page.querySelectorAll('[data-piste]')].map((e) => (e.querySelector('.titre, [data-titre]')?.textContent ?? '').trim()) : [];
      return titles.length ? { name: page.dataset.composerPage, titles } : null;
    }, 'the composer page and its tracks', 20000);
    assert.equal(composed.name, 'Hélène Vasseur');
    assert.equal(composed.titles.length, 3, JSON.stringify(composed));
  });

  /** Where "Tout lire" and the tabs of a composer page stand on each frame, until its performers are shown. */
  const placesKept = async () => {
    await s.navigate(`${ORIGIN}/`);
    await s.waitFor(() => document.querySelector('main.contenu') || null, 'home', 20000);
    await s.execute((href) => {
      const proto = Object.getPrototypeOf(window.webkit.messageHandlers.tavrelo);
      const post = proto.postMessage;
      const held = [];
      let through = false;
      // Once let through, a list asked for later (the page may ask after it
      // is drawn) is answered at once instead of waiting for nobody.
      window.__letArtistsThrough = () => {
        through = true;
        held.splice(0).forEach((go) => go());
      };
      proto.postMessage = function (message) {
        const answer = post.call(this, message);
        if (message?.cmd === 'get_artists') window.__artistsAsked = (window.__artistsAsked ?? 0) + 1;
        return message?.cmd === 'get_artists' && !through ? answer.then((text) => new Promise((go) => held.push(() => go(text)))) : answer;
      };
      const where = () => {
        const page = document.querySelector('[data-composer-page]');
        const tab = page?.querySelector('[data-vue="morceaux"]')?.getBoundingClientRect();
        const play = page?.querySelector('.actions button')?.getBoundingClientRect();
        const view = page?.querySelector('[data-vue][aria-selected="true"]')?.getAttribute('data-vue');
        return tab && play ? { view, tab: [tab.left, tab.top], play: [play.left, play.top], chips: page.querySelectorAll('.puce').length } : null;
      };
      window.__composerPlaces = [];
      const frame = () => {
        const now = where();
        if (now) window.__composerPlaces.push(now);
        if (!now?.chips) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      // An in-app link, as the track page's is: the page is not loaded again.
      const a = Object.assign(document.createElement('a'), { href });
      document.body.append(a);
      a.click();
      a.remove();
    }, `/library/${libraryId}/composers/${encodeURIComponent('Hélène Vasseur')}`);
    await s.waitFor(() => /3 titres/.test(document.querySelector('[data-composer-page] .faits')?.textContent ?? '') || null, 'the composer page', 20000);
    await s.execute(() => window.__letArtistsThrough());
    const places = await s.waitFor(() => (window.__composerPlaces.at(-1)?.chips ? window.__composerPlaces : null), "the composer's performers", 20000).catch(async (error) => {
      const seen = await s.execute(() => ({ asked: window.__artistsAsked ?? 0, frames: window.__composerPlaces.length, last: window.__composerPlaces.at(-1) ?? null, actions: document.querySelector('[data-composer-page] .actions')?.outerHTML.slice(0, 600) ?? null }));
      throw new Error(`${error.message}; ${JSON.stringify(seen)}`);
    });
    const [first, last] = [places[0], places.at(-1)];
    assert.equal(first.chips, 0, JSON.stringify(places));
    assert.deepEqual({ view: last.view, tab: last.tab, play: last.play }, { view: 'albums', tab: first.tab, play: first.play }, JSON.stringify(places));
  };

  it("keeps the composer page's buttons and tabs where they are drawn when its performers come in", async () => {
    // The performers' chips come with the library's whole artist list, which
    // a large library answers late (and the tracks tab reads later still):
    // here its answer is held until the page is drawn, then let through,
    // while the place of "Tout lire" and of the tabs is noted on each frame,
    // in a window of a small laptop's width.
    const rect = await s.call('GET', '/window/rect');
    await s.call('POST', '/window/rect', { width: 1024, height: 768 });
    await s.waitFor(() => window.innerWidth <= 1024 || null, 'a 1024 px window', 10000);
    try {
      await placesKept();
    } finally {
      await s.call('POST', '/window/rect', { width: rect.width, height: rect.height });
    }
  });

  it('shows a title saved in the tag editor in its row and in the queue at once', async () => {
    await openTracks();
    // Queued, not playing: the queue holds its own copy of the texts.
    await s.contextClick(await row('Cœur de pierre'));
    await chooseMenuItem(s, '[data-menu-morceau]', 'Ajouter à la file');
    const queued = () => s.execute(() => [...document.querySelectorAll('[data-testid="queue-row"] .titre')].map((e) => e.textContent.trim()));
    await s.click('[data-testid="toggle-queue"]');
    await s.waitFor(() => [...document.querySelectorAll('[data-testid="queue-row"] .titre')].some((e) => e.textContent.trim() === 'Cœur de pierre') || null, 'the queued entry', 30000);
    await s.click('[data-testid="toggle-queue"]');
    await s.waitFor(() => !document.querySelector('[data-testid="queue-panel"]')?.classList.contains('ouvert') || null, 'the queue panel to close');
    await s.contextClick(await row('Cœur de pierre'));
    await chooseMenuItem(s, '[data-menu-morceau]', 'Modifier les tags');
    await s.waitFor(() => document.querySelector('.popin input[name="title"]')?.value === 'Cœur de pierre' || null, 'the title read from the file', 20000);
    await typeInto(s, '.popin input[name="title"]', 'Cœur de verre');
    await s.click('.popin [data-save]');
    await s.waitFor(() => [...document.querySelectorAll('[data-testid="toast"]')].some((e) => e.textContent.includes('Tags enregistrés')) || null, 'the saved notice');
    const before = await s.execute(() => location.pathname);
    // No navigation: the row on screen takes the new title.
    await s.waitFor(() => [...document.querySelectorAll('[data-piste] .titre')].some((e) => e.textContent.trim() === 'Cœur de verre') || null, 'the new title in its row', 5000);
    assert.equal(await s.execute(() => location.pathname), before);
    assert.ok(!(await s.execute(() => [...document.querySelectorAll('[data-piste] .titre')].some((e) => e.textContent.trim() === 'Cœur de pierre'))));
    await s.click('[data-testid="toggle-queue"]');
    await s.waitFor(() => [...document.querySelectorAll('[data-testid="queue-row"] .titre')].some((e) => e.textContent.trim() === 'Cœur de verre') || null, 'the new title in the queue', 5000);
    assert.ok(!(await queued()).includes('Cœur de pierre'), `${await queued()}`);
    await s.click('[data-testid="toggle-queue"]');
    await s.waitFor(() => !document.querySelector('[data-testid="queue-panel"]')?.classList.contains('ouvert') || null, 'the queue panel to close');
    // And in the back end's copy, which a restart shows.
    const stored = await call(s, 'get_queue', { profilId: 1 });
    assert.ok(stored.ok, stored.error);
    assert.deepEqual(stored.value.tracks.map((e) => e.title), ['Cœur de verre']);
  });

  it('shows the titles a tag batch wrote in the rows at once', async () => {
    await openTracks();
    await row('Ô nuit');
    const job = await call(s, 'write_tags_batch', { paths: [files[1]], edit: { title: 'Ô nuit claire' } });
    assert.ok(job.ok, job.error);
    await s.waitFor(() => [...document.querySelectorAll('[data-piste] .titre')].some((e) => e.textContent.trim() === 'Ô nuit claire') || null, "the batch's title in its row", 30000);
    // Back as it was, for the checks after this one.
    assert.ok((await call(s, 'write_tags_batch', { paths: [files[1]], edit: { title: 'Ô nuit' } })).ok);
    await s.waitFor(() => [...document.querySelectorAll('[data-piste] .titre')].some((e) => e.textContent.trim() === 'Ô nuit') || null, 'the title back', 30000);
  });

  it('offers "Tout lire" on the tracks tab reached from the albums, artists or genres tab', async () => {
    for (const tab of ['albums', 'artists', 'genres']) {
      await s.navigate(`${ORIGIN}/library/${libraryId}/${tab}`);
      await s.waitFor((tab) => location.pathname.endsWith(`/${tab}`) && document.querySelector('.contenu-page, [data-testid="library-header"], header') || null, `the ${tab} tab`, 20000, tab);
      // The tab bar's own button, clicked as a pointer would.
      await s.waitFor(() => {
        const tab = [...document.querySelectorAll('nav.onglets button')].find((b) => b.textContent.trim() === 'Morceaux');
        tab?.setAttribute('data-e2e-tab', 'tracks');
        return !!tab || null;
      }, 'the tracks tab button');
      await s.click('nav.onglets [data-e2e-tab="tracks"]');
      const action = await s.waitFor(() => {
        if (!location.pathname.endsWith('/tracks') || !document.querySelector('.table-morceaux [data-piste]')) return null;
        return document.querySelector('.entete-bibliotheque button.principal')?.textContent.trim() ?? '';
      }, `the tracks tab reached from ${tab}`, 20000);
      // The header settles in the same frame as the page.
      await s.execute(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const settled = await s.execute(() => document.querySelector('.entete-bibliotheque button.principal')?.textContent.trim() ?? '');
      assert.equal(settled, 'Tout lire', `reached from ${tab}: "${action}" then "${settled}"`);
    }
  });

  it('counts with the singular and plural words of the language', async () => {
    await s.navigate(`${ORIGIN}/library/${libraryId}/years`);
    const decade = await s.waitFor(() => document.querySelector('[data-decade="2000"] header small')?.textContent.replace(/\s+/g, ' ').trim() || null, 'the decade 2000', 20000);
    assert.equal(decade, '2 albums · 3 titres · 2 artistes');
    await s.navigate(`${ORIGIN}/search?q=${encodeURIComponent('Ô nuit')}`);
    const found = await s.waitFor(() => (document.querySelector('[data-search-track]') && document.querySelector('[data-search-page] .entete p')?.textContent.replace(/\s+/g, ' ').trim()) || null, 'the search results', 20000);
    assert.match(found, /^1 titre · \d+ albums? · \d+ artistes? ?/);
    assert.ok(!/\b1 (albums|artistes|titres|morceaux)\b/.test(found), found);
  });

  it("goes to the list's first and last row with Home and End, and names the density switch's two icon buttons", async () => {
    const tree = join(env('HOME'), 'Musique-grande');
    execFileSync(join(here, '../../bench/make_music_tree'), [tree, '300'], { stdio: 'ignore' });
    const big = await call(s, 'create_library', { payload: { profil_id: 1, name: 'Grande', description: null } });
    assert.ok(big.ok, big.error);
    const bigId = big.value.id;
    await s.execute(() => {
      window.__imported = false;
      window.__TAVRELO__.listen('import-complete', () => (window.__imported = true));
    });
    await chooseInDialog(s, tree, { folder: true });
    assert.ok((await call(s, 'add_directory', { libraryId: bigId, directory: tree })).ok);
    await s.waitFor(() => window.__imported || null, 'the end of the import', 120000);
    const query = { libraryId: bigId, sortDir: 'asc', filter: null, missingCover: false, quality: null, favorites: false, genre: null, sortBy: 'title' };
    const counted = await call(s, 'get_tracks_paginated', { ...query, offset: 0, limit: 1 });
    assert.ok(counted.ok && counted.value.total > 200, JSON.stringify(counted).slice(0, 300));
    const total = counted.value.total;
    const edgeIds = async () => {
      const firstPage = await call(s, 'get_tracks_paginated', { ...query, offset: 0, limit: 1 });
      const lastPage = await call(s, 'get_tracks_paginated', { ...query, offset: total - 1, limit: 1 });
      return [String(firstPage.value.tracks[0].id), String(lastPage.value.tracks[0].id)];
    };
    const [firstId, lastId] = await edgeIds();
    await s.navigate(`${ORIGIN}/library/${bigId}/tracks`);
    await s.waitFor((id) => document.querySelector(`.table-morceaux [data-piste="${id}"]`) || null, 'the first rows', 30000, firstId);
    await s.execute((id) => document.querySelector(`.table-morceaux [data-piste="${id}"]`).focus(), firstId);
    await s.keys(END);
    const last = await s.waitFor(() => document.activeElement?.dataset?.piste ?? null, 'a focused row').then(() =>
      s.waitFor((id) => (document.activeElement?.dataset?.piste === id ? id : null), `the list's last row (of ${total}) focused`, 20000, lastId)
        .catch(async (e) => assert.fail(`${e.message}; focused ${await s.execute(() => document.activeElement?.querySelector('.titre')?.textContent)}`)));
    assert.equal(last, lastId);
    await s.keys(HOME);
    await s.waitFor((id) => (document.activeElement?.dataset?.piste === id ? id : null), "the list's first row focused", 20000, firstId);
    const names = await s.execute(() => [...document.querySelectorAll('.page-morceaux .outils [role="radio"]')].map((b) => b.getAttribute('aria-label')));
    assert.deepEqual(names, ['Compact', 'Détaillé']);
  });

  it('says how many files an import refused, and why', async () => {
    const folder = join(env('HOME'), 'Musique-illisible');
    mkdirSync(folder, { recursive: true });
    for (const name of ['faux un.flac', 'faux deux.mp3']) writeFileSync(join(folder, name), 'du texte, pas du son\n'.repeat(50));
    const lib = await call(s, 'create_library', { payload: { profil_id: 1, name: 'Illisible', description: null } });
    assert.ok(lib.ok, lib.error);
    await s.navigate(`${ORIGIN}/library/${lib.value.id}`);
    // The page listens to the import's events once it is up: the empty library's welcome.
    await s.waitFor(() => document.querySelector('[data-testid="import-view"]') || null, 'the empty library', 20000);
    await chooseInDialog(s, folder, { folder: true });
    assert.ok((await call(s, 'add_directory', { libraryId: lib.value.id, directory: folder })).ok);
    const toast = await s.waitFor(() => {
      const t = [...document.querySelectorAll('[data-testid="toast"]')].map((e) => e.textContent).find((x) => x.includes('ignorés'));
      return t ?? null;
    }, 'the notice of the refused files', 60000);
    assert.match(toast, /2 fichiers ignorés à l'import/);
    assert.match(toast, /faux un\.flac : /);
    assert.match(toast, /faux deux\.mp3 : /);
    assert.doesNotMatch(toast, /Panic|metadata:/i);
    // The library stays empty and says so once the notice has gone.
    const kept = await s.waitFor(() => document.querySelector('[data-testid="import-view"] [data-import-refused]')?.textContent.replace(/\s+/g, ' ').trim() || null, "the empty library's word of the refused files", 20000);
    assert.match(kept, /2 fichiers ignorés à l'import.*faux un\.flac : .*faux deux\.mp3 : |2 fichiers ignorés à l'import.*faux deux\.mp3 : .*faux un\.flac : /);
  });

  it('keeps the track menu with its playlists inside an 800 px window, and the queue button closes the queue panel', async () => {
    for (let i = 1; i <= 9; i++) {
      const made = await call(s, 'create_playlist', { payload: { profil_id: 1, name: `Liste ${i}`, description: null, color: '#22c55e', icon: 'lucide:music', server_id: null, source_id: 0 } });
      assert.ok(made.ok, made.error);
    }
    await s.call('POST', '/window/rect', { width: 1280, height: 800 });
    await s.waitFor(() => window.innerHeight <= 800 || null, 'an 800 px window', 10000);
    await openTracks();
    const last = await s.execute(() => {
      const rows = [...document.querySelectorAll('.table-morceaux [data-piste]')];
      return `[data-piste="${rows[rows.length - 1].dataset.piste}"]`;
    });
    await s.contextClick(last);
    await chooseMenuItem(s, '[data-menu-morceau]', 'Ajouter à une playlist');
    await s.waitFor(() => document.querySelectorAll('[data-menu-morceau] [data-playlist]').length >= 9 || null, 'the playlists in the menu');
    const box = await s.waitFor(() => {
      const m = document.querySelector('[data-menu-morceau]');
      const edit = [...m.querySelectorAll('[role="menuitem"]')].find((b) => b.textContent.trim() === 'Modifier les tags');
      const r = m.getBoundingClientRect();
      const e = edit?.getBoundingClientRect();
      // Settled: the menu has moved (or had no need to).
      return r.bottom <= window.innerHeight - 8 ? { top: r.top, bottom: r.bottom, h: window.innerHeight, edit: e && { top: e.top, bottom: e.bottom } } : null;
    }, 'the menu inside the window', 5000).catch(async (e) => assert.fail(`${e.message}: ${await s.execute(() => JSON.stringify(document.querySelector('[data-menu-morceau]').getBoundingClientRect()))}`));
    assert.ok(box.top >= 8, JSON.stringify(box));
    assert.ok(box.edit && box.edit.bottom <= box.h, `"Modifier les tags" within the window: ${JSON.stringify(box)}`);
    await s.keys('\uE00C');
    await s.waitFor(() => !document.querySelector('[data-menu-morceau]') || null, 'the menu to close');

    // The bar's queue button opens the panel, and a second click on it (a
    // real one, at that button's place) closes it.
    await s.click('[data-testid="toggle-queue"]');
    await s.waitFor(() => document.querySelector('[data-testid="queue-panel"]')?.classList.contains('ouvert') || null, 'the queue panel');
    const covered = await s.execute(() => {
      const b = document.querySelector('[data-testid="toggle-queue"]').getBoundingClientRect();
      const top = document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2);
      return top?.closest('[data-testid="toggle-queue"]') ? 'free' : (top?.className || top?.tagName || 'nothing');
    });
    assert.equal(covered, 'free', 'the panel covers the queue button');
    await s.click('[data-testid="toggle-queue"]');
    await s.waitFor(() => !document.querySelector('[data-testid="queue-panel"]')?.classList.contains('ouvert') || null, 'the queue panel to close');
  });
});
