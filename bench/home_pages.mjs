// Home, the search palette, a long podcast and a long playlist over a
// catalogue of 100,000 tracks (bench/gen_catalogue.py --size large --browse),
// in the real program:
// - home complete after an in-app navigation (its four answers drawn):
//   ≤ 600 ms, and ≤ 1.2× a navigation that reads nothing (home to the feedback
//   page) plus those four commands timed alone here, summed (the four alone
//   are printed too: answered where called they take a few milliseconds, less
//   than the navigation itself, which they leave out);
// - palette results drawn after the search answer arrives (≤ 50 ms);
// - a podcast of 2,000 episodes, served by a feed of this script's own on
//   127.0.0.1, opened with its first 60 rows (≤ 300 ms);
// - a playlist of 20,000 tracks opened with its first rows (≤ 1 s), and the
//   rows in the document then (virtualised: ≤ 500), as cards and as a table,
//   and the longest frame of the 3 s after it opened (the rows it still reads).
//   tests/e2e/run_web_e2e.sh build --script bench/home_pages.mjs
// TAVRELO_BENCH_RUNS sets the timed runs of each figure (default 7; medians).
import { execFileSync } from 'node:child_process';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { ORIGIN, applySettings, call, endProgram, env, startProgram, timeNavigation } from '../tests/e2e/e2e_support.mjs';
import { commandOnce, figures, makeCatalogue, median } from './page_bench_support.mjs';

const runs = Number(process.env.TAVRELO_BENCH_RUNS ?? 7);
const EPISODES = 2000;
const PLAYLIST_TRACKS = 20000;
const { results, report } = figures();

/**
 * The catalogue, then one playlist of 20,000 of its tracks (added when the
 * kept catalogue lacks it).
 */
function makeCatalogueWithPlaylist() {
  const db = makeCatalogue(['--size', 'large', '--browse']);
  execFileSync('/usr/bin/python3', ['-c', `
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
if not con.execute("SELECT 1 FROM playlists WHERE name = 'Vingt mille'").fetchone():
    lib = con.execute("SELECT id FROM library ORDER BY id LIMIT 1").fetchone()[0]
    cur = con.execute("INSERT INTO playlists (profil_id, library_id, name, track_count, position) VALUES (1, ?, 'Vingt mille', ?, 99)", (lib, int(sys.argv[2])))
    con.execute("INSERT INTO playlist_items (playlist_id, library_track_id, sort_index)"
                " SELECT ?, id, ROW_NUMBER() OVER (ORDER BY id) - 1 FROM library_tracks WHERE library_id = ? ORDER BY id LIMIT ?",
                (cur.lastrowid, lib, int(sys.argv[2])))
    con.commit()
con.execute("PRAGMA wal_checkpoint(TRUNCATE)")
con.close()
`, db, String(PLAYLIST_TRACKS)], { stdio: 'inherit' });
}

/** A feed of `n` episodes, one a day back from June 2026, each with a short text. */
function feedOf(n, port) {
  const day = 86400000;
  const start = Date.UTC(2026, 5, 1);
  const items = [];
  for (let i = 0; i < n; i++) {
    const when = new Date(start - i * day).toUTCString();
    items.push(`<item><guid>bench-${i}</guid><title>Épisode ${n - i}</title><pubDate>${when}</pubDate><itunes:duration>${20 + (i % 40)}:00</itunes:duration>
<description><![CDATA[<p>Numéro ${n - i} de l'émission, avec <b>des invités</b>.</p>]]></description>
<enclosure url="http://127.0.0.1:${port}/ep${i}.mp3" type="audio/mpeg" length="${1000000 + i}"/></item>`);
  }
  return `<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"><channel><title>Longue émission</title>
<itunes:author>Banc d'essai</itunes:author><description>${n} épisodes.</description>${items.join('\n')}</channel></rss>`;
}

/** One command alone from the page, `runs` times one after the other; answers the median in ms. */
async function commandAlone(s, cmd, args) {
  const times = [];
  for (let i = 0; i < runs; i++) times.push(await commandOnce(s, cmd, args));
  return median(times);
}

/** The longest gap between two frames of the next `ms` milliseconds. */
async function longestFrameAfter(s, ms) {
  await s.execute((ms) => {
    window.__gap = null;
    let last = performance.now();
    let most = 0;
    const end = last + ms;
    const tick = (now) => {
      most = Math.max(most, now - last);
      last = now;
      if (now < end) requestAnimationFrame(tick);
      else window.__gap = most;
    };
    requestAnimationFrame(tick);
  }, ms);
  return s.waitFor(() => window.__gap, 'the frames after opening', ms + 60000);
}

makeCatalogueWithPlaylist();
const feed = createServer((req, res) => res.writeHead(200, { 'Content-Type': 'application/rss+xml' }).end(feedOf(EPISODES, feed.address().port)));
await new Promise((r) => feed.listen(0, '127.0.0.1', r));
const page = await startProgram();
try {
  const libraries = await call(page, 'get_libraries', { profilId: 1 });
  const library = libraries.value.find((l) => l.total_tracks >= 100000);
  if (!library) throw new Error(`no library of 100,000 tracks: ${JSON.stringify(libraries).slice(0, 300)}`);
  console.log(`catalogue: ${library.total_tracks} tracks, ${library.total_albums} albums; load ${readFileSync('/proc/loadavg', 'utf8').trim()}`);
  const away = '/feedback';
  await timeNavigation(page, away, '[data-feedback-page]');

  // ------------------------------------------------------------ home
  await timeNavigation(page, '/', '[data-home-complete]');
  const shown = Number(await page.execute(() => document.querySelector('[data-home-complete]').dataset.homeComplete));
  if (shown !== library.id) throw new Error(`home shows library ${shown}, not the catalogue's ${library.id}`);
  const home = [];
  const leaving = [];
  for (let i = 0; i < runs; i++) {
    leaving.push(await timeNavigation(page, away, '[data-feedback-page]'));
    home.push(await timeNavigation(page, '/', `[data-home-complete="${library.id}"]`));
  }
  console.log(`home complete after navigation: ${home.map((ms) => ms.toFixed(0)).join(', ')} ms`);
  // What a navigation costs without any read: from home to the feedback page.
  console.log(`home to the feedback page (no read): median ${median(leaving).toFixed(1)} ms`);
  const libraryId = library.id;
  const alone = {
    get_library_stats: await commandAlone(page, 'get_library_stats', { libraryId }),
    get_genres: await commandAlone(page, 'get_genres', { libraryId }),
    get_mix_genres: await commandAlone(page, 'get_mix_genres', { libraryId }),
    get_home_albums: await commandAlone(page, 'get_home_albums', { libraryId })
  };
  const sum = Object.values(alone).reduce((a, b) => a + b, 0);
  console.log(`home's commands alone (medians): ${Object.entries(alone).map(([k, v]) => `${k} ${v.toFixed(1)} ms`).join(', ')}; sum ${sum.toFixed(1)} ms`);
  // The whole album grid, which home read before it asked for what it shows.
  console.log(`the album grid alone (get_albums, not read by home): ${(await commandAlone(page, 'get_albums', { libraryId, missingCover: null })).toFixed(1)} ms`);
  report('home complete after navigation (median)', median(home), 600, 1);
  console.log(`home complete vs its four commands alone, summed (no goal: without the navigation): ratio ${(median(home) / sum).toFixed(2)}`);
  report('home complete vs a navigation that reads nothing plus its four commands alone', median(home), median(leaving) + sum, 1.2);

  // ------------------------------------------------------------ palette
  // Words of real titles, a different one each run, so that no answer is a repeat.
  const sample = await call(page, 'get_tracks_paginated', { libraryId, sortBy: 'title', sortDir: 'asc', offset: 40000, limit: 400 });
  const words = [...new Set(sample.value.tracks.flatMap((t) => String(t.title).toLowerCase().split(/\s+/)).filter((w) => w.length >= 4))].slice(0, runs);
  if (words.length < runs) throw new Error(`too few title words: ${words.join(' ')}`);
  const drawn = [];
  const answered = [];
  await timeNavigation(page, away, '[data-feedback-page]');
  for (const word of words) {
    // One character closes the list; then the word, and the time from the answer's mark to the frame that shows its rows.
    await page.execute(() => {
      const input = document.querySelector('[data-search-palette] input');
      input.focus();
      input.value = 'x';
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await page.waitFor(() => !document.querySelector('[data-search-palette] [role="option"]') || null, 'the palette to close');
    await page.execute((word) => {
      window.__figure = null;
      performance.clearMarks('tavrelo:recherche-reponse');
      const input = document.querySelector('[data-search-palette] input');
      input.value = word;
      const typed = performance.now();
      input.dispatchEvent(new Event('input', { bubbles: true }));
      const check = (now) => {
        const mark = performance.getEntriesByName('tavrelo:recherche-reponse')[0];
        if (mark && document.querySelector('[data-search-palette] [role="option"]')) window.__figure = [now - mark.startTime, mark.startTime - typed];
        else requestAnimationFrame(check);
      };
      requestAnimationFrame(check);
    }, word);
    const [draw, answer] = await page.waitFor(() => window.__figure, `the palette rows for ${word}`, 60000);
    drawn.push(draw);
    answered.push(answer);
  }
  // The floor under that figure on this machine: a bare element added to the page, to the frame that shows it.
  const bare = [];
  for (let i = 0; i < runs; i++) {
    await page.execute(() => {
      window.__figure = null;
      setTimeout(() => {
        const t0 = performance.now();
        const el = document.createElement('div');
        el.textContent = 'x';
        document.body.appendChild(el);
        requestAnimationFrame((now) => {
          window.__figure = now - t0;
          el.remove();
        });
      }, 0);
    });
    bare.push(await page.waitFor(() => window.__figure, 'the bare frame', 60000));
  }
  console.log(`a bare element to its frame in the same view: median ${median(bare).toFixed(1)} ms`);
  const searchAlone = await commandAlone(page, 'search', { query: words[0], limit: 10, profilId: 1, sourceId: null });
  console.log(`palette: answer ${median(answered).toFixed(1)} ms after the keystroke (200 ms pause included); search alone ${searchAlone.toFixed(1)} ms`);
  report('palette rows drawn after the answer (median)', median(drawn), 50, 1);

  // ------------------------------------------------------------ podcast
  await applySettings(page, [['podcasts', 'true']], ['set_podcasts_enabled']);
  // The pages read the settings when they load.
  await page.navigate(`${ORIGIN}${away}`);
  await page.waitFor(() => document.querySelector('[data-feedback-page]') ?? null, 'the page after the reload', 60000);
  const t0 = Date.now();
  const followed = await call(page, 'podcast_subscribe', { profilId: 1, url: `http://127.0.0.1:${feed.address().port}/feed.xml` });
  if (!followed.ok) throw new Error(`subscription refused: ${followed.error}`);
  const podcastId = followed.value.id;
  const stored = (await call(page, 'get_podcast_episodes', { podcastId })).value.length;
  console.log(`podcast of ${stored} episodes subscribed in ${Date.now() - t0} ms; get_podcast_episodes alone ${(await commandAlone(page, 'get_podcast_episodes', { podcastId })).toFixed(1)} ms`);
  if (stored !== EPISODES) throw new Error(`${stored} episodes stored, not ${EPISODES}`);
  const podcast = [];
  for (let i = 0; i < runs; i++) {
    await timeNavigation(page, away, '[data-feedback-page]');
    podcast.push(await timeNavigation(page, `/podcasts/${podcastId}`, '[data-podcast-page] [data-more-episodes]'));
  }
  const rows = await page.execute(() => document.querySelectorAll('[data-podcast-page] [data-episode]').length);
  console.log(`podcast page: ${rows} episode rows drawn`);
  report(`podcast of ${EPISODES} episodes opened (median)`, median(podcast), 300, 1);

  // ------------------------------------------------------------ playlist
  const lists = (await call(page, 'get_playlists', { profilId: 1, sourceId: null })).value;
  const big = lists.find((p) => p.name === 'Vingt mille');
  const view = await commandAlone(page, 'get_playlist_tracks_view', { playlistId: big.id });
  console.log(`playlist of ${big.track_count} tracks; get_playlist_tracks_view alone ${view.toFixed(1)} ms, get_playlist_tracks alone ${(await commandAlone(page, 'get_playlist_tracks', { playlistId: big.id })).toFixed(1)} ms, get_playlist alone ${(await commandAlone(page, 'get_playlist', { playlistId: big.id })).toFixed(1)} ms, its first 200 rows alone ${(await commandAlone(page, 'get_playlist_tracks_view', { playlistId: big.id, offset: 0, limit: 200 })).toFixed(1)} ms`);
  // The playlist in both its modes: album rows in two columns (cards, the
  // default) and the track table; the view switch is the page's own.
  for (const [mode, label] of [['grid', 'cards'], ['list', 'table']]) {
    await timeNavigation(page, `/playlist/${big.id}`, '[data-piste]');
    await page.execute((m) => document.querySelector(`.choix-vue button:nth-child(${m === 'grid' ? 1 : 2})`).click(), mode);
    await page.waitFor((m) => (m === 'grid' ? document.querySelector('[data-playlist-cards] [data-piste]') : document.querySelector('.table-morceaux [data-piste]')) || null, `the playlist in ${label} mode`, 60000, mode);
    const opened = [];
    let most = 0;
    for (let i = 0; i < runs; i++) {
      await timeNavigation(page, away, '[data-feedback-page]');
      opened.push(await timeNavigation(page, `/playlist/${big.id}`, '[data-piste]'));
      most = Math.max(most, await page.execute(() => document.querySelectorAll('[data-piste]').length));
    }
    report(`playlist of ${PLAYLIST_TRACKS} tracks opened as ${label} (median)`, median(opened), 1000, 1);
    report(`rows in the document of the opened playlist (${label})`, most, 500, 1, 'rows');
    // What the page still does once its first rows are drawn (reading and
    // decoding more rows): the longest frame of the 3 s that follow.
    const gaps = [];
    for (let i = 0; i < Math.min(runs, 3); i++) {
      await timeNavigation(page, away, '[data-feedback-page]');
      await timeNavigation(page, `/playlist/${big.id}`, '[data-piste]');
      gaps.push(await longestFrameAfter(page, 3000));
    }
    console.log(`longest frame in the 3 s after the playlist opened as ${label}: ${gaps.map((ms) => ms.toFixed(0)).join(', ')} ms`);
  }
} finally {
  await endProgram(page);
  feed.close();
}
console.log(results.includes('MISSED') ? 'some goals MISSED' : 'every goal met');
