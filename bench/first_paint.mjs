// Start-up of the real program on an empty database: when the start-up
// screen is first painted by the page and when it is gone, when it is first
// on the screen (the word mark's #16a34a, read from the display: the window
// draws the screen itself before the page paints), and the first contentful
// paint against the same built interface served over HTTP on 127.0.0.1 to a
// bare WebKitGTK window (first_paint_bench). Both are started and read by
// WebKitWebDriver the same way, from each process's start time in /proc.
// Five runs each, medians.
//   tests/e2e/run_web_e2e.sh build --script bench/first_paint.mjs
// The reference server is Python's http.server (nginx is not part of the
// build machine's packages).
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, rmSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { Session } from '../tests/e2e/webdriver.mjs';

const program = process.env.TAVRELO_PROGRAM;
const here = dirname(new URL(import.meta.url).pathname);
const build = dirname(program);
const runs = 5;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The epoch time at which a process started, from /proc (clock ticks since boot).
function startedAt(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const ticks = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
  const boot = Number(/^btime (\d+)$/m.exec(readFileSync('/proc/stat', 'utf8'))[1]);
  const hz = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }));
  return boot * 1000 + (ticks * 1000) / hz;
}

// The epoch time at which the word mark's colour first shows on the display.
function watchScreen() {
  const watcher = spawn('/usr/bin/python3', [join(here, 'colour_on_screen.py'), '16a34a', '120'], { stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  const ready = new Promise((resolve) => watcher.stdout.on('data', (d) => ((out += d), out.includes('watching') && resolve())));
  return {
    ready,
    seen: async () => {
      for (let i = 0; i < 100 && out.trim().split('\n').length < 2; i++) await sleep(50);
      watcher.kill();
      const line = out.trim().split('\n')[1];
      return line ? Number(line) : NaN;
    }
  };
}

// One start under WebKitWebDriver, measured from the process's own start.
async function measure(binary, args, name) {
  // Each run starts on an empty database.
  rmSync(join(process.env.XDG_DATA_HOME, 'io.tavrelo.desktop-player'), { recursive: true, force: true });
  const screen = watchScreen();
  await screen.ready;
  const s = await Session.start(process.env.TAVRELO_WEBDRIVER, {
    'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] }
  });
  const pid = execFileSync('pgrep', ['-n', '-x', name], { encoding: 'utf8' }).trim();
  const start = startedAt(pid);
  const t = await s.waitFor(() => {
    const gone = performance.getEntriesByName('tavrelo:demarrage-retire')[0];
    const paint = Object.fromEntries(performance.getEntriesByType('paint').map((e) => [e.name, e.startTime]));
    if (!gone || paint['first-contentful-paint'] === undefined) return null;
    return { origin: performance.timeOrigin, fp: paint['first-paint'], fcp: paint['first-contentful-paint'], gone: gone.startTime };
  }, 'the start-up screen to go');
  const onScreen = await screen.seen();
  try {
    await s.quit();
  } catch {}
  for (let i = 0; i < 100; i++) {
    try {
      process.kill(Number(pid), 0);
    } catch {
      break;
    }
    await sleep(100);
  }
  return {
    navigation: t.origin - start,
    painted: t.origin + (t.fp ?? t.fcp) - start,
    onScreen: onScreen - start,
    fcp: t.origin + t.fcp - start,
    gone: t.origin + t.gone - start
  };
}

const port = Number(execFileSync('/usr/bin/python3', ['-c', 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'], { encoding: 'utf8' }));
const server = spawn('/usr/bin/python3', ['-m', 'http.server', '--bind', '127.0.0.1', '--directory', join(build, 'web'), String(port)], { stdio: 'ignore' });
try {
  await sleep(500);
  const mine = [];
  const theirs = [];
  for (let i = 0; i < runs; i++) {
    mine.push(await measure(program, [], 'tavrelo'));
    theirs.push(await measure(join(build, 'first_paint_bench'), [`http://127.0.0.1:${port}/`], 'first_paint_ben'));
  }
  const painted = median(mine.map((m) => m.painted));
  const gone = median(mine.map((m) => m.gone));
  const fcp = median(mine.map((m) => m.fcp));
  const ref = median(theirs.map((m) => m.fcp));
  console.log(`page navigation starts: ${median(mine.map((m) => m.navigation)).toFixed(0)} ms after launch, reference ${median(theirs.map((m) => m.navigation)).toFixed(0)} ms`);
  console.log(`start-up screen painted by the page: ${painted.toFixed(0)} ms after launch`);
  console.log(`start-up screen on screen: ${median(mine.map((m) => m.onScreen)).toFixed(0)} ms after launch, reference (bare view, same page) ${median(theirs.map((m) => m.onScreen)).toFixed(0)} ms (target: <= 400 ms)`);
  console.log(`start-up screen gone: ${gone.toFixed(0)} ms after launch (target: <= 1200 ms)`);
  console.log(`first contentful paint: ${fcp.toFixed(0)} ms, reference (bare WebKitGTK view, HTTP on 127.0.0.1) ${ref.toFixed(0)} ms, ratio ${(fcp / ref).toFixed(2)} (target: <= 1.3)`);
} finally {
  server.kill();
}
