// An AirPlay receiver of the test's own on 127.0.0.1 for the page tests:
// RTSP over TCP (unencrypted, "et=0"), audio and control over UDP, and an
// mDNS responder on the offline run's loopback that announces it as
// "<id>@<name>._raop._tcp.local". `silent` holds the methods it reads and
// never answers (a receiver that hangs at the TEARDOWN).
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createSocket } from 'node:dgram';
import { mkdirSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { call, endProgram, env, programPids, startProgram, until } from './e2e_support.mjs';

// A DNS name as labels, uncompressed.
function dnsName(dotted) {
  const parts = dotted.split('.').filter(Boolean).map((label) => {
    const bytes = Buffer.from(label, 'utf8');
    return Buffer.concat([Buffer.from([bytes.length]), bytes]);
  });
  return Buffer.concat([...parts, Buffer.from([0])]);
}

function dnsRecord(owner, type, rdata) {
  const head = Buffer.alloc(10);
  head.writeUInt16BE(type, 0);
  head.writeUInt16BE(1, 2); // IN
  head.writeUInt32BE(4500, 4);
  head.writeUInt16BE(rdata.length, 8);
  return Buffer.concat([dnsName(owner), head, rdata]);
}

// The answer to every browse: PTR, SRV and TXT of the one receiver. No A
// record: the browser takes the answer's source address (127.0.0.1).
function raopAnswer(instance, port, txt) {
  const srv = Buffer.alloc(6);
  srv.writeUInt16BE(port, 4);
  const text = Buffer.concat(txt.map((t) => Buffer.concat([Buffer.from([Buffer.byteLength(t)]), Buffer.from(t)])));
  const records = [
    dnsRecord('_raop._tcp.local', 12, dnsName(instance)),
    dnsRecord(instance, 33, Buffer.concat([srv, dnsName('e2e-receiver.local')])),
    dnsRecord(instance, 16, text),
  ];
  const header = Buffer.from([0, 0, 0x84, 0, 0, 0, 0, records.length, 0, 0, 0, 0]);
  return Buffer.concat([header, ...records]);
}

const udpSocket = () =>
  new Promise((resolve) => {
    const socket = createSocket('udp4');
    socket.bind(0, '127.0.0.1', () => resolve(socket));
  });

/**
 * Starts the receiver and its announcement. Answers { id, methods, packets,
 * stop }: `id` is the player id the program lists it under, `methods` the
 * RTSP methods read so far, `packets()` the audio datagrams received.
 */
export async function startAirPlayReceiver({ name = 'Salon E2E', silent = [] } = {}) {
  const methods = [];
  let packets = 0;
  const audio = await udpSocket();
  const control = await udpSocket();
  audio.on('message', () => ++packets);
  control.on('message', () => {});
  const connections = new Set();
  const rtsp = createServer((socket) => {
    connections.add(socket);
    socket.on('close', () => connections.delete(socket));
    socket.on('error', () => {});
    let buffer = Buffer.alloc(0);
    socket.on('data', (chunk) => {
      buffer = Buffer.concat([buffer, chunk]);
      for (;;) {
        const end = buffer.indexOf('\r\n\r\n');
        if (end < 0) return;
        const head = buffer.subarray(0, end).toString('latin1');
        const length = Number(/\r\nContent-Length: *(\d+)/i.exec(head)?.[1] ?? 0);
        if (buffer.length < end + 4 + length) return;
        buffer = buffer.subarray(end + 4 + length);
        const method = head.slice(0, head.indexOf(' '));
        const cseq = /\r\nCSeq: *(\d+)/i.exec(head)?.[1] ?? '0';
        methods.push(method);
        if (silent.includes(method)) continue;
        let extra = '';
        if (method === 'SETUP')
          extra = `Transport: RTP/AVP/UDP;unicast;mode=record;server_port=${audio.address().port};control_port=${control.address().port};timing_port=1\r\nSession: E2E1;timeout=60\r\n`;
        if (method === 'RECORD') extra = 'Audio-Latency: 11025\r\n';
        socket.write(`RTSP/1.0 200 OK\r\nCSeq: ${cseq}\r\nServer: AirTunes/366.0\r\n${extra}\r\n`);
      }
    });
  });
  await new Promise((resolve) => rtsp.listen(0, '127.0.0.1', resolve));

  const label = `0011E2E0AA01@${name}`;
  const answer = raopAnswer(`${label}._raop._tcp.local`, rtsp.address().port,
    ['txtvers=1', 'ch=2', 'cn=0,1', 'et=0', 'md=0,1,2', 'pw=false', 'sr=44100', 'ss=16', 'tp=UDP', 'vn=3', 'am=E2E']);
  const mdns = createSocket({ type: 'udp4', reuseAddr: true });
  mdns.on('message', (_, from) => mdns.send(answer, from.port, from.address));
  await new Promise((resolve) => mdns.bind(5353, () => resolve()));
  mdns.addMembership('224.0.0.251', '127.0.0.1');

  return {
    id: `airplay:${label}`,
    methods: () => [...methods],
    packets: () => packets,
    stop: () => {
      for (const socket of connections) socket.destroy();
      rtsp.close();
      for (const socket of [audio, control, mdns]) socket.close();
    },
  };
}

// --- The program's quit with a receiver's session open -----------------

const here = new URL('.', import.meta.url).pathname;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * A 60-s sine as FLAC (ffmpeg) in the program's data folder, where the page
 * may play a file it did not choose; answers its path.
 */
export function makeTrack() {
  const folder = join(env('XDG_DATA_HOME'), 'io.tavrelo.desktop-player');
  mkdirSync(folder, { recursive: true });
  const file = join(folder, 'sine.flac');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=60:sample_rate=44100',
    '-ac', '2', '-c:a', 'flac', file], { stdio: 'ignore' });
  return file;
}

/**
 * Starts the program, switches AirPlay on, finds `receiver`, selects it and
 * plays `track` until its audio reaches the receiver. Answers the session
 * and the program's pid.
 */
export async function playingToReceiver(receiver, track) {
  await trayHost();
  const menusBefore = tray.menus;
  const s = await startProgram();
  try {
    return { ...(await startPlaying(s, receiver, track)), menusBefore };
  } catch (error) {
    await endProgram(s);
    throw error;
  }
}

async function startPlaying(s, receiver, track) {
  const pids = programPids();
  assert.equal(pids.length, 1, `one program: ${pids}`);
  const must = async (cmd, args) => {
    const answer = await call(s, cmd, args);
    assert.ok(answer.ok, `${cmd}: ${answer.error}`);
    return answer.value;
  };
  await must('set_airplay_enabled', { enabled: true });
  await until(async () => ((await must('network_players_discover', {})).some((p) => p.id === receiver.id) ? true : null),
    'the receiver in the search', 60000);
  await must('network_player_select', { id: receiver.id });
  const before = receiver.packets();
  await must('play_file', { path: track });
  await until(() => (receiver.packets() > before + 100 ? true : null), 'the audio at the receiver', 30000);
  return { s, pid: Number(pids[0]) };
}

// The desktop's tray host: a StatusNotifierWatcher of the test's own on the
// run's session bus (tests/shell/sni_watcher.py), running before each
// program starts so that its tray item registers there; it clicks a menu
// entry when asked and says when it sent the click.
const tray = { process: null, menus: 0, waiting: [] };

async function trayHost() {
  if (tray.process) return;
  tray.process = spawn('/usr/bin/python3', [join(here, '..', 'shell', 'sni_watcher.py'), '--on-input'], { stdio: ['pipe', 'pipe', 'inherit'] });
  let pending = '';
  tray.process.stdout.setEncoding('utf8');
  tray.process.stdout.on('data', (chunk) => {
    pending += chunk;
    for (let end; (end = pending.indexOf('\n')) >= 0; pending = pending.slice(end + 1)) {
      const line = pending.slice(0, end);
      if (line.startsWith('menu=')) ++tray.menus;
      for (const waiter of tray.waiting.splice(0)) waiter(line);
    }
  });
  const started = tray.process;
  await new Promise((resolve, reject) => {
    started.on('exit', (code) => reject(new Error(`the tray host ended (${code}) before it watched`)));
    tray.waiting.push(function seen(line) {
      if (line === 'watching') resolve();
      else tray.waiting.push(seen);
    });
  });
}

/** Ends the tray host started for the playing programs, if any. */
export function stopTrayHost() {
  tray.process?.kill();
  tray.process = null;
}

// Whether the process has ended (gone, or a zombie its parent has not reaped).
function ended(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'latin1');
    return stat.slice(stat.lastIndexOf(')') + 2).startsWith('Z');
  } catch {
    return true;
  }
}

/** The ways out that are timed, each from the moment it is asked for. */
export const QUIT_PATHS = {
  // The window manager's close: WM_DELETE_WINDOW to the main window.
  'window close': async () => {
    const window = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Tavrelo$'], { encoding: 'utf8', timeout: 20000 }).trim().split('\n')[0];
    return BigInt(execFileSync('/usr/bin/python3', [join(here, 'close_window.py'), window], { encoding: 'utf8', timeout: 20000 }).trim());
  },
  SIGTERM: async ({ pid }) => {
    const at = process.hrtime.bigint();
    process.kill(pid, 'SIGTERM');
    return at;
  },
  // The page's quit (the process plugin's exit).
  'page quit': async ({ s }) => {
    const at = process.hrtime.bigint();
    call(s, 'plugin:process|exit', {}).catch(() => {});
    return at;
  },
  // The tray menu's "Quitter", clicked by the tray host.
  'tray quit': async ({ menusBefore }) => {
    await until(() => (tray.menus > menusBefore ? true : null), 'the tray item at the host', 20000);
    const clicked = new Promise((resolve) => tray.waiting.push(function seen(line) {
      if (line.startsWith('clicked=Quitter at=')) resolve(BigInt(line.slice('clicked=Quitter at='.length)));
      else tray.waiting.push(seen);
    }));
    tray.process.stdin.write('Quitter\n');
    return clicked;
  },
  // `tavrelo --quit`: a second start hands the quit to the running one.
  '--quit': async () => {
    const at = process.hrtime.bigint();
    spawn(programFile(), ['--quit'], { stdio: 'ignore' }).on('error', () => {});
    return at;
  },
};

const programFile = () => process.env.TAVRELO_PROGRAM;

/**
 * Quits the playing program by `path` and answers the milliseconds from
 * the ask (the close message's flush, the signal, the call) to the
 * process's end, polled every millisecond; then ends the WebDriver session.
 */
export async function timedQuit(playing, path) {
  try {
    const asked = await QUIT_PATHS[path](playing);
    const limit = Date.now() + 20000;
    while (!ended(playing.pid)) {
      if (Date.now() > limit) throw new Error(`the program did not end within 20 s of the ${path}`);
      await sleep(1);
    }
    return Number(process.hrtime.bigint() - asked) / 1e6;
  } finally {
    await endProgram(playing.s);
  }
}
