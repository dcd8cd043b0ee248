// The mini player's queue (covers, durations, the grip that reorders, the
// playing entry with its bars) and lyrics footer; the micro player's
// preparing ring; a media-server row faded while its server is unreachable;
// the player bar's online dot on the server chip.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { aProfile, aServer } from './records';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/'), params: {} } }));

const online: Record<number, boolean> = {};
let lyrics: any = null;
let bridgePosted: { cmd: string; args: any }[] = [];
beforeAll(async () => {
  bridgePosted = installBridge({
    get_all_profiles: () => [{ id: 1, name: 'Moi' }].map(aProfile),
    get_servers: () => [aServer({ id: 3, name: 'Navidrome', enabled: true })],
    servers_check: () => Object.entries(online).map(([id, up]) => [Number(id), up]),
    get_lyrics: () => lyrics
  }).posted;
  const { profileSelector } = await import('../src/lib/profile/selector');
  await profileSelector.init();
});
const { queueState, player } = await import('../src/lib/stores/queue');
const { serverStore } = await import('../src/lib/stores/collections');

let host: HTMLElement;
let component: Record<string, unknown> | null = null;
function show(Component: any, props: Record<string, unknown> = {}) {
  host = document.createElement('div');
  document.body.append(host);
  component = mount(Component, { target: host, props });
  flushSync();
}
afterEach(() => {
  if (component) unmount(component);
  component = null;
  host.remove();
  player.clear?.();
});
const entries = ['a', 'b', 'c'].map((n, i) => ({ queueId: 'q' + n, profilId: 1, position: i, path: `/m/${n}.flac`, title: n.toUpperCase(), artist: 'Art', duration: 61 + i, cover: null }));

describe('mini player', () => {
  it('shows the playing entry with its bars, then each upcoming one with grip, cover and duration, and reorders by the grip', async () => {
    const { default: MiniPlayer } = await import('../src/lib/player/MiniPlayer.svelte');
    await queueState.loadTracks(entries);
    await queueState.setCurrentIndex(0);
    show(MiniPlayer);
    [...host.querySelectorAll<HTMLButtonElement>('[role="tab"]')][0].click();
    flushSync();
    const current = host.querySelector('[data-mini-current]')!;
    expect([current.querySelector('.t')?.textContent, current.querySelector('.egaliseur') != null, current.querySelector('.vignette') != null]).toEqual(['A', true, true]);
    const rows = () => [...host.querySelectorAll<HTMLElement>('[data-mini-row]')];
    expect(rows().map((r) => [r.querySelector('.t')?.textContent, r.querySelector('.duree')?.textContent, r.querySelector('[data-mini-grip]')?.getAttribute('title'), r.querySelector('.vignette') != null])).toEqual([
      ['B', '1:02', 'Déplacer', true], ['C', '1:03', 'Déplacer', true]
    ]);
    const grip = rows()[0].querySelector<HTMLElement>('[data-mini-grip]')!;
    const over = rows()[1];
    (document as any).elementFromPoint = () => over;
    grip.dispatchEvent(new PointerEvent('pointerdown', { button: 0, bubbles: true }));
    grip.dispatchEvent(new PointerEvent('pointermove', { bubbles: true }));
    flushSync();
    expect([rows()[0].classList.contains('tiree'), rows()[1].classList.contains('cible')]).toEqual([true, true]);
    grip.dispatchEvent(new PointerEvent('pointerup', { bubbles: true }));
    await vi.waitFor(() => expect(get(queueState).tracks.map((e) => e.title)).toEqual(['A', 'C', 'B']));
    expect(get(queueState).currentIndex).toBe(0);
  });

  it.each([
    ['plain lyrics from LRCLIB', { plain: 'la la', synced: '', source: 'lrclib' }, 'Paroles non synchronisées · LRCLIB'],
    ['synced lyrics from a .lrc file', { plain: '', synced: '[00:01.00]la', source: 'sidecar' }, 'Paroles synchronisées · fichier .lrc']
  ])('footer of %s', async (_n, answer, footer) => {
    lyrics = answer;
    const { default: MiniPlayer } = await import('../src/lib/player/MiniPlayer.svelte');
    player.update({ pathFile: `/m/${answer.source}.flac` } as any);
    show(MiniPlayer);
    [...host.querySelectorAll<HTMLButtonElement>('[role="tab"]')][1].click();
    flushSync();
    await vi.waitFor(() => expect(host.querySelector('[data-lyrics-footer]')?.textContent).toBe(footer));
  });
});

describe('micro and mini players while preparing', () => {
  it.each([
    ['micro', '../src/lib/player/MicroPlayer.svelte', '[data-micro-toggle]'],
    ['mini', '../src/lib/player/MiniPlayer.svelte', '[data-mini-toggle]']
  ])('the %s player says it prepares and shows the ring once preparing has lasted', async (_n, module, selector) => {
    vi.useFakeTimers();
    try {
      const { default: Player } = await import(/* @vite-ignore */ module);
      player.update({ pathFile: '/m/a.flac', status: 'playing', isPreparing: true } as any);
      show(Player);
      const button = host.querySelector<HTMLButtonElement>(selector)!;
      expect([button.getAttribute('aria-label'), button.getAttribute('aria-busy')]).toEqual(['Préparation du morceau…', 'true']);
      expect(button.querySelector('[data-preparing-ring]')).toBeNull();
      vi.advanceTimersByTime(300);
      flushSync();
      expect(button.querySelector('[data-preparing-ring]')).not.toBeNull();
      player.update({ isPreparing: false } as any);
      flushSync();
      expect([button.querySelector('[data-preparing-ring]'), button.getAttribute('aria-label')]).toEqual([null, 'Pause']);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('micro player resize', () => {
  it('asks for one size per frame, the latest, and the size grows by the larger of the two moves', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((f) => (frames.push(f), frames.length));
    const { microPlayerActive } = await import('../src/lib/shell/compact');
    const { default: MicroPlayer } = await import('../src/lib/player/MicroPlayer.svelte');
    microPlayerActive.set(true);
    show(MicroPlayer);
    const grip = host.querySelector<HTMLElement>('[data-micro-grip]')!;
    const before = bridgePosted.length;
    grip.dispatchEvent(new PointerEvent('pointerdown', { button: 0, screenX: 100, screenY: 100, bubbles: true }));
    for (const [x, y] of [[110, 120], [120, 150], [130, 180]]) grip.dispatchEvent(new PointerEvent('pointermove', { screenX: x, screenY: y, bubbles: true }));
    expect(frames).toHaveLength(1);
    frames.shift()!(0);
    await vi.waitFor(() => expect(bridgePosted.slice(before).filter((p) => /size/.test(p.cmd) || /set_size/.test(JSON.stringify(p.args))).length).toBe(1));
    const sized = bridgePosted.slice(before).find((p) => /size/.test(p.cmd) || /set_size/.test(JSON.stringify(p.args)))!;
    expect(JSON.stringify(sized.args)).toMatch(/300/);
    microPlayerActive.set(false);
    vi.restoreAllMocks();
  });
});

describe('media-server rows and chip', () => {
  it('a track of an unreachable server without offline copy is faded; a local one and one of a server that answers are not', async () => {
    const { default: TrackTable } = await import('../src/lib/components/tracks/TrackTable.svelte');
    const { columnsFromKeys } = await import('../src/lib/library/columns');
    await serverStore.load(1);
    online[3] = false;
    await serverStore.check();
    const tracks = [{ id: 1, path: '/m/1.flac', title: 'Local' }, { id: 2, path: 'remote://3/x', title: 'Distant' }];
    show(TrackTable, { libraryId: 2, tracks, columns: columnsFromKeys(['index', 'title']) });
    const faded = () => [...host.querySelectorAll('[data-piste]')].map((r) => r.classList.contains('injoignable'));
    await vi.waitFor(() => expect(faded()).toEqual([false, true]));
    online[3] = true;
    await serverStore.check();
    flushSync();
    expect(faded()).toEqual([false, false]);
  });

  it('the player bar\'s server chip carries the server\'s online dot', async () => {
    const { default: PlayerBar } = await import('../src/lib/player/PlayerBar.svelte');
    await serverStore.load(1);
    online[3] = false;
    await serverStore.check();
    player.update({ pathFile: 'remote://3/x', trackId: 'q', audioFile: { tags: { title: 'Distant' }, duration: 60 } } as any);
    show(PlayerBar);
    await vi.waitFor(() => expect(host.querySelector('[data-server-chip] [data-online]')?.getAttribute('data-online')).toBe('false'));
    online[3] = true;
    await serverStore.check();
    flushSync();
    expect(host.querySelector('[data-server-chip] [data-online]')?.getAttribute('data-online')).toBe('true');
  });
});
