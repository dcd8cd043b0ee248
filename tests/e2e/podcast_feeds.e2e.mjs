// Podcasts and radio in the real program against real peers on 127.0.0.1:
// a podcast directory stand-in of the test's own (its chart and look-up), a
// feed and its episode served by nginx, and an icecast2 station fed by
// ffmpeg. The popular shows come from the directory; a pasted feed address
// subscribes; the episode plays at 1.5×; a title the station sets while it
// plays is shown and kept among the titles heard.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { chmodSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, get as httpGet } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { ORIGIN, applySettings, call, clickWhenThere, endProgramThen, freePort, shotsBothThemes, startProgram, typeInto, until } from './e2e_support.mjs';


// The status of a GET, or 0 when nothing answers; the body is not read.
const statusOf = (url, auth) =>
  new Promise((resolve) => {
    const req = httpGet(url, auth ? { auth } : {}, (res) => {
      resolve(res.statusCode);
      res.destroy();
    });
    req.on('error', () => resolve(0));
    req.setTimeout(1000, () => req.destroy());
  });

const play = (s, css) => s.execute((css) => document.querySelector(css)?.click(), css);

describe('podcast feeds and a live station', () => {
  let s;
  let work;
  let nginx;
  let icecast;
  let source;
  let directory;
  const ports = {};
  const seen = [];
  const feedUrl = () => `http://127.0.0.1:${ports.nginx}/feed.xml`;
  const stationUrl = () => `http://127.0.0.1:${ports.icecast}/live.mp3`;

  before(async () => {
    work = mkdtempSync(join(tmpdir(), 'tavrelo-e2e-feeds-'));
    const www = join(work, 'www');
    mkdirSync(www, { recursive: true });
    mkdirSync(join(work, 'tmp'));
    [ports.nginx, ports.icecast] = [await freePort(), await freePort()];

    // An episode of 40 s and the feed that names it.
    const made = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100:duration=40', '-ac', '2', '-c:a', 'libmp3lame', '-b:a', '128k', '-y', join(www, 'ep1.mp3')]);
    assert.equal(made.status, 0, String(made.stderr));
    writeFileSync(join(www, 'feed.xml'), `<?xml version="1.0" encoding="UTF-8"?>
<rss version="2.0" xmlns:itunes="http://www.itunes.com/dtds/podcast-1.0.dtd"><channel>
<title>Ondes de test</title><itunes:author>Studio E2E</itunes:author><description>Une émission servie par nginx.</description>
<item><guid>e2e-1</guid><title>Premier numéro</title><pubDate>Mon, 01 Jun 2026 08:00:00 GMT</pubDate>
<itunes:duration>0:40</itunes:duration><enclosure url="http://127.0.0.1:${ports.nginx}/ep1.mp3" type="audio/mpeg" length="${readFileSync(join(www, 'ep1.mp3')).length}"/></item>
</channel></rss>`);
    writeFileSync(join(work, 'nginx.conf'), `master_process off;
pid ${work}/nginx.pid;
error_log ${work}/error.log;
events { worker_connections 64; }
http {
  access_log ${work}/access.log;
  client_body_temp_path ${work}/tmp/body; proxy_temp_path ${work}/tmp/proxy; fastcgi_temp_path ${work}/tmp/fcgi;
  uwsgi_temp_path ${work}/tmp/uwsgi; scgi_temp_path ${work}/tmp/scgi;
  types { application/rss+xml xml; audio/mpeg mp3; }
  server { listen 127.0.0.1:${ports.nginx}; root ${www}; etag on; }
}
`);
    nginx = spawn('nginx', ['-p', `${work}/`, '-e', `${work}/error.log`, '-c', `${work}/nginx.conf`, '-g', 'daemon off;'], { stdio: 'ignore' });
    await until(async () => (await statusOf(feedUrl())) === 200, 'nginx');

    // icecast2 with a configuration of its own; as root it drops to nobody,
    // which must be able to pass through the folder.
    const ice = join(work, 'icecast');
    mkdirSync(join(ice, 'log'), { recursive: true });
    for (const d of [work, ice]) chmodSync(d, 0o755);
    chmodSync(join(ice, 'log'), 0o777);
    const root = process.geteuid?.() === 0;
    writeFileSync(join(ice, 'icecast.xml'), `<icecast>
<limits><clients>16</clients><sources>2</sources><burst-size>65536</burst-size></limits>
<authentication><source-password>e2e-source</source-password><admin-user>admin</admin-user><admin-password>e2e-admin</admin-password></authentication>
<hostname>127.0.0.1</hostname><listen-socket><port>${ports.icecast}</port><bind-address>127.0.0.1</bind-address></listen-socket>
<fileserve>0</fileserve>
<paths><basedir>${ice}</basedir><logdir>${ice}/log</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>
<logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel></logging>
<security><chroot>0</chroot>${root ? '<changeowner><user>nobody</user><group>nogroup</group></changeowner>' : ''}</security>
</icecast>
`);
    icecast = spawn('icecast2', ['-c', join(ice, 'icecast.xml')], { stdio: 'ignore' });
    await until(async () => (await statusOf(`http://127.0.0.1:${ports.icecast}/`)) !== 0, 'icecast2');
    source = spawn('ffmpeg', ['-v', 'error', '-re', '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=44100', '-ac', '2', '-c:a', 'libmp3lame', '-b:a', '128k', '-content_type', 'audio/mpeg', '-f', 'mp3', `icecast://source:e2e-source@127.0.0.1:${ports.icecast}/live.mp3`], { stdio: 'ignore' });
    await until(async () => (await statusOf(stationUrl())) === 200, 'the icecast2 mount');

    // The directory: a chart of two shows, one of them the nginx feed.
    directory = createServer((req, res) => {
      seen.push(req.url);
      const json = (v) => res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(v));
      // The station directory's routes: this server is its only mirror.
      if (req.url.startsWith('/json/servers')) return json([{ name: `127.0.0.1:${directory.address().port}` }]);
      if (req.url.startsWith('/json/')) return json([]);
      if (req.url.startsWith('/fr/rss/toppodcasts/limit=40/')) return json({ feed: { entry: [{ id: { attributes: { 'im:id': '101' } } }, { id: { attributes: { 'im:id': '202' } } }] } });
      if (req.url.startsWith('/lookup?'))
        return json({ results: [
          { collectionId: 202, collectionName: '<i>Deuxième</i>', feedUrl: 'http://127.0.0.1:9/none.xml', artistName: 'Ailleurs' },
          { collectionId: 101, collectionName: 'Ondes de test', feedUrl: feedUrl(), artistName: 'Studio E2E' }
        ] });
      res.writeHead(404).end();
    });
    await new Promise((r) => directory.listen(0, '127.0.0.1', r));

    s = await startProgram();
    const settings = [['podcast_directory_url', `http://127.0.0.1:${directory.address().port}`], ['podcast_country', 'FR'], ['radio_country', 'FR'],
      ['radio_directory_host', `http://127.0.0.1:${directory.address().port}`], ['radio_directory_mirrors', `127.0.0.1:${directory.address().port}`],
      ['radios', 'true'], ['podcasts', 'true']];
    await applySettings(s, settings, ['set_radios_enabled', 'set_podcasts_enabled']);
  });
  after(() =>
    endProgramThen(s, () => {
      for (const p of [source, icecast, nginx]) p?.kill('SIGTERM');
      directory?.close();
      if (work) rmSync(work, { recursive: true, force: true });
    })
  );

  it('shows the directory chart in its order, markup as text', async () => {
    await s.navigate(`${ORIGIN}/podcasts`);
    const cards = await s.waitFor(() => {
      const shown = [...document.querySelectorAll('[data-podcast-popular] [data-directory-podcast]')];
      return shown.length === 2 ? shown.map((c) => [c.getAttribute('data-directory-podcast'), c.querySelector('.titre')?.textContent]) : null;
    }, 'the popular podcasts');
    assert.deepEqual(cards.map(([, title]) => title), ['Ondes de test', '<i>Deuxième</i>']);
    assert.ok(seen.some((u) => u === '/lookup?id=101%2C202&entity=podcast&country=FR'), seen.join(' '));
    await shotsBothThemes(s, 'podcasts-popular');
  });

  it('subscribes to a pasted feed address served by nginx', async () => {
    await typeInto(s, '[data-search-or-address] input', feedUrl());
    await clickWhenThere(s, '[data-search-or-address] [data-submit]', 'the subscribe button');
    await s.waitFor(() => /^\/podcasts\/\d+$/.test(location.pathname), 'the podcast page');
    const stored = await until(async () => {
      const answer = await call(s, 'get_podcasts', { profilId: 1 });
      return answer.ok && answer.value.length ? answer.value : null;
    }, 'the subscription');
    assert.equal(stored[0].title, 'Ondes de test');
    assert.equal(stored[0].feed_url, feedUrl());
    assert.match(readFileSync(join(work, 'access.log'), 'utf8'), /GET \/feed\.xml HTTP\/1\.1" 200/);
    await s.waitFor(() => !!document.querySelector('[data-episode] [data-episode-play]'), 'the episode');
  });

  it('plays the episode at 1.5×', async () => {
    await play(s, '[data-episode] [data-episode-play]');
    await until(async () => {
      const p = await call(s, 'get_progress', {});
      return p.ok && p.value?.[0] > 1 ? p.value : null;
    }, 'the episode playing', 30000);
    await clickWhenThere(s, '[data-podcast-speed]', 'the speed control');
    await s.execute(() => [...document.querySelectorAll('[role="radio"]')].find((b) => /1[.,]5/.test(b.textContent))?.click());
    await s.waitFor(() => /1[.,]5/.test(document.querySelector('[data-podcast-speed]')?.textContent ?? ''), 'the 1.5× speed shown');
    // The position ([position, duration]), over a few seconds of wall time,
    // moves half as fast again.
    await new Promise((r) => setTimeout(r, 500));
    const first = (await call(s, 'get_progress', {})).value[0];
    const t0 = Date.now();
    const later = await until(async () => {
      const p = await call(s, 'get_progress', {});
      return p.ok && p.value[0] - first >= 6 ? p.value[0] : null;
    }, 'six seconds of the episode', 30000);
    const ratio = (later - first) / ((Date.now() - t0) / 1000);
    assert.ok(ratio > 1.25 && ratio < 1.75, `the episode advanced ${ratio.toFixed(2)}× the wall clock`);
    await call(s, 'stop_play', {}).catch(() => {});
  });

  it('shows and keeps a title the icecast2 station sets while it plays', async () => {
    await s.navigate(`${ORIGIN}/radios`);
    await s.waitFor(() => !!document.querySelector('[data-search-or-address] input'), 'the radio page field');
    await typeInto(s, '[data-search-or-address] input', stationUrl());
    await clickWhenThere(s, '[data-search-or-address] [data-submit]', 'the open button');
    await s.waitFor(() => !!document.querySelector('[data-radio-results] [data-station-card]'), 'the resolved station');
    await play(s, '[data-radio-results] [data-station-card]');
    await s.waitFor(() => !!document.querySelector('[data-radio-controls]'), 'the radio layout of the player bar');
    const title = 'Fréquence « test » — E2E';
    const set = await statusOf(`http://127.0.0.1:${ports.icecast}/admin/metadata?mount=/live.mp3&mode=updinfo&song=${encodeURIComponent(title)}`, 'admin:e2e-admin');
    assert.equal(set, 200);
    await s.waitFor((title) => document.querySelector('[data-radio-now]')?.textContent?.includes(title), 'the title on air', 30000, title);
    // The titles heard are on the page's home, under the emptied field.
    await typeInto(s, '[data-search-or-address] input', '');
    await s.waitFor((title) => [...document.querySelectorAll('[data-radio-title]')].some((li) => li.textContent.includes(title)), 'the title among those heard', 30000, title);
    await shotsBothThemes(s, 'radios-titles');
    const stop = await call(s, 'radio_stop', {});
    assert.ok(stop.ok, stop.error);
  });
});
