// Home reads what it shows of the albums (the six added last and the tracks
// per year), never the whole album grid: its tiles and decade mixes come
// from that answer.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';
import { aLibrary, anAlbum, aProfile, someLibraryStats } from './records';

vi.mock('$app/navigation', () => ({ goto: vi.fn(), beforeNavigate: () => {}, afterNavigate: () => {} }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/') } }));

const { profileSelector } = await import('../src/lib/profile/selector');
const { libraryStore } = await import('../src/lib/stores/library');
const { default: HomePage } = await import('../src/lib/home/HomePage.svelte');

const recent = Array.from({ length: 6 }, (_, i) => anAlbum({ id: `al${i}`, title: `Album ${i}`, artist: 'A', year: 1990 + i, created_at: `2026-05-0${9 - i}T10:00:00Z`, total_tracks: 3 }));
let bridge: ReturnType<typeof installBridge>;

beforeAll(async () => {
  bridge = installBridge({
    get_all_profiles: () => [{ id: 1, name: 'Moi', color: '#22c55e' }].map(aProfile),
    get_libraries: () => [{ id: 2, name: 'Disques', profil_id: 1, server_id: null, total_tracks: 400, is_default: true }].map(aLibrary),
    get_library_stats: () => someLibraryStats({ total_tracks: 400, total_albums: 40, total_artists: 9, quality_hires: 0 }),
    get_home_albums: () => ({ recent, years: [{ year: 1971, total_tracks: 4 }, { year: 1978, total_tracks: 6 }, { year: 1985, total_tracks: 9 }, { year: 2003, total_tracks: 30 }] }),
    get_genres: () => [],
    get_mix_genres: () => [],
    get_recent_files: () => []
  });
  await profileSelector.init();
  await libraryStore.init();
});

let host: HTMLElement;
let page: Record<string, unknown> | null = null;
afterEach(() => {
  if (page) unmount(page);
  host?.remove();
});

describe('home albums', () => {
  it('draws the recently added tiles and the decade mixes from their own answer', async () => {
    host = document.createElement('div');
    document.body.append(host);
    page = mount(HomePage, { target: host });
    flushSync();
    await vi.waitFor(() => expect(host.querySelector('[data-home-complete="2"]')).not.toBeNull());
    const tiles = [...host.querySelectorAll<HTMLAnchorElement>('a.album')].map((a) => a.getAttribute('href'));
    expect(tiles).toEqual(recent.map((a) => `/library/2/albums/${a.id}`));
    // 1971 and 1978 make ten tracks of the seventies; the eighties' nine make no mix.
    expect([...host.querySelectorAll<HTMLElement>('[data-mix^="decennie:"]')].map((c) => c.dataset.mix)).toEqual(['decennie:1970', 'decennie:2000']);
    expect(bridge.posted.some((p) => p.cmd === 'get_albums')).toBe(false);
    expect(bridge.posted.filter((p) => p.cmd === 'get_home_albums').map((p) => p.args)).toEqual([{ libraryId: 2 }]);
  });
});
