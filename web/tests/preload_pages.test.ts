// The everyday pages' code is fetched once the start is over, one page at a
// time, and nothing more once the frame that asked is gone.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EVERYDAY_PAGES, preloadPagesLater } from '../src/lib/shell/preloadPages';

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('the everyday pages preloaded', () => {
  it('waits, then loads each page after the last one is in, a failure included', async () => {
    const asked: string[] = [];
    let finish = null as (() => void) | null;
    const load = (path: string) => {
      asked.push(path);
      return path === '/library/0/albums' ? Promise.reject(new Error('gone')) : new Promise<void>((done) => (finish = done));
    };
    preloadPagesLater(3000, load);
    await vi.advanceTimersByTimeAsync(2999);
    expect(asked).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked).toEqual([EVERYDAY_PAGES[0]]);
    for (let i = 1; i < EVERYDAY_PAGES.length; i++) {
      finish?.();
      finish = null;
      await vi.advanceTimersByTimeAsync(0);
      // The failed one does not hold the next one back.
      if (EVERYDAY_PAGES[i] === '/library/0/albums') await vi.advanceTimersByTimeAsync(0);
    }
    expect(asked).toEqual(EVERYDAY_PAGES);
  });

  it('loads nothing more once stopped', async () => {
    const asked: string[] = [];
    const stop = preloadPagesLater(3000, (path) => (asked.push(path), Promise.resolve()));
    stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(asked).toEqual([]);
    const stopLater = preloadPagesLater(10, (path) => (asked.push(path), path === EVERYDAY_PAGES[1] ? (stopLater(), Promise.resolve()) : Promise.resolve()));
    await vi.advanceTimersByTimeAsync(100);
    expect(asked).toEqual(EVERYDAY_PAGES.slice(0, 2));
  });
});
