// The command bridge in the real program, measured from the page: a no-op
// call's round trip (the median over 500 batches of 20 calls, the 99th
// percentile over 2,000 single calls) and a call
// carrying a 5 MB argument, against the same exchanges over a MessageChannel
// inside the page (the web view's own message passing, no native side).
//   tests/e2e/run_web_e2e.sh build --script bench/bridge_bench.mjs
import { Session } from '../tests/e2e/webdriver.mjs';

const s = await Session.start(process.env.TAVRELO_WEBDRIVER, {
  'webkitgtk:browserOptions': { binary: process.env.TAVRELO_PROGRAM, args: ['--automation'] }
});
await s.waitFor(() => document.readyState === 'complete' && !document.getElementById('demarrage'), 'the page');

const figures = await s.executeAsync(async () => {
  const bridge = window.__TAVRELO__;
  const channel = new MessageChannel();
  channel.port2.onmessage = (e) => channel.port2.postMessage(e.data === 'big' ? 'ok' : e.data);
  const echo = (data) =>
    new Promise((resolve) => {
      channel.port1.onmessage = (e) => resolve(e.data);
      channel.port1.postMessage(data);
    });
  // A call the shell answers at once without doing anything.
  const noop = (args) => bridge.invoke('plugin:event|unlisten', { event: 'bench-nothing', ...args });
  // The page's clock counts whole milliseconds: for the median a sample is
  // the mean of a batch of calls made one after the other; a slow call hides
  // in such a mean, so the 99th percentile times single calls.
  const time = async (fn, n, batch = 1) => {
    const out = [];
    for (let i = 0; i < n; i++) {
      const t = performance.now();
      for (let j = 0; j < batch; j++) await fn();
      out.push((performance.now() - t) / batch);
    }
    out.sort((a, b) => a - b);
    return { median: out[Math.floor(n / 2)], p99: out[Math.floor(n * 0.99)] };
  };
  const big = 'a'.repeat(5 * 1024 * 1024);
  await time(() => noop({}), 200);
  await time(() => echo({}), 200);
  return {
    bridge: await time(() => noop({}), 500, 20),
    channel: await time(() => echo({}), 500, 20),
    bridgeSingle: await time(() => noop({}), 2000),
    channelSingle: await time(() => echo({}), 2000),
    bridgeBig: await time(() => noop({ blob: big }), 10),
    channelBig: await time(() => echo({ blob: big }), 10)
  };
});
try {
  await s.quit();
} catch {}

const f = (ms) => `${ms.toFixed(3)} ms`;
const r = (a, b) => (b > 0 ? (a / b).toFixed(1) : 'n/a');
console.log(`no-op call median: ${f(figures.bridge.median)}, reference (MessageChannel) ${f(figures.channel.median)}, ratio ${r(figures.bridge.median, figures.channel.median)} (target: <= 1 ms)`);
console.log(`no-op call p99 (single calls): ${f(figures.bridgeSingle.p99)}, reference ${f(figures.channelSingle.p99)}, ratio ${r(figures.bridgeSingle.p99, figures.channelSingle.p99)} (target: <= 5 ms)`);
console.log(`5 MB argument median: ${f(figures.bridgeBig.median)}, reference ${f(figures.channelBig.median)}, ratio ${r(figures.bridgeBig.median, figures.channelBig.median)} (target: <= 150 ms)`);
