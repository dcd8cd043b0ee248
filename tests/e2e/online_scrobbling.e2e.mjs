// The online page's scrobbling accounts in the real program, against
// services of the test's own on 127.0.0.1 (their addresses are settings).
// ListenBrainz: a token of spaces asks nothing, a refused token says so, a
// good one typed with spaces around links the account under the service's
// user name, and a disconnection asks for a confirmation first. Last.fm: the
// authorisation page opens in the desktop's browser (a handler of the test's
// own that writes down what it got), the page asks every 3 s until the user
// has agreed there, then shows the account; every request is signed.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { ORIGIN, applySettings, call, endProgramThen, env, shot, startProgram, typeInto, until } from './e2e_support.mjs';


// A screenshot of what the checks just saw: two frames are painted first, as
// the window's picture may still show the one before.
async function paintedShot(s, name) {
  await s.executeAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await shot(s, name);
}
const GOOD = 'lb-good-token-1';

function fakeListenBrainz() {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push({ method: req.method, url: req.url, authorization: req.headers.authorization ?? null });
    req.resume();
    req.on('end', () => {
      res.setHeader('Content-Type', 'application/json');
      if (req.url === '/1/validate-token') {
        const ok = req.headers.authorization === `Token ${GOOD}`;
        res.end(JSON.stringify(ok ? { code: 200, message: 'Token valid.', valid: true, user_name: 'ecouteur' } : { code: 200, message: 'Token invalid.', valid: false }));
      } else {
        res.end(JSON.stringify({ status: 'ok' }));
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, requests, root: `http://127.0.0.1:${server.address().port}/1` })));
}

const LASTFM_KEY = 'e2e-api-key';
const LASTFM_SECRET = 'e2e-api-secret';
const LASTFM_TOKEN = 'tok-0123456789';

// Last.fm's web service and authorisation page: auth.getToken hands out a
// token, auth.getSession answers error 14 until the token has been agreed to
// (a GET of the authorisation page with it, as the user's click does), then
// the session. Each request's api_sig is recomputed here.
function fakeLastfm() {
  const calls = [];
  let agreed = false;
  const server = createServer((req, res) => {
    let body = '';
    req.setEncoding('utf8');
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      const url = new URL(req.url, 'http://127.0.0.1');
      if (req.method === 'GET' && url.pathname === '/api/auth/') {
        agreed = url.searchParams.get('token') === LASTFM_TOKEN && url.searchParams.get('api_key') === LASTFM_KEY;
        res.end(agreed ? 'agreed' : 'unknown token');
        return;
      }
      const pairs = [...new URLSearchParams(body)];
      const kept = pairs.filter(([n]) => !['format', 'callback', 'api_sig'].includes(n)).sort(([a], [b]) => (Buffer.from(a) < Buffer.from(b) ? -1 : 1));
      const expected = createHash('md5').update(kept.map(([n, v]) => n + v).join('') + LASTFM_SECRET, 'utf8').digest('hex');
      const form = Object.fromEntries(pairs);
      calls.push({ method: form.method, signed: form.api_sig === expected, apiKey: form.api_key, token: form.token ?? null });
      res.setHeader('Content-Type', 'application/json');
      if (form.api_sig !== expected) res.end(JSON.stringify({ error: 13, message: 'Invalid method signature supplied' }));
      else if (form.method === 'auth.getToken') res.end(JSON.stringify({ token: LASTFM_TOKEN }));
      else if (form.method === 'auth.getSession' && form.token === LASTFM_TOKEN && agreed)
        res.end(JSON.stringify({ session: { name: 'auditeur', key: 'sk-e2e', subscriber: 0 } }));
      else if (form.method === 'auth.getSession') res.end(JSON.stringify({ error: 14, message: 'This token has not been authorized' }));
      else res.end(JSON.stringify({ error: 3, message: 'Invalid Method' }));
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    const base = `http://127.0.0.1:${server.address().port}`;
    resolve({ server, calls, api: `${base}/2.0/`, auth: `${base}/api/auth/` });
  }));
}

// The desktop's handler for web links, in the run's empty home: it writes
// down each address it is given.
function installBrowser() {
  const home = env('HOME');
  const opened = join(home, 'opened.txt');
  const script = join(home, 'browser.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${opened}'\n`);
  chmodSync(script, 0o755);
  const apps = join(env('XDG_DATA_HOME'), 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(join(apps, 'tavrelo-e2e-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Browser\nExec=${script} %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n`);
  mkdirSync(env('XDG_CONFIG_HOME'), { recursive: true });
  writeFileSync(join(env('XDG_CONFIG_HOME'), 'mimeapps.list'),
    '[Default Applications]\nx-scheme-handler/http=tavrelo-e2e-browser.desktop\nx-scheme-handler/https=tavrelo-e2e-browser.desktop\n');
  return () => (existsSync(opened) ? readFileSync(opened, 'utf8').split('\n').filter(Boolean) : []);
}

const TOKEN_FIELD = '.reglages input[aria-label="Jeton personnel"]';

// The connect button beside the token field.
const connectButton = (s) =>
  s.execute((css) => {
    const button = document.querySelector(css)?.closest('.saisie')?.querySelector('button');
    return button ? { disabled: button.disabled } : null;
  }, TOKEN_FIELD);

describe('online page: ListenBrainz and Last.fm', () => {
  let s;
  let peer;
  let lastfm;
  let opened;
  before(async () => {
    peer = await fakeListenBrainz();
    lastfm = await fakeLastfm();
    opened = installBrowser();
    s = await startProgram();
    // The texts checked below are the French ones.
    await applySettings(s, [['language', 'fr'], ['listenbrainz_api_url', peer.root], ['lastfm_api_url', lastfm.api], ['lastfm_auth_url', lastfm.auth],
      ['lastfm_api_key', LASTFM_KEY], ['lastfm_api_secret', LASTFM_SECRET]]);
    await s.navigate(`${ORIGIN}/settings/online`);
    await s.waitFor((css) => document.querySelector(css) || null, 'the token field', 30000, TOKEN_FIELD);
  });
  after(() =>
    endProgramThen(s, () => {
      peer?.server.close();
      lastfm?.server.close();
    })
  );

  it('asks nothing for spaces, shows a refusal, then links the account and unlinks it after a confirmation', async () => {
    await typeInto(s, TOKEN_FIELD, '    ');
    assert.deepEqual(await connectButton(s), { disabled: true });
    await s.execute((css) => document.querySelector(css).dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })), TOKEN_FIELD);

    await typeInto(s, TOKEN_FIELD, 'not-this-one');
    await s.execute((css) => document.querySelector(css).closest('.saisie').querySelector('button').click(), TOKEN_FIELD);
    const refused = await s.waitFor(() => document.querySelector('[data-listenbrainz-error]')?.textContent || null, 'the refusal', 30000);
    assert.equal(refused, 'Ce jeton est refusé par ListenBrainz.');
    // The spaces asked nothing: the only question so far is the refused token's.
    assert.deepEqual(peer.requests.map((r) => [r.url, r.authorization]), [['/1/validate-token', 'Token not-this-one']]);
    await paintedShot(s, 'online-listenbrainz-refused');

    await typeInto(s, TOKEN_FIELD, `  ${GOOD}  `);
    await s.waitFor(() => (document.querySelector('[data-listenbrainz-error]') ? null : true), 'the refusal to go once the field changes');
    await s.execute((css) => document.querySelector(css).closest('.saisie').querySelector('button').click(), TOKEN_FIELD);
    const linked = await s.waitFor(() => document.querySelector('[data-listenbrainz-linked] strong')?.textContent || null, 'the linked account', 30000);
    assert.equal(linked, 'Connecté en tant que ecouteur');
    assert.equal(peer.requests.filter((r) => r.url === '/1/validate-token').at(-1).authorization, `Token ${GOOD}`);
    // The page keeps no copy of the token.
    const kept = await s.execute((token) => [...Array(localStorage.length).keys()].some((i) => localStorage.getItem(localStorage.key(i))?.includes(token)) || document.body.innerHTML.includes(token), GOOD);
    assert.equal(kept, false);
    await paintedShot(s, 'online-listenbrainz-linked');

    const disconnect = () => s.execute(() => [...document.querySelectorAll('[data-listenbrainz-linked] button')].find((b) => /Déconnecter/.test(b.textContent)).click());
    await disconnect();
    await s.waitFor(() => document.querySelector('[data-listenbrainz-linked] .alerte') || null, 'the confirmation');
    assert.ok(await s.execute(() => !!document.querySelector('[data-listenbrainz-linked]')));
    await disconnect();
    await s.waitFor((css) => (!document.querySelector('[data-listenbrainz-linked]') && document.querySelector(css) ? true : null), 'the token field again', 30000, TOKEN_FIELD);
  });

  it('opens the Last.fm authorisation page, waits for the consent given there, then shows the account', async () => {
    const connect = () => s.execute(() => {
      const button = document.querySelector('[data-lastfm-connect] .saisie button');
      if (!button || button.disabled) return null;
      button.click();
      return true;
    });
    await s.waitFor(() => document.querySelector('[data-lastfm-connect] .saisie button:not([disabled])') || null, 'the Last.fm connect button', 30000);
    await connect();
    await s.waitFor(() => document.querySelector('[data-lastfm-waiting]') || null, 'the waiting row', 30000);
    const page = await until(() => opened().at(-1) ?? null, 'the authorisation page in the browser', 30000);
    assert.equal(page, `${lastfm.auth}?api_key=${LASTFM_KEY}&token=${LASTFM_TOKEN}`);
    // Asked at least once before the consent, and told to wait.
    await until(() => (lastfm.calls.some((c) => c.method === 'auth.getSession') ? true : null), 'a first poll', 30000);
    assert.ok(await s.execute(() => !!document.querySelector('[data-lastfm-waiting]') && !document.querySelector('[data-lastfm-error]')));
    await paintedShot(s, 'online-lastfm-waiting');

    // The user agrees on the authorisation page: the next poll links the account.
    await fetch(page).then((r) => r.text());
    const linked = await s.waitFor(() => document.querySelector('[data-lastfm-linked] strong')?.textContent || null, 'the linked Last.fm account', 30000);
    assert.equal(linked, 'Connecté en tant que auditeur');
    assert.ok(lastfm.calls.length >= 3);
    for (const c of lastfm.calls) {
      assert.equal(c.signed, true, `${c.method} is signed with the secret`);
      assert.equal(c.apiKey, LASTFM_KEY);
    }
    assert.deepEqual([...new Set(lastfm.calls.map((c) => c.method))].slice(0, 2), ['auth.getToken', 'auth.getSession']);
    assert.ok(lastfm.calls.filter((c) => c.method === 'auth.getSession').every((c) => c.token === LASTFM_TOKEN));
    // The back end keeps the account; the page keeps no copy of the session key.
    const status = await call(s, 'lastfm_status', { profilId: 1 });
    assert.equal(status.value?.user_name, 'auditeur');
    assert.equal(await s.execute(() => document.body.innerHTML.includes('sk-e2e')), false);
    await paintedShot(s, 'online-lastfm-linked');
  });
});
