// Home is kept between visits: hidden, it holds no "complete" mark; shown
// again, it reads its four answers again and draws the fresh figures into
// the same nodes; another library's answers are never shown on a return.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';

vi.setConfig({ testTimeout: 20000 });
vi.mock('$app/navigation', () => ({ goto: vi.fn(), beforeNavigate: () => {}, afterNavigate: () => {} }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/') } }));

const { profileSelector } = await import('../src/lib/profile/selector');
const { libraryStore } = await import('../src/lib/stores/library');
const { default: HomePage } = await import('../src/lib/home/HomePage.svelte');
const { player } = await import('../src/lib/stores/queue');

const LIBRARIES = [
  { id: 2, name: 'Disques', profil_id: 1, server_id: null, total_tracks: 400, is_default: true },
  { id: 3, name: 'Autres', profil_id: 1, server_id: null, total_tracks: 50, is_default: false }
];
// Each read of the figures answers one track more, so that a fresh answer shows.
let statsRead = 0;
// The second library's genres never answer: what the page shows of it until then.
let bridge: ReturnType<typeof installBridge>;

beforeAll(async () => {
  bridge = installBridge(({ cmd, args }) => {
    if (cmd === 'get_all_profiles') return [{ id: 1, name: 'Moi', color: '#22c55e' }];
    if (cmd === 'get_libraries') return LIBRARIES;
    if (cmd === 'get_library_stats') return { total_tracks: 400 + statsRead++, total_albums: 40, total_artists: 9, quality_hires: 0 };
    if (cmd === 'get_genres') return args.libraryId === 2 ? [{ name: 'Jazz', total_tracks: 30 }] : new Promise(() => {});
    if (cmd === 'get_home_albums') return { recent: [], years: [] };
    if (cmd === 'get_mix_genres' || cmd === 'get_recent_files') return [];
    return null;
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

const figures = () => host.querySelector('.chiffres b')?.textContent;
const sent = (cmd: string) => bridge.posted.filter((p) => p.cmd === cmd).length;

describe('home kept between visits', () => {
  it('drops its complete mark while hidden and reads again into the same nodes when shown', async () => {
    host = document.createElement('div');
    document.body.append(host);
    const props = $state({ shown: true });
    page = mount(HomePage, { target: host, props });
    flushSync();
    await vi.waitFor(() => expect(host.querySelector('[data-home-complete="2"]')).not.toBeNull());
    const tile = host.querySelector('.tuile-genre');
    expect(tile).not.toBeNull();
    const first = Number(figures());
    const reads = sent('get_library_stats');

    props.shown = false;
    flushSync();
    expect(host.querySelector('[data-home-complete]')).toBeNull();
    expect(sent('get_library_stats')).toBe(reads);

    props.shown = true;
    flushSync();
    // The kept answers stay on screen until the fresh ones come.
    expect(host.querySelector('.tuile-genre')).toBe(tile);
    await vi.waitFor(() => expect(host.querySelector('[data-home-complete="2"]')).not.toBeNull());
    expect(sent('get_library_stats')).toBe(reads + 1);
    expect(Number(figures())).toBe(first + 1);
    expect(host.querySelector('.tuile-genre')).toBe(tile);
  });

  it('shows nothing of the last library when another was chosen while it was hidden', async () => {
    host = document.createElement('div');
    document.body.append(host);
    libraryStore.selectLibrary(LIBRARIES[0] as any);
    const props = $state({ shown: true });
    page = mount(HomePage, { target: host, props });
    flushSync();
    await vi.waitFor(() => expect(host.querySelector('[data-home-complete="2"] .tuile-genre')).not.toBeNull());

    props.shown = false;
    flushSync();
    libraryStore.selectLibrary(LIBRARIES[1] as any);
    flushSync();
    expect(get(libraryStore).librarySelected?.id).toBe(3);
    props.shown = true;
    flushSync();
    expect(host.querySelector('.tuile-genre')).toBeNull();
    expect(host.querySelector('[data-home-complete]')).toBeNull();
    libraryStore.selectLibrary(LIBRARIES[0] as any);
  });

  it('follows the playing track\'s position only while it is shown', async () => {
    host = document.createElement('div');
    document.body.append(host);
    player.setPlayer({ pathFile: '/m/a.flac', audioFile: { duration: 200, tags: { title: 'A' } } as any, duration: 200, status: 'playing', trackId: null, isPreparing: false, displayPosition: 61 });
    const props = $state({ shown: true });
    page = mount(HomePage, { target: host, props });
    flushSync();
    const clock = () => host.querySelector('.progression span')?.textContent;
    await vi.waitFor(() => expect(clock()).toBe('01:01'));
    const text = host.querySelector('.progression span')!.firstChild!;

    props.shown = false;
    flushSync();
    const seen: string[] = [];
    const watch = new MutationObserver(() => seen.push(text.textContent ?? ''));
    watch.observe(host, { subtree: true, characterData: true, childList: true });
    player.update({ displayPosition: 62 });
    player.update({ displayPosition: 63 });
    flushSync();
    await Promise.resolve();
    watch.disconnect();
    expect(seen.filter((t) => t === '01:02' || t === '01:03')).toEqual([]);

    props.shown = true;
    flushSync();
    expect(clock()).toBe('01:03');
    player.clear();
  });
});
