// A decade's tracks read a page at a time: the views ask for the page they
// show in the order chosen, the cards 200 more at a time, and the decade
// page takes its counts from the first page and reads the whole list only to
// play it.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';
import { aTrackDetails } from './records';
import { GROW } from '../src/lib/library/trackWindow';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({
  page: { url: new URL('http://x/library/2/years/1990?vue=morceaux'), params: { library_id: '2', decade: '1990' } }
}));

const { default: PeriodViews } = await import('../src/lib/components/period/PeriodViews.svelte');
const { default: DecadePage } = await import('../src/routes/library/[library_id]/years/[decade]/+page.svelte');
const { viewMode } = await import('../src/lib/library/viewMode');

// The rows offset..offset+limit of a list of `total` tracks in the order asked.
const rowsOf = (sortBy: string, sortDir: string, offset: number, limit: number, total: number) =>
  Array.from({ length: Math.max(0, Math.min(limit, total - offset)) }, (_, i) =>
    aTrackDetails({
      id: `${sortBy}-${sortDir}-${offset + i}`,
      path: `/m/${offset + i}.flac`,
      title: `T${offset + i}`,
      artist: 'Abe',
      duration: 60
    })
  );

describe('a period read a page at a time', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  afterEach(() => {
    unmount(component);
    host.remove();
    viewMode.set('list');
  });
  const shownIds = () => [...host.querySelectorAll('[data-piste]')].map((r) => r.getAttribute('data-piste'));

  it('shows the page it asked for in the order chosen, counts them all, and refuses a column it cannot sort', async () => {
    installBridge(() => null);
    viewMode.set('list');
    // Only the first page carries the count, as the back end answers.
    const read = vi.fn(async (sortBy: string, sortDir: 'asc' | 'desc', offset: number, limit: number) => ({ tracks: rowsOf(sortBy, sortDir, offset, limit, 30_000), ...(offset ? {} : { total: 30_000 }) }));
    host = document.createElement('div');
    document.body.append(host);
    component = mount(PeriodViews, { target: host, props: { libraryId: 2, albums: [], tracks: [], artists: [], empty: 'vide', artistsDesc: '', paged: { total: 30_000, read } } });
    flushSync();
    await vi.waitFor(() => expect(shownIds()[0]).toBe('title-asc-0'));
    expect(read.mock.calls[0]).toEqual(['title', 'asc', 0, 100]);
    // Beyond it, only the next page, asked for ahead of the scroll.
    for (const call of read.mock.calls.slice(1)) expect(call).toEqual(['title', 'asc', 100, GROW]);
    expect(host.querySelector('[data-view="morceaux"]')?.textContent).toMatch(/30.?000/);
    host.querySelector<HTMLButtonElement>('[data-period-track-sort] .declencheur')!.click();
    flushSync();
    [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === 'Année')!.click();
    flushSync();
    await vi.waitFor(() => expect(shownIds()[0]).toBe('year-desc-0'));
    // The first page of each order asked; a page ahead may follow it.
    const firstPages = () => read.mock.calls.filter((call) => call[2] === 0);
    expect(firstPages().at(-1)).toEqual(['year', 'desc', 0, 100]);
    host.querySelector<HTMLButtonElement>('[data-colonne="title"]')!.click();
    await vi.waitFor(() => expect(shownIds()[0]).toBe('title-asc-0'));
    expect(firstPages().at(-1)).toEqual(['title', 'asc', 0, 100]);
    const calls = firstPages().length;
    host.querySelector<HTMLButtonElement>('[data-colonne="album"]')!.click();
    flushSync();
    expect(firstPages().length).toBe(calls);
    expect(read.mock.calls.some((call) => call[0] === 'album')).toBe(false);
  });

  it('in card mode reads 200 at a time and offers what is left', async () => {
    installBridge(() => null);
    viewMode.set('grid');
    const read = vi.fn(async (sortBy: string, sortDir: 'asc' | 'desc', offset: number, limit: number) => ({ tracks: rowsOf(sortBy, sortDir, offset, limit, 250), total: 250 }));
    host = document.createElement('div');
    document.body.append(host);
    component = mount(PeriodViews, { target: host, props: { libraryId: 2, albums: [], tracks: [], artists: [], empty: 'vide', artistsDesc: '', paged: { total: 250, read } } });
    flushSync();
    const showMore = () => [...host.querySelectorAll<HTMLButtonElement>('button')].filter((b) => b.textContent?.startsWith('Afficher'));
    await vi.waitFor(() => expect(showMore().map((b) => b.textContent)).toEqual(['Afficher 50 de plus']));
    expect(host.querySelector('[data-period-cards] [data-piste]')?.getAttribute('data-piste')).toBe('title-asc-0');
    showMore()[0].click();
    await vi.waitFor(() => expect(showMore()).toEqual([]));
    expect(read.mock.calls).toEqual([['title', 'asc', 0, 200], ['title', 'asc', 200, 200]]);
  });

  it('the decade page counts from its first page and reads the whole list only to play it', async () => {
    viewMode.set('list');
    const { posted } = installBridge({
      get_tracks_by_years_page: (args) => {
        const page = { tracks: rowsOf(String(args.sortBy), String(args.sortDir), args.offset, args.limit, 1234) };
        return args.offset === 0 ? { ...page, total: 1234, duration: 7404, artists: [{ id: 'ar1', tracks: 1000 }] } : page;
      }
    });
    host = document.createElement('div');
    document.body.append(host);
    component = mount(DecadePage, { target: host });
    flushSync();
    await vi.waitFor(() => expect(shownIds()[0]).toBe('title-asc-0'));
    const pages = () => posted.filter((p) => p.cmd === 'get_tracks_by_years_page').map((p) => p.args);
    // One read for the counts and the first screen together, then only the
    // next page, asked for ahead of the scroll.
    const page = { libraryId: 2, debut: 1990, fin: 1999, sortBy: 'title', sortDir: 'asc' };
    expect(pages()[0]).toEqual({ ...page, offset: 0, limit: 100 });
    for (const args of pages().slice(1)) expect(args).toEqual({ ...page, offset: 100, limit: GROW });
    expect(host.querySelector('.faits p')?.textContent).toMatch(/1.?234/);
    host.querySelector<HTMLButtonElement>('.actions button')!.click();
    await vi.waitFor(() => expect(pages().some((args) => args.limit === 1234)).toBe(true));
    expect(pages().filter((args) => args.offset !== 100)).toEqual([{ ...page, offset: 0, limit: 100 }, { ...page, offset: 0, limit: 1234 }]);
  });
});
