import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';

const T = { timeout: 30_000 };

async function fresh() {
  vi.resetModules();
  const { posted } = installBridge(() => null);
  const [tasks, footer, i18n] = await Promise.all([
    import('../src/lib/stores/tasks'),
    import('../src/lib/sidebar/footer'),
    import('../src/lib/stores/i18n')
  ]);
  return { posted, ...tasks, ...footer, tr: get(i18n.t) };
}

afterEach(() => vi.useRealTimers());

describe('background tasks', () => {
  it('keeps import events on the rescan while one runs, and makes an import chip otherwise', T, async () => {
    const m = await fresh();
    m.taskProgressStore.handle('rescan-start', { library_name: 'Jazz' });
    m.taskProgressStore.handle('import-progress', { current: 3, total: 10, percent: 30, file_name: 'a.flac' });
    m.taskProgressStore.handle('import-listing', { found: 4 });
    let tasks = get(m.taskProgressStore);
    expect([...tasks.keys()]).toEqual(['rescan']);
    expect(tasks.get('rescan')).toMatchObject({ label: 'Rescan : Jazz', detail: 'a.flac', active: true });
    m.taskProgressStore.handle('rescan-progress', { current: 1, total: 3 });
    expect(get(m.taskProgressStore).get('rescan')!.percent).toBe(33);
    m.taskProgressStore.handle('rescan-complete', null);
    m.taskProgressStore.handle('import-listing', { found: 1 });
    m.taskProgressStore.handle('import-progress', { current: 1, total: 2, percent: 50, file_name: 'b.flac' });
    tasks = get(m.taskProgressStore);
    expect(tasks.get('import')).toMatchObject({ label: 'Import en cours', current: 1, total: 2, percent: 50, detail: 'b.flac' });
    expect(get(m.activeTasks).map((x) => [x.id, x.active])).toEqual([['import', true], ['rescan', false]]);
    m.taskProgressStore.handle('import-complete', { cancelled: false, total: 2 });
    expect(get(m.taskProgressStore).get('import')).toMatchObject({ label: 'Import terminé — 2 pistes', active: false, percent: 100 });
    // A large import's search index follows its answer: a task of its own until it ends.
    m.taskProgressStore.handle('import-search-index', { library_id: 1, directory: '/m', active: true, rows: 0 });
    expect(get(m.activeTasks).map((x) => [x.id, x.active])).toContainEqual(['search-index', true]);
    expect(get(m.taskProgressStore).get('search-index')).toMatchObject({ label: "Mise à jour de l'index de recherche…", active: true });
    m.taskProgressStore.handle('import-search-index', { library_id: 1, directory: '/m', active: false, rows: 12 });
    expect(get(m.taskProgressStore).get('search-index')).toMatchObject({ active: false, percent: 100 });
  });

  it('removes a finished task after 4 s, and a migration completes once current reaches total', T, async () => {
    const m = await fresh();
    vi.useFakeTimers();
    m.taskProgressStore.handle('migration-progress', { current: 5, total: 5, percent: 100, file_name: 'x.jpg' });
    expect(get(m.taskProgressStore).get('migration')?.active).toBe(false);
    vi.advanceTimersByTime(3900);
    expect(get(m.taskProgressStore).has('migration')).toBe(true);
    vi.advanceTimersByTime(200);
    expect(get(m.taskProgressStore).has('migration')).toBe(false);
  });

  it('shows a track being prepared below 100 % until it starts', T, async () => {
    const m = await fresh();
    m.taskProgressStore.handle('playback-preparing', true);
    m.taskProgressStore.handle('playback-preparing-progress', { decoded_bytes: 3 * 1024 * 1024, total_bytes: 3 * 1024 * 1024 });
    expect(get(m.taskProgressStore).get('playback-preparing')).toMatchObject({ percent: 99, detail: '3,0 Mo / 3,0 Mo', active: true });
    m.taskProgressStore.handle('playback-preparing', false);
    expect(get(m.taskProgressStore).get('playback-preparing')?.active).toBe(false);
    expect([m.sizeText(512, 'en'), m.sizeText(15 * 1024, 'en'), m.sizeText(null, 'fr')]).toEqual(['512 B', '15 KB', '0 o']);
  });
});

describe('sidebar footer', () => {
  it('reads the scan state from the running rescan or import and words the last scan', T, async () => {
    const m = await fresh();
    const fmt = (n: number) => String(n);
    const task = (id: string, fields: object) => [id, { id, label: '', icon: '', current: 0, total: 0, percent: 0, detail: '', active: true, completedAt: null, ...fields }] as const;
    const busy = m.scanState(new Map([task('import', { current: 45, total: 300 })]), false, fmt);
    expect(busy).toEqual({ busy: true, percent: 15, counter: '45 / 300' });
    expect(m.statusText(m.tr, busy, null, 'fr')).toMatch(/^Scan… 15\s?%$/);
    const idle = m.scanState(new Map([task('import', { active: false, total: 3 })]), false, fmt);
    expect(idle).toEqual({ busy: false, percent: null, counter: '' });
    expect(m.scanState(new Map(), true, fmt).busy).toBe(true);
    const now = Date.parse('2026-12-16T10:00:00Z');
    expect(m.statusText(m.tr, idle, '2026-12-16 09:58:30', 'fr', now)).toBe('Scannée il y a 1 min');
    expect(m.statusText(m.tr, idle, '2026-12-16T07:00:00Z', 'fr', now)).toBe('Scannée il y a 3 h');
    expect(m.statusText(m.tr, idle, 'n/a', 'fr', now)).toBe("Scannée à l'instant");
    expect(m.statusText(m.tr, idle, null, 'fr', now)).toBe('Jamais scannée');
  });

  it('picks the avatar letter colour and address', T, async () => {
    const m = await fresh();
    expect([m.letterColour('#ffffff'), m.letterColour('white'), m.letterColour('#123456'), m.letterColour(null)]).toEqual(['#04140a', '#fff', '#fff', '#fff']);
    const asset = (p: string) => `asset://localhost${p}`;
    expect([m.avatarSource('data:image/png;base64,AA', asset), m.avatarSource('/home/a b.png', asset), m.avatarSource(null, asset)]).toEqual([
      'data:image/png;base64,AA', 'asset://localhost/home/a b.png', null
    ]);
  });
});
