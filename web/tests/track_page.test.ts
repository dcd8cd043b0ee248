// The track page's actions: play next with its notice, the tag editor from
// the Tags card, and the file shown in the file manager; a media-server
// track offers neither of the last two.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { aLibrary, anAlbum, anArtist, aProfile, aTrack, aTrackView } from './records';
import type { TrackListView } from '../src/lib/generated/commands';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
const address = vi.hoisted(() => ({ url: new URL('http://x/library/2/tracks/11'), params: { library_id: '2', track_id: '11' } as Record<string, string> }));
vi.mock('$app/state', () => ({ page: address }));

const { profileSelector } = await import('../src/lib/profile/selector');
const { queueState } = await import('../src/lib/stores/queue');
const { toasts } = await import('../src/lib/stores/api');
const { popinStore } = await import('../src/lib/stores/popin');
const { libraryContentStore } = await import('../src/lib/stores/library');
const { default: TrackPage } = await import('../src/routes/library/[library_id]/tracks/[track_id]/+page.svelte');

const local = aTrackView({ id: '11', library_id: 2, path: '/music/kob/so-what.flac', title: 'So What', artist: 'Miles Davis', duration: 562, album: 'Kind of Blue' });
const remote = { ...local, id: '12', path: 'remote://3/abc', title: 'Distant' };
const linked = { ...local, id: '13', path: '/music/kob/blue.flac', title: 'Blue in Green', album_id: '9', library_artist_id: '4', year: '1959' };
// The album's rows as the album's track list sends them, with their artist.
const albumRow = (fields: Pick<TrackListView, 'id' | 'path'> & Partial<TrackListView>) =>
  aTrack({ title: linked.title, artist: linked.artist, album: linked.album, album_id: '9', artist_id: '4', year: '1959', duration: 562, ...fields });
let bridge: ReturnType<typeof installBridge>;

beforeAll(async () => {
  bridge = installBridge({
    get_all_profiles: () => [aProfile({ id: 1, name: 'Moi', color: '#22c55e' })],
    get_library: () => aLibrary({ id: 2, name: 'Disques', profil_id: 1 }),
    get_track: (args) => {
      // As the back end: a track's id is text, a number in its place is refused.
      if (typeof args.libraryTrackId !== 'string')
        throw 'invalid args `libraryTrackId` for command `get_track`: invalid type: integer, expected a string';
      const track = [local, remote, linked].find((t) => t.id === args.libraryTrackId);
      if (!track) throw 'Failed to get track: no rows returned by a query that expected to return at least one row';
      return track;
    },
    get_albums: () => [anAlbum({ id: '9', title: 'Kind of Blue', artist: 'Miles Davis', year: 1959, total_duration: 2760 })],
    get_artists: () => [anArtist({ id: '4', name: 'Miles Davis', total_albums: 3, total_tracks: 30 })],
    get_tracks_by_album: () => [albumRow({ id: '13', path: linked.path }), albumRow({ id: '14', path: '/music/kob/other.flac', track_number: 2 })]
  });
  await profileSelector.init();
});

let host: HTMLElement;
let component: Record<string, unknown>;
async function open(id: number) {
  address.params = { library_id: '2', track_id: String(id) };
  host = document.createElement('div');
  document.body.append(host);
  component = mount(TrackPage, { target: host });
  flushSync();
  await vi.waitFor(() => expect(host.querySelector(`[data-track-page="${id}"]`)).not.toBeNull());
}
beforeEach(() => {
  bridge.posted.length = 0;
});
afterEach(() => {
  unmount(component);
  host.remove();
  popinStore.close();
});

describe('track page actions', () => {
  it('queues the track right after the current one and says so', async () => {
    await open(11);
    queueState.loadContext([{ path: '/a.flac', title: 'A' }, { path: '/b.flac', title: 'B' }], '/a.flac');
    const before = get(toasts).length;
    host.querySelector<HTMLButtonElement>('[data-play-next]')!.click();
    await vi.waitFor(() => expect(get(queueState).tracks.map((e) => e.path)).toEqual(['/a.flac', local.path, '/b.flac']));
    await vi.waitFor(() => expect(get(toasts).slice(before).map((n: any) => [n.type, n.title, n.message])).toEqual([['success', 'Sera lu juste après', 'So What']]));
  });

  it('edits the tags of a local file and shows it in the file manager', async () => {
    await open(11);
    host.querySelector<HTMLButtonElement>('[data-edit-tags]')!.click();
    await vi.waitFor(() => expect(get(popinStore).isOpen).toBe(true));
    expect(get(popinStore).title).toBe('Modifier les tags');
    host.querySelector<HTMLButtonElement>('[data-reveal]')!.click();
    await vi.waitFor(() => expect(bridge.posted.find((p) => p.cmd === 'plugin:opener|reveal_item_in_dir')?.args).toEqual({ paths: [local.path] }));
  });

  it('offers neither for a media-server track', async () => {
    await open(12);
    expect([host.querySelector('[data-edit-tags]'), host.querySelector('[data-reveal]')]).toEqual([null, null]);
    expect(host.querySelector('[data-play-next]')).not.toBeNull();
  });
});

describe('track page links', () => {
  it('tiles lead to its album and artist with their facts, and a track without either has none', async () => {
    await libraryContentStore.load(2);
    await open(13);
    await vi.waitFor(() => expect(host.querySelector('[data-album-tile]')?.textContent).toContain('2 titres'));
    expect(host.querySelector('[data-album-tile]')?.getAttribute('href')).toBe('/library/2/albums/9');
    expect(host.querySelector('[data-album-tile]')?.textContent).toContain('1959');
    expect(host.querySelector('[data-artist-tile]')?.getAttribute('href')).toBe('/library/2/artists/4');
    expect(host.querySelector('[data-artist-tile]')?.textContent).toContain('3 albums · 30 titres');
    unmount(component);
    host.remove();
    await open(11);
    expect(host.querySelector('[data-track-links]')).toBeNull();
  });
});

describe('track page, same album', () => {
  it('lists the album in track order as album rows without covers, the shown track marked and subtitled', async () => {
    await libraryContentStore.load(2);
    await open(13);
    await vi.waitFor(() => expect(host.querySelectorAll('[data-same-album] .row-album-track').length).toBe(2));
    const rows = [...host.querySelectorAll('[data-same-album] .row-album-track')] as HTMLElement[];
    expect(rows.map((r) => [r.dataset.piste, r.classList.contains('marque'), r.querySelector('.sous')?.textContent ?? null])).toEqual([
      ['14', false, null], ['13', true, 'Morceau affiché']
    ]);
    expect(host.querySelector('[data-same-album] .jaquette')).toBeNull();
    // Two columns, one track each.
    expect([...host.querySelectorAll('[data-same-album] .colonne')].map((c) => c.querySelectorAll('[data-piste]').length)).toEqual([1, 1]);
  });
});
