// The updater in the real program, against an nginx of the test's own: a
// copy of the program in a folder of its own is offered 0.4.4 (itself with a
// few more bytes, signed with the test key by minisign). A tampered package
// is refused and nothing is replaced; the signed one is downloaded, verified
// and installed, and the restart brings back a running instance of the new
// file.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { copyFileSync, chmodSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, writeFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { dirname, join } from 'node:path';
import { ORIGIN, call, env, markSlidesSeen, writeConfig, shot, until, endRestartedProgram } from './e2e_support.mjs';
import { Session, whereItWaits } from './webdriver.mjs';


// A screenshot of what the checks just saw: two frames are painted first, as
// the window's picture may still show the one before.
async function paintedShot(s, name) {
  await s.executeAsync(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await shot(s, name);
}
const here = new URL('.', import.meta.url).pathname;
const KEY = join(here, '..', 'fixtures', 'updater', 'test.key');

const freePort = () =>
  new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });

async function startNginx(root) {
  const port = await freePort();
  const dir = dirname(root);
  mkdirSync(join(dir, 'tmp'), { recursive: true });
  const t = join(dir, 'tmp');
  writeFileSync(join(dir, 'nginx.conf'), `master_process off;\npid ${dir}/nginx.pid;\nerror_log ${dir}/error.log;\n` +
    `events { worker_connections 64; }\nhttp {\n  access_log ${dir}/access.log;\n` +
    `  client_body_temp_path ${t}/b; proxy_temp_path ${t}/p; fastcgi_temp_path ${t}/f; uwsgi_temp_path ${t}/u; scgi_temp_path ${t}/s;\n` +
    `  default_type application/octet-stream;\n  server { listen 127.0.0.1:${port}; root ${root}; }\n}\n`);
  const nginx = spawn('nginx', ['-p', dir + '/', '-e', join(dir, 'error.log'), '-c', join(dir, 'nginx.conf'), '-g', 'daemon off;'], { stdio: 'ignore' });
  await until(async () => {
    try {
      const answer = await fetch(`http://127.0.0.1:${port}/`);
      await answer.arrayBuffer();
      return true;
    } catch {
      return null;
    }
  }, 'nginx to answer', 15000);
  return { nginx, base: `http://127.0.0.1:${port}` };
}

// The program's window, as the X server lists it: its id and its process.
const programWindow = () => {
  const quiet = { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'], timeout: 20000 };
  try {
    const id = execFileSync('xdotool', ['search', '--name', '^Tavrelo$'], quiet).trim().split('\n')[0];
    return id ? { id, pid: execFileSync('xdotool', ['getwindowpid', id], quiet).trim() } : null;
  } catch {
    return null;
  }
};
const windowPid = () => programWindow()?.pid ?? null;

// Brings the offer of 0.4.4 up: the page's own check runs 5 s after each load
// and may have found it already; otherwise the about page's button asks. A
// failed check ends the wait with its message rather than asking again.
const offerRelease = (s) =>
  s.waitFor(() => {
    if (document.querySelector('[data-updater-banner="available"]')) return { offered: document.querySelector('[data-update-status]')?.textContent ?? '' };
    const failed = document.querySelector('[data-updater-banner="error"] [data-error]');
    if (failed) return { error: failed.textContent };
    const button = [...document.querySelectorAll('button')].find((b) => /Vérifier les mises à jour/.test(b.textContent) && !b.disabled);
    button?.click();
    return null;
  }, 'the offered release', 30000);

describe('updater', () => {
  let s;
  let peer;
  const work = mkdtempSync(join(env('TAVRELO_E2E_OUTSIDE'), 'updater-'));
  const app = join(work, 'app');
  const www = join(work, 'www');
  const program = join(app, 'tavrelo');
  let original;
  let release;

  const publish = (file) =>
    writeFileSync(join(www, 'releases', 'linux-x86_64', '0.4.3.json'), JSON.stringify({
      version: '0.4.4', notes: 'Corrections', pub_date: '2026-12-01T10:00:00Z',
      platforms: { 'linux-x86_64': { url: `${peer.base}/${file}`, signature: readFileSync(join(www, 'tavrelo-0.4.4.minisig')).toString('base64') } }
    }));

  before(async () => {
    // The program and its module, in a folder the test may write.
    mkdirSync(app);
    const built = dirname(env('TAVRELO_PROGRAM'));
    for (const name of readdirSync(built)) if (name === 'tavrelo' || /^lib.*\.so$/.test(name)) copyFileSync(join(built, name), join(app, name));
    chmodSync(program, 0o755);
    original = readFileSync(program);
    release = Buffer.concat([original, Buffer.from('\n# tavrelo 0.4.4\n')]);
    mkdirSync(join(www, 'releases', 'linux-x86_64'), { recursive: true });
    writeFileSync(join(www, 'tavrelo-0.4.4'), release);
    const tampered = Buffer.from(release);
    tampered[Math.floor(tampered.length / 2)] ^= 1;
    writeFileSync(join(www, 'tavrelo-0.4.4-tampered'), tampered);
    execFileSync('minisign', ['-S', '-s', KEY, '-m', join(www, 'tavrelo-0.4.4'), '-t', 'file:tavrelo-0.4.4'], { stdio: 'ignore' });
    peer = await startNginx(www);
    mkdirSync(join(env('HOME'), '.tavrelo'), { recursive: true });
    writeConfig({ updater_endpoint: `${peer.base}/releases/{{target}}-{{arch}}/{{current_version}}.json` });
    s = await Session.start(env('TAVRELO_WEBDRIVER'), { 'webkitgtk:browserOptions': { binary: program, args: ['--automation'] } });
    await s.waitFor(() => document.readyState === 'complete' && !document.getElementById('demarrage'), 'the start-up screen to go', 60000);
    await markSlidesSeen(s);
    // The texts checked below are the French ones.
    assert.ok((await call(s, 'set_setting', { key: 'language', value: 'fr' })).ok);
  });

  after(async () => {
    try {
      await endRestartedProgram(s, program);
    } finally {
      peer?.nginx.kill();
    }
  });

  it('refuses a tampered package and replaces nothing', async () => {
    publish('tavrelo-0.4.4-tampered');
    await s.navigate(`${ORIGIN}/settings/about`);
    await s.waitFor(() => document.querySelector('[data-update-status]') || null, 'the about page');
    const { offered, error: failed } = await offerRelease(s);
    assert.equal(failed, undefined);
    assert.match(offered, /Version 0\.4\.4 disponible/);
    await paintedShot(s, 'updater-available');
    await s.execute(() => document.querySelector('[data-updater-banner] button.principal').click());
    const error = await s.waitFor(() => document.querySelector('[data-updater-banner="error"] [data-error]')?.textContent || null, 'the refusal', 120000);
    assert.match(error, /signature du paquet invalide/);
    await paintedShot(s, 'updater-tampered-refused');
    assert.ok(readFileSync(program).equals(original), 'the program file is unchanged');
    assert.deepEqual(readdirSync(app).filter((n) => n.startsWith('.')), [], 'no staging file is left');
    await s.execute(() => [...document.querySelectorAll('[data-updater-banner] button')].find((b) => /OK/.test(b.textContent)).click());
    await s.waitFor(() => (!document.querySelector('[data-updater-banner]') ? true : null), 'the dismissed banner');
  });

  it('installs the signed 0.4.4 and restarts into it', async () => {
    publish('tavrelo-0.4.4');
    const before = programWindow();
    assert.ok(before);
    assert.equal((await offerRelease(s)).error, undefined);
    await s.execute(() => document.querySelector('[data-updater-banner] button.principal').click());
    const log = join(env('XDG_DATA_HOME'), 'io.tavrelo.desktop-player', 'logs', 'tavrelo.log');
    const explained = async (error) => {
      const banner = await Promise.race([
        s.execute(() => document.querySelector('[data-updater-banner]')?.textContent ?? 'no banner').catch((e) => `page: ${e.message}`),
        new Promise((r) => setTimeout(() => r('the page does not answer'), 10000))
      ]);
      return new Error(`${error.message}\nbanner: ${banner}\n${whereItWaits(before.pid)}\n--- log ---\n${readFileSync(log, 'utf8').slice(-3000)}`);
    };
    // The new file is in place once the page reads "installed"; the restart follows 1.5 s later.
    await until(() => (readFileSync(program).equals(release) ? true : null), 'the new program file', 120000).catch(async (error) => {
      throw await explained(error);
    });
    // The program starts again in the same process and runs the new file: until
    // then the process's file reads as deleted (the old one, renamed over). The
    // X server may hand the new window the old one's id, so the new instance is
    // known by its log: a second start of the back end, then its page's own
    // start-up calls.
    const restarted = await until(() => {
      const starts = readFileSync(log, 'utf8').split('SQLite DB = ');
      if (starts.length < 3 || !/Sortie exclusive \(bit-perfect\)/.test(starts[2])) return null;
      const now = programWindow();
      if (!now) return null;
      try {
        return readlinkSync(`/proc/${now.pid}/exe`) === program ? now : null;
      } catch {
        return null;
      }
    }, 'a running instance of the new file', 90000).catch(async (error) => {
      throw await explained(error);
    });
    assert.equal(restarted.pid, before.pid, 'the restart replaces the process image in place');
    assert.deepEqual(readdirSync(app).filter((n) => n.startsWith('.')), [], 'no staging file is left');
    assert.ok(existsSync(program));
  });
});
