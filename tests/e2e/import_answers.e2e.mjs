// What the page receives of its own imports and rescans: the library's
// rescan from the actions menu, from the sidebar footer and of one folder
// from the folders dialog, and a folder added from that dialog, each answer
// the run's counts, never a list of tracks (the page shows a count, and a
// large library's list took gigabytes in the web process). Every answer the
// bridge reads passes through the page's JSON.parse, which the test wraps to
// note each answer's size and shape.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join, resolve } from 'node:path';
import { Session } from './webdriver.mjs';
import { ORIGIN, answerDialog, call, env, importThroughPage, markSlidesSeen } from './e2e_support.mjs';

const here = new URL('.', import.meta.url).pathname;
const TREE = join(env('HOME'), 'Musique-reponses');
const MORE = join(env('HOME'), 'Musique-en-plus');

// Wraps JSON.parse in the page: each answer of a call (a direct one, or one
// that comes later in an event batch) is noted with the length of the text
// it came in, whether it holds track records, and its counts when it has
// that form.
const watchAnswers = () => {
  const parse = JSON.parse;
  window.__answers = [];
  const trackList = (v) => Array.isArray(v) && v.some((x) => x && typeof x === 'object' && 'path' in x && 'title' in x);
  JSON.parse = function (text, reviver) {
    const value = parse.call(JSON, text, reviver);
    try {
      const answers = Array.isArray(value)
        ? value.filter((entry) => Array.isArray(entry) && typeof entry[0] === 'number').map((entry) => entry[1])
        : [value];
      for (const a of answers) {
        if (!a || typeof a !== 'object' || !('ok' in a)) continue;
        const v = a.value;
        const counts = v && typeof v === 'object' && !Array.isArray(v) && 'added' in v && 'tracks' in v ? v : null;
        window.__answers.push({ size: String(text).length, tracks: trackList(v), counts });
      }
    } catch {
      // not an answer
    }
    return value;
  };
};

describe('the page receives no track list from its imports', () => {
  let s;
  let libraryId;
  let total = 0;

  before(async () => {
    s = await Session.start(env('TAVRELO_WEBDRIVER'), { 'webkitgtk:browserOptions': { binary: env('TAVRELO_PROGRAM'), args: ['--automation'] } });
    await s.waitFor(() => document.readyState === 'complete' && !document.getElementById('demarrage'), 'the start-up screen to go');
    await markSlidesSeen(s);
    libraryId = await importThroughPage(s, TREE, 60, 'Réponses');
    const listed = await call(s, 'get_libraries', { profilId: 1 });
    total = listed.value.find((l) => l.id === libraryId).total_tracks;
    assert.ok(total > 50, `${total} tracks imported`);
    execFileSync(resolve(here, '../../bench/make_music_tree'), [MORE, '12', '7'], { stdio: 'ignore' });
  });

  after(async () => {
    try {
      await s?.quit();
    } catch {
      // the program ends with the session
    }
  });

  // Waits for an answer in the counts form; answers it and every answer
  // noted so far, which are then forgotten.
  const countsAnswer = async (what) => {
    const counts = await s.waitFor(() => window.__answers.find((a) => a.counts)?.counts ?? null, what, 120000);
    const seen = await s.execute(() => window.__answers.splice(0));
    return { counts, seen };
  };
  const noTrackList = (seen, what) => {
    assert.deepEqual(seen.filter((a) => a.tracks), [], `${what}: an answer held tracks`);
    const largest = Math.max(...seen.map((a) => a.size));
    assert.ok(largest < 64 * 1024, `${what}: an answer of ${largest} characters`);
  };

  it('rescans from the actions menu and the sidebar footer and gets the counts', async () => {
    // On the albums tab: nothing the page shows there reads tracks.
    await s.navigate(`${ORIGIN}/library/${libraryId}/albums`);
    await s.waitFor(() => document.querySelector('.card-album') || null, 'the album cards', 30000);
    await s.execute(watchAnswers);

    await s.click('[data-testid="library-actions-button"]');
    await s.waitFor(() => document.querySelector('[data-testid="library-actions"] [data-action="rescan"]') || null, 'the actions menu');
    await s.execute(() => document.querySelector('[data-testid="library-actions"] [data-action="rescan"]').click());
    let { counts, seen } = await countsAnswer('the rescan from the menu to answer');
    assert.deepEqual({ tracks: counts.tracks, added: counts.added }, { tracks: total, added: 0 });
    noTrackList(seen, 'the menu rescan');

    await s.waitFor(() => document.querySelector('[data-action="footer-rescan"]:not(.occupe)') || null, 'the footer rescan button');
    await s.execute(() => document.querySelector('[data-action="footer-rescan"]').click());
    ({ counts, seen } = await countsAnswer('the rescan from the footer to answer'));
    assert.equal(counts.tracks, total);
    noTrackList(seen, 'the footer rescan');
  });

  it('rescans a folder and adds one from the folders dialog and gets the counts', async () => {
    await s.execute(() => document.querySelector('[data-action="footer-folders"]').click());
    await s.waitFor(() => document.querySelector('[data-testid="folders-dialog"] [data-action="rescan-folder"]:not([disabled])') || null, 'the folders dialog', 30000);
    await s.execute(() => document.querySelector('[data-testid="folders-dialog"] [data-action="rescan-folder"]').click());
    let { counts, seen } = await countsAnswer('the folder rescan to answer');
    assert.deepEqual({ tracks: counts.tracks, added: counts.added }, { tracks: total, added: 0 });
    noTrackList(seen, 'the folder rescan');

    await s.waitFor(() => document.querySelector('[data-testid="folders-dialog"] [data-action="rescan-folder"]:not([disabled])') || null, 'the rescan to end', 60000);
    await s.execute(() => document.querySelector('[data-testid="folders-dialog"] [data-action="add-folder"]').click());
    await answerDialog(['Choisir un dossier', 'Choose a folder'], MORE, { folder: true });
    ({ counts, seen } = await countsAnswer('the added folder to answer'));
    assert.ok(counts.added > 0 && counts.added === counts.tracks, JSON.stringify(counts));
    noTrackList(seen, 'the added folder');
    // The success notice counts the tracks added (a generated tree may hold
    // a broken file, whose own notice comes beside it).
    const notice = await s.waitFor(() => document.querySelector('[data-testid="toast"].success')?.textContent ?? null, 'the notice of the added tracks', 30000);
    assert.match(notice, new RegExp(`\\b${counts.added}\\b`));
  });
});
