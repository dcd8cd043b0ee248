// Home is kept between visits: hidden, it holds no "complete" mark; shown
// again, it is complete at once when the catalogue has not changed since its
// answers were read, else once it has read its four answers again and drawn
// the fresh figures into the same nodes; another library's answers are never
// shown on a return.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';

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
// The catalogue's count of changes, null (unknown) unless a test sets it.
let generation: number | null = null;
// While set, the figures answer only once it resolves.
let statsHeld: Promise<void> | null = null;
// The second library's genres never answer: what the page shows of it until then.
let bridge: ReturnType<typeof installBridge>;

beforeAll(async () => {
  bridge = installBridge(({ cmd, args }) => {
    if (cmd === 'get_all_profiles') return [{ id: 1, name: 'Moi', color: '#22c55e' }];
    if (cmd === 'get_libraries') return LIBRARIES;
    if (cmd === 'get_catalogue_generation') return generation;
    if (cmd === 'get_library_stats') {
      const figures = { total_tracks: 400 + statsRead++, total_albums: 40, total_artists: 9, quality_hires: 0 };
      return statsHeld ? statsHeld.then(() => figures) : figures;
    }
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
  page = null;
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

  it('is complete at once on a return to an unchanged catalogue, and after a change only with the fresh answers drawn', async () => {
    host = document.createElement('div');
    document.body.append(host);
    generation = 5;
    const props = $state({ shown: true });
    page = mount(HomePage, { target: host, props });
    flushSync();
    const done = () => host.querySelector('[data-home-complete="2"]');
    await vi.waitFor(() => expect(done()).not.toBeNull());
    const first = Number(figures());
    let release = () => {};
    try {
      // Unchanged: complete with the figures held, the fresh ones not yet answered.
      props.shown = false;
      flushSync();
      statsHeld = new Promise((resolve) => (release = resolve));
      props.shown = true;
      flushSync();
      await vi.waitFor(() => expect(done()).not.toBeNull());
      expect(Number(figures())).toBe(first);
      release();
      statsHeld = null;
      await vi.waitFor(() => expect(sent('get_library_stats')).toBeGreaterThan(0));

      // A return whose figures answer only when released: not complete before.
      const heldReturn = async (count: number | null) => {
        props.shown = false;
        flushSync();
        generation = count;
        statsHeld = new Promise((resolve) => (release = resolve));
        const at = statsRead;
        props.shown = true;
        flushSync();
        await vi.waitFor(() => expect(statsRead).toBe(at + 1));
        for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
        expect(done()).toBeNull();
        expect(Number(figures())).not.toBe(400 + at);
        release();
        await vi.waitFor(() => expect(done()).not.toBeNull());
        expect(Number(figures())).toBe(400 + at);
      };
      // A play since (the count moved), then the count unreadable (read
      // again as before): complete only with the fresh figures drawn.
      await heldReturn(6);
      await heldReturn(null);
    } finally {
      release();
      statsHeld = null;
      generation = null;
    }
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

describe('a return to the kept home', () => {
  const at = (path: string) => ({ url: new URL(`tavrelo://localhost${path}`) });
  const navigation = (from: string, to: string, type = 'link') => ({ type, from: at(from), to: at(to), complete: new Promise(() => {}) });
  // Frames drawn when the test says so.
  const frames: (() => void)[] = [];
  const drawFrame = () => frames.splice(0).forEach((run) => run());
  const settled = (p: Promise<void> | undefined) => {
    const state = { done: false };
    void p?.then(() => (state.done = true));
    return state;
  };
  const turn = () => new Promise((r) => setTimeout(r, 0));

  it('shows home at once and holds the router until home has read its answers and a frame drew them', async () => {
    const { makeHomeReturn } = await import('../src/lib/home/keptHome.svelte');
    for (const answeredFirst of [false, true]) {
      const back = makeHomeReturn((run) => frames.push(run), 60000);
      const nav = navigation('/feedback', '/');
      back.navigating(nav, true);
      expect(back.ahead).toBe(true);
      if (answeredFirst) back.answered();
      const held = settled(back.hold(nav));
      if (!answeredFirst) {
        await turn();
        expect(held.done).toBe(false);
        back.answered();
      }
      await turn();
      expect(held.done).toBe(false);
      drawFrame();
      await turn();
      expect(held.done).toBe(true);
      back.arrived();
      expect(back.ahead).toBe(false);
    }
  });

  it('leaves every other navigation to the router', async () => {
    const { makeHomeReturn } = await import('../src/lib/home/keptHome.svelte');
    const cases: [string, ReturnType<typeof navigation>, boolean][] = [
      ['home not built yet', navigation('/feedback', '/'), false],
      ['the first load', navigation('/feedback', '/', 'enter'), true],
      ['another page', navigation('/', '/feedback'), true],
      ['home again from home', navigation('/', '/'), true]
    ];
    for (const [what, nav, kept] of cases) {
      const back = makeHomeReturn((run) => frames.push(run), 60000);
      back.navigating(nav, kept);
      expect(back.ahead, what).toBe(false);
      expect(back.hold(nav), what).toBeUndefined();
    }
  });

  it('lets a held return go at once when another navigation begins, else at its limit', async () => {
    const { makeHomeReturn } = await import('../src/lib/home/keptHome.svelte');
    const back = makeHomeReturn((run) => frames.push(run), 60000);
    const home = navigation('/feedback', '/');
    back.navigating(home, true);
    const held = settled(back.hold(home));
    back.navigating(navigation('/', '/playlists'), true);
    await turn();
    expect(held.done).toBe(true);
    // Home stays on screen until the router has drawn the page asked for next.
    expect(back.ahead).toBe(true);
    back.arrived();

    const limited = makeHomeReturn((run) => frames.push(run), 20);
    const again = navigation('/feedback', '/');
    limited.navigating(again, true);
    const waited = settled(limited.hold(again));
    await new Promise((r) => setTimeout(r, 40));
    expect(waited.done).toBe(true);
    frames.length = 0;
  });

  it('marks home as the open page in the links while it is shown ahead of the router', async () => {
    const { homeReturn, shownPage } = await import('../src/lib/home/keptHome.svelte');
    const away = new URL('tavrelo://localhost/playlists?vue=cartes');
    homeReturn.navigating(navigation('/playlists', '/'), true);
    expect(shownPage(away)).toEqual({ pathname: '/', search: '' });
    homeReturn.arrived();
    expect(shownPage(away)).toBe(away);
  });

  it('tells its host when a visit\'s answers are all read', async () => {
    host = document.createElement('div');
    document.body.append(host);
    libraryStore.selectLibrary(LIBRARIES[0] as any);
    const onanswered = vi.fn();
    const props = $state({ shown: true, onanswered });
    page = mount(HomePage, { target: host, props });
    flushSync();
    await vi.waitFor(() => expect(onanswered).toHaveBeenCalledTimes(1));
    expect(host.querySelector('[data-home-complete="2"]')).not.toBeNull();
    props.shown = false;
    flushSync();
    props.shown = true;
    flushSync();
    await vi.waitFor(() => expect(onanswered).toHaveBeenCalledTimes(2));
  });
});
