// The home page's four reads start ahead of its page, which takes them once;
// a set started for another library, before an import ended, or long ago is
// read again.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBridge } from './bridge_support';

// The albums, the longest answer, are asked for first.
const HOME_COMMANDS = ['get_home_albums', 'get_library_stats', 'get_genres', 'get_mix_genres'];

beforeEach(() => vi.useFakeTimers({ toFake: ['performance', 'Date'] }));
afterEach(() => vi.useRealTimers());

async function fresh() {
  vi.resetModules();
  const bridge = installBridge(({ cmd, args }) => (cmd === 'get_library_stats' ? { total_tracks: args.libraryId } : []));
  const reads = await import('../src/lib/home/homeReads');
  const { finishedImports } = await import('../src/lib/stores/library');
  const sent = () => bridge.posted.filter((p) => HOME_COMMANDS.includes(p.cmd)).map((p) => `${p.cmd}:${p.args.libraryId}`);
  return { ...reads, finishedImports, sent };
}

describe('home reads', () => {
  it('started ahead, are taken by the page once, the next page reading again', async () => {
    const { startHomeReads, homeReads, sent } = await fresh();
    startHomeReads(7);
    expect(sent()).toEqual(HOME_COMMANDS.map((c) => `${c}:7`));
    const first = homeReads(7);
    expect(await first.stats).toEqual({ total_tracks: 7 });
    expect(sent()).toHaveLength(4);
    homeReads(7);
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
    expect(await homeReads(7).stats).toEqual({ total_tracks: 7 });
    expect(sent()).toEqual(HOME_COMMANDS.map((c) => `${c}:7`));
  });
});
