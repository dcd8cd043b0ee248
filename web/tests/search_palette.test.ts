// The header's search box in the page: two characters and 200 ms before a
// request, stale answers dropped, the keyboard and the search page.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';

const goto = vi.fn();
vi.mock('$app/navigation', () => ({ goto: (...args: unknown[]) => goto(...args) }));

const { default: SearchPalette } = await import('../src/lib/search/SearchPalette.svelte');

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
};

describe('search palette', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  let answers: Map<string, (v: unknown) => void>;
  let posted: { cmd: string; args: any }[];

  beforeEach(() => {
    vi.useFakeTimers();
    goto.mockReset();
    answers = new Map();
    ({ posted } = installBridge({
      search: (args) => new Promise((resolve) => answers.set(args.query, resolve as (v: unknown) => void))
    }));
    host = document.createElement('div');
    document.body.append(host);
    component = mount(SearchPalette, { target: host });
  });
  afterEach(() => {
    unmount(component);
    host.remove();
    vi.useRealTimers();
  });

  const input = () => host.querySelector('input')!;
  const type = (text: string) => {
    input().value = text;
    input().dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  };
  const searches = () => posted.filter((p) => p.cmd === 'search');
  const key = (k: string) => {
    input().dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }));
    flushSync();
  };
  const row = (id: number, title: string) => ({ id, result_type: 'album', title, subtitle: 'X', library_id: 1 });

  it('sends nothing for one character and one request 200 ms after the second', async () => {
    type('a');
    await vi.advanceTimersByTimeAsync(500);
    expect(searches()).toEqual([]);
    type('ab');
    await vi.advanceTimersByTimeAsync(199);
    expect(searches()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(searches()).toHaveLength(1);
    expect(searches()[0].args).toMatchObject({ query: 'ab', limit: 10, profilId: 0 });
  });

  it('drops the answer of a text typed over, and keeps the latest', async () => {
    type('abc');
    await vi.advanceTimersByTimeAsync(200);
    await settle();
    type('ab');
    await vi.advanceTimersByTimeAsync(200);
    await settle();
    answers.get('ab')!([row(2, 'Second')]);
    await settle();
    answers.get('abc')!([row(1, 'First')]);
    await settle();
    const titles = [...host.querySelectorAll('[role="option"]')].map((o) => o.textContent?.trim());
    expect(titles).toHaveLength(1);
    expect(titles[0]).toContain('Second');
  });

  it('moves through the rows with the arrows and opens the search page on Enter without a row', async () => {
    type('ab');
    await vi.advanceTimersByTimeAsync(200);
    await settle();
    answers.get('ab')!([row(1, 'One'), row(2, 'Two')]);
    await settle();
    key('ArrowDown');
    key('ArrowDown');
    key('ArrowDown');
    expect([...host.querySelectorAll('[role="option"]')].map((o) => o.getAttribute('aria-selected'))).toEqual(['false', 'true']);
    key('ArrowUp');
    key('ArrowUp');
    expect(host.querySelector('[aria-selected="true"]')).toBeNull();
    key('Enter');
    expect(goto).toHaveBeenCalledWith('/search?q=ab');
  });

  it('opens a highlighted album with Enter', async () => {
    type('kind');
    await vi.advanceTimersByTimeAsync(200);
    await settle();
    answers.get('kind')!([row(7, 'Kind of Blue')]);
    await settle();
    key('ArrowDown');
    key('Enter');
    expect(goto).toHaveBeenCalledWith('/library/1/albums/7');
  });
});
