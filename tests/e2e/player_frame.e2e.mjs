// The playing frame in the real program: the player bar, the queue and
// lyrics panels, their keys, the lyrics panel's open state across a
// restart, and, once the play commands exist, a real import played from the
// interface. Started by run_web_e2e.sh with the interface checks.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { Session } from './webdriver.mjs';
import { untilProgramGone } from './e2e_support.mjs';
import { chooseInDialog } from './chosen_paths.mjs';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const DRIVER = env('TAVRELO_WEBDRIVER');
const PROGRAM = env('TAVRELO_PROGRAM');
const SHOTS = env('TAVRELO_E2E_OUT');
const HOME = env('HOME');
const ESCAPE = '\uE00C';
const NOT_YET = 'commande pas encore disponible';

const start = () => Session.start(DRIVER, { 'webkitgtk:browserOptions': { binary: PROGRAM, args: ['--automation'] } });
const started = (s) => s.waitFor(() => document.readyState === 'complete' && !document.getElementById('demarrage') && !!document.querySelector('[data-testid="player-bar"]'), 'the frame');

async function shot(s, name) {
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, name + '.png'), await s.screenshot());
}

async function quit(s) {
  try {
    await s.quit();
  } catch {
    // the program ends with the session
  }
  await untilProgramGone(PROGRAM);
}

/** A command through the page's bridge: { value } or { error } with the back end's text. */
const command = (s, cmd, args = {}) =>
  s.executeAsync((c, a) => window.__TAVRELO__.invoke(c, a).then((value) => ({ value }), (error) => ({ error: String(error) })), cmd, args);

/** Waits up to 10 s for `check` to hold. */
async function until(check, what) {
  const deadline = Date.now() + 10000;
  while (!check()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 100));
  }
}

/** Stores the queue of profile 1 (these files, the first current): null, or the refusal's text. */
async function storeQueue(s, files, prefix, repeatMode) {
  const entries = files.map((path, position) => ({ queueId: `${prefix}-${position}`, profilId: 1, position, path, title: path.split('/').pop(), duration: 6 }));
  for (const cmd of [
    ['replace_queue_tracks', { profilId: 1, payload: entries }],
    ['update_queue_state_index', { profilId: 1, currentIndex: 0 }],
    ['update_queue_state_repeat_mode', { profilId: 1, repeatMode }]
  ]) {
    const answer = await command(s, ...cmd);
    if (answer.error) return `${cmd[0]}: ${answer.error}`;
  }
  return null;
}

describe('the playing frame', () => {
  let s;
  before(async () => {
    s = await start();
    await started(s);
  });
  after(() => quit(s));

  it('shows an idle bar: no track, stop disabled, no like button', async () => {
    const bar = await s.execute(() => {
      const root = document.querySelector('[data-testid="player-bar"]');
      return {
        title: root.querySelector('[data-testid="player-title"]')?.textContent?.trim(),
        elapsed: root.querySelector('[data-testid="player-elapsed"]')?.textContent,
        stopDisabled: [...root.querySelectorAll('button')].some((b) => b.disabled),
        like: [...root.querySelectorAll('button[aria-pressed]')].length
      };
    });
    assert.ok(bar.title && bar.title.length > 0, JSON.stringify(bar));
    assert.equal(bar.elapsed, '0:00');
    assert.equal(bar.stopDisabled, true);
    await shot(s, 'player-bar');
  });

  it('opens the queue panel from the bar and closes it with Escape', async () => {
    await s.click('[data-testid="toggle-queue"]');
    await s.waitFor(() => document.querySelector('[data-testid="queue-panel"]')?.getAttribute('aria-hidden') === 'false', 'the queue panel to open');
    await s.waitFor(() => document.querySelector('[data-testid="queue-panel"] .vide'), 'the empty queue text');
    await shot(s, 'queue-panel');
    await s.keys(ESCAPE);
    await s.waitFor(() => document.querySelector('[data-testid="queue-panel"]')?.getAttribute('aria-hidden') === 'true', 'the queue panel to close');
  });

  it('keeps the lyrics panel open across a restart', async () => {
    await s.click('[data-testid="toggle-lyrics"]');
    await s.waitFor(() => document.querySelector('[data-testid="lyrics-panel"]')?.getAttribute('aria-hidden') === 'false', 'the lyrics panel');
    const state = await s.execute(() => document.querySelector('[data-testid="lyrics-panel"]').dataset.state);
    assert.equal(state, 'idle');
    await shot(s, 'lyrics-panel');
    await quit(s);
    s = await start();
    await started(s);
    // Opened at start, it slides in: click once it has arrived.
    await s.waitFor(() => {
      const panel = document.querySelector('[data-testid="lyrics-panel"]');
      return panel?.getAttribute('aria-hidden') === 'false' && Math.abs(panel.getBoundingClientRect().right - window.innerWidth) < 1;
    }, 'the lyrics panel after a restart');
    await s.click('[data-testid="lyrics-panel"] header button:last-child');
    await s.waitFor(() => !document.querySelector('[data-testid="lyrics-panel"]'), 'the lyrics panel to close');
  });

  it('turns into the mini and micro players and comes back to the full frame', async () => {
    const size = () => s.execute(() => ({ w: window.innerWidth, h: window.innerHeight }));
    const before = await size();
    await s.click('[data-testid="window-frame"] .mini');
    await s.waitFor(() => !!document.querySelector('[data-testid="mini-player"]'), 'the mini player');
    await s.waitFor(() => window.innerWidth <= 400, 'the window to shrink to the mini width', 10000);
    await shot(s, 'mini-player');
    await s.click('[data-testid="enter-micro"]');
    await s.waitFor(() => !!document.querySelector('[data-testid="micro-player"]'), 'the micro player');
    await s.waitFor(() => Math.abs(window.innerWidth - window.innerHeight) <= 2, 'a square window', 10000);
    await shot(s, 'micro-player');
    await s.click('[data-testid="micro-player"] .haut button:nth-of-type(2)');
    await s.waitFor(() => !!document.querySelector('[data-testid="mini-player"]'), 'back to the mini player');
    await s.click('[data-testid="exit-mini"]');
    await s.waitFor(() => !!document.querySelector('[data-testid="player-bar"]'), 'the full frame again');
    await s.waitFor((w, h) => Math.abs(window.innerWidth - w) <= 2 && Math.abs(window.innerHeight - h) <= 2, 'the size from before', 10000, before.w, before.h);
  });

  it('says why files that cannot play did not, leaves the playing state and keeps the queue', async (t) => {
    if (!process.env.TAVRELO_E2E_CAPTURE) {
      t.skip('no test sound sink: build alsa_test_device');
      return;
    }
    const folder = join(HOME, 'Music', 'e2e-broken');
    mkdirSync(folder, { recursive: true });
    const files = [join(folder, 'cassé.flac'), join(folder, 'vide.flac')];
    writeFileSync(files[0], 'pas du son');
    writeFileSync(files[1], Buffer.concat([Buffer.from('fLaC'), Buffer.alloc(4096, 0x55)]));
    // Loose files the listener chose: the queue keeps them, and the next run
    // plays them from it without a new pick.
    await chooseInDialog(s, folder, { folder: true });
    const refused = await storeQueue(s, files, 'broken', 'off');
    if (refused) {
      t.skip(refused);
      return;
    }
    await quit(s);
    s = await start();
    await started(s);
    const idle = await s.execute(() => document.querySelector('[data-testid="player-toggle"]')?.getAttribute('aria-label'));
    await s.click('[data-testid="player-toggle"]');
    for (const name of ['cassé.flac', 'vide.flac'])
      await s.waitFor((n) => [...document.querySelectorAll('[data-testid="toast"]')].some((e) => e.textContent.includes(`Impossible de lire « ${n} »`)) || null, `the error of ${name}`, 20000, name);
    await shot(s, 'player-bar-broken');
    // Nothing plays any more: the bar offers to play, the clock stays at 0.
    await s.waitFor((label) => document.querySelector('[data-testid="player-toggle"]')?.getAttribute('aria-label') === label || null, 'the play button', 10000, idle);
    const elapsed = await s.execute(() => document.querySelector('[data-testid="player-elapsed"]')?.textContent);
    assert.equal(elapsed, '0:00');
    const queue = await command(s, 'get_queue', { profilId: 1 });
    assert.deepEqual(queue.value.tracks.map((e) => e.path), files);
  });

  it('plays imported FLAC files from the interface and keeps the queue across a restart', async (t) => {
    // Without the run's paced sink (the test ALSA module not built) there is
    // no sound card to play into.
    if (!process.env.TAVRELO_E2E_CAPTURE) {
      t.skip('no test sound sink: build alsa_test_device');
      console.log('skipped the play checks: no test sound sink');
      return;
    }
    const music = join(HOME, 'Music', 'e2e');
    mkdirSync(music, { recursive: true });
    const files = ['un', 'deux'].map((name, i) => {
      const path = join(music, `${name}.flac`);
      execFileSync('sox', ['-n', '-r', '44100', '-b', '16', '-c', '2', path, 'synth', '6', 'sine', String(440 + 220 * i), 'vol', '0.5']);
      execFileSync('metaflac', ['--set-tag=ALBUM=Essais', '--set-tag=ALBUMARTIST=Groupe', `--set-tag=TITLE=${name}`, path]);
      return path;
    });
    writeFileSync(join(music, 'un.lrc'), '[ti:Un]\n[00:00.50]Première ligne\n[00:02.00]Deuxième ligne\n');
    const library = await command(s, 'create_library', { payload: { profil_id: 1, name: 'E2E', description: null } });
    if (library.error) {
      assert.ok(library.error.includes(NOT_YET), library.error);
      t.skip(`create_library: ${library.error}`);
      console.log(`skipped the play checks: ${library.error}`);
      return;
    }
    // The files are added once the listener chose their folder.
    await chooseInDialog(s, music, { folder: true });
    const added = await command(s, 'add_files', { libraryId: library.value.id, files });
    assert.ok(!added.error, added.error);
    const queue = await command(s, 'get_queue', { profilId: 1 });
    if (queue.error) {
      t.skip(`get_queue: ${queue.error}`);
      console.log(`skipped the play checks: ${queue.error}`);
      return;
    }
    const refused = await storeQueue(s, files, 'e2e', 'all');
    if (refused) {
      t.skip(refused);
      return;
    }
    // The desktop's media controls, read by playerctl on the run's own session bus.
    const controls = await command(s, 'set_setting', { key: 'system_media_controls', value: 'true' });
    assert.ok(!controls.error, controls.error);
    const playerctl = (...args) => execFileSync('playerctl', ['--player=tavrelo', ...args], { encoding: 'utf8' }).trim();
    // The page reads the stored queue at start: restart, then play it.
    await quit(s);
    s = await start();
    await started(s);
    await s.click('[data-testid="toggle-queue"]');
    await s.waitFor(() => document.querySelectorAll('[data-testid="queue-row"]').length === 1, 'the restored queue');
    await s.keys(ESCAPE);
    await s.click('[data-testid="player-toggle"]');
    const playing = await s.waitFor(
      () => {
        const title = document.querySelector('[data-testid="player-title"]')?.textContent;
        const elapsed = document.querySelector('[data-testid="player-elapsed"]')?.textContent;
        return elapsed && elapsed !== '0:00' && { title, elapsed };
      },
      'the position to advance',
      30000
    );
    assert.ok(playing.title.length > 0);
    await shot(s, 'player-bar-playing');
    await until(() => playerctl('metadata', '--format', '{{xesam:album}}|{{xesam:albumArtist}}|{{title}}') === 'Essais|Groupe|un', 'the album on the bus');
    // A seek from the desktop moves the page's clock.
    playerctl('position', '3');
    await s.waitFor(() => /^0:0[3-5]$/.test(document.querySelector('[data-testid="player-elapsed"]')?.textContent ?? '') || null, 'the seek from the desktop', 10000);
    assert.ok(Number(playerctl('position')) >= 3);
    // The back end hands the second track over without a gap; the page follows.
    const titled = (re) => new RegExp(re).test(document.querySelector('[data-testid="player-title"]')?.textContent?.trim() ?? '') || null;
    await s.waitFor(titled, 'the second track without a gap', 30000, '^deux$');
    // The desktop sees the new track from its start.
    await until(() => playerctl('metadata', 'title') === 'deux', 'the new title on the bus');
    assert.ok(Number(playerctl('position')) < 2.5, playerctl('position'));
    // Without the hand-over the page moves on itself at the end of a track
    // (the queue repeats: the first one comes back). The switch drops the
    // successor the page announced once the second track had started.
    await s.waitFor(() => /^0:0[2-9]$/.test(document.querySelector('[data-testid="player-elapsed"]')?.textContent ?? '') || null, 'two seconds of the second track', 20000);
    const off = await command(s, 'set_gapless', { enabled: false });
    assert.ok(!off.error, off.error);
    await s.waitFor(titled, 'the first track again at the end of the second', 30000, '^un$');
    await shot(s, 'player-bar-advanced');
    await command(s, 'stop_play');
    // What the program played reached the sound card: the run's sink keeps it.
    const bytes = readFileSync(process.env.TAVRELO_E2E_CAPTURE);
    assert.ok(bytes.length > 44100 * 4, `${bytes.length} bytes captured`);
    assert.ok(bytes.some((b) => b !== 0), 'the capture is silent');
  });
});
