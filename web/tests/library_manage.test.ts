import { describe, expect, it, vi } from 'vitest';
import { installBridge, type Native } from './bridge_support';
import { aLibrary } from './records';

const T = { timeout: 30_000 };

async function fresh(native: Native) {
  vi.resetModules();
  const { posted } = installBridge(native);
  const [folders, view, locations, jobs, library] = await Promise.all([
    import('../src/lib/library/folders'),
    import('../src/lib/library/importView'),
    import('../src/lib/library/trackLocations'),
    import('../src/lib/library/libraryJobs'),
    import('../src/lib/stores/library')
  ]);
  return { posted, sent: () => posted.filter((p) => p.cmd !== 'log'), ...folders, ...view, ...locations, ...jobs, ...library };
}

const idle = { active: false, libraryId: null, directory: '', stopping: false, phase: 'listing' as const, found: 0, current: 0, total: 0 };

describe('folders dialog status', () => {
  it('names each folder state in its order of precedence', T, async () => {
    const m = await fresh(() => null);
    const folder = { id: 'd1', path: '/music/jazz/', scan_status: 'done', last_scan_at: '2026-12-16 08:00:00' };
    const ago = (ms: number) => `@${new Date(ms).toISOString()}`;
    const importing = { ...idle, active: true, libraryId: 3, directory: '/music/jazz' };
    const cases: [string, any, boolean, any, string, Record<string, unknown>][] = [
      ['stop asked', importing, false, { stopping: true, phase: 'importing' }, 'folders_popin.stopping', {}],
      ['listing', importing, false, { found: 120 }, 'folders_popin.listing', { n: 120 }],
      ['importing', importing, false, { phase: 'importing', current: 45, total: 300 }, 'folders_popin.progress', { current: 45, total: 300 }],
      ['another library imports it', { ...importing, libraryId: 4 }, false, {}, 'folders_popin.scanned', { ago: '@2026-12-16T08:00:00.000Z' }],
      ['rescanning', idle, true, {}, 'folders_popin.scanning', {}],
      ['scanned, time read as UTC', idle, false, {}, 'folders_popin.scanned', { ago: '@2026-12-16T08:00:00.000Z' }]
    ];
    for (const [name, imp, rescanning, extra, key, values] of cases) {
      const status = m.folderStatus(folder, 3, { ...imp, ...extra }, rescanning, ago);
      expect([name, status.key, status.values], name).toEqual([name, key, values]);
    }
    expect(m.folderStatus({ ...folder, scan_status: 'cancelled' }, 3, idle, false, ago).key).toBe('folders_popin.cancelled');
    expect(m.folderStatus({ ...folder, last_scan_at: null }, 3, idle, false, ago).key).toBe('folders_popin.never_scanned');
    expect(m.folderStatus({ ...folder, last_scan_at: 'not a date' }, 3, idle, false, ago).key).toBe('folders_popin.never_scanned');
  });
});

describe('import view target', () => {
  it('uses the given library, else creates one with the typed or default name, and names a taken name', T, async () => {
    let taken = false;
    const m = await fresh(({ cmd, args }) => {
      if (cmd !== 'create_library') return null;
      if (taken) throw 'UNIQUE constraint failed: library.name';
      return { id: 9, name: args.payload.name };
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const given = aLibrary({ id: 2, name: 'Jazz' });
    expect(await m.importTarget(m.libraryStore, { given, profilId: 1, name: 'x', defaultName: 'Ma musique' })).toEqual({ ok: true, library: given, created: false });
    const made = await m.importTarget(m.libraryStore, { profilId: 1, name: '   ', defaultName: 'Ma musique' });
    expect(made).toEqual({ ok: true, library: { id: 9, name: 'Ma musique' }, created: true });
    taken = true;
    expect(await m.importTarget(m.libraryStore, { profilId: 1, name: 'Ma musique', defaultName: 'Ma musique' })).toEqual({ ok: false, error: 'import_page.name_taken' });
    expect(await m.importTarget(m.libraryStore, { profilId: null, name: 'Rock', defaultName: 'Ma musique' })).toEqual({ ok: false, error: 'import_page.error' });
    expect(m.sent().filter((p) => p.cmd === 'create_library').map((p) => p.args.payload.name)).toEqual(['Ma musique', 'Ma musique']);
  });
});

describe('track locations', () => {
  it('asks each path once, caches the paths without an answer, and asks again after a clear', T, async () => {
    const m = await fresh(({ cmd, args }) =>
      cmd === 'get_track_locations'
        ? args.paths.filter((p: string) => p !== '/b.flac').map((path: string) => ({ path, library_id: 3, library_track_id: 7, artist_id: null, library_album_id: 5 }))
        : null
    );
    const first = await m.getTrackLocations(['/a.flac', '/b.flac', '/a.flac', '']);
    expect(first.get('/a.flac')?.library_track_id).toBe(7);
    expect(first.get('/b.flac')).toBeNull();
    await m.getTrackLocations(['/b.flac', '/a.flac']);
    expect(await m.getTrackLocation('')).toBeNull();
    const asked = () => m.sent().filter((p) => p.cmd === 'get_track_locations').map((p) => p.args.paths);
    expect(asked()).toEqual([['/a.flac', '/b.flac']]);
    const loc = first.get('/a.flac')!;
    expect([m.trackRoute(loc), m.artistRoute(loc), m.albumRoute(loc), m.yearRoute(loc, 1999), m.yearRoute(loc, null)]).toEqual([
      '/library/3/tracks/7', null, '/library/3/albums/5', '/library/3/albums?annee=1999', null
    ]);
    m.clearTrackLocations();
    await m.getTrackLocation('/a.flac');
    expect(asked()).toEqual([['/a.flac', '/b.flac'], ['/a.flac']]);
  });
});

describe('library jobs', () => {
  it('ignores a second run of a running job, keeps a failure to the log and clears the flag', T, async () => {
    const m = await fresh(() => null);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let release!: () => void;
    const first = m.runLibraryJob(3, 'scan', () => new Promise<void>((r) => (release = r)));
    expect(m.isLibraryBusy(3)).toBe(true);
    expect(m.isLibraryBusy(4)).toBe(false);
    expect(await m.runLibraryJob(3, 'scan', async () => {})).toBe(false);
    release();
    expect(await first).toBe(true);
    expect(m.isLibraryBusy(3)).toBe(false);
    expect(await m.runLibraryJob(3, 'covers', async () => { throw 'réseau'; })).toBe(true);
    expect(m.isLibraryBusy(3)).toBe(false);
  });
});
