// The tag workshop in the real program: a small album of FLAC and MP3 files
// made by ffmpeg and tagged by metaflac and mutagen is imported through the
// page, opened in the workshop from its album, given a new artist and year on
// every file and numbered, then written; metaflac and mutagen must show
// exactly those changes and nothing else.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { ORIGIN, call, clickWhenThere, endProgram, env, importThroughPage, shot, startProgram, until } from './e2e_support.mjs';

const TREE = join(env('HOME'), 'Atelier-e2e');
// The system's Python carries mutagen.
const PYTHON = '/usr/bin/python3';
const FILES = [
  { name: 'a-premier.flac', title: 'Premier' },
  { name: 'b-deuxieme.mp3', title: 'Deuxième' },
  { name: 'c-troisieme.flac', title: 'Troisième' },
  { name: 'd-quatrieme.mp3', title: 'Quatrième' }
];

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
  const before_ = {};

  before(async () => {
    makeAlbum();
    for (const f of FILES) before_[f.name] = tagsOf(join(TREE, f.name));
    s = await startProgram();
    libraryId = await importThroughPage(s, TREE, 0, 'Atelier');
    const albums = await until(async () => {
      const answer = await call(s, 'get_albums', { libraryId, missingCover: false });
      return answer.ok && answer.value.length ? answer.value : null;
    }, 'the imported album');
    assert.equal(albums.length, 1, JSON.stringify(albums).slice(0, 400));
    albumId = albums[0].id;
  });

  after(async () => {
    await endProgram(s);
  });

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
    const order = await s.waitFor(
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
});
