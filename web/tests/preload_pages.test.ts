// The everyday pages' code is fetched once the start is over, one page at a
// time, and nothing more once the frame that asked is gone; the tracks tab's
// first page and code right after the next frame, once the page is idle.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EVERYDAY_PAGES, preloadPagesLater, preloadTracksTab } from '../src/lib/shell/preloadPages';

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

  it.each([
    ['when the page is idle', true],
    ['a task after it, without idle callbacks', false]
  ])('reads the tracks tab ahead and loads its code after the next frame, %s', async (_name, idleCallbacks) => {
    const frames: FrameRequestCallback[] = [];
    const idles: IdleRequestCallback[] = [];
    const win = {
      requestAnimationFrame: (f: FrameRequestCallback) => frames.push(f),
      cancelAnimationFrame: () => {},
      ...(idleCallbacks ? { requestIdleCallback: (f: IdleRequestCallback) => idles.push(f), cancelIdleCallback: () => {} } : {})
    } as unknown as Window;
    const done: string[] = [];
    preloadTracksTab(() => done.push('read'), (path) => (done.push(path), Promise.resolve()), win);
    await vi.advanceTimersByTimeAsync(100);
    expect(done).toEqual([]);
    frames.shift()!(0);
    await vi.advanceTimersByTimeAsync(0);
    if (idleCallbacks) {
      expect(done).toEqual([]);
      idles.shift()!({} as IdleDeadline);
    }
    expect(done).toEqual(['read', '/library/0/tracks']);
  });

  it('reads and loads nothing for the tracks tab once stopped', async () => {
    const frames: FrameRequestCallback[] = [];
    const win = { requestAnimationFrame: (f: FrameRequestCallback) => frames.push(f), cancelAnimationFrame: () => {} } as unknown as Window;
    const done: string[] = [];
    const stop = preloadTracksTab(() => done.push('read'), (path) => (done.push(path), Promise.resolve()), win);
    frames.shift()!(0);
    stop();
    await vi.advanceTimersByTimeAsync(100);
    expect(done).toEqual([]);
  });
});
