// The artist page's header and discography: figures with duration and
// years, shuffle, the heart over all its tracks, genre chips, the name's
// size, the image falling back to an album cover, and a discography card
// that opens its group of tracks.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';

const goto = vi.hoisted(() => vi.fn());
vi.mock('$app/navigation', () => ({ goto }));
const address = vi.hoisted(() => ({ url: new URL('http://x/library/2/artists/4'), params: { library_id: '2', artist_id: '4' } as Record<string, string> }));
vi.mock('$app/state', () => ({ page: address }));

const { artistFacts, artistImage, artistNameSize, topGenres, yearsText } = await import('../src/lib/library/artistPage');
const { toasts } = await import('../src/lib/stores/api');
const { default: ArtistPage } = await import('../src/routes/library/[library_id]/artists/[artist_id]/+page.svelte');

const albums = [
  { id: 10, title: 'Kind of Blue', year: 1959, cover_url: '/c/10.jpg' },
  { id: 11, title: 'Bitches Brew', year: 1970 },
  { id: 12, title: 'Jazz at the Plaza', year: 1958, participation: true }
];
const tracks = [
  { id: 1, path: '/m/1.flac', title: 'So What', album_id: 10, album: 'Kind of Blue', track_number: 1, duration: 600, genre: 'Jazz' },
  { id: 2, path: '/m/2.flac', title: 'Blue in Green', album_id: 10, album: 'Kind of Blue', track_number: 3, duration: 300, genre: 'Jazz' },
  { id: 3, path: '/m/3.flac', title: 'Pharaoh', album_id: 11, album: 'Bitches Brew', track_number: 1, duration: 1200, genre: 'Fusion' }
];

describe('artist header figures', () => {
  it.each([
    ['one year', [{ year: 1959 }, { year: 0 }], '1959'],
    ['first and last', [{ year: 1970 }, { year: 1959 }, { year: null }], '1959 – 1970'],
    ['none', [{ year: 0 }], '']
  ])('years: %s', (_n, list, text) => expect(yearsText(list)).toBe(text));

  it('counts what was loaded, else the artist\'s totals; takes the three largest genres; sizes the name', () => {
    const artist = { total_albums: 7, total_tracks: 70, total_duration: 4000 };
    expect(artistFacts(artist, albums.slice(0, 2), tracks, true, true)).toEqual({ albums: 2, tracks: 3, duration: 2100, years: '1959 – 1970' });
    expect(artistFacts(artist, [], [], false, false)).toMatchObject({ albums: 7, tracks: 70, duration: 4000 });
    expect(topGenres([{ genre: 'A' }, { genre: 'B' }, { genre: 'B' }, { genre: 'C' }, { genre: 'D' }, { genre: 'D' }, { genre: null }])).toEqual(['B', 'D', 'A']);
    expect([artistNameSize('Miles Davis'), artistNameSize('x'.repeat(24)), artistNameSize('x'.repeat(25))]).toEqual([72, 72, 56]);
    expect([artistImage('/p.jpg', albums), artistImage(null, albums.slice(1)), artistImage(null, albums)]).toEqual(['/p.jpg', null, '/c/10.jpg']);
  });
});

describe('artist page header', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  let bridge: ReturnType<typeof installBridge>;
  beforeAll(async () => {
    bridge = installBridge(({ cmd }) => {
      if (cmd === 'get_all_profiles') return [{ id: 1, name: 'Moi' }];
      if (cmd === 'get_artist') return { id: 4, name: 'Miles Davis', total_albums: 9, total_tracks: 90 };
      if (cmd === 'get_albums_by_artist') return albums;
      if (cmd === 'get_tracks_by_artist') return tracks;
      if (cmd === 'get_similar_artists') return [];
      if (cmd === 'get_liked_paths' || cmd === 'get_liked_tracks') return [];
      return null;
    });
    const { profileSelector } = await import('../src/lib/profile/selector');
    await profileSelector.init();
  });
  afterEach(() => {
    unmount(component);
    host.remove();
  });
  async function open() {
    host = document.createElement('div');
    document.body.append(host);
    component = mount(ArtistPage, { target: host });
    flushSync();
    await vi.waitFor(() => expect(host.querySelector('[data-artist-facts]')?.textContent).toContain('2 albums'));
  }
  const button = (wrapper: string) => host.querySelector<HTMLButtonElement>(`[${wrapper}] button`)!;

  it('shows its figures, its genres as links, and the name at 72 px', async () => {
    await open();
    expect(host.querySelector('[data-artist-facts]')?.textContent?.replace(/\s+/g, ' ')).toBe('2 albums · 3 titres · 35 min · 1959 – 1970');
    expect([...host.querySelectorAll<HTMLAnchorElement>('[data-artist-genres] a')].map((a) => [a.textContent, a.getAttribute('href')])).toEqual([
      ['Jazz', '/library/2/genres/Jazz'], ['Fusion', '/library/2/genres/Fusion']
    ]);
    expect(host.querySelector<HTMLElement>('.nom-artiste')?.style.fontSize).toBe('72px');
  });

  it('shuffles all its tracks and likes then unlikes them all with a notice naming the artist', async () => {
    await open();
    const { queueState } = await import('../src/lib/stores/queue');
    button('data-artist-shuffle').click();
    await vi.waitFor(() => expect(get(queueState).tracks.map((e) => e.path).sort()).toEqual(['/m/1.flac', '/m/2.flac', '/m/3.flac']));
    const before = get(toasts).length;
    button('data-artist-like').click();
    await vi.waitFor(() => expect(bridge.posted.filter((p) => p.cmd === 'add_track_liked').map((p) => p.args.path).sort()).toEqual(['/m/1.flac', '/m/2.flac', '/m/3.flac']));
    await vi.waitFor(() => expect(get(toasts).slice(before).map((n) => [n.title, n.message])).toEqual([['Ajouté aux favoris', 'Miles Davis']]));
    await vi.waitFor(() => expect(button('data-artist-like').getAttribute('aria-pressed')).toBe('true'));
    button('data-artist-like').click();
    await vi.waitFor(() => expect(get(toasts).slice(before).map((n) => n.title)).toEqual(['Ajouté aux favoris', 'Retiré des favoris']));
  });

  it('"Tout lire" plays the tracks as shown: the open group only', async () => {
    await open();
    const { queueState } = await import('../src/lib/stores/queue');
    host.querySelector<HTMLButtonElement>('.tete-artiste .actions button')!.click();
    // Grouped by year, newest first: only Bitches Brew is open.
    await vi.waitFor(() => expect(get(queueState).tracks.map((e) => e.path)).toEqual(['/m/3.flac']));
  });

  it('a discography card with a flat list switches to the year grouping and opens that album\'s group, flashed', async () => {
    await open();
    host.querySelector<HTMLButtonElement>('[data-artist-sort] .declencheur')!.click();
    flushSync();
    [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === 'Titre')!.click();
    flushSync();
    expect(host.querySelector('[data-group]')).toBeNull();
    const card = [...host.querySelectorAll<HTMLAnchorElement>('[data-shelf="discography"] a')].find((a) => a.textContent?.includes('Kind of Blue'))!;
    card.click();
    await vi.waitFor(() => expect(host.querySelector('[data-group="10"]')?.getAttribute('aria-expanded')).toBe('true'));
    expect(host.querySelector('[data-group="11"]')?.getAttribute('aria-expanded')).toBe('true');
    expect(host.querySelector('[data-group="10"]')?.classList.contains('flash')).toBe(true);
    expect(goto).not.toHaveBeenCalled();
  });
});
