import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installBridge, type Posted } from './bridge_support';

const T = { timeout: 30_000 };
const calls = (posted: Posted[], cmd: string) => posted.filter((p) => p.cmd === cmd).map((p) => p.args);

async function fresh() {
  vi.resetModules();
  return { ...(await import('../src/lib/stores/trackActions')), ...(await import('../src/lib/stores/queue')) };
}

function backEnd(slow: Set<string> = new Set()) {
  const gates = new Map<string, () => void>();
  const bridge = installBridge(({ cmd, args }) => {
    if (cmd === 'open_file') {
      // A slow path answers its first opening only when the test opens the gate.
      if (slow.delete(args.path)) return new Promise((r) => gates.set(args.path, () => r({ tags: { title: args.path }, duration: 100 })));
      return { tags: { title: args.path }, duration: 100 };
    }
    if (cmd === 'get_progress') return [0, 100];
    return null;
  });
  return { ...bridge, open: (path: string) => gates.get(path)?.() };
}

async function until(check: () => boolean, ms = 5000) {
  const end = Date.now() + ms;
  while (!check()) {
    if (Date.now() > end) throw new Error('condition not reached');
    await new Promise((r) => setTimeout(r, 5));
  }
}

afterEach(() => vi.restoreAllMocks());

describe('play requests', T, () => {
  it('plays once for two requests of the same path 300 ms apart; the list becomes the queue', async () => {
    const m = await fresh();
    const { posted } = backEnd();
    const list = ['/m/a.flac', '/m/b.flac', '/m/c.flac'];
    const first = m.playPath('/m/b.flac', list);
    const second = m.playPath('/m/b.flac', list);
    await Promise.all([first, second]);
    expect(calls(posted, 'play_file')).toEqual([{ path: '/m/b.flac' }]);
    const q = get(m.queueState);
    expect(q.tracks.map((e) => e.path)).toEqual(list);
    expect(q.currentIndex).toBe(1);
  });

  it('honours two different paths in order; a third made while the first runs overtakes the second', async () => {
    const m = await fresh();
    const { posted, open } = backEnd(new Set(['/m/one.flac', '/m/four.flac']));
    const a = m.playPath('/m/one.flac');
    await until(() => calls(posted, 'open_file').length === 1);
    const b = m.playPath('/m/two.flac');
    const c = m.playPath('/m/three.flac');
    open('/m/one.flac');
    await Promise.all([a, b, c]);
    const d = m.playPath('/m/four.flac');
    await until(() => calls(posted, 'open_file').some((x) => x.path === '/m/four.flac'));
    const e = m.playPath('/m/five.flac');
    open('/m/four.flac');
    await Promise.all([d, e]);
    expect(calls(posted, 'play_file').map((x) => x.path)).toEqual(['/m/one.flac', '/m/three.flac', '/m/four.flac', '/m/five.flac']);
  });

  it('a request stuck for 8 s no longer blocks the next', async () => {
    const m = await fresh();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const { posted } = backEnd(new Set(['/m/never.flac']));
    const stuck = m.playPath('/m/never.flac');
    const next = m.playPath('/m/next.flac');
    await vi.advanceTimersByTimeAsync(8100);
    await stuck;
    vi.useRealTimers();
    await next;
    await until(() => calls(posted, 'play_file').some((x) => x.path === '/m/next.flac'));
  });
});

describe('records and history', T, () => {
  it('turns history entries into track records and records into complete queue entries', async () => {
    const m = await fresh();
    installBridge();
    const track = m.historyToTrack({ path: '/m/dir/01 Intro.FLAC', file_size: 10 });
    expect(track).toMatchObject({ id: 'path:/m/dir/01 Intro.FLAC', filename: '01 Intro.FLAC', extension: 'flac', title: '01 Intro', disc_number: 1, play_count: 0, favorite: false });
    expect(m.historyToTrack({ path: '/m/.hidden' }).extension).toBe('');
    const entry = m.toQueueEntry({ path: '/m/x.flac' });
    expect(entry).toMatchObject({ position: 0, duration: 0, cover: '/images/no-cd.png' });
    expect(entry.title.length).toBeGreaterThan(0);
    expect(m.toQueueEntry({ path: '/m/x.flac', thumbnail_path: '/t.jpg', cover: '/c.jpg', artist_name: 'N' })).toMatchObject({ cover: '/t.jpg', artist: 'N' });
    expect(m.joinArtists(' A ; B;;a; C ')).toBe('A, B, C');
    expect(m.joinArtists(' ; ')).toBeUndefined();
    expect(m.playlistAcceptsTrack({ source_id: 7 }, 'remote://7/x')).toBe(true);
    expect(m.playlistAcceptsTrack({ source_id: 7 }, '/local.flac')).toBe(false);
    expect(m.playlistAcceptsTrack({}, '/local.flac')).toBe(true);
  });
});

describe('a file opened from the dialog', T, () => {
  it('is recorded in the file cache with the facts open_file answered (channels and all)', async () => {
    const m = await fresh();
    const { posted } = installBridge(({ cmd }) => {
      if (cmd === 'plugin:dialog|open') return '/m/loose.flac';
      if (cmd === 'open_file')
        return { path: '/m/loose.flac', audio_format: 'flac', file_size: 1000, duration: 100, bits_per_sample: 24, bitrate: 2000, sample_rate: 96_000, channels: 6, track_id: null, tags: { title: 'Seul' } };
      if (cmd === 'get_progress') return [0, 100];
      return null;
    });
    await m.openFile();
    await until(() => calls(posted, 'create_library_cache').length === 1);
    const [{ payload }] = calls(posted, 'create_library_cache');
    expect(payload).toMatchObject({ path: '/m/loose.flac', title: 'Seul', channels: 6, sample_rate: 96_000, bits_per_sample: 24, file_size: 1000 });
  });
});
