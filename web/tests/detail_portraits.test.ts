// Portraits fetched as an artist's, a track's or a composer's page opens,
// only while "auto_download_artist_images" is not "false", and portraits
// that the bulk fetch reports while the page is open; the composer page's
// shuffle and menu.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
const address = vi.hoisted(() => ({ url: new URL('http://x/library/2/artists/a1'), params: { library_id: '2' } as Record<string, string> }));
vi.mock('$app/state', () => ({ page: address }));

const { profileSelector } = await import('../src/lib/profile/selector');
const { settingsStore } = await import('../src/lib/stores/settings');
const { libraryContentStore } = await import('../src/lib/stores/library');
const { default: ArtistPage } = await import('../src/routes/library/[library_id]/artists/[artist_id]/+page.svelte');
const { default: TrackPage } = await import('../src/routes/library/[library_id]/tracks/[track_id]/+page.svelte');
const { default: ComposerPage } = await import('../src/routes/library/[library_id]/composers/[composer]/+page.svelte');

const artists = [
  { id: 'a1', name: 'Miles Davis', total_albums: 1, total_tracks: 1 },
  { id: 'a2', name: 'Nina Simone', total_albums: 1, total_tracks: 1 },
  { id: 'a3', name: 'Chet Baker', total_albums: 1, total_tracks: 1 },
  { id: 'a4', name: 'Bill Evans', total_albums: 1, total_tracks: 1, thumbnail_path: '/portraits/a4.jpg' }
];
const track = (id: number, artistId: string) => ({ id, path: `/m/${id}.flac`, title: 'T' + id, artist: artists.find((a) => a.id === artistId)!.name, artist_id: artistId, album_id: null, duration: 60 });
let bridge: ReturnType<typeof installBridge>;
let answers: Record<string, string | null> = {};

beforeAll(async () => {
  bridge = installBridge(({ cmd, args }) => {
    switch (cmd) {
      case 'get_all_profiles':
        return [{ id: 1, name: 'Moi' }];
      case 'get_library':
        return { id: 2, name: 'Disques', profil_id: 1 };
      case 'get_artist':
        return artists.find((a) => a.id === args.libraryArtistId) ?? null;
      case 'get_artists':
        return artists;
      case 'get_albums':
        return [];
      case 'get_track':
        return track(args.libraryTrackId, 'a' + String(args.libraryTrackId).slice(-1));
      case 'get_tracks_by_composer':
        return [track(1, 'a1')];
      case 'fetch_artist_image':
        return answers[args.artistId] ?? null;
      case 'fetch_composer_image':
        return answers['composer:' + args.name] ?? null;
      default:
        return null;
    }
  });
  await profileSelector.init();
  await libraryContentStore.load(2);
});

let host: HTMLElement;
let component: Record<string, unknown> | null = null;
beforeEach(async () => {
  bridge.posted.length = 0;
  answers = {};
  await settingsStore.set('auto_download_artist_images', 'true');
});
afterEach(() => {
  if (component) unmount(component);
  component = null;
  host?.remove();
});
function show(Page: any, params: Record<string, string>, url: string) {
  address.params = { library_id: '2', ...params };
  address.url = new URL('http://x' + url);
  host = document.createElement('div');
  document.body.append(host);
  component = mount(Page, { target: host });
  flushSync();
}
const asked = (cmd: string) => bridge.posted.filter((p) => p.cmd === cmd).map((p) => p.args);
const images = () => [...host.querySelectorAll('img')].map((i) => i.getAttribute('src') ?? '').join(' ');
const emit = (event: string, payload: unknown) => (bridge as any).dispatch([[event, payload]]);

describe('portraits fetched as a page opens', () => {
  it.each([
    ['on: the artist page asks and shows the answer', 'true', true],
    ['off: nothing is asked', 'false', false]
  ])('setting %s', async (_n, setting, wanted) => {
    await settingsStore.set('auto_download_artist_images', setting);
    const id = setting === 'true' ? 'a1' : 'a2';
    answers[id] = `/portraits/${id}.jpg`;
    show(ArtistPage, { artist_id: id }, `/library/2/artists/${id}`);
    await vi.waitFor(() => expect(host.querySelector(`[data-artist-page="${id}"]`)).not.toBeNull());
    await new Promise((r) => setTimeout(r, 50));
    const name = artists.find((a) => a.id === id)!.name;
    expect(asked('fetch_artist_image')).toEqual(wanted ? [{ artistId: id, artistName: name }] : []);
    if (wanted) await vi.waitFor(() => expect(host.querySelector('[data-artist-page] [data-zoomable-cover]')).not.toBeNull());
    else expect(host.querySelector('[data-artist-page] [data-zoomable-cover]')).toBeNull();
  });

  it('the artist page follows a portrait that the bulk fetch reports for it', async () => {
    show(ArtistPage, { artist_id: 'a3' }, '/library/2/artists/a3');
    await vi.waitFor(() => expect(host.querySelector('[data-artist-page="a3"]')).not.toBeNull());
    expect(host.querySelector('[data-artist-page] [data-zoomable-cover]')).toBeNull();
    emit('artist-image-ready', { artist_id: 'a3', image_url: '/portraits/a3-bulk.jpg' });
    await vi.waitFor(() => expect(host.querySelector('[data-artist-page] [data-zoomable-cover]')).not.toBeNull());
  });

  it('the track page asks once for its artist without a portrait, and never for one that has one', async () => {
    answers.a2 = '/portraits/a2-track.jpg';
    show(TrackPage, { track_id: '12' }, '/library/2/tracks/12');
    await vi.waitFor(() => expect(host.querySelector('[data-track-page="12"]')).not.toBeNull());
    await vi.waitFor(() => expect(host.querySelector('[data-artist-tile] .vignette img, [data-artist-tile] .vignette .couverture')).not.toBeNull());
    expect(asked('fetch_artist_image')).toEqual([{ artistId: 'a2', artistName: 'Nina Simone' }]);
    unmount(component!);
    host.remove();
    show(TrackPage, { track_id: '14' }, '/library/2/tracks/14');
    await vi.waitFor(() => expect(host.querySelector('[data-track-page="14"]')).not.toBeNull());
    await new Promise((r) => setTimeout(r, 50));
    expect(asked('fetch_artist_image').map((a) => a.artistId)).toEqual(['a2']);
  });

  it('the composer page asks for a composer without its own artist, and takes a portrait reported for its name', async () => {
    show(ComposerPage, { composer: 'Bach' }, '/library/2/composers/Bach');
    await vi.waitFor(() => expect(host.querySelector('[data-composer-page="Bach"]')).not.toBeNull());
    await vi.waitFor(() => expect(asked('fetch_composer_image')).toEqual([{ name: 'Bach' }]));
    expect(host.querySelector('.entete .monogramme, .entete [class*="mono"]')).not.toBeNull();
    emit('composer-image-ready', { name: ' bach ', image_url: '/portraits/bach.jpg' });
    await vi.waitFor(() => expect(host.querySelector('.entete [class*="mono"]')).toBeNull());
  });
});

describe('composer page actions', () => {
  it('shuffles its tracks and opens the composer menu with its tracks', async () => {
    const { collectionMenu } = await import('../src/lib/library/menus');
    const { queueState } = await import('../src/lib/stores/queue');
    const { get } = await import('svelte/store');
    show(ComposerPage, { composer: 'Bach' }, '/library/2/composers/Bach');
    await vi.waitFor(() => expect(host.querySelector('[data-composer-page="Bach"]')).not.toBeNull());
    host.querySelector<HTMLButtonElement>('[data-composer-shuffle] button')!.click();
    await vi.waitFor(() => expect(get(queueState).tracks.map((e) => e.path)).toEqual(['/m/1.flac']));
    host.querySelector<HTMLButtonElement>('[data-composer-more] button')!.click();
    const menu = get(collectionMenu)!;
    expect(menu).toMatchObject({ type: 'composer', id: 'Bach', title: 'Bach', libraryId: 2 });
    expect((await menu.loadTracks()).map((x: any) => x.id)).toEqual([1]);
    collectionMenu.set(null);
  });
});
