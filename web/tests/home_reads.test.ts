// The home page's four reads start ahead of its page, which takes them once,
// each once the catalogue's count of changes has answered; a set started for
// another library, before an import ended, or long ago is read again.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridge } from './bridge_support';

// The albums, the longest answer, are asked for first.
const HOME_COMMANDS = ['get_home_albums', 'get_library_stats', 'get_genres', 'get_mix_genres'];

beforeEach(() => vi.useFakeTimers({ toFake: ['performance', 'Date'] }));
afterEach(() => vi.useRealTimers());

async function fresh() {
  vi.resetModules();
  const bridge = installBridge(({ cmd, args }) =>
    cmd === 'get_library_stats' ? { total_tracks: args.libraryId } : cmd === 'get_catalogue_generation' ? 41 : []
  );
  const reads = await import('../src/lib/home/homeReads');
  const { finishedImports } = await import('../src/lib/stores/library');
  const sent = () => bridge.posted.filter((p) => HOME_COMMANDS.includes(p.cmd)).map((p) => `${p.cmd}:${p.args.libraryId}`);
  const asked = () => bridge.posted.map((p) => p.cmd);
  return { ...reads, finishedImports, sent, asked };
}

describe('home reads', () => {
  it('started ahead, are taken by the page once, the next page reading again', async () => {
    const { startHomeReads, homeReads, sent, asked } = await fresh();
    startHomeReads(7);
    // The count first, alone until it has answered.
    expect(asked()).toEqual(['get_catalogue_generation']);
    const first = homeReads(7);
    expect(await first.generation).toBe(41);
    await vi.waitFor(() => expect(sent()).toEqual(HOME_COMMANDS.map((c) => `${c}:7`)));
    expect(asked()[0]).toBe('get_catalogue_generation');
    expect(await first.stats).toEqual({ total_tracks: 7 });
    expect(sent()).toHaveLength(4);
    await homeReads(7).stats;
    expect(sent()).toHaveLength(8);
  });

  it.each([
    ['another library', (m: any) => m.homeReads(8)],
    ['an import that ended since', (m: any) => (m.finishedImports.update((n: number) => n + 1), m.homeReads(7))],
    ['a set started over 3 s ago', (m: any) => (vi.advanceTimersByTime(3001), m.homeReads(7))]
  ])('are read again for %s', async (_name, take) => {
    const m = await fresh();
    m.startHomeReads(7);
    const reads = take(m);
    await reads.stats;
    expect(m.sent()).toHaveLength(8);
  });

  it('started twice for the same library, as a click and then its navigation do, are read once', async () => {
    const { startHomeReads, homeReads, sent } = await fresh();
    startHomeReads(7);
    startHomeReads(7);
    const reads = homeReads(7);
    expect(await reads.stats).toEqual({ total_tracks: 7 });
    await Promise.all([reads.genres, reads.mixGenres, reads.albums]);
    expect(sent()).toEqual(HOME_COMMANDS.map((c) => `${c}:7`));
  });
});
