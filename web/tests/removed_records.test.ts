// A link to an album, artist or track removed since it was drawn: the page
// says the record is gone, in the page's language, and keeps nothing of it,
// even when a cached copy was shown first.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount, type Component } from 'svelte';
import { installBridge } from './bridge_support';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
const address = vi.hoisted(() => ({ url: new URL('http://x/library/2'), params: {} as Record<string, string> }));
vi.mock('$app/state', () => ({ page: address }));

const { profileSelector } = await import('../src/lib/profile/selector');
const { pageCache, FRESH_MS } = await import('../src/lib/stores/pageCache');
const { settingsStore } = await import('../src/lib/stores/settings');
const { default: AlbumPage } = await import('../src/routes/library/[library_id]/albums/[album_id]/+page.svelte');
const { default: ArtistPage } = await import('../src/routes/library/[library_id]/artists/[artist_id]/+page.svelte');
const { default: TrackPage } = await import('../src/routes/library/[library_id]/tracks/[track_id]/+page.svelte');

// The back end's answer for an id without a row, word for word.
const NO_ROW = 'no rows returned by a query that expected to return at least one row';
const alive = new Set<string>();
let failing = false;

beforeAll(async () => {
  installBridge(({ cmd, args }) => {
    if (cmd === 'get_all_profiles') return [{ id: 1, name: 'Moi' }];
    if (cmd === 'get_library') return { id: 2, name: 'Disques', profil_id: 1 };
    if (failing && /^get_(album|artist|track)$/.test(cmd)) throw 'Failed to get ' + cmd.slice(4) + ': disk I/O error';
    if (cmd === 'get_album') {
      if (!alive.has('album:' + args.libraryAlbumId)) throw 'Failed to get album: ' + NO_ROW;
      return { id: args.libraryAlbumId, title: 'Kind of Blue', artist: 'Miles Davis', artist_id: 4 };
    }
    if (cmd === 'get_artist') {
      if (!alive.has('artist:' + args.libraryArtistId)) throw 'Failed to get artist: ' + NO_ROW;
      return { id: args.libraryArtistId, name: 'Miles Davis', total_albums: 1, total_tracks: 1 };
    }
    if (cmd === 'get_track') {
      if (!alive.has('track:' + args.libraryTrackId)) throw 'Failed to get track : ' + NO_ROW;
      return { id: args.libraryTrackId, path: '/m/so-what.flac', title: 'So What', artist: 'Miles Davis', album_id: null };
    }
    if (cmd.startsWith('get_tracks_by') || cmd.startsWith('get_albums_by') || cmd === 'get_similar_artists') return [];
    return null;
  });
  await profileSelector.init();
});

let host: HTMLElement | null = null;
let component: Record<string, unknown> | null = null;
function open(page: Component<any>, params: Record<string, string>) {
  address.params = { library_id: '2', ...params };
  host = document.createElement('div');
  document.body.append(host);
  component = mount(page, { target: host });
  flushSync();
}
afterEach(async () => {
  if (component) unmount(component);
  host?.remove();
  component = host = null;
  alive.clear();
  failing = false;
  pageCache.invalidateAll();
  await settingsStore.set('language', 'fr');
  vi.useRealTimers();
});

const pages: { kind: string; page: Component<any>; params: Record<string, string>; shown: string; state: string; fr: string; en: string; error: string }[] = [
  { kind: 'album', page: AlbumPage, params: { album_id: 'a1' }, shown: '[data-album-page="a1"]', state: 'data-album-state', fr: "Cet album n'existe plus", en: 'This album no longer exists', error: "Impossible de charger l'album" },
  { kind: 'artist', page: ArtistPage, params: { artist_id: '4' }, shown: '[data-artist-page]', state: 'data-artist-state', fr: "Cet artiste n'existe plus", en: 'This artist no longer exists', error: "Impossible de charger l'artiste" },
  { kind: 'track', page: TrackPage, params: { track_id: '11' }, shown: '[data-track-page]', state: 'data-track-state', fr: "Ce morceau n'existe plus", en: 'This track no longer exists', error: 'Impossible de charger le morceau' }
];

describe('a link to a removed record', () => {
  it.each(pages)('$kind: says it is gone, in French and in English', async ({ page, params, state, fr, en }) => {
    open(page, params);
    await vi.waitFor(() => expect(host!.querySelector(`[${state}="gone"] h2`)?.textContent).toBe(fr));
    await settingsStore.set('language', 'en');
    flushSync();
    expect(host!.querySelector(`[${state}="gone"] h2`)?.textContent).toBe(en);
  });

  it.each(pages)('$kind: a failed read is a load error, not a removal', async ({ page, params, state, error }) => {
    failing = true;
    open(page, params);
    await vi.waitFor(() => expect(host!.querySelector(`[${state}="error"] h2`)?.textContent).toBe(error));
  });

  it.each(pages.filter((p) => p.kind !== 'track'))('$kind: a stale cached copy is dropped once its reload finds no row', async ({ kind, page, params, shown, state, fr }) => {
    const id = Object.values(params)[0];
    alive.add(`${kind}:${id}`);
    open(page, params);
    await vi.waitFor(() => expect(host!.querySelector(shown)).not.toBeNull());
    unmount(component!);
    host!.remove();

    // Later the record is removed; the cached copy, now stale, is shown first.
    alive.clear();
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(Date.now() + FRESH_MS + 1000);
    open(page, params);
    await vi.waitFor(() => expect(host!.querySelector(`[${state}="gone"] h2`)?.textContent).toBe(fr));
    expect(host!.querySelector(shown)).toBeNull();
    expect(pageCache.has(`${kind}:${id}`)).toBe(false);
  });
});
