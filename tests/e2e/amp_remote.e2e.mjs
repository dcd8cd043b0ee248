// e2e: offline
// The amplifier remote in the real program, against an Onkyo receiver of the
// test's own: it answers the ISCP discovery probes on UDP port 60128 with a
// TCP port of its own, and speaks eISCP there. Switched on from the remote
// page, the receiver is found and chosen, the page says it is connected, and
// the panel at the window's edge shows its volume, steps it and changes the
// input; the receiver reads exactly those commands. Discovery broadcasts: the
// test runs only inside the offline run's network namespace, loopback only
// (tests/e2e/run_web_e2e.sh <build> --offline).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { createSocket } from 'node:dgram';
import { createServer } from 'node:net';
import { ORIGIN, call, endProgramThen, shot, startProgram, until } from './e2e_support.mjs';

const inNamespace = !!process.env.TAVRELO_E2E_IN_NAMESPACE;
const skip = inNamespace ? false : 'runs only in the offline run (discovery broadcasts)';

const DISCOVERY_PORT = 60128;
const MODEL = 'TX-E2E';
const ID = '0009B0E2E001';

// One eISCP packet: "ISCP", header size 16, data size, version 1, then
// "!1" + message + the receivers' end of message.
function iscpPacket(message) {
  const data = Buffer.from(`!1${message}\x1a\r\n`, 'latin1');
  const head = Buffer.alloc(16);
  head.write('ISCP', 0, 'latin1');
  head.writeUInt32BE(16, 4);
  head.writeUInt32BE(data.length, 8);
  head[12] = 1;
  return Buffer.concat([head, data]);
}

// Splits what arrived into messages (the text after "!x", without its end);
// answers them and what is left for the next read.
function iscpMessages(buffer) {
  const out = [];
  for (;;) {
    const start = buffer.indexOf('ISCP', 0, 'latin1');
    if (start < 0 || buffer.length < start + 16) return { out, rest: start < 0 ? Buffer.alloc(0) : buffer.subarray(start) };
    const header = buffer.readUInt32BE(start + 4);
    const size = buffer.readUInt32BE(start + 8);
    if (buffer.length < start + header + size) return { out, rest: buffer.subarray(start) };
    const text = buffer.subarray(start + header, start + header + size).toString('latin1');
    out.push(text.slice(2).replace(/[\x1a\r\n]+$/, ''));
    buffer = buffer.subarray(start + header + size);
  }
}

const INFO = '<?xml version="1.0" encoding="utf-8"?><response status="ok"><device id="TX-E2E">' +
  '<selectorlist count="3"><selector id="2B" value="1" name="NET"/><selector id="23" value="1" name="CD"/>' +
  '<selector id="24" value="1" name="FM"/></selectorlist>' +
  '<zonelist count="1"><zone id="1" value="1" name="Main" volmax="82" volstep="1"/></zonelist>' +
  '</device></response>';

// The receiver: its state, the messages it read, and both sockets.
async function fakeOnkyo() {
  const state = { power: '01', volume: 0x28, mute: '00', input: '23', mode: '0C' };
  const received = [];
  const answer = (message) => {
    const code = message.slice(0, 3);
    const parameter = message.slice(3);
    const hex = (v) => v.toString(16).toUpperCase().padStart(2, '0');
    if (parameter === 'QSTN') {
      const known = { NRI: INFO, PWR: state.power, MVL: hex(state.volume), AMT: state.mute, SLI: state.input, LMD: state.mode };
      return code in known ? [code + known[code]] : [];
    }
    if (code === 'MVL') {
      if (parameter === 'UP') state.volume += 1;
      else if (parameter === 'DOWN') state.volume -= 1;
      else state.volume = parseInt(parameter, 16);
      return ['MVL' + hex(state.volume)];
    }
    if (code === 'SLI') return ['SLI' + (state.input = parameter)];
    if (code === 'PWR') return ['PWR' + (state.power = parameter)];
    if (code === 'AMT') return ['AMT' + (state.mute = parameter)];
    return [];
  };
  const clients = new Set();
  const tcp = createServer((socket) => {
    clients.add(socket);
    let pending = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      const { out, rest } = iscpMessages(Buffer.concat([pending, chunk]));
      pending = rest;
      for (const message of out) {
        received.push(message);
        for (const reply of answer(message)) socket.write(iscpPacket(reply));
      }
    });
    socket.on('error', () => {});
    socket.on('close', () => clients.delete(socket));
  });
  await new Promise((resolve) => tcp.listen(0, '127.0.0.1', resolve));
  const port = tcp.address().port;
  let probes = 0;
  const udp = createSocket({ type: 'udp4', reuseAddr: true });
  udp.on('message', (message, from) => {
    if (!iscpMessages(message).out.some((m) => m === 'ECNQSTN')) return;
    probes += 1;
    udp.send(iscpPacket(`ECN${MODEL}/${port}/XX/${ID}`), from.port, from.address);
  });
  await new Promise((resolve) => udp.bind(DISCOVERY_PORT, '0.0.0.0', resolve));
  return {
    state, received, port, probes: () => probes,
    close() {
      udp.close();
      for (const c of clients) c.destroy();
      tcp.close();
    }
  };
}

describe('amplifier remote', { skip }, () => {
  let s;
  let amp;
  before(async () => {
    amp = await fakeOnkyo();
    s = await startProgram();
    // The texts checked below are the French ones.
    assert.ok((await call(s, 'set_setting', { key: 'language', value: 'fr' })).ok);
  });
  after(() =>
    endProgramThen(s, () => {
      amp?.close();
    })
  );

  it('finds the receiver from the remote page, drives it from the panel and lets it go', async () => {
    await s.navigate(`${ORIGIN}/settings/remote`);
    // The switch's row: the search starts once the remote is on.
    await s.waitFor(() => {
      const row = [...document.querySelectorAll('.reglages button[role="switch"], .reglages [role="switch"]')].find((el) =>
        /Activer la télécommande/.test(el.getAttribute('aria-label') ?? ''));
      if (!row) return null;
      row.click();
      return true;
    }, 'the remote switch', 30000);
    // The receiver is the only one found: its row is the one with a "Piloter" button.
    await s.waitFor(() => {
      const button = [...document.querySelectorAll('.reglages button')].find((b) => /Piloter/.test(b.textContent));
      if (!button) return null;
      button.click();
      return true;
    }, 'the found receiver', 60000);
    assert.ok(amp.probes() > 0);

    const status = await s.waitFor(() => {
      const text = document.querySelector('[data-amp-controlled]')?.textContent ?? '';
      return /Connecté à/.test(text) ? text : null;
    }, 'the connected receiver', 30000);
    assert.match(status, new RegExp(`Connecté à ${MODEL}`));
    assert.match(status, /127\.0\.0\.1/);
    assert.equal(await s.execute(() => document.querySelector('[data-amp-controlled]').dataset.ampControlled), `onkyo:${ID}`);
    // On connecting, the session asks the receiver for its state.
    await until(() => (['NRIQSTN', 'PWRQSTN', 'MVLQSTN', 'SLIQSTN'].every((q) => amp.received.includes(q)) ? true : null), 'the state queries', 20000);
    await shot(s, 'remote-amp-connected');

    // The panel shows the receiver's volume (0x28) and input.
    await s.waitFor(() => {
      const tab = document.querySelector('[data-amp-remote] .onglet');
      if (!tab) return null;
      tab.click();
      return true;
    }, 'the panel tab');
    await s.waitFor(() => document.querySelector('[data-amp-remote] .panneau.ouvert') || null, 'the open panel');
    const shown = await s.waitFor(() => document.querySelector('[data-amp-digits]')?.dataset.ampDigits?.replace(/!/g, '') || null, 'the volume digits');
    await s.waitFor(() => (document.querySelector('[data-amp-digits]')?.dataset.ampDigits.replace(/!/g, '') === '40' ? true : null),
      `the volume 40 (shown ${shown})`, 20000);

    // One step up (a keyboard activation: one step, no repeat), then the FM input's tile.
    const before = amp.received.length;
    await s.execute(() => [...document.querySelectorAll('[data-volume-row="main"] button')].at(-1).click());
    await s.waitFor(() => (document.querySelector('[data-amp-digits]')?.dataset.ampDigits.replace(/!/g, '') === '41' ? true : null), 'the volume 41', 20000);
    const FM_TILE = (action) => {
      const tile = [...document.querySelectorAll('[data-amp-remote] .contenu button')].find((b) => b.textContent.trim() === 'FM');
      if (!tile) return null;
      if (action === 'click') return tile.click() ?? true;
      return tile.classList.contains('choisi') || null;
    };
    await s.waitFor(FM_TILE, 'the FM tile', 20000, 'click');
    await s.waitFor(FM_TILE, 'the FM tile chosen', 20000, 'chosen');
    assert.equal(amp.state.input, '24');
    const sent = amp.received.slice(before).filter((m) => !m.endsWith('QSTN'));
    assert.deepEqual(sent, ['MVLUP', 'SLI24']);
    assert.equal(amp.state.volume, 0x29);
    await shot(s, 'remote-amp-panel');

    // Let go: the page offers the receiver again, the panel goes.
    await s.execute(() => [...document.querySelectorAll('[data-amp-controlled] button')].find((b) => /Ne plus piloter/.test(b.textContent)).click());
    await s.waitFor(() => (!document.querySelector('[data-amp-controlled]') && !document.querySelector('[data-amp-remote]') ? true : null), 'the released receiver', 20000);
    const view = await call(s, 'amp_remote_status', {});
    assert.equal(view.value, null);
  });
});
