// How long the settings search takes per keystroke: from the input event to
// the page's rows filtered, styled and laid out, on every settings page, with
// the largest page (most rows) as the figure. The reference, in the same page
// and the same run, is a bare DOM filter over the same rows (normalised text
// compared, `hidden` set, layout forced): what any filter of these rows costs.
//   tests/e2e/run_web_e2e.sh build --script bench/settings_search_bench.mjs
// Target: ≤ 16 ms per keystroke (one frame at 60 Hz) on the largest page.
import { Session } from '../tests/e2e/webdriver.mjs';

const PAGES = ['general', 'appearance', 'audio', 'network', 'online', 'remote', 'storage', 'shortcuts', 'guide', 'about'];
const WORDS = ['lecture', 'serveur', 'écran', 'zzz', 'son'];
const ROUNDS = Number(process.env.SETTINGS_SEARCH_ROUNDS ?? 5);
const TARGET_MS = 16;

const s = await Session.start(process.env.TAVRELO_WEBDRIVER, {
  'webkitgtk:browserOptions': { binary: process.env.TAVRELO_PROGRAM, args: ['--automation'] }
});

// One keystroke sequence typed `rounds` times: each word letter by letter,
// then emptied. Answers the times of ours and of the reference, in ms.
const measure = (words, rounds) =>
  s.executeAsync(
    async (words, rounds) => {
      const input = document.querySelector('.reglages input[type="search"]');
      const rows = () => [...document.querySelectorAll('.reglages .corps .ligne, .reglages .corps .item')];
      const settle = async () => {
        for (let i = 0; i < 4; i++) await new Promise((r) => queueMicrotask(r));
        return document.querySelector('.reglages').getBoundingClientRect().height + document.body.offsetHeight;
      };
      const queries = [];
      for (const word of words) {
        for (let i = 1; i <= word.length; i++) queries.push(word.slice(0, i));
        queries.push('');
      }
      const ours = [];
      const reference = [];
      const fold = (text) => text.normalize('NFD').replace(/[\u0300-\u036f]/g, '').toLowerCase();
      for (let round = 0; round < rounds; round++) {
        for (const q of queries) {
          const t0 = performance.now();
          input.value = q;
          input.dispatchEvent(new Event('input', { bubbles: true }));
          await settle();
          ours.push(performance.now() - t0);
        }
        await new Promise((r) => setTimeout(r, 50));
        // The reference filters the same rows straight in the DOM, then lays out.
        const list = rows();
        const texts = list.map((r) => fold(r.textContent));
        for (const q of queries) {
          const t0 = performance.now();
          const wanted = fold(q.trim());
          for (let i = 0; i < list.length; i++) list[i].hidden = wanted !== '' && !texts[i].includes(wanted);
          await settle();
          reference.push(performance.now() - t0);
        }
        for (const r of list) r.hidden = false;
        input.value = '';
        input.dispatchEvent(new Event('input', { bubbles: true }));
        await new Promise((r) => setTimeout(r, 50));
      }
      return { ours, reference, rows: rows().length };
    },
    words,
    rounds
  );

const pct = (list, p) => {
  const sorted = [...list].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const f = (ms) => ms.toFixed(2);

try {
  await s.waitFor(() => (document.readyState === 'complete' && !document.getElementById('demarrage')) || null, 'the start-up screen to go', 60000);
  const results = [];
  for (const page of PAGES) {
    await s.navigate(`tavrelo://localhost/settings/${page}`);
    await s.waitFor((page) => (document.querySelector(`.reglages a[data-page="${page}"][aria-current="page"]`) && document.querySelector('.reglages .corps .ligne, .reglages .corps .item') ? true : null),
      `the ${page} page`, 30000, page);
    await new Promise((r) => setTimeout(r, 500));
    await measure(['ab'], 1); // warm-up
    const { ours, reference, rows } = await measure(WORDS, ROUNDS);
    results.push({ page, rows, ours, reference });
    console.log(`${page.padEnd(11)} rows ${String(rows).padStart(3)}  ours median ${f(pct(ours, 50))} ms p95 ${f(pct(ours, 95))} ms max ${f(Math.max(...ours))} ms` +
      `  reference median ${f(pct(reference, 50))} ms p95 ${f(pct(reference, 95))} ms`);
  }
  const largest = results.reduce((a, b) => (b.rows > a.rows ? b : a));
  const p95 = pct(largest.ours, 95);
  const ref95 = pct(largest.reference, 95);
  console.log(`settings search keystroke, largest page (${largest.page}, ${largest.rows} rows), ${largest.ours.length} keystrokes:`);
  console.log(`  p95 ${f(p95)} ms, median ${f(pct(largest.ours, 50))} ms, max ${f(Math.max(...largest.ours))} ms; reference (bare DOM filter) p95 ${f(ref95)} ms; ratio ${(p95 / ref95).toFixed(2)}`);
  console.log(`  target p95 ≤ ${TARGET_MS} ms: ${p95 <= TARGET_MS ? 'met' : 'MISSED'}`);
} finally {
  await s.quit().catch(() => {});
}
