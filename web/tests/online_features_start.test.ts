// Online features that must start: an episode whose audio cannot be fetched
// is said and gives its start up, and the favourite stations are renamed and
// put in order from their cards.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge, type Native, type Posted } from './bridge_support';

vi.setConfig({ testTimeout: 30_000 });

const calls = (posted: Posted[], cmd: string) => posted.filter((p) => p.cmd === cmd).map((p) => p.args);

async function fresh(native: Native) {
  vi.resetModules();
  const bridge = installBridge((m) => (m.cmd === 'get_all_profiles' ? [{ id: 1, name: 'A' }] : native(m)));
  const { profileSelector } = await import('../src/lib/profile/selector');
  await profileSelector.init();
  const emit = (event: string, payload: unknown) => bridge.dispatch([[event, payload]] as any);
  return { ...bridge, emit };
}

describe('an episode that cannot be fetched', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'] });
  });
  afterEach(() => vi.useRealTimers());
  const settle = async (ms = 0) => {
    for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(ms / 20);
  };

  it.each([
    ['a podcast episode', 'podcast-error', '/data/podcasts/1/e.mp3', 'podcasts.error_play', 'HTTP 404'],
    ['a media-server track', 'server-play-error', 'remote://3/abc', 'servers.error_play', 'serveur injoignable']
  ])('%s: the notice says why and the play button leaves its preparing state', async (_n, event, path, title, text) => {
    let answerPlay: (() => void) | null = null;
    const back = await fresh(({ cmd }) => {
      if (cmd === 'play_file') return new Promise<null>((resolve) => (answerPlay = () => resolve(null)));
      if (cmd === 'open_file') return { tags: { title: 'E' }, duration: 600 };
      if (cmd === 'get_queue') return { tracks: [], currentIndex: -1, isShuffled: false, repeatMode: 'off' };
      if (cmd === 'get_podcasts' || cmd === 'get_recent_files' || cmd === 'get_media_servers') return [];
      return null;
    });
    const { playerService } = await import('../src/lib/stores/playerService');
    const { player } = await import('../src/lib/stores/queue');
    const { toasts } = await import('../src/lib/stores/api');
    const { t } = await import('../src/lib/stores/i18n');
    const { podcastStore } = await import('../src/lib/podcast/store');
    const { serverStore } = await import('../src/lib/stores/collections');
    await playerService.init();
    await podcastStore.ensureLoaded(1);
    void serverStore.watch().catch(() => {});
    await settle();
    void playerService.playFile({ queueId: 'q1', profilId: 1, position: 0, path, title: 'E', duration: 600 }, true);
    await settle();
    expect(get(player)).toMatchObject({ isPreparing: true, status: 'playing' });
    // What the back end sends when the source fails: the end of the preparing, then the failure.
    back.emit('playback-preparing', false);
    back.emit(event, text);
    await settle();
    answerPlay!();
    await settle(3000);
    expect(get(player)).toMatchObject({ isPreparing: false, status: 'ended' });
    expect(get(toasts).map((n) => [n.type, n.title, n.message])).toEqual([['error', get(t)(title), text]]);
    // Nothing of the failed start goes on: no position poll.
    expect(calls(back.posted, 'get_progress')).toEqual([]);
    playerService.destroy();
  });
});

describe('a failure arriving while a newer play is on its way', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'] });
  });
  afterEach(() => vi.useRealTimers());
  const settle = async (ms = 0) => {
    for (let i = 0; i < 20; i++) await vi.advanceTimersByTimeAsync(ms / 20);
  };

  it('ends the failed episode only; the newer track still starts', async () => {
    const held: Record<string, () => void> = {};
    const back = await fresh(({ cmd, args }) => {
      if (cmd === 'play_file' && args.path.includes('podcasts')) return new Promise<null>((resolve) => (held.play = () => resolve(null)));
      if (cmd === 'stop_play' && held.play) return new Promise<null>((resolve) => (held.stop = () => resolve(null)));
      if (cmd === 'open_file') return { tags: { title: args.path === '/m/b.flac' ? 'B' : 'E' }, duration: 600 };
      if (cmd === 'get_queue') return { tracks: [], currentIndex: -1, isShuffled: false, repeatMode: 'off' };
      if (cmd === 'get_recent_files') return [];
      return null;
    });
    const { playerService } = await import('../src/lib/stores/playerService');
    const { player } = await import('../src/lib/stores/queue');
    await playerService.init();
    void playerService.playFile({ queueId: 'e', profilId: 1, position: 0, path: '/data/podcasts/1/e.mp3', title: 'E', duration: 600 }, true);
    await settle();
    void playerService.playFile({ queueId: 'b', profilId: 1, position: 0, path: '/m/b.flac', title: 'B', duration: 90 });
    await settle();
    back.emit('playback-preparing', false);
    back.emit('podcast-error', 'HTTP 404');
    await settle();
    held.play();
    held.stop();
    await settle(100);
    expect(calls(back.posted, 'play_file').map((a) => a.path)).toEqual(['/data/podcasts/1/e.mp3', '/m/b.flac']);
    expect(get(player)).toMatchObject({ pathFile: '/m/b.flac', status: 'playing' });
    playerService.destroy();
  });
});

describe('favourite stations', () => {
  const radios = [
    { id: 1, name: 'FIP', stream_url: 'http://fip' },
    { id: 2, name: 'Jazz', stream_url: 'http://jazz' },
    { id: 3, name: 'Rock', stream_url: 'http://rock' }
  ];
  async function loaded(fail: string[] = []) {
    const back = await fresh(({ cmd }) => {
      if (fail.includes(cmd)) throw `échec de ${cmd}`;
      if (cmd === 'get_radios') return radios;
      if (cmd === 'get_radio_recent') return [];
      return null;
    });
    const { radioStore } = await import('../src/lib/stores/radio');
    await radioStore.ensureLoaded(1);
    return { ...back, radioStore };
  }
  const names = (store: any) => get(store as any as import('svelte/store').Readable<{ radios: { name: string }[] }>).radios.map((r) => r.name);

  it('are renamed with the trimmed name', async () => {
    const m = await loaded();
    await m.radioStore.rename(2, '  TSF Jazz ');
    expect(calls(m.posted, 'radio_rename')).toEqual([{ radioId: 2, name: '  TSF Jazz ' }]);
    expect(names(m.radioStore)).toEqual(['FIP', 'TSF Jazz', 'Rock']);
  });

  it.each([
    ['in the order given', [3, 1, 2], [], ['Rock', 'FIP', 'Jazz'], [3, 1, 2]],
    ['unknown ids dropped, stations left out following', [9, 3], [], ['Rock', 'FIP', 'Jazz'], [3, 1, 2]],
    ['back as they were when the write fails', [3, 1, 2], ['reorder_radios'], ['FIP', 'Jazz', 'Rock'], [3, 1, 2]]
  ])('are reordered %s', async (_n, ids, fail, shown, sent) => {
    const m = await loaded(fail);
    const done = m.radioStore.reorder(ids);
    if (!fail.length) expect(names(m.radioStore)).toEqual(shown);
    await (fail.length ? expect(done).rejects.toThrow(/échec/) : done);
    expect(names(m.radioStore)).toEqual(shown);
    expect(calls(m.posted, 'reorder_radios')).toEqual([{ profilId: 1, ids: sent }]);
  });

  it('are renamed in place and moved from their card\'s menu', async () => {
    const m = await loaded();
    const { toStation } = await import('../src/lib/stores/radio');
    const { default: Card } = await import('../src/lib/radio/RadioStationCard.svelte');
    const host = document.createElement('div');
    document.body.append(host);
    const card = mount(Card, { target: host, props: { station: toStation(radios[1]), onplay: () => {} } });
    flushSync();
    const menuEntry = (text: string) => [...document.querySelectorAll<HTMLButtonElement>('[role="menuitem"]')].find((b) => b.textContent?.trim() === text);
    const openMenu = () => {
      host.querySelector<HTMLButtonElement>('[data-menu]')!.click();
      flushSync();
    };
    openMenu();
    expect(['Renommer', 'Déplacer avant', 'Déplacer après'].map((x) => menuEntry(x) != null)).toEqual([true, true, true]);
    menuEntry('Déplacer après')!.click();
    await vi.waitFor(() => expect(names(m.radioStore)).toEqual(['FIP', 'Rock', 'Jazz']));
    openMenu();
    expect([menuEntry('Déplacer avant') != null, menuEntry('Déplacer après') != null]).toEqual([true, false]);
    menuEntry('Renommer')!.click();
    flushSync();
    const field = host.querySelector<HTMLInputElement>('[data-rename-field]')!;
    expect(field.value).toBe('Jazz');
    field.value = 'TSF Jazz';
    field.dispatchEvent(new Event('input'));
    field.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await vi.waitFor(() => expect(calls(m.posted, 'radio_rename')).toEqual([{ radioId: 2, name: 'TSF Jazz' }]));
    unmount(card);
    host.remove();
  });
});

describe('podcast subscriptions', () => {
  const podcasts = [{ id: 1, title: 'Un', pinned: false }, { id: 2, title: 'Deux', pinned: false }];
  async function loaded(native: Native) {
    const back = await fresh((m) => (m.cmd === 'get_podcasts' ? podcasts : native(m)));
    const { podcastStore } = await import('../src/lib/podcast/store');
    await podcastStore.ensureLoaded(1);
    return { ...back, podcastStore, ids: () => get(podcastStore).podcasts.map((p) => [p.id, p.title, p.pinned]) };
  }

  it('pins at once and puts the flag back when the write fails', async () => {
    const m = await loaded(({ cmd }) => {
      if (cmd === 'set_podcast_pinned') throw 'base verrouillée';
      return null;
    });
    const done = m.podcastStore.setPinned(2, true);
    expect(m.ids()[1]).toEqual([2, 'Deux', true]);
    await expect(done).rejects.toThrow(/verrouillée/);
    expect(m.ids()[1]).toEqual([2, 'Deux', false]);
  });

  it('a new subscription comes first; one read again is replaced, or removed when gone', async () => {
    const m = await loaded(({ cmd, args }) => {
      if (cmd === 'podcast_subscribe') return { id: 3, title: 'Trois' };
      if (cmd === 'get_podcast') return args.podcastId === 1 ? { id: 1, title: 'Un (neuf)', pinned: true } : null;
      return null;
    });
    await m.podcastStore.follow('https://feeds.example/3.xml');
    await m.podcastStore.reloadOne(1);
    await m.podcastStore.reloadOne(2);
    expect(m.ids()).toEqual([[3, 'Trois', undefined], [1, 'Un (neuf)', true]]);
    expect(calls(m.posted, 'get_podcasts')).toHaveLength(1);
  });
});
