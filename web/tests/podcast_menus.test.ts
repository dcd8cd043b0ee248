// The podcasts home against the real bridge: the "to listen" card menu and
// the emptying of the list, the card menus at the pointer; the radio
// player's previous and next favourites; relative times; the playlist and
// station menus, kept inside the window.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge, type Native } from './bridge_support';
import { aProfile, aRadioStation } from './records';

const goto = vi.fn();
vi.mock('$app/navigation', () => ({ goto: (...a: unknown[]) => goto(...a) }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/podcasts') } }));

const { profileSelector } = await import('../src/lib/profile/selector');
const { settingsStore } = await import('../src/lib/stores/settings');
const { popinStore } = await import('../src/lib/stores/popin');
const { default: PodcastsPage } = await import('../src/routes/podcasts/+page.svelte');

const settle = async () => {
  for (let i = 0; i < 5; i++) {
    await new Promise((r) => setTimeout(r, 0));
    await tick();
  }
  flushSync();
};

const episode = { id: 41, podcast_id: 9, podcast_title: 'Ondes', title: 'Numéro 4', path: '/p/41.mp3', published_at: '2026-06-04 08:00:00', duration: 1800, position: 0 };
const subscription = { id: 9, title: 'Ondes', author: 'Radio', feed_url: 'http://f/ondes', new_count: 1, latest_at: '2026-06-04 08:00:00', created_at: '2026-06-01' };
const directoryShow = { title: 'Échos', author: 'Studio', feed_url: 'http://f/echos', source: 'apple' };

describe('podcasts home', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  let posted: { cmd: string; args: any }[];
  let latest: any[];

  beforeEach(async () => {
    goto.mockClear();
    latest = [episode];
    const native: Native = ({ cmd }) => {
      if (cmd === 'get_all_profiles') return [{ id: 1, name: 'Moi', color: '#22c55e', is_default: true }];
      if (cmd === 'get_all_settings') return { podcasts: 'true', podcast_country: 'FR' };
      if (cmd === 'get_podcasts') return [subscription];
      if (cmd === 'get_podcast_latest') return latest;
      if (cmd === 'podcast_top') return [directoryShow];
      if (cmd === 'podcast_empty_listen') latest = [];
      return null;
    };
    ({ posted } = installBridge(native));
    await profileSelector.init();
    await settingsStore.init();
    host = document.createElement('div');
    document.body.append(host);
    component = mount(PodcastsPage, { target: host });
    await settle();
  });
  afterEach(() => {
    unmount(component);
    host.remove();
    popinStore.close();
  });

  const card = () => host.querySelector<HTMLElement>('[data-to-listen-card="41"]')!;
  const menu = () => document.querySelector<HTMLElement>('.menu-flottant');
  const item = (text: string) => [...(menu()?.querySelectorAll('button') ?? [])].find((b) => b.textContent?.includes(text));
  const latestCalls = () => posted.filter((p) => p.cmd === 'get_podcast_latest').length;

  it('hides the show, marks the episode played or opens the show from the card menu, reloading the list', async () => {
    expect(card()).toBeTruthy();
    card().querySelector<HTMLElement>('[data-to-listen-menu]')!.click();
    flushSync();
    expect(item('Retirer de « À écouter »')).toBeTruthy();
    const before = latestCalls();
    item('Retirer de « À écouter »')!.click();
    await settle();
    expect(posted.find((p) => p.cmd === 'podcast_hide_from_listen')!.args).toEqual({ podcastId: 9 });
    expect(latestCalls()).toBe(before + 1);
    expect(menu()).toBeNull();

    // A right-click opens the same menu at the pointer.
    card().dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 120, clientY: 90 }));
    flushSync();
    expect(menu()!.style.left).toBe('120px');
    expect(menu()!.style.top).toBe('90px');
    item('Marquer comme écouté')!.click();
    await settle();
    expect(posted.find((p) => p.cmd === 'podcast_set_played')!.args).toEqual({ episodeId: 41, played: true });
    expect(latestCalls()).toBe(before + 2);

    card().dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 10, clientY: 10 }));
    flushSync();
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
    flushSync();
    expect(menu()).toBeNull();
    card().querySelector<HTMLElement>('[data-to-listen-menu]')!.click();
    flushSync();
    item('Ouvrir le podcast')!.click();
    await settle();
    expect(goto).toHaveBeenCalledWith('/podcasts/9');
  });

  it('empties the list only once the user confirms', async () => {
    const open = () => {
      host.querySelector<HTMLElement>('[data-to-listen-list-menu]')!.click();
      flushSync();
      [...host.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((b) => b.textContent?.includes('Vider la liste'))!.click();
      flushSync();
      return get(popinStore);
    };
    let asked = open();
    expect(asked.isOpen).toBe(true);
    expect(asked.props).toMatchObject({ confirm: 'Vider', danger: true });
    popinStore.close();
    await settle();
    expect(posted.some((p) => p.cmd === 'podcast_empty_listen')).toBe(false);

    asked = open();
    await (asked.props.onconfirm as () => Promise<void>)();
    await settle();
    expect(posted.find((p) => p.cmd === 'podcast_empty_listen')!.args).toEqual({ profilId: 1 });
    expect(card()).toBeNull();
  });

  it('opens the menu of a subscription or a directory card at the pointer, kept inside the window', async () => {
    const subscribed = host.querySelector<HTMLElement>('[data-podcast-card="9"]')!;
    subscribed.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 200, clientY: 150 }));
    flushSync();
    expect(menu()!.style.left).toBe('200px');
    expect(item('Ouvrir le podcast')).toBeTruthy();

    const shown = host.querySelector<HTMLElement>('[data-directory-podcast="http://f/echos"]')!;
    const width = window.innerWidth;
    shown.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: width - 20, clientY: 40 }));
    flushSync();
    expect(document.querySelectorAll('.menu-flottant')).toHaveLength(1);
    expect(Number.parseFloat(menu()!.style.left)).toBeLessThanOrEqual(width - 230 - 8);
    expect(item("S'abonner")).toBeTruthy();
  });
});

describe('menus mounted away from their button', () => {
  // The playlist and station menus sit outside the card that opened them:
  // only the menu itself counts as inside.
  it.each([
    ['playlist', () => import('../src/lib/playlists/PlaylistMenu.svelte'), { playlist: { id: 3, name: 'P', pinned: false } }, '[data-playlist-menu]'],
    ['station', () => import('../src/lib/radio/RadioStationMenu.svelte'), { station: { name: 'R', stream_url: 'http://r/1', tags: [], variants: [{ stream_url: 'http://r/1' }] }, onplay() {} }, '[data-station-menu]']
  ])('the %s menu stays for a press inside and closes on a press outside, a right-click or Escape', async (_n, load, props, selector) => {
    installBridge({ get_all_profiles: () => [aProfile({ id: 1, name: 'A' })] });
    const { default: Menu } = await load();
    const host = document.createElement('div');
    // A neighbour inside the same parent, as the page around the menu is.
    const beside = document.createElement('button');
    host.append(beside);
    document.body.append(host);
    const closes: string[] = [];
    const open = (why: string) => mount(Menu as any, { target: host, props: { ...props, x: 40, y: 30, onclose: () => closes.push(why) } });
    try {
      let menu = open('press');
      flushSync();
      const shown = host.querySelector<HTMLElement>(selector)!;
      expect(shown.style.left).toBe('40px');
      shown.querySelector('button')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      expect(closes).toEqual([]);
      beside.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
      unmount(menu);
      menu = open('right-click');
      flushSync();
      beside.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true }));
      unmount(menu);
      menu = open('Escape');
      flushSync();
      document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      unmount(menu);
      expect(closes).toEqual(['press', 'right-click', 'Escape']);
    } finally {
      host.remove();
    }
  });
});

describe('floating menus inside the window', () => {
  // Placed from an estimate of their height, they are measured once drawn
  // and moved back 8 px inside the window (a playlist list that came late).
  it('moves the playlist menu up when its drawn box runs past the bottom', async () => {
    installBridge({ get_all_profiles: () => [aProfile({ id: 1, name: 'A' })] });
    const { default: Menu } = await import('../src/lib/playlists/PlaylistMenu.svelte');
    const h = window.innerHeight;
    const box = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const drawn = this.matches('[data-playlist-menu]');
      const top = drawn ? h - 100 : 0;
      const height = drawn ? 300 : 0;
      return { top, bottom: top + height, left: 40, right: 270, width: 230, height, x: 40, y: top, toJSON: () => ({}) } as DOMRect;
    });
    const host = document.createElement('div');
    document.body.append(host);
    const menu = mount(Menu as any, { target: host, props: { playlist: { id: 3, name: 'P', pinned: false }, x: 40, y: h - 100, onclose() {} } });
    try {
      flushSync();
      await new Promise((r) => requestAnimationFrame(() => r(null)));
      const shown = host.querySelector<HTMLElement>('[data-playlist-menu]')!;
      // From h - 100 to h - 8 - 300: 208 px up.
      expect(shown.style.translate).toBe('0px -208px');
    } finally {
      unmount(menu);
      host.remove();
      box.mockRestore();
    }
  });
});

describe('radio favourites', () => {
  it('goes from a station outside the favourites to the first with next and to the last with previous', async () => {
    vi.resetModules();
    const favourites = ['a', 'b', 'c'].map((n, i) => aRadioStation({ id: i + 1, name: n.toUpperCase(), stream_url: `http://r/${n}` }));
    const { posted } = installBridge({
      get_all_profiles: () => [{ id: 1, name: 'A' }].map(aProfile),
      get_radios: () => favourites,
      get_radio_recent: () => []
    });
    const [profil, radio] = await Promise.all([import('../src/lib/profile/selector'), import('../src/lib/stores/radio')]);
    await profil.profileSelector.init();
    await radio.radioStore.ensureLoaded(1);
    const played = () => posted.filter((p) => p.cmd === 'radio_play').map((p) => p.args.station.stream_url);
    const outside = { name: 'X', stream_url: 'http://r/x', tags: [] };
    const steps: [() => Promise<void>, string][] = [
      [() => radio.radioPlayer.prev(), 'http://r/c'],
      [() => radio.radioPlayer.prev(), 'http://r/b'],
      [() => radio.radioPlayer.next(), 'http://r/c'],
      [() => radio.radioPlayer.next(), 'http://r/a']
    ];
    await radio.radioPlayer.play(outside);
    for (const [step, expected] of steps) {
      await step();
      expect(played().at(-1)).toBe(expected);
    }
    await radio.radioPlayer.play(outside);
    await radio.radioPlayer.next();
    expect(played().at(-1)).toBe('http://r/a');
    await radio.radioPlayer.stop();
  });
});

describe('relative times', () => {
  const now = Date.UTC(2026, 11, 16, 10, 0, 0);
  const day = 86400_000;
  it.each([
    ['fr', 59_000, 'long', 'maintenant'],
    ['en', 59_900, 'short', 'now'],
    ['fr', 60_000, 'long', 'il y a 1 minute'],
    ['fr', 5 * 60_000, 'short', 'il y a 5 min'],
    ['fr', 5 * 60_000, 'long', 'il y a 5 minutes'],
    ['en', 3600_000 - 10_000, 'long', '59 minutes ago'],
    ['en', 3 * 3600_000, 'short', '3 hr. ago'],
    ['en', 29 * day, 'long', '29 days ago'],
    ['en', 30 * day, 'long', 'last month'],
    ['en', 364 * day, 'long', '12 months ago'],
    ['fr', 2 * 365 * day, 'long', 'il y a 2 ans']
  ] as const)('in %s, %i ms ago (%s): %s', async (locale, ago, style, text) => {
    const { relativeTime } = await import('../src/lib/library/folders');
    expect(relativeTime(now - ago, locale, now, style).replace(/\s/g, ' ')).toBe(text);
  });
});
