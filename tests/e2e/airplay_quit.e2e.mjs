// e2e: offline
// The program's quit while it plays to an AirPlay receiver that never
// answers the TEARDOWN: on every way out (the window manager's close of the
// window, SIGTERM, the page's quit, the tray's quit, `tavrelo --quit`) the
// program sends the TEARDOWN and ends by itself, without its watch's forced
// exit. The tray's menu is clicked by a tray host of the test's own
// (tests/shell/sni_watcher.py) on the run's session bus. The receiver
// is the test's own (tests/e2e/airplay_peer.mjs), found through mDNS on the
// offline run's loopback (tests/e2e/run_web_e2e.sh <build> --offline). The
// time each way takes is printed here; bench/quit_time.mjs measures it
// against a receiver that answers.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { env } from './e2e_support.mjs';
import { QUIT_PATHS, makeTrack, playingToReceiver, startAirPlayReceiver, stopTrayHost, timedQuit } from './airplay_peer.mjs';

const inNamespace = !!process.env.TAVRELO_E2E_IN_NAMESPACE;
const skip = inNamespace ? false : 'runs only in the offline run (mDNS on lo)';

// The program's log files' text (its data folder under the run's home).
function programLog() {
  const out = [];
  const walk = (dir) => {
    let entries = [];
    try {
      entries = readdirSync(dir, { withFileTypes: true });
    } catch {
      return;
    }
    for (const e of entries) {
      const path = join(dir, e.name);
      if (e.isDirectory()) walk(path);
      else if (dir.includes('logs')) out.push(readFileSync(path, 'utf8'));
    }
  };
  walk(env('HOME'));
  return out.join('\n');
}

describe('quit with a silent AirPlay receiver', { skip }, () => {
  let receiver;
  let track;
  before(async () => {
    track = makeTrack();
    receiver = await startAirPlayReceiver({ silent: ['TEARDOWN'] });
  });
  after(() => {
    receiver?.stop();
    stopTrayHost();
  });

  for (const path of Object.keys(QUIT_PATHS)) {
    it(`the ${path} sends the TEARDOWN and ends the program by itself`, async () => {
      const teardowns = receiver.methods().filter((m) => m === 'TEARDOWN').length;
      const ms = await timedQuit(await playingToReceiver(receiver, track), path);
      console.log(`quit by the ${path} with a silent receiver: ${ms.toFixed(0)} ms`);
      assert.equal(receiver.methods().filter((m) => m === 'TEARDOWN').length, teardowns + 1, receiver.methods().join(' '));
      // The watch's forced exit comes 5 s after the window's end.
      assert.doesNotMatch(programLog(), /sortie immédiate/);
      assert.ok(ms < 5000, `${ms} ms`);
    });
  }
});
