// e2e: offline
// The real program with the built interface, driven through WebKitWebDriver:
// the host page from the asset table, deep links, the error page, the
// remembered theme before any module runs, the content-security policy,
// the local-file scheme, the plug-in permission table, bundled fonts and
// icons, and local storage across runs. Started by run_web_e2e.sh, which
// provides the display, the session bus, the driver and the folders.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { Session } from './webdriver.mjs';
import { answerDialog, until, untilProgramGone } from './e2e_support.mjs';
import { chooseInDialog } from './chosen_paths.mjs';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set`);
  return value;
};
const DRIVER = env('TAVRELO_WEBDRIVER');
const PROGRAM = env('TAVRELO_PROGRAM');
const SHOTS = env('TAVRELO_E2E_OUT');
const HOME = env('HOME');
const OUTSIDE = env('TAVRELO_E2E_OUTSIDE');
const ORIGIN = 'tavrelo://localhost';
// Deep links and the view each one draws.
const ROUTES = [['/radios', '[data-radios-page]'], ['/podcasts/downloads', '[data-podcast-downloads]']];

// A 2 × 1 PNG: one red and one blue pixel.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR4nGP4zwAE/wEHAAH/4iOeWQAAAABJRU5ErkJggg==',
  'base64'
);

const start = () =>
  Session.start(DRIVER, { 'webkitgtk:browserOptions': { binary: PROGRAM, args: ['--automation'] } });

const started = (s) => s.waitFor(() => document.readyState === 'complete' && !document.getElementById('demarrage'), 'the start-up screen to go');

async function shot(s, name) {
  mkdirSync(SHOTS, { recursive: true });
  writeFileSync(join(SHOTS, name + '.png'), await s.screenshot());
}

const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', timeout: 20000 }).trim();
const mainWindowId = () => xdo('search', '--onlyvisible', '--name', '^Tavrelo$').split('\n')[0];
// The window's place and size as X sees them: X, Y, WIDTH, HEIGHT.
const windowGeometry = (id) =>
  Object.fromEntries(
    xdo('getwindowgeometry', '--shell', id)
      .split('\n')
      .map((l) => l.split('='))
      .map(([k, v]) => [k, Number(v)])
  );

async function quit(s) {
  try {
    await s.quit();
  } catch {
    // the program ends with the session
  }
  await untilProgramGone(PROGRAM);
}

describe('the interface in the real program', () => {
  let s;
  before(async () => {
    mkdirSync(join(HOME, 'Pictures'), { recursive: true });
    writeFileSync(join(HOME, 'Pictures', 'cover é.png'), PNG);
    // The program's data folder is in the page's scope; the rest of the home is not.
    mkdirSync(join(HOME, '.local/share/io.tavrelo.desktop-player/covers'), { recursive: true });
    writeFileSync(join(HOME, '.local/share/io.tavrelo.desktop-player/covers', 'cover é.png'), PNG);
    writeFileSync(join(OUTSIDE, 'outside.png'), PNG);
    s = await start();
    await started(s);
  });
  after(() => quit(s));

  it('opens the host page of the asset table on the home route', async () => {
    assert.equal(await s.url(), ORIGIN + '/');
    const facts = await s.execute(() => ({
      title: document.title,
      lang: document.documentElement.lang,
      root: !!document.querySelector('#tavrelo .cadre'),
      bridge: typeof window.__TAVRELO__?.invoke
    }));
    assert.deepEqual(facts, { title: 'Tavrelo', lang: 'en', root: true, bridge: 'function' });
  });

  it('renders every deep link inside its layout, and the error page for an unknown one', async () => {
    for (const [route, view] of ROUTES) {
      await s.navigate(ORIGIN + route);
      const seen = await s.waitFor(
        (selector) => {
          const page = document.querySelector(selector);
          const text = page?.querySelector('h1, p')?.textContent?.trim();
          return text ? { text } : null;
        },
        route,
        20000,
        view
      );
      assert.ok(!/^[a-z_]+(\.[a-z_]+)+$/.test(seen.text), `${route} shows a text, not a key: ${seen.text}`);
    }
    // The inner layouts wrap exactly their own routes.
    const frames = [];
    // "/settings" opens its general page.
    for (const [address, route] of [['/settings', '/settings/general'], ['/playlist/liked', '/playlist/liked']]) {
      await s.navigate(ORIGIN + address);
      frames.push(
        await s.waitFor(
          (path) => {
            // A stand-in page names its address; a built page is found by its view.
            const stub = document.querySelector('.page-attente');
            const page = stub ?? document.querySelector('[data-playlist-view]') ?? document.querySelector('.reglages');
            if (!page || location.pathname !== path || (stub && stub.querySelector('code')?.textContent !== path)) return null;
            const library = page.closest('.biblio-maquette');
            return { route: path, library: library ? library.dataset.library : null, settings: !!page.closest('.reglages') };
          },
          route,
          20000,
          route
        )
      );
    }
    // A library address is checked by the library frame before its page
    // shows; the libraries page lies outside that frame.
    await s.navigate(ORIGIN + '/library/abc/albums');
    frames.push(
      await s.waitFor(() => {
        const card = document.querySelector('.biblio-maquette .carte-erreur');
        return card && { route: location.pathname, library: card.closest('.biblio-maquette').dataset.library, text: card.querySelector('p')?.textContent };
      }, 'the library frame to refuse the id')
    );
    await s.navigate(ORIGIN + '/library');
    frames.push(
      await s.waitFor(() => {
        const list = document.querySelector('.page-bibliotheques');
        return list && { route: location.pathname, library: list.closest('.biblio-maquette') ? 'inside' : null, heading: list.querySelector('h1')?.textContent };
      }, 'the libraries page')
    );
    assert.deepEqual(frames, [
      { route: '/settings/general', library: null, settings: true },
      { route: '/playlist/liked', library: null, settings: false },
      { route: '/library/abc/albums', library: 'abc', text: frames[2].text },
      { route: '/library', library: null, heading: frames[3].heading }
    ]);
    // The texts follow the interface language, which the first start sets while the page is up.
    assert.ok(['Invalid library ID', 'ID de bibliothèque invalide'].includes(frames[2].text), frames[2].text);
    assert.ok(['My libraries', 'Mes bibliothèques'].includes(frames[3].heading), frames[3].heading);
    await s.navigate(ORIGIN + '/no/such/page');
    const error = await s.waitFor(() => {
      const h1 = document.querySelector('.cadre h1');
      return h1 && { status: h1.textContent, paragraph: h1.nextElementSibling?.tagName };
    }, 'the error page');
    assert.deepEqual(error, { status: '404', paragraph: 'P' });
    // "/_app/version.json" is served as itself, with the build version.
    const version = await s.executeAsync(() => fetch('/_app/version.json').then((r) => r.json()));
    assert.match(version.version, /^\d+$/);
  });

  it('shows the routes in the remembered theme, dark and light', async () => {
    for (const theme of ['dark', 'light']) {
      // The stored setting wins once the settings are read; the local copy
      // is what the first frame uses.
      await s.executeAsync(
        (value) =>
          window.__TAVRELO__.invoke('set_setting', { key: 'theme', value }).catch(() => null).then(() => {
            localStorage.setItem('tavrelo:theme', value);
          }),
        theme
      );
      for (const [route] of ROUTES) {
        await s.navigate(ORIGIN + route);
        await started(s);
        const look = await s.execute(() => ({
          dark: document.documentElement.classList.contains('dark'),
          background: getComputedStyle(document.documentElement).backgroundColor
        }));
        assert.equal(look.dark, theme === 'dark', `${theme} ${route}`);
        assert.equal(look.background, theme === 'dark' ? 'rgb(11, 13, 12)' : 'rgb(246, 244, 239)');
        await shot(s, `${theme}${route.replaceAll('/', '-')}`);
      }
    }
  });

  it('recolours the whole interface through the document switches', async () => {
    const look = await s.execute(() => {
      const root = document.documentElement;
      const saved = { cls: root.className, contrast: root.getAttribute('data-contrast'), style: root.getAttribute('style') };
      const token = (name) => getComputedStyle(root).getPropertyValue(name).trim().toLowerCase();
      const out = {};
      root.classList.remove('dark');
      root.removeAttribute('data-contrast');
      out.light = { bg: token('--rg-bg'), scheme: getComputedStyle(root).colorScheme };
      root.classList.add('dark');
      out.dark = { bg: token('--rg-bg'), scheme: getComputedStyle(root).colorScheme };
      root.setAttribute('data-contrast', 'high');
      out.darkHigh = token('--rg-tx');
      root.removeAttribute('data-contrast');
      root.style.setProperty('--acc-500', '#ff0000');
      root.setAttribute('data-accent', '');
      out.darkAccent = token('--rg-g');
      root.removeAttribute('data-accent');
      const fav = document.createElement('span');
      fav.className = 'favori';
      fav.style.display = 'inline-flex';
      document.body.append(fav);
      out.favourites = getComputedStyle(fav).display;
      root.setAttribute('data-favoris', 'off');
      out.noFavourites = getComputedStyle(fav).display;
      root.removeAttribute('data-favoris');
      fav.remove();
      root.className = saved.cls;
      if (saved.contrast) root.setAttribute('data-contrast', saved.contrast);
      if (saved.style === null) root.removeAttribute('style');
      else root.setAttribute('style', saved.style);
      return out;
    });
    assert.deepEqual(look, {
      light: { bg: '#f6f4ef', scheme: 'light' },
      dark: { bg: '#0b0d0c', scheme: 'dark' },
      darkHigh: '#fff',
      darkAccent: '#ff0000',
      favourites: 'inline-flex',
      noFavourites: 'none'
    });
  });

  it('sends each host page with its policy and a fresh style nonce', async () => {
    const [a, b] = await s.executeAsync(() =>
      Promise.all(['/', '/settings/audio'].map((p) => fetch(p).then((r) => r.headers.get('content-security-policy'))))
    );
    const directives = (policy) =>
      Object.fromEntries(
        policy
          .split(';')
          .map((d) => d.trim())
          .filter(Boolean)
          .map((d) => [d.split(' ')[0], d.split(' ').slice(1)])
      );
    const p = directives(a);
    assert.deepEqual(p['img-src'], [
      "'self'", 'asset:', 'http://asset.localhost', 'https://asset.localhost', 'blob:', 'data:',
      'https://*.mzstatic.com', 'https://*.dzcdn.net', 'https://coverartarchive.org', 'https://archive.org', 'https://*.archive.org'
    ]);
    assert.ok(p['connect-src'].includes('tavrelo:') && p['default-src'].includes('tavrelo:'));
    assert.equal(p['script-src'][0], "'self'");
    assert.ok(p['script-src'].slice(1).every((h) => /^'sha256-[A-Za-z0-9+/]{43}='$/.test(h)), a);
    const nonce = (policy) => directives(policy)['style-src'].find((v) => v.startsWith("'nonce-"));
    assert.match(nonce(a), /^'nonce-\d+'$/);
    assert.notEqual(nonce(a), nonce(b));
    // The page's own style element carries the nonce of its response.
    const inPage = await s.execute(() => document.querySelector('style[nonce]')?.nonce);
    assert.match(inPage, /^\d+$/);
  });

  it('runs its inline scripts by hash only: one changed byte stops a script', async () => {
    const result = await s.executeAsync(() => {
      const original = document.querySelector('head script:not([src])').textContent;
      const root = document.documentElement;
      const run = (text) =>
        new Promise((resolve) => {
          root.removeAttribute('data-contrast');
          localStorage.setItem('tavrelo:contrast', 'high');
          let refused = false;
          const onViolation = (e) => {
            if (e.violatedDirective.startsWith('script-src')) refused = true;
          };
          document.addEventListener('securitypolicyviolation', onViolation);
          const el = document.createElement('script');
          el.textContent = text;
          document.head.append(el);
          setTimeout(() => {
            document.removeEventListener('securitypolicyviolation', onViolation);
            el.remove();
            localStorage.removeItem('tavrelo:contrast');
            resolve({ ran: root.getAttribute('data-contrast') === 'high', refused });
          }, 300);
        });
      const at = original.indexOf("'dark'");
      const changed = original.slice(0, at + 1) + 'D' + original.slice(at + 2);
      return run(original).then((same) =>
        run(changed).then((one) => {
          let evaluated = true;
          try {
            eval('1');
          } catch {
            evaluated = false;
          }
          return { same, one, evaluated };
        })
      );
    });
    assert.deepEqual(result.same, { ran: true, refused: false });
    assert.deepEqual(result.one, { ran: false, refused: true });
    assert.equal(result.evaluated, false);
  });

  it('admits images only from its own schemes, data: and the cover hosts, and no outside request', async () => {
    const result = await s.executeAsync(
      (home, outside) => {
        const load = (src, cors) =>
          new Promise((resolve) => {
            const img = new Image();
            if (cors) img.crossOrigin = 'anonymous';
            let blocked = false;
            const onViolation = (e) => {
              if (e.blockedURI && src.startsWith(e.blockedURI.slice(0, 20))) blocked = true;
            };
            document.addEventListener('securitypolicyviolation', onViolation);
            const done = (ok) => {
              document.removeEventListener('securitypolicyviolation', onViolation);
              let pixel = null;
              if (ok && cors) {
                const c = document.createElement('canvas');
                c.width = 2;
                c.height = 1;
                const g = c.getContext('2d');
                g.drawImage(img, 0, 0);
                try {
                  pixel = Array.from(g.getImageData(0, 0, 1, 1).data);
                } catch (e) {
                  pixel = 'tainted';
                }
              }
              resolve({ ok, blocked, pixel, width: img.naturalWidth });
            };
            img.onload = () => done(true);
            img.onerror = () => done(false);
            img.src = src;
          });
        const file = (path) => 'asset://localhost' + path.split('/').map(encodeURIComponent).join('/');
        const data = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR4nGP4zwAE/wEHAAH/4iOeWQAAAABJRU5ErkJggg==';
        return Promise.all([
          load(data),
          load(file(home + '/.local/share/io.tavrelo.desktop-player/covers/cover é.png'), true),
          load(file(home + '/Pictures/cover é.png')),
          load(file(outside + '/outside.png')),
          load(file(home + '/Pictures/../../' + outside.split('/').pop() + '/outside.png')),
          load('https://example.com/cover.png'),
          fetch('http://example.com/').then(() => 'fetched', () => 'refused')
        ]).then(([inline, local, pictures, out, traversal, foreign, connect]) => ({
          inline,
          local,
          pictures,
          out,
          traversal,
          foreign,
          connect,
          outsideRequests: performance
            .getEntriesByType('resource')
            .map((e) => e.name)
            .filter((u) => !/^(tavrelo|asset|data|blob):/.test(u))
        }));
      },
      HOME,
      OUTSIDE
    );
    assert.equal(result.inline.ok, true);
    assert.deepEqual(result.local.pixel, [255, 0, 0, 255], 'a file of the data folder is drawn and readable by a canvas');
    assert.equal(result.pictures.ok, false, 'a file of the home outside the data and library folders is refused');
    assert.equal(result.out.ok, false);
    assert.equal(result.traversal.ok, false);
    assert.deepEqual({ ok: result.foreign.ok, blocked: result.foreign.blocked }, { ok: false, blocked: true });
    assert.equal(result.connect, 'refused');
    assert.deepEqual(result.outsideRequests.filter((u) => !u.startsWith('https://example.com') && !u.startsWith('http://example.com')), []);
  });

  it('carries every font family and draws icons from its own table', async () => {
    const fonts = await s.executeAsync(() => {
      const families = ['Inter Variable', 'Figtree Variable', 'JetBrains Mono Variable', 'DSEG7', 'DotGothic16'];
      return Promise.all(families.map((f) => document.fonts.load(`16px "${f}"`, '0Aa'))).then((loaded) => ({
        loaded: loaded.map((list) => list.length),
        faces: [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replaceAll('"', ''))
      }));
    });
    for (const [i, n] of fonts.loaded.entries()) assert.ok(n > 0, `font ${i} loaded`);
    for (const family of ['Inter Variable', 'Figtree Variable', 'JetBrains Mono Variable', 'DSEG7', 'DotGothic16'])
      assert.ok(fonts.faces.includes(family), family);
    await s.navigate(ORIGIN + '/radios');
    const paths = await s.waitFor(() => document.querySelector('[data-radios-page] svg')?.innerHTML.length, 'an icon');
    assert.ok(paths > 20);
  });

  it('opens undecorated at 1280 × 900 and resizes from its own edges', async () => {
    const id = mainWindowId();
    const geometry = () => windowGeometry(id);
    const before = geometry();
    assert.deepEqual([before.WIDTH, before.HEIGHT], [1280, 900]);
    // No system frame: the decorations field of the Motif hints is 0.
    const hints = execFileSync('xprop', ['-id', id, '_MOTIF_WM_HINTS'], { encoding: 'utf8' });
    assert.match(hints, /= 0x2, 0x0, 0x0\b/, hints);
    assert.match(execFileSync('xprop', ['-id', id, 'WM_CLASS', '_NET_WM_NAME'], { encoding: 'utf8' }), /"Tavrelo"/);
    await s.executeAsync(() =>
      window.__TAVRELO__.listen('window-resized', (e) => (window.__sizes = [...(window.__sizes ?? []), e.payload]))
    );
    const y = before.Y + 450;
    xdo('mousemove', String(before.X + before.WIDTH - 2), String(y));
    xdo('mousedown', '1');
    for (const step of [40, 80, 120]) xdo('mousemove', String(before.X + before.WIDTH - 2 + step), String(y));
    xdo('mouseup', '1');
    // A loaded machine applies the drag's moves one at a time: the first new
    // width seen may be a step of it, so the wait is for the last move's.
    let after;
    for (let i = 0; i < 100; i++) {
      after = geometry();
      if (after.WIDTH >= before.WIDTH + 100) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal(after.HEIGHT, before.HEIGHT);
    assert.ok(after.WIDTH >= before.WIDTH + 100 && after.WIDTH <= before.WIDTH + 130, `width ${after.WIDTH}`);
    // The page hears the new size.
    const heard = await s.waitFor(
      (w) => (window.__sizes ?? []).find((p) => p.width === w),
      'the window-resized event',
      5000,
      after.WIDTH
    );
    assert.deepEqual(heard, { width: after.WIDTH, height: after.HEIGHT });
    // A press inside the page is the page's own.
    const clicks = await s.execute(() => {
      window.__pressed = 0;
      document.addEventListener('mousedown', () => window.__pressed++, { once: true });
      return true;
    });
    assert.ok(clicks);
    xdo('mousemove', String(before.X + 400), String(before.Y + 300), 'click', '1');
    assert.equal(await s.waitFor(() => window.__pressed, 'the press inside the page'), 1);
  });

  it('lets the page call only the granted plug-in operations', async () => {
    const answers = await s.executeAsync(() => {
      const call = (name, args) => window.__TAVRELO__.invoke(name, args).then(() => 'ok', (e) => String(e));
      return Promise.all([
        call('plugin:window|set_decorations', { label: 'main', value: true }),
        call('plugin:window-state|save_window_state', {}),
        call('plugin:opener|open_url', { url: 'file:///etc/passwd' }),
        call('plugin:opener|open_url', { url: 'javascript:alert(1)' }),
        call('plugin:opener|open_path', { path: '/etc' }),
        call('plugin:event|emit', { event: 'aide-terme', payload: 'dop' }),
        call('plugin:event|listen', { event: 42, target: { kind: 'Any' }, handler: 1 }),
        call('plugin:nosuch|thing', {}),
        call('no_such_command', { blob: 'x'.repeat(50 * 1024 * 1024) })
      ]);
    });
    assert.deepEqual(answers, [
      'plugin:window|set_decorations not allowed',
      'plugin:window-state|save_window_state not allowed',
      'url not allowed on the configured scope: file:///etc/passwd',
      'url not allowed on the configured scope: javascript:alert(1)',
      'path not allowed on the configured scope: /etc',
      'ok',
      'invalid args `event` for command `listen`',
      'plugin:nosuch|thing not allowed',
      'Command no_such_command not found'
    ]);
    // The page is still answered after the 50 MB call.
    assert.equal(await s.execute(() => 1 + 1), 2);
  });

  it('answers a call whose arguments are proxies, as reactive state is', async () => {
    const answer = await s.executeAsync(() =>
      Promise.race([
        window.__TAVRELO__.invoke('no_such_command', new Proxy({ nested: new Proxy({ a: 1 }, {}) }, {})).then(
          () => 'ok',
          (e) => String(e)
        ),
        new Promise((resolve) => setTimeout(() => resolve('no answer'), 10000))
      ])
    );
    assert.equal(answer, 'Command no_such_command not found');
  });

  it('answers each of many calls, at once or later, to its own caller', async () => {
    // Three kinds side by side: refused at once (naming the call), and two
    // read on the back end's threads whose answers have other shapes.
    const answers = await s.executeAsync(() => {
      const calls = [];
      for (let i = 0; i < 300; i++) {
        const kind = i % 3;
        const cmd = kind === 0 ? 'no_such_command_' + i : kind === 1 ? 'get_libraries' : 'get_library';
        const args = kind === 1 ? { profilId: 1 } : kind === 2 ? { libraryId: 999999 } : {};
        calls.push(window.__TAVRELO__.invoke(cmd, args).then((v) => JSON.stringify(v ?? null), (e) => 'error: ' + e));
      }
      return Promise.all(calls);
    });
    const libraries = answers[1];
    const missing = answers[2];
    assert.ok(Array.isArray(JSON.parse(libraries)), libraries);
    assert.notEqual(libraries, missing);
    answers.forEach((a, i) => assert.equal(a, i % 3 === 0 ? `error: Command no_such_command_${i} not found` : i % 3 === 1 ? libraries : missing, `call ${i}`));
  });

  it('answers a call long after the page went quiet', async () => {
    // A chooser answered 12 s after it opened, with no other call meanwhile:
    // the web engine lets its idle script context go in that time.
    await s.execute(() => {
      window.__late = null;
      window.__TAVRELO__.invoke('plugin:dialog|open', { options: { title: 'Réponse tardive', directory: true } }).then(
        (v) => (window.__late = { v }),
        (e) => (window.__late = { e: String(e) })
      );
    });
    await new Promise((r) => setTimeout(r, 12000));
    await answerDialog(['Réponse tardive'], HOME, { folder: true });
    const late = await s.waitFor(() => window.__late, 'the late answer', 10000);
    assert.deepEqual(late, { v: HOME.replace(/\/+$/, '') });
    assert.equal(await s.executeAsync(() => window.__TAVRELO__.invoke('no_such_command').catch((e) => String(e))), 'Command no_such_command not found');
  });

  it('gives the compact mode its window size through the command, and the normal size back', async () => {
    const id = mainWindowId();
    const normal = windowGeometry(id);
    const resize = (size) => s.executeAsync((a) => window.__TAVRELO__.invoke('set_compact_window_size', a).then(() => 'ok', (e) => String(e)), size);
    const sized = (width, height) => until(() => {
      const g = windowGeometry(id);
      return g.WIDTH === width && g.HEIGHT === height ? g : null;
    }, `the window at ${width} × ${height}`, 10000);
    assert.equal(await resize({ width: 1000, height: 700 }), 'ok');
    await sized(1000, 700);
    assert.equal(await resize({ width: normal.WIDTH, height: normal.HEIGHT }), 'ok');
    await sized(normal.WIDTH, normal.HEIGHT);
  });
});

describe('local storage', () => {
  it('survives a restart of the program', async () => {
    let s = await start();
    await started(s);
    await s.execute(() => localStorage.setItem('viewMode', 'grid-' + location.host));
    await quit(s);
    s = await start();
    await started(s);
    assert.equal(await s.execute(() => localStorage.getItem('viewMode')), 'grid-localhost');
    await quit(s);
  });
});

describe('events sent from the back end threads', () => {
  let s;
  const tone = join(HOME, 'e2e tone.wav');
  const asoundrc = join(HOME, '.asoundrc');
  before(async () => {
    // The program plays on a paced test device of its own ALSA configuration.
    const device = join(dirname(PROGRAM), 'tests', 'alsa', 'libasound_module_pcm_tavrelo_test.so');
    writeFileSync(
      asoundrc,
      `pcm_type.tavrelo_test { lib "${device}" }\n` +
        'pcm.e2e_clk { type tavrelo_test rates [ 44100 ] formats [ "FLOAT_LE" "S16_LE" ] channels [ 2 ] speed 4 }\n' +
        `pcm.!default { type file slave.pcm "e2e_clk" file "${join(HOME, 'e2e-dac.raw')}" format "raw" }\n`
    );
    execFileSync('sox', ['-n', '-r', '44100', '-c', '2', '-b', '16', tone, 'synth', '0.4', 'sine', '440']);
    s = await start();
    await started(s);
  });
  after(async () => {
    await quit(s);
    rmSync(asoundrc, { force: true });
  });

  it('hears play_file prepare, describe its pipeline and end, in order', async () => {
    await chooseInDialog(s, tone);
    const answer = await s.executeAsync((path) => {
      window.__played = [];
      const names = ['playback-preparing', 'playback-pipeline', 'playback-ended'];
      return Promise.all(
        names.map((n) => window.__TAVRELO__.listen(n, (e) => window.__played.push([n, e.payload])))
      ).then(() => window.__TAVRELO__.invoke('play_file', { path }).then((v) => String(v), (e) => 'error: ' + e));
    }, tone);
    assert.equal(answer, 'null');
    await s.waitFor(() => (window.__played ?? []).some(([n]) => n === 'playback-ended'), 'the end of the track');
    const played = await s.execute(() => window.__played);
    assert.deepEqual(
      played.map(([n, p]) => (n === 'playback-preparing' ? `${n} ${p}` : n)),
      ['playback-preparing true', 'playback-pipeline', 'playback-preparing false', 'playback-ended']
    );
    assert.equal(played[3][1], tone);
  });
});
