// The home page's featured history card: its links from the catalogue, play
// the album, like, the blurred cover, and "remove from history" in its
// right-click menu.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { aLibrary, aProfile, aRecentFile, aTrack } from './records';
import type { RecentFile } from '../src/lib/generated/commands';

vi.mock('$app/navigation', () => ({ goto: vi.fn(), beforeNavigate: () => {}, afterNavigate: () => {} }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/') } }));

const { profileSelector } = await import('../src/lib/profile/selector');
const { libraryStore } = await import('../src/lib/stores/library');
const { recent } = await import('../src/lib/stores/collections');
const { toasts } = await import('../src/lib/stores/api');
const { fill, t } = await import('../src/lib/stores/i18n');
const { trackMenu } = await import('../src/lib/library/playback');
const { player } = await import('../src/lib/stores/queue');
const { playerService } = await import('../src/lib/stores/playerService');
const { default: HomePage } = await import('../src/lib/home/HomePage.svelte');
const { default: ContextMenuHost } = await import('../src/lib/library/ContextMenuHost.svelte');

const newest = aRecentFile({ path: '/m/new.flac', title: 'Le plus récent', artist: 'A', last_played_at: '2026-12-27 10:00:00' });
const featured = aRecentFile({ path: '/m/kind.flac', title: 'So What', artist: 'Miles Davis', album: 'Kind of Blue', thumbnail_path: '/covers/full/kob.jpg', last_played_at: '2026-12-27 09:00:00' });
const gone = aRecentFile({ path: '/m/gone.flac', title: 'Disparu', artist: 'B', album: 'Perdu', last_played_at: '2026-12-26 09:00:00' });
const sketches = aRecentFile({ path: '/m/sk.flac', title: 'Concierto', artist: 'Miles Davis', album: 'Sketches of Spain', last_played_at: '2026-12-25 09:00:00' });
let history: RecentFile[] = [];
let bridge: ReturnType<typeof installBridge>;

beforeAll(async () => {
  bridge = installBridge({
    get_all_profiles: () => [aProfile({ id: 1, name: 'Moi', color: '#22c55e' })],
    get_libraries: () => [aLibrary({ id: 2, name: 'Disques', profil_id: 1, server_id: null, total_tracks: 40, is_default: true })],
    get_recent_files: () => history,
    remove_recent_file: (args) => {
      history = history.filter((e) => e.path !== args.path);
      return null;
    },
    // The catalogue's ids are texts.
    get_track_locations: (args) =>
      args.paths
        .filter((p) => p === featured.path || p === sketches.path)
        .map((path) => ({ path, library_id: 2, library_track_id: path === featured.path ? '31' : '32', artist_id: '4', library_album_id: path === featured.path ? '9' : '12' })),
    get_tracks_by_album: () => [aTrack({ id: 'k1', path: '/m/kind-1.flac', title: 'One' }), aTrack({ id: 'k2', path: featured.path, title: 'So What' })],
    resolve_blurred_cover: () => '/cache/blur/kob.jpg'
  });
  await profileSelector.init();
  await libraryStore.init();
});

let host: HTMLElement;
let components: Record<string, unknown>[] = [];
beforeEach(async () => {
  history = [newest, featured, gone];
  await recent.refreshRecent();
  host = document.createElement('div');
  document.body.append(host);
  components = [mount(HomePage, { target: host }), mount(ContextMenuHost, { target: host })];
  flushSync();
});
afterEach(async () => {
  // The album played by the first test would otherwise go on polling its
  // position into the tests after it.
  await playerService.stopPlay();
  player.clear();
  for (const c of components) unmount(c);
  host.remove();
  trackMenu.set(null);
});

const card = () => host.querySelector<HTMLElement>('[data-featured]');

describe('the resume hero after a restart', () => {
  it("shows the saved place of the track put back at rest, where the first Play takes it", async () => {
    history = [{ ...newest, last_position: 96, duration: 300 }, featured];
    await recent.refreshRecent();
    player.setPlayer({ pathFile: newest.path, audioFile: { duration: 300, tags: { title: newest.title } }, duration: 300, status: 'idle', trackId: 'q1', isPreparing: false });
    flushSync();
    await vi.waitFor(() => expect(host.querySelector('.progression span')?.textContent).toBe('01:36'));
    expect(host.textContent).toContain(fill(get(t)('home.resume_at'), { t: '01:36' }));
  });
});

describe('featured history card', () => {
  it('links the title, artist and album to their pages, plays the album, likes, and has a blurred background', async () => {
    expect(card()?.dataset.featured).toBe(featured.path);
    await vi.waitFor(() => expect(card()?.querySelector('[data-featured-track]')?.getAttribute('href')).toBe('/library/2/tracks/31'));
    expect(card()?.querySelector('[data-featured-artist]')?.getAttribute('href')).toBe('/library/2/artists/4');
    expect(card()?.querySelector('[data-featured-album]')?.getAttribute('href')).toBe('/library/2/albums/9');
    await vi.waitFor(() => expect(card()?.querySelector('img[data-blurred]')?.getAttribute('src')).toBe('asset://localhost/cache/blur/kob.jpg'));
    bridge.posted.length = 0;
    card()!.querySelector<HTMLButtonElement>('[data-featured-like]')!.click();
    await vi.waitFor(() => expect(bridge.posted.find((p) => p.cmd === 'add_track_liked')?.args).toEqual({ path: featured.path, profilId: 1 }));
    card()!.querySelector<HTMLButtonElement>('[data-featured-play-album]')!.click();
    await vi.waitFor(() => expect(bridge.posted.some((p) => p.cmd === 'get_tracks_by_album')).toBe(true));
    expect(bridge.posted.find((p) => p.cmd === 'get_tracks_by_album')!.args).toMatchObject({ libraryAlbumId: '9' });
    // The album plays from its first track, with the album as the queue.
    await vi.waitFor(() => expect(bridge.posted.find((p) => p.cmd === 'play_file')?.args).toMatchObject({ path: '/m/kind-1.flac' }));
  });

  it('removes the entry from the history from its right-click menu and says so', async () => {
    card()!.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 40, clientY: 50 }));
    flushSync();
    const item = [...host.querySelectorAll('button')].find((b) => b.textContent?.trim() === "Retirer de l'historique");
    expect(item).toBeDefined();
    const before = get(toasts).length;
    item!.click();
    await vi.waitFor(() => expect(card()?.dataset.featured).toBe(gone.path));
    expect(bridge.posted.find((p) => p.cmd === 'remove_recent_file')!.args).toEqual({ profilId: 1, path: featured.path });
    expect(get(toasts).slice(before).map((n: any) => [n.type, n.title, n.message])).toEqual([
      ['info', "Retiré de l'historique", "So What n'apparaît plus dans les écoutes récentes"]
    ]);
    expect(get(trackMenu)).toBeNull();
  });

  it('shows an entry whose file left the catalogue without links or album button', async () => {
    history = [newest, gone];
    await recent.refreshRecent();
    flushSync();
    await vi.waitFor(() => expect(card()?.dataset.featured).toBe(gone.path));
    await new Promise((r) => setTimeout(r, 0));
    expect(card()!.querySelectorAll('a').length).toBe(0);
    expect(card()!.querySelector('[data-featured-play-album]')).toBeNull();
    expect(card()!.textContent).toContain('B · Perdu');
  });

  it('marks a media-server entry of the hero with its source badge, and a local one without', async () => {
    expect(host.querySelector('[data-hero] [data-server]')).toBeNull();
    history = [{ ...newest, path: 'remote://3/abc' }, featured];
    await recent.refreshRecent();
    flushSync();
    await vi.waitFor(() => expect(host.querySelector('[data-hero] [data-server]')?.getAttribute('data-server')).toBe('3'));
  });

  it('keeps its cards when the history read again has not changed, and asks nothing for them again', async () => {
    await vi.waitFor(() => expect(card()?.querySelector('img[data-blurred]')).not.toBeNull());
    const drawn = card();
    let told = 0;
    const stop = recent.subscribe(() => told++);
    bridge.posted.length = 0;
    await recent.refreshRecent();
    flushSync();
    await new Promise((r) => setTimeout(r, 0));
    stop();
    expect(told).toBe(1);
    expect(card()).toBe(drawn);
    expect(bridge.posted.map((p) => p.cmd)).toEqual(['get_recent_files']);
  });

  it('links each album group to its album and artist and plays it from its cover', async () => {
    history = [newest, featured, gone, sketches];
    await recent.refreshRecent();
    flushSync();
    const group = () => host.querySelector<HTMLElement>('[data-history-group="sketches of spain|miles davis"]');
    await vi.waitFor(() => expect(group()?.querySelector('[data-group-album]')?.getAttribute('href')).toBe('/library/2/albums/12'));
    expect(group()?.querySelector('[data-group-artist]')?.getAttribute('href')).toBe('/library/2/artists/4');
    expect(host.querySelector('[data-history-group="perdu|b"] a')).toBeNull();
    bridge.posted.length = 0;
    group()!.querySelector<HTMLButtonElement>('button.image')!.click();
    await vi.waitFor(() => expect(bridge.posted.find((p) => p.cmd === 'play_file')?.args).toMatchObject({ path: sketches.path }));
  });
});
