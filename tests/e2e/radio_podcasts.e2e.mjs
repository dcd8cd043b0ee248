// The radio and podcast pages in the real program, against a station
// directory and an ICY stream of the test's own on 127.0.0.1: the popular
// stations, a pasted stream address opened and kept as a favourite, a
// refused address shown with the back end's text, a station whose stream is
// not audio failing with the back end's text, and the downloads page;
// screenshots in both themes.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { ORIGIN, applySettings, call, clickWhenThere, endProgramThen, shotsBothThemes, startProgram, typeInto, until } from './e2e_support.mjs';

const STATIONS = Array.from({ length: 20 }, (_, i) => ({
  stationuuid: `e2e-${i}`, name: `<b>Station ${i + 1}</b>`, url_resolved: `http://127.0.0.1/none/${i}`, codec: 'MP3', bitrate: 128, tags: i % 2 ? 'jazz,blues' : '', countrycode: 'FR'
}));

describe('radio and podcast pages', () => {
  let s;
  let server;
  let base;
  let host;
  before(async () => {
    server = createServer((req, res) => {
      if (req.url.startsWith('/json/servers')) return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify([{ name: host }]));
      if (req.url.startsWith('/json/stations/byurl')) return res.writeHead(200, { 'Content-Type': 'application/json' }).end('[]');
      if (req.url.startsWith('/json/stations')) return res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(STATIONS));
      if (req.url === '/live') {
        res.writeHead(200, { 'Content-Type': 'audio/mpeg', 'icy-name': 'E2E Radio', 'icy-br': '128' });
        return res.end(Buffer.alloc(100_000, 0x78));
      }
      if (req.url === '/not-audio') {
        // A web page sent as audio: its headers pass, its bytes do not.
        res.writeHead(200, { 'Content-Type': 'audio/mpeg', 'icy-name': 'Fausse Radio' });
        return res.end(`<!DOCTYPE html><html><body>${'<p>texte</p>'.repeat(4000)}</body></html>`);
      }
      res.writeHead(404).end();
    });
    await new Promise((r) => server.listen(0, '127.0.0.1', r));
    host = `127.0.0.1:${server.address().port}`;
    base = `http://${host}`;
    s = await startProgram();
    await applySettings(s, [['radio_directory_host', base], ['radio_directory_mirrors', host], ['radio_country', 'FR'], ['radios', 'true'], ['podcasts', 'true']],
      ['set_radios_enabled', 'set_podcasts_enabled']);
  });
  after(() =>
    endProgramThen(s, () => {
      server?.close();
    })
  );

  it('lists the popular stations of the directory, 18 then all, markup as text', async () => {
    await s.navigate(`${ORIGIN}/radios`);
    const first = await s.waitFor(() => {
      const cards = document.querySelectorAll('[data-radio-popular] [data-station-card]');
      return cards.length ? { count: cards.length, name: cards[0].querySelector('.nom')?.textContent, bold: !!cards[0].querySelector('b'), more: document.querySelector('[data-show-more]')?.textContent ?? '' } : null;
    }, 'the popular stations');
    assert.deepEqual([first.count, first.name, first.bold], [18, '<b>Station 1</b>', false]);
    assert.match(first.more, /2/);
    await clickWhenThere(s, '[data-show-more]', 'the show-more button');
    await s.waitFor(() => document.querySelectorAll('[data-radio-popular] [data-station-card]').length === 20, 'all 20 stations');
    await shotsBothThemes(s, 'radios');
  });

  it('opens a pasted stream address and keeps it as a favourite', async () => {
    await typeInto(s, '[data-search-or-address] input', `${base}/live`);
    await clickWhenThere(s, '[data-search-or-address] [data-submit]', 'the open button');
    await s.waitFor(() => document.querySelector('[data-radio-results] [data-station-card]')?.getAttribute('data-station') === 'E2E Radio', 'the resolved station');
    await clickWhenThere(s, '[data-radio-results] [data-favourite]', 'the favourite star');
    const stored = await until(async () => {
      const answer = await call(s, 'get_radios', { profilId: 1 });
      return answer.ok && answer.value.length ? answer.value : null;
    }, 'the stored favourite');
    assert.equal(stored[0].name, 'E2E Radio');
    assert.equal(stored[0].stream_url, `${base}/live`);
    await typeInto(s, '[data-search-or-address] input', '');
    const shelf = await s.waitFor(() => [...document.querySelectorAll('[data-station-card]')].find((c) => c.getAttribute('data-station') === 'E2E Radio') && !document.querySelector('[data-radio-results]'), 'the favourites shelf');
    assert.ok(shelf);
  });

  it('shows the back end refusal of an address that is not a stream', async () => {
    await typeInto(s, '[data-search-or-address] input', `${base}/missing`);
    await clickWhenThere(s, '[data-search-or-address] [data-submit]', 'the open button');
    const toast = await s.waitFor(() => {
      const t = [...document.querySelectorAll('[role="alert"], .toast, [data-toast]')].map((n) => n.textContent).join(' ');
      return /404/.test(t) ? t : null;
    }, 'the refusal');
    assert.match(toast, /HTTP 404/);
    await typeInto(s, '[data-search-or-address] input', '');
  });

  it('shows why a station whose stream is not audio does not play', async () => {
    await typeInto(s, '[data-search-or-address] input', `${base}/not-audio`);
    await clickWhenThere(s, '[data-search-or-address] [data-submit]', 'the open button');
    await s.waitFor(() => document.querySelector('[data-radio-results] [data-station-card]')?.getAttribute('data-station') === 'Fausse Radio', 'the resolved station');
    await clickWhenThere(s, '[data-radio-results] [data-station-card]', 'the station card');
    const toast = await s.waitFor(() => {
      const t = [...document.querySelectorAll('[role="alert"], .toast, [data-toast]')].map((n) => n.textContent).join(' ');
      // The back end's French reason, shown in the interface's language.
      return t.includes("cette adresse ne diffuse pas de l'audio") || t.includes('this address does not stream audio') ? t : null;
    }, 'the error of the play');
    assert.match(toast, /cette adresse ne diffuse pas de l'audio|this address does not stream audio/);
    // The bar tells the failure, not a live station.
    const bar = await s.waitFor(() => {
      const failed = document.querySelector('[data-radio-controls] ~ .centre [data-radio-failed], [data-radio-failed]');
      return failed ? { failed: failed.textContent.trim(), live: !!document.querySelector('[data-radio-live]'), why: document.querySelector('[data-radio-failure]')?.textContent.trim() } : null;
    }, 'the failed station in the bar');
    assert.ok(['Impossible de lire cette radio', 'This station could not be played'].includes(bar.failed) && !bar.live, JSON.stringify(bar));
    assert.match(bar.why, /cette adresse ne diffuse pas de l'audio|this address does not stream audio/);
    const answer = await call(s, 'radio_status', {});
    assert.deepEqual([answer.ok, answer.value], [true, null], 'no station is left playing');
    await typeInto(s, '[data-search-or-address] input', '');
  });

  it('shows the empty downloads page and the empty podcasts home', async () => {
    await s.navigate(`${ORIGIN}/podcasts/downloads`);
    await s.waitFor(() => !!document.querySelector('[data-downloads-empty]'), 'the empty downloads panel');
    await shotsBothThemes(s, 'podcasts-downloads');
    await s.navigate(`${ORIGIN}/podcasts/subscriptions`);
    await s.waitFor(() => !!document.querySelector('[data-podcast-subscriptions] h1'), 'the subscriptions page');
    await shotsBothThemes(s, 'podcasts-subscriptions');
  });
});
