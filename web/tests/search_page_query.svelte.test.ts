// The search page as its query changes: an answer for a query since
// replaced is dropped, and a query made too short leaves no loading notice
// behind, even when the longer query's answer comes after it.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';

const address = $state({ url: new URL('http://x/search?q=bach') });
vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: address }));

const { default: SearchPage } = await import('../src/routes/search/+page.svelte');

const answer = (title: string) => [{ result_type: 'track', id: title, title, path: `/m/${title}.flac`, library_id: 2 }];

describe('search page query', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  afterEach(() => {
    unmount(component);
    host.remove();
  });

  function start() {
    const held = new Map<string, (rows: unknown) => void>();
    installBridge({
      search: (args) => new Promise((r) => held.set(args.query, r as (rows: unknown) => void)),
      get_tracks_view_by_paths: () => []
    });
    host = document.createElement('div');
    document.body.append(host);
    component = mount(SearchPage, { target: host });
    flushSync();
    return held;
  }
  const loadingNotice = () => host.querySelector('p.notice:not(.vide)')?.textContent?.trim() ?? null;
  const titles = () => [...host.querySelectorAll('[data-search-track]')].map((e) => e.textContent?.includes('bach') ? 'bach' : e.textContent?.includes('mozart') ? 'mozart' : '?');

  it('drops the answer of a replaced query and keeps the newer one', async () => {
    address.url = new URL('http://x/search?q=bach');
    const held = start();
    await vi.waitFor(() => expect(held.has('bach')).toBe(true));
    address.url = new URL('http://x/search?q=mozart');
    flushSync();
    await vi.waitFor(() => expect(held.has('mozart')).toBe(true));
    held.get('mozart')!(answer('mozart'));
    await vi.waitFor(() => expect(titles()).toEqual(['mozart']));
    held.get('bach')!(answer('bach'));
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
    expect(titles()).toEqual(['mozart']);
  });

  it('shows no loading notice once the query is too short, whenever the longer answer comes', async () => {
    address.url = new URL('http://x/search?q=bach');
    const held = start();
    await vi.waitFor(() => expect(held.has('bach')).toBe(true));
    expect(loadingNotice()).toBe('Chargement…');
    address.url = new URL('http://x/search?q=b');
    flushSync();
    held.get('bach')!(answer('bach'));
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
    expect(loadingNotice()).toBeNull();
  });
});
