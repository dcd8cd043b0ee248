// e2e: offline
// The DLNA media server switched on from the network settings page answers
// a real SSDP search (gssdp-discover, from gupnp-tools) with its own device
// and a description address that serves its name. Multicast must stay on the
// machine: the test runs only inside the offline run's network namespace,
// where `lo` carries multicast (tests/e2e/run_web_e2e.sh <build> --offline).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawnSync } from 'node:child_process';
import { ORIGIN, bodyOf, call, endProgram, freePort, shot, startProgram, until } from './e2e_support.mjs';

const inNamespace = !!process.env.TAVRELO_E2E_IN_NAMESPACE;
const haveTool = spawnSync('sh', ['-c', 'command -v gssdp-discover']).status === 0;
const skip = !inNamespace ? 'runs only in the offline run (multicast on lo)' : !haveTool ? 'gssdp-discover (gupnp-tools) is not installed' : false;


const discover = () =>
  new Promise((resolve) => {
    execFile('gssdp-discover', ['-i', 'lo', '-t', 'urn:schemas-upnp-org:device:MediaServer:1', '-n', '4'], { encoding: 'utf8', timeout: 20000 },
      (_, stdout) => resolve(stdout ?? ''));
  });


describe('DLNA server discovery', { skip }, () => {
  let s;
  before(async () => {
    s = await startProgram();
  });
  after(() => endProgram(s));

  it('the server started from the page answers gssdp-discover', async () => {
    const port = await freePort();
    await s.navigate(`${ORIGIN}/settings/network`);
    await s.waitFor(() => document.querySelector('section[data-fold-key="settings.dlna_group"] [role="switch"]') || null, 'the network page');
    // The name and port are set before the server starts, as a user would.
    const settings = await call(s, 'dlna_update_settings', { friendlyName: 'Salon E2E', port });
    assert.ok(settings.ok, settings.error);
    await s.execute(() => document.querySelector('section[data-fold-key="settings.dlna_group"] [role="switch"]').click());
    const shown = await s.waitFor(() => document.querySelector('[data-dlna-online]')?.textContent || null, 'the running server', 30000);
    await shot(s, 'settings-network-dlna-running');

    const status = await call(s, 'dlna_status', {});
    assert.ok(status.ok, status.error);
    assert.equal(status.value.running, true, shown);
    const udn = `uuid:${(await call(s, 'dlna_get_settings', {})).value.uuid}`;

    const answer = await until(async () => {
      const out = await discover();
      return out.includes(udn) ? out : null;
    }, 'our device in the SSDP answers', 60000);
    const location = answer.split('\n').map((l) => l.trim()).find((l) => l.startsWith('Location:'))?.slice('Location:'.length).trim();
    assert.ok(location, answer);
    assert.match(location, new RegExp(`^http://127\\.0\\.0\\.1:${port}/`));
    const description = await bodyOf(location);
    assert.match(description, /<friendlyName>Salon E2E<\/friendlyName>/);
    assert.match(description, /urn:schemas-upnp-org:device:MediaServer:1/);
  });
});
