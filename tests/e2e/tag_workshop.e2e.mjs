// The tag workshop in the real program: a small album of FLAC and MP3 files
// made by ffmpeg and tagged by metaflac and mutagen is imported through the
// page, opened in the workshop from its album, given a new artist and year on
// every file and numbered, then written; metaflac and mutagen must show
// exactly those changes and nothing else. Then the album is completed online
// from a Deezer of the test's own on 127.0.0.1: only the empty album artist is
// filled, and written.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { ORIGIN, call, clickWhenThere, writeConfig, endProgramThen, env, importThroughPage, importedAlbums, shot, startProgram, until } from './e2e_support.mjs';

const TREE = join(env('HOME'), 'Atelier-e2e');
// The system's Python carries mutagen.
const PYTHON = '/usr/bin/python3';
const FILES = [
  { name: 'a-premier.flac', title: 'Premier' },
  { name: 'b-deuxieme.mp3', title: 'Deuxième' },
  { name: 'c-troisieme.flac', title: 'Troisième' },
  { name: 'd-quatrieme.mp3', title: 'Quatrième' }
];

// The catalogue's album: the same titles in the numbered order, one artist
// for the album, a genre that must not replace the files' own.
function fakeDeezer(titles) {
  const requests = [];
  const album = {
    id: 101,
    title: 'Album Atelier',
    artist: { name: 'Groupe Atelier' },
    release_date: '2024-03-01',
    genres: { data: [{ name: 'Soul' }] },
    tracks: { data: titles.map((title, i) => ({ id: 900 + i, title, artist: { name: 'Nouvel Artiste' }, duration: 2, track_position: i + 1, disk_number: 1 })) }
  };
  const server = createServer((req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push(url.pathname);
    let body = { error: { type: 'DataException', message: 'no data', code: 800 } };
    if (url.pathname === '/search/album') body = { data: [{ id: 101, title: album.title, artist: album.artist, cover_medium: null, nb_tracks: titles.length }], total: 1 };
    else if (url.pathname === '/album/101') body = album;
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, requests, port: server.address().port })));
}

const run = (cmd, args) => execFileSync(cmd, args, { encoding: 'utf8' });

function makeAlbum() {
  rmSync(TREE, { recursive: true, force: true });
  mkdirSync(TREE, { recursive: true });
  for (const [i, f] of FILES.entries()) {
    const path = join(TREE, f.name);
    const codec = f.name.endsWith('.flac') ? ['-c:a', 'flac'] : ['-c:a', 'libmp3lame', '-b:a', '128k'];
    run('ffmpeg', ['-loglevel', 'error', '-f', 'lavfi', '-i', `sine=frequency=${330 + 110 * i}:duration=2`, '-ar', '44100', ...codec, '-map_metadata', '-1', path]);
    const tags = { TITLE: f.title, ARTIST: 'Ancien Artiste', ALBUM: 'Album Atelier', GENRE: 'Jazz', COMMENT: 'garder', COMPOSER: 'Compositrice' };
    if (path.endsWith('.flac')) {
      run('metaflac', ['--remove-all-tags', ...Object.entries(tags).map(([k, v]) => `--set-tag=${k}=${v}`), path]);
    } else {
      run(PYTHON, [
        '-c',
        `import sys, json
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TCON, TCOM, COMM
t = json.loads(sys.argv[2])
tags = ID3()
tags.add(TIT2(encoding=3, text=t['TITLE'])); tags.add(TPE1(encoding=3, text=t['ARTIST'])); tags.add(TALB(encoding=3, text=t['ALBUM']))
tags.add(TCON(encoding=3, text=t['GENRE'])); tags.add(TCOM(encoding=3, text=t['COMPOSER'])); tags.add(COMM(encoding=3, lang='fra', desc='', text=t['COMMENT']))
tags.save(sys.argv[1])`,
        path,
        JSON.stringify(tags)
      ]);
    }
  }
}

/** Every tag of a file as an independent reader sees it: metaflac for FLAC, mutagen for MP3. */
function tagsOf(path) {
  if (path.endsWith('.flac')) {
    const out = {};
    for (const line of run('metaflac', ['--export-tags-to=-', path]).split('\n').filter(Boolean)) {
      const at = line.indexOf('=');
      out[line.slice(0, at).toUpperCase()] = line.slice(at + 1);
    }
    return out;
  }
  return JSON.parse(
    run(PYTHON, [
      '-c',
      `import sys, json
from mutagen.id3 import ID3
t = ID3(sys.argv[1])
print(json.dumps({k: str(v) for k, v in t.items() if not k.startswith('APIC')}))`,
      path
    ])
  );
}

function changedKeys(before, after) {
  const keys = new Set([...Object.keys(before), ...Object.keys(after)]);
  return [...keys].filter((k) => before[k] !== after[k]).sort();
}

describe('tag workshop', () => {
  let s;
  let libraryId;
  let albumId;
  let deezer;
  let order = [];
  const before_ = {};

  before(async () => {
    makeAlbum();
    deezer = await fakeDeezer([...FILES.map((f) => f.title)].sort((a, b) => a.localeCompare(b, 'fr')));
    mkdirSync(join(env('HOME'), '.tavrelo'), { recursive: true });
    writeConfig({ deezer_url: `http://127.0.0.1:${deezer.port}` });
    for (const f of FILES) before_[f.name] = tagsOf(join(TREE, f.name));
    s = await startProgram();
    libraryId = await importThroughPage(s, TREE, 0, 'Atelier');
    const albums = await importedAlbums(s, libraryId);
    assert.equal(albums.length, 1, JSON.stringify(albums).slice(0, 400));
    albumId = albums[0].id;
  });

  after(() =>
    endProgramThen(s, () => {
      deezer?.server.close();
    })
  );

  it('changes artist and year on all, numbers the tracks and writes exactly those changes', async () => {
    await s.navigate(`${ORIGIN}/library/${libraryId}/tags?album=${albumId}`);
    await s.waitFor((n) => document.querySelectorAll('[data-testid="tag-workshop"] .ligne[data-path]').length === n || null, 'the album in the workshop', 30000, FILES.length);
    // Sorted by title: the numbering follows the order shown.
    await s.execute(() => [...document.querySelectorAll('[data-column="title"] .nom')][0]?.click());
    await s.waitFor(() => (document.querySelector('.panneau') ? true : (document.querySelector('[data-action="panel"]')?.click(), null)), 'the edit panel', 10000);
    await shot(s, 'tag-workshop-loaded');

    const commit = (field, value) =>
      s.execute(
        (field, value) => {
          const input = document.querySelector(`.panneau [data-field="${field}"] input`);
          input.value = value;
          input.dispatchEvent(new Event('input', { bubbles: true }));
          input.dispatchEvent(new Event('change', { bubbles: true }));
        },
        field,
        value
      );
    await commit('artist', 'Nouvel Artiste');
    await commit('year', '2024');
    await s.execute(() => document.querySelector('[data-action="menu-tags"]').click());
    await clickWhenThere(s, '[data-action="number"]:not(:disabled)', 'the numbering item');
    order = await s.waitFor(
      () => {
        const rows = [...document.querySelectorAll('.ligne[data-path]')];
        const numbers = rows.map((r) => r.querySelector('[data-field="track_number"]')?.textContent.trim());
        return numbers.join(',') === '1,2,3,4' ? rows.map((r) => r.dataset.path) : null;
      },
      'the numbered rows'
    );
    await s.waitFor(() => /Écrire|Write/.test(document.querySelector('[data-action="write"]')?.textContent ?? '') && !document.querySelector('[data-action="write"]').disabled || null, 'the write button');
    await shot(s, 'tag-workshop-edited');

    await s.execute(() => {
      window.__batchDone = null;
      window.__TAVRELO__.listen('batch-done', (e) => (window.__batchDone = e.payload));
    });
    await s.execute(() => document.querySelector('[data-action="write"]').click());
    const report = await s.waitFor(() => window.__batchDone, 'the end of the write', 60000);
    assert.equal(report.succeeded, FILES.length, JSON.stringify(report));
    assert.deepEqual(report.failures, []);
    await s.waitFor(() => document.querySelector('[data-action="write"]')?.disabled || null, 'no pending write left');
    // The write is followed by the window's one batch card.
    const card = await s.waitFor(() => document.querySelector('[data-batch-panel] [data-batch-report]')?.textContent || null, 'the batch card report', 20000);
    assert.match(card, new RegExp(`^\\s*${FILES.length}\\b`), card);
    await shot(s, 'tag-workshop-written');

    for (const [i, path] of order.entries()) {
      const name = path.slice(path.lastIndexOf('/') + 1);
      const old = before_[name];
      const now = tagsOf(path);
      if (name.endsWith('.flac')) {
        assert.equal(now.ARTIST, 'Nouvel Artiste', name);
        assert.equal(now.DATE ?? now.YEAR, '2024', name);
        assert.equal(now.TRACKNUMBER, String(i + 1), name);
        assert.equal(now.TRACKTOTAL ?? now.TOTALTRACKS, String(FILES.length), name);
        const changed = changedKeys(old, now);
        assert.deepEqual(
          changed.filter((k) => !['ARTIST', 'DATE', 'YEAR', 'TRACKNUMBER', 'TRACKTOTAL', 'TOTALTRACKS'].includes(k)),
          [],
          `${name}: ${JSON.stringify(old)} → ${JSON.stringify(now)}`
        );
      } else {
        assert.equal(now.TPE1, 'Nouvel Artiste', name);
        assert.equal(now.TDRC, '2024', name);
        assert.equal(now.TRCK, `${i + 1}/${FILES.length}`, name);
        const changed = changedKeys(old, now);
        assert.deepEqual(changed.filter((k) => !['TPE1', 'TDRC', 'TRCK'].includes(k)), [], `${name}: ${JSON.stringify(old)} → ${JSON.stringify(now)}`);
      }
      // What the files kept, they kept as they were.
      for (const [k, v] of Object.entries(old)) if (!['ARTIST', 'TPE1'].includes(k) && k in now) assert.equal(now[k], v, `${name} ${k}`);
    }
  });
  it('completes the empty album artist from the catalogue and writes only it', async () => {
    const written = Object.fromEntries(order.map((p) => [p, tagsOf(p)]));
    await s.execute(() => document.querySelector('[data-action="menu-tags"]').click());
    await clickWhenThere(s, '[data-action="online"]:not(:disabled)', 'the online completion item');
    try {
      await s.waitFor(() => !!document.querySelector('[data-testid="online-completion"] [data-edition="101"].choisie') || null, 'the fitting edition chosen', 30000);
    } catch (error) {
      await shot(s, 'tag-online-failure');
      const text = await s.execute(() => document.querySelector('[data-testid="online-completion"]')?.textContent ?? 'no dialog');
      throw new Error(`${error.message}: ${text} (requests ${JSON.stringify(deezer.requests)})`);
    }
    await shot(s, 'tag-online-editions');
    await clickWhenThere(s, '[data-testid="online-completion"] [data-action="continue"]:not(:disabled)', 'the continue button');
    const fields = await s.waitFor(
      () => {
        const rows = [...document.querySelectorAll('[data-testid="online-completion"] .ligne[data-field]')];
        return rows.length ? rows.map((r) => [r.dataset.field, r.querySelector('.case')?.className.includes('on') ?? false]) : null;
      },
      'the proposed fields',
      30000
    );
    // The files' genre is kept in fill mode; the empty album artist is chosen.
    assert.deepEqual(Object.fromEntries(fields), { album_artist: true, genre: false }, JSON.stringify(fields));
    await shot(s, 'tag-online-fields');
    await clickWhenThere(s, '[data-testid="online-completion"] [data-action="apply"]:not(:disabled)', 'the apply button');
    await s.waitFor(() => !document.querySelector('[data-testid="online-completion"]') || null, 'the dialog to close');
    assert.ok(deezer.requests.includes('/search/album') && deezer.requests.includes('/album/101'), JSON.stringify(deezer.requests));

    await s.execute(() => {
      window.__batchDone = null;
      window.__TAVRELO__.listen('batch-done', (e) => (window.__batchDone = e.payload));
    });
    await clickWhenThere(s, '[data-action="write"]:not(:disabled)', 'the write button');
    const report = await s.waitFor(() => window.__batchDone, 'the end of the write', 60000);
    assert.equal(report.succeeded, FILES.length, JSON.stringify(report));
    for (const path of order) {
      const now = tagsOf(path);
      const changed = changedKeys(written[path], now);
      if (path.endsWith('.flac')) {
        const key = changed.length === 1 ? changed[0] : null;
        assert.ok(key === 'ALBUMARTIST' || key === 'ALBUM ARTIST', `${path}: ${JSON.stringify(changed)}`);
        assert.equal(now[key], 'Groupe Atelier', path);
      } else {
        assert.equal(now.TPE2, 'Groupe Atelier', path);
        assert.deepEqual(changed, ['TPE2'], path);
      }
    }
  });
});
