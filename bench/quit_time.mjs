// How long the program takes to end once asked, while it plays to an
// AirPlay receiver, on each way out: the window manager's close of the
// window, SIGTERM, the page's quit, the tray's quit and `tavrelo --quit`.
// The figure is with a receiver that never answers the TEARDOWN; the
// reference is the same way out with a receiver that answers at once, in
// the same run, the rounds of the two alternated. Target: the figure within 1 s on every way out.
// Receiver and mDNS answers are the page tests' own (tests/e2e/airplay_peer.mjs),
// so the run must be the offline one (loopback only, multicast on lo):
//   QUIT_ROUNDS=3 tests/e2e/run_web_e2e.sh build --offline --script bench/quit_time.mjs
import { execFileSync } from 'node:child_process';
import { loadavg } from 'node:os';
import { QUIT_PATHS, makeTrack, playingToReceiver, startAirPlayReceiver, stopTrayHost, timedQuit } from '../tests/e2e/airplay_peer.mjs';

if (!process.env.TAVRELO_E2E_IN_NAMESPACE) {
  console.log('skipped: run it with --offline (mDNS on the namespace\'s loopback)');
  process.exit(0);
}
const rounds = Number(process.env.QUIT_ROUNDS ?? 3);
const track = makeTrack();
const silent = await startAirPlayReceiver({ name: 'Muet', silent: ['TEARDOWN'] });
const answering = await startAirPlayReceiver({ name: 'Salon' });
const best = (list) => Math.min(...list);
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
let worst = 0;
try {
  for (const path of Object.keys(QUIT_PATHS)) {
    const times = { silent: [], answering: [] };
    for (let round = 0; round < rounds; ++round)
      for (const [name, receiver] of [['silent', silent], ['answering', answering]])
        times[name].push(await timedQuit(await playingToReceiver(receiver, track), path));
    const [ours, reference] = [times.silent, times.answering];
    worst = Math.max(worst, ...ours);
    console.log(`${path}: silent receiver best ${best(ours).toFixed(0)} ms, median ${median(ours).toFixed(0)} ms ` +
      `(${ours.map((t) => t.toFixed(0)).join(', ')}); answering receiver best ${best(reference).toFixed(0)} ms, ` +
      `median ${median(reference).toFixed(0)} ms; ratio of medians ${(median(ours) / median(reference)).toFixed(2)}; ` +
      `load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
  }
} finally {
  silent.stop();
  answering.stop();
  stopTrayHost();
}
console.log(`slowest quit with the silent receiver: ${worst.toFixed(0)} ms (target 1000 ms): ${worst <= 1000 ? 'met' : 'NOT met'}`);
console.log(execFileSync('uptime', { encoding: 'utf8' }).trim());
