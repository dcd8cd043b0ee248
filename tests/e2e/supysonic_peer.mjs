// A real Subsonic server (supysonic) on 127.0.0.1 for the page tests, with
// the music of `<work>/music`, one user, and the adapter the program talks
// to. supysonic checks only passwords, while the program signs its calls with
// a token (md5 of password and salt): the adapter checks the token, refuses a
// call that carries the password itself, and forwards the rest with the
// password.
import { execFileSync, spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdirSync, writeFileSync } from 'node:fs';
import { createServer, request as httpRequest } from 'node:http';
import { join } from 'node:path';
import { bodyOf, freePort, until } from './e2e_support.mjs';

/**
 * Starts supysonic over `<work>/music` (scanned once) and its adapter.
 * `refused` collects the paths of the calls the adapter turned down.
 * Answers { address, refused, stop }: `address` is what the program is given.
 */
export async function startSupysonic(work, user, password) {
  mkdirSync(join(work, 'cache'), { recursive: true });
  writeFileSync(join(work, 'supysonic.conf'),
    `[base]\ndatabase_uri = sqlite:///${join(work, 's.db')}\n[webapp]\ncache_dir = ${join(work, 'cache')}\n[daemon]\nsocket = ${join(work, 'daemon.sock')}\n`);
  for (const args of [['user', 'add', user, '-p', password], ['folder', 'add', 'music', join(work, 'music')], ['folder', 'scan', '--foreground', 'music']])
    execFileSync('supysonic-cli', args, { cwd: work, stdio: 'ignore' });

  const [serverPort, adapterPort] = [await freePort(), await freePort()];
  const server = spawn('supysonic-server', ['-S', 'waitress', '-h', '127.0.0.1', '-p', String(serverPort)], { cwd: work, stdio: 'ignore' });
  const direct = (method) => `http://127.0.0.1:${serverPort}/rest/${method}?u=${user}&p=${encodeURIComponent(password)}&v=1.16.1&c=e2e&f=json`;
  await until(async () => ((await bodyOf(direct('ping'))).includes('"ok"') ? true : null), 'supysonic', 60000);

  const refused = [];
  const adapter = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const token = url.searchParams.get('t');
    const salt = url.searchParams.get('s');
    if (url.searchParams.has('p') || !token || !salt || createHash('md5').update(password + salt).digest('hex') !== token) {
      refused.push(url.pathname);
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ 'subsonic-response': { status: 'failed', version: '1.16.1', error: { code: 40, message: 'Wrong username or password' } } }));
      return;
    }
    url.searchParams.delete('t');
    url.searchParams.delete('s');
    url.searchParams.set('p', password);
    const onward = httpRequest({ host: '127.0.0.1', port: serverPort, path: url.pathname + url.search, method: req.method }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    onward.on('error', () => res.writeHead(502).end());
    req.pipe(onward);
  });
  await new Promise((resolve) => adapter.listen(adapterPort, '127.0.0.1', resolve));
  return {
    address: `http://127.0.0.1:${adapterPort}`,
    refused,
    stop() {
      adapter.close();
      server.kill('SIGTERM');
    }
  };
}
