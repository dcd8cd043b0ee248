// The sorts of a genre's or a period's albums and tracks: the orders, the
// direction a key starts in, and the tracks view sorting the whole list
// before it draws its first rows.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/library/2/genres/Jazz?vue=morceaux') } }));

const { nextSort, sortPeriodAlbums } = await import('../src/lib/library/period');
const { default: PeriodViews } = await import('../src/lib/components/period/PeriodViews.svelte');

const albums = [
  { id: 1, title: 'The Beta', artist: 'Zed', year: 1990 },
  { id: 2, title: 'Alpha', artist: 'Abe', year: 1990 },
  { id: 3, title: 'Gamma', artist: 'Abe', year: 2001 },
  { id: 4, title: 'Delta', artist: 'Moe', year: null }
];

describe('period sorts', () => {
  it.each([
    ['year', [3, 2, 1, 4]],
    ['title', [2, 1, 4, 3]],
    ['artist', [3, 2, 4, 1]]
  ] as const)('albums by %s', (by, ids) => expect(sortPeriodAlbums(albums, by).map((a) => a.id)).toEqual(ids));

  it.each([
    [{ key: 'title', dir: 'asc' }, 'title', { key: 'title', dir: 'desc' }],
    [{ key: 'title', dir: 'asc' }, 'year', { key: 'year', dir: 'desc' }],
    [{ key: 'year', dir: 'desc' }, 'created_at', { key: 'created_at', dir: 'desc' }],
    [{ key: 'created_at', dir: 'desc' }, 'artist', { key: 'artist', dir: 'asc' }]
  ] as const)('from %j, choosing %s gives %j', (from, key, to) => expect(nextSort(from as any, key)).toEqual(to));
});

describe('tracks view', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  afterEach(() => {
    unmount(component);
    host.remove();
  });

  it('sorts every track by the chosen key before drawing the first ones', async () => {
    installBridge(() => null);
    const tracks = Array.from({ length: 250 }, (_, i) => ({ id: `t${i}`, path: `/m/${i}.flac`, title: `T${String(i).padStart(3, '0')}`, created_at: `2026-01-01 00:00:${String(i % 60).padStart(2, '0')}`, year: i === 249 ? 2030 : 2000 }));
    host = document.createElement('div');
    document.body.append(host);
    component = mount(PeriodViews, { target: host, props: { libraryId: 2, albums: [], tracks, artists: [], empty: 'vide', artistsDesc: '' } });
    flushSync();
    const first = () => host.querySelector('[data-piste]')?.getAttribute('data-piste');
    await vi.waitFor(() => expect(first()).toBe('t0'));
    host.querySelector<HTMLButtonElement>('[data-period-track-sort] .declencheur')!.click();
    flushSync();
    [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === 'Année')!.click();
    flushSync();
    // The last track, beyond the first 200 drawn, has the newest year.
    await vi.waitFor(() => expect(first()).toBe('t249'));
  });

  it('in card mode numbers the drawn tracks by place with artist · album · year, and adds 200 at a time', async () => {
    installBridge(() => null);
    const { viewMode } = await import('../src/lib/library/viewMode');
    viewMode.set('grid');
    const tracks = Array.from({ length: 250 }, (_, i) => ({ id: `t${i}`, path: `/m/${i}.flac`, title: `T${String(i).padStart(3, '0')}`, artist: 'Abe', album: i % 2 ? 'Nuit' : null, year: '1994-05-01' }));
    host = document.createElement('div');
    document.body.append(host);
    component = mount(PeriodViews, { target: host, props: { libraryId: 2, albums: [], tracks, artists: [], empty: 'vide', artistsDesc: '', yearInSubtitle: true } });
    flushSync();
    const rows = () => [...host.querySelectorAll('[data-period-cards] .row-album-track')] as HTMLElement[];
    await vi.waitFor(() => expect(rows().length).toBeGreaterThan(0));
    const row = (id: string) => host.querySelector(`[data-piste="${id}"]`) as HTMLElement;
    expect([row('t0').querySelector('.chiffre')?.textContent?.trim(), row('t0').querySelector('.sous')?.textContent]).toEqual(['1', 'Abe · 1994']);
    expect(row('t1').querySelector('.sous')?.textContent).toBe('Abe · Nuit · 1994');
    // 200 drawn in two columns of 100: the second column starts at place 101.
    expect(host.querySelectorAll('.colonne')[1].querySelector('.chiffre')?.textContent?.trim()).toBe('101');
    const showMore = () => [...host.querySelectorAll<HTMLButtonElement>('button')].filter((b) => b.textContent?.startsWith('Afficher'));
    const more = showMore().find((b) => b.textContent === 'Afficher 50 de plus')!;
    more.click();
    flushSync();
    expect(host.querySelectorAll('.colonne')[1].querySelector('.chiffre')?.textContent?.trim()).toBe('126');
    expect(showMore()).toEqual([]);
  });
});
