// The artists tab: its sorts (kept for the next visit), the missing-portrait
// filter and its clearing, and the composers mode with its cards.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';
import { aLibrary, anArtist, aProfile } from './records';
import type { ComposerSummary } from '../src/lib/generated/commands';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/library/2/artists'), params: { library_id: '2' } } }));

const { artistSortOf, filterArtists, listArtists, sortArtists } = await import('../src/lib/library/artistsList');
const { profileSelector } = await import('../src/lib/profile/selector');
const { libraryStore } = await import('../src/lib/stores/library');
const { settingsStore } = await import('../src/lib/stores/settings');
const { pageCache } = await import('../src/lib/stores/pageCache');
const { default: ArtistsPage } = await import('../src/routes/library/[library_id]/artists/+page.svelte');

// The catalogue's ids are text; an artist without durations read counts 0.
const artists = [
  { id: '1', name: 'Zappa', total_albums: 9, total_tracks: 90, total_duration: 100, thumbnail_path: '/p/z.jpg' },
  { id: '2', name: 'Abba', total_albums: 2, total_tracks: 120, total_duration: 900 },
  { id: '3', name: 'Miles', total_albums: 9, total_tracks: 20, total_duration: 0 }
].map(anArtist);
const composer = (fields: Pick<ComposerSummary, 'name' | 'total_albums' | 'total_tracks'> & Partial<ComposerSummary>): ComposerSummary => ({
  total_duration: 0, thumbnail_path: null, artist_id: null, ...fields
});
const composers = [composer({ name: 'Johann Sebastian Bach', total_albums: 4, total_tracks: 40 }), composer({ name: 'Ravel', total_albums: 1, total_tracks: 3, thumbnail_path: '/p/r.jpg' })];

describe('artists list rules', () => {
  it.each([
    ['name', ['Abba', 'Miles', 'Zappa']],
    ['albums', ['Miles', 'Zappa', 'Abba']],
    ['tracks', ['Abba', 'Zappa', 'Miles']],
    ['duration', ['Abba', 'Zappa', 'Miles']]
  ] as const)('sorts by %s', (by, names) => expect(sortArtists(listArtists(artists), by).map((x) => x.a.name)).toEqual(names));

  it('reads an unknown stored sort as the name sort, and filters by name and missing portrait', () => {
    expect([artistSortOf('tracks'), artistSortOf('bogus'), artistSortOf(null)]).toEqual(['tracks', 'name', 'name']);
    const list = listArtists(artists);
    const portrait = (a: any) => !!a.thumbnail_path;
    expect(filterArtists(list, ' A ', false, portrait).map((x) => x.a.name)).toEqual(['Zappa', 'Abba']);
    expect(filterArtists(list, '', true, portrait).map((x) => x.a.name)).toEqual(['Abba', 'Miles']);
    expect(filterArtists(list, 'zap', true, portrait)).toEqual([]);
  });
});

describe('artists page', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  let posted: { cmd: string; args: any }[];
  let server: number | null = null;

  beforeAll(() => {
    ({ posted } = installBridge({
      get_all_profiles: () => [aProfile({ id: 1, name: 'Moi', color: '#22c55e' })],
      get_libraries: () => [aLibrary({ id: 2, name: 'Disques', profil_id: 1, server_id: server, total_tracks: 10 })],
      get_artists: () => artists,
      get_composers: () => composers
    }));
  });
  beforeEach(async () => {
    localStorage.clear();
    pageCache.invalidateAll();
    posted.length = 0;
    await profileSelector.init();
    await libraryStore.init();
    await settingsStore.set('artists_tab', 'artists');
    host = document.createElement('div');
    document.body.append(host);
    component = mount(ArtistsPage, { target: host });
    flushSync();
    await vi.waitFor(() => expect(host.querySelectorAll('[data-artiste]').length).toBe(3));
  });
  afterEach(() => {
    unmount(component);
    host.remove();
    server = null;
  });

  const names = () => [...host.querySelectorAll('[data-artiste] .nom, [data-compositeur] .nom')].map((n) => n.textContent);
  const chip = () => [...host.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === 'Sans portrait')!;

  it('sorts from its menu and keeps the choice', async () => {
    expect(names()).toEqual(['Abba', 'Miles', 'Zappa']);
    host.querySelector<HTMLButtonElement>('.declencheur')!.click();
    flushSync();
    [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === "Plus d'albums")!.click();
    flushSync();
    expect(names()).toEqual(['Miles', 'Zappa', 'Abba']);
    expect(localStorage.getItem('artistes:tri')).toBe('albums');
  });

  it('keeps the artists without a portrait, then clears its filters', async () => {
    chip().click();
    flushSync();
    expect(names()).toEqual(['Abba', 'Miles']);
    host.querySelector<HTMLButtonElement>('[data-clear-filters]')!.click();
    flushSync();
    expect(names()).toEqual(['Abba', 'Miles', 'Zappa']);
    expect(host.querySelector('[data-clear-filters]')).toBeNull();
  });

  it('switches to the composers, kept in the settings, with their monograms and pages', async () => {
    const mode = () => [...host.querySelectorAll<HTMLButtonElement>('[role="radiogroup"][aria-label="Afficher"] [role="radio"]')];
    await vi.waitFor(() => expect(mode().map((b) => b.textContent?.replace(/\s+/g, ' ').trim())).toEqual(['Artistes 3', 'Compositeurs 2']));
    mode()[1].click();
    await vi.waitFor(() => expect(names()).toEqual(['Johann Sebastian Bach', 'Ravel']));
    expect(posted.filter((p) => p.cmd === 'set_setting' && p.args.key === 'artists_tab').at(-1)?.args.value).toBe('composers');
    const bach = host.querySelector<HTMLAnchorElement>('[data-compositeur="Johann Sebastian Bach"]')!;
    expect(bach.getAttribute('href')).toBe('/library/2/composers/Johann%20Sebastian%20Bach');
    expect(bach.querySelector('.monogramme')?.textContent?.trim()).toBe('JB');
    expect(host.querySelector('[data-compositeur="Ravel"] .monogramme')).toBeNull();
    expect(host.querySelector<HTMLInputElement>('input')!.placeholder).toBe('Filtrer 2 compositeurs…');
  });

  it('asks a media-server library for no composers and offers no composers mode', async () => {
    unmount(component);
    server = 3;
    await libraryStore.init();
    posted.length = 0;
    component = mount(ArtistsPage, { target: host });
    flushSync();
    await vi.waitFor(() => expect(host.querySelectorAll('[data-artiste]').length).toBe(3));
    await new Promise((r) => setTimeout(r, 0));
    expect(posted.some((p) => p.cmd === 'get_composers')).toBe(false);
    expect(host.querySelector('[role="radiogroup"][aria-label="Afficher"]')).toBeNull();
  });
});
