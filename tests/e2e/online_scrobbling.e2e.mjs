// The online page's ListenBrainz account in the real program, against a
// ListenBrainz of the test's own on 127.0.0.1 (the API root is a setting): a
// token of spaces asks nothing, a refused token says so, a good one typed
// with spaces around links the account under the service's user name, and a
// disconnection asks for a confirmation first.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { ORIGIN, applySettings, endProgram, shot, startProgram, typeInto } from './e2e_support.mjs';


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

const TOKEN_FIELD = '.reglages input[aria-label="Jeton personnel"]';

// The connect button beside the token field.
const connectButton = (s) =>
  s.execute((css) => {
    const button = document.querySelector(css)?.closest('.saisie')?.querySelector('button');
    return button ? { disabled: button.disabled } : null;
  }, TOKEN_FIELD);

describe('online page: ListenBrainz', () => {
  let s;
  let peer;
  before(async () => {
    peer = await fakeListenBrainz();
    s = await startProgram();
    // The texts checked below are the French ones.
    await applySettings(s, [['language', 'fr'], ['listenbrainz_api_url', peer.root]]);
    await s.navigate(`${ORIGIN}/settings/online`);
    await s.waitFor((css) => document.querySelector(css) || null, 'the token field', 30000, TOKEN_FIELD);
  });
  after(async () => {
    await endProgram(s);
    peer?.server.close();
  });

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
});
