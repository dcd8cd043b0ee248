import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installBridge, type Posted } from './bridge_support';
import { aQueue } from './records';

const T = { timeout: 30_000 };
const calls = (posted: Posted[], cmd: string) => posted.filter((p) => p.cmd === cmd).map((p) => p.args);

async function fresh() {
  vi.resetModules();
  return {
    ...(await import('../src/lib/shell/startup')),
    ...(await import('../src/lib/stores/settings')),
    ...(await import('../src/lib/stores/api')),
    ...(await import('../src/lib/stores/i18n'))
  };
}

afterEach(() => vi.restoreAllMocks());

describe('keyboard shortcuts', T, () => {
  const key = (k: string, mods: Partial<Record<'ctrlKey' | 'metaKey' | 'altKey' | 'shiftKey', boolean>> = {}) => ({ key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods });

  it('writes combinations with their prefixes in order, and nothing for a lone modifier', async () => {
    const { comboOf } = await fresh();
    expect(comboOf(key(' '))).toBe('Space');
    expect(comboOf(key('m', { ctrlKey: true, shiftKey: true }))).toBe('Mod+Shift+M');
    expect(comboOf(key('ArrowLeft', { metaKey: true, altKey: true }))).toBe('Mod+Alt+ArrowLeft');
    expect(comboOf(key('Shift', { shiftKey: true }))).toBeNull();
    expect(comboOf(key('Control', { ctrlKey: true }))).toBeNull();
  });

  it('lays the user map over the defaults, action by action; bad values count as empty', async () => {
    const { shortcutMap, actionFor } = await fresh();
    const mine = shortcutMap(JSON.stringify({ mute: ['Mod+M'], unknown: ['X'], next: 'not a list' }));
    expect(actionFor('M', mine)).toBeNull();
    expect(actionFor('Mod+M', mine)).toBe('mute');
    expect(actionFor('Mod+ArrowRight', mine)).toBe('next');
    for (const broken of ['{', '[1,2]', '"text"', '', undefined]) expect(actionFor('M', shortcutMap(broken))).toBe('mute');
    expect(actionFor('Mod+F', shortcutMap(undefined))).toBe('search');
  });

  it('Space in the search box or on a slider does not toggle playback; elsewhere it does', async () => {
    const m = await fresh();
    const { posted } = installBridge({ get_queue: () => aQueue({}) });
    const stop = m.installShortcuts();
    document.body.innerHTML = '<input type="search" id="s"><div role="slider" tabindex="0" id="r"></div><button id="b">x</button>';
    const press = (id: string) => {
      const e = new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true });
      document.getElementById(id)!.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(press('s')).toBe(false);
    expect(press('r')).toBe(false);
    expect(press('b')).toBe(true);
    stop();
    expect(posted.filter((p) => p.cmd.startsWith('seek')).length).toBe(0);
  });

  it('seeking back from 4 s goes to 0 s', async () => {
    const m = await fresh();
    const { player } = await import('../src/lib/stores/queue');
    const { posted } = installBridge();
    player.update({ displayPosition: 4 });
    await m.runShortcut('seekBackward');
    expect(calls(posted, 'seek_to')).toEqual([{ position: 0 }]);
  });
});

describe('sleep, launch words and guards', T, () => {
  it.each([
    ['playing, setting absent', 'playing', null, undefined, true],
    ['paused', 'paused', null, undefined, false],
    ['playing, allowed to sleep', 'playing', null, 'false', false],
    ['live radio while the player is stopped', 'idle', { station: {}, status: 'playing' }, 'true', true],
    ['radio connecting', 'idle', { station: {}, status: 'connecting' }, undefined, false]
  ])('%s', async (_n, status, radio, setting, expected) => {
    const { sleepShouldBlock } = await fresh();
    expect(sleepShouldBlock(status, radio ?? { station: null, status: 'connecting' }, setting)).toBe(expected);
  });

  it('runs the launch words in order without asking play_on_start; with none and an empty queue nothing plays', async () => {
    let m = await fresh();
    installBridge({ take_launch_commands: () => ['next', 'play'], get_all_settings: () => ({ play_on_start: 'true' }) });
    await m.settingsStore.init();
    const seen: string[] = [];
    await m.runLaunchCommands((w) => void seen.push(w));
    expect(seen).toEqual(['next', 'play']);

    m = await fresh();
    const { dispatch } = installBridge({ take_launch_commands: () => [], get_all_settings: () => ({ play_on_start: 'true' }) });
    await m.settingsStore.init();
    const none: string[] = [];
    await m.runLaunchCommands((w) => void none.push(w));
    expect(none).toEqual([]);
    dispatch([['cli-command', 'pause']]);
    await new Promise((r) => setTimeout(r, 0));
    expect(none).toEqual(['pause']);
  });

  it('two unavailable folders without a remount give the "many" text with 2', async () => {
    const m = await fresh();
    installBridge();
    await m.onDirsUnavailable({ library_id: 1, dirs: [{ dir_id: '1', path: '/a', remount: null }, { dir_id: '2', path: '/b', remount: null }] });
    await m.onDirsUnavailable({ library_id: 1, dirs: [{ dir_id: '3', path: '/mnt/nas/Musique/', remount: null }] });
    const tr = get(m.t);
    const [many, one] = get(m.toasts);
    expect(many).toMatchObject({ type: 'warning', duration: 9000, message: m.fill(tr('library_unavailable.many'), { n: 2 }) });
    expect(one.message).toBe(m.fill(tr('library_unavailable.one'), { folder: 'Musique' }));
  });

  it('a moved folder asks, relocates and rescans; the roots are shortened after "server="', async () => {
    const m = await fresh();
    const { posted } = installBridge();
    const confirm = vi.fn(async () => true);
    await m.onDirsUnavailable(
      { library_id: 4, dirs: [{ dir_id: '5', path: '/old/Jazz', remount: { old_root: 'smb://server=nas1,share=m', new_root: '/media/new' } }] },
      { confirm }
    );
    expect((confirm.mock.calls[0] as any[])[0].message).toContain('nas1');
    expect(calls(posted, 'relocate_library_root')).toEqual([{ oldRoot: 'smb://server=nas1,share=m', newRoot: '/media/new' }]);
    expect(calls(posted, 'rescan_library')).toEqual([{ libraryId: 4, countsOnly: true }]);
  });

  it('opens other sites outside and lets links of the page itself navigate inside', async () => {
    const m = await fresh();
    const { posted } = installBridge();
    const stop = m.installLinkGuard();
    document.body.innerHTML = `<a id="out" href="https://example.org/x"><span id="inner">x</span></a><a id="mail" href="MAILTO:a@b.c">m</a><a id="home" href="${location.origin}/library/1">l</a><a id="rel" href="/playlists">r</a>`;
    const click = (id: string) => {
      const e = new MouseEvent('click', { bubbles: true, cancelable: true });
      document.getElementById(id)!.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect([click('inner'), click('mail'), click('home'), click('rel')]).toEqual([true, true, false, false]);
    stop();
    await new Promise((r) => setTimeout(r, 0));
    expect(calls(posted, 'plugin:opener|open_url')).toEqual([{ url: 'https://example.org/x' }, { url: 'MAILTO:a@b.c' }]);
  });
});

describe('start-up screen', T, () => {
  it('starts to fade in the very notice that the profiles are in, before anything built from them', async () => {
    const { fadeStartScreenOnProfiles } = await fresh();
    const { writable } = await import('svelte/store');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      document.body.innerHTML = '<div id="demarrage" aria-busy="true"></div><div id="tavrelo"></div>';
      const screen = document.getElementById('demarrage')!;
      const profiles = writable({ initialized: false });
      fadeStartScreenOnProfiles(profiles);
      profiles.set({ initialized: false });
      expect(screen.classList.contains('fini')).toBe(false);
      // The interface is built by a reaction queued at this set: the screen
      // must be fading when that set returns, before any queued work runs.
      let queuedSawFade: boolean | null = null;
      queueMicrotask(() => (queuedSawFade = screen.classList.contains('fini')));
      profiles.set({ initialized: true });
      expect(screen.classList.contains('fini')).toBe(true);
      expect(screen.hasAttribute('aria-busy')).toBe(false);
      await Promise.resolve();
      expect(queuedSawFade).toBe(true);
      profiles.set({ initialized: true });
      expect(performance.getEntriesByName('tavrelo:demarrage-fini')).toHaveLength(1);
      expect(screen.isConnected).toBe(true);
    } finally {
      vi.useRealTimers();
      performance.clearMarks();
    }
  });

  const transitionEnd = (type: string, propertyName: string) =>
    Object.defineProperty(new Event(type, { bubbles: true }), 'propertyName', { value: propertyName });

  it('leaves only once its own fade has ended, however late the first frame starts it, or after the fallback', async () => {
    const { dismissStartScreen, START_SCREEN_FALLBACK_MS } = await fresh();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    try {
      document.body.innerHTML =
        '<style>#demarrage { transition-property: opacity; transition-duration: 0.25s; }</style><div id="demarrage" aria-busy="true"><div class="anneau"></div></div>';
      let screen = document.getElementById('demarrage')!;
      dismissStartScreen();
      // The interface's build holds the first frame: the fade's 250 ms have
      // not run when 250 ms have passed since the class was set.
      vi.advanceTimersByTime(250);
      expect(screen.isConnected).toBe(true);
      // The ring's end and another property's are not the fade's.
      screen.querySelector('.anneau')!.dispatchEvent(transitionEnd('transitionend', 'opacity'));
      screen.dispatchEvent(transitionEnd('transitionend', 'transform'));
      expect(screen.isConnected).toBe(true);
      screen.dispatchEvent(transitionEnd('transitionend', 'opacity'));
      expect(screen.isConnected).toBe(false);
      expect(performance.getEntriesByName('tavrelo:demarrage-retire')).toHaveLength(1);
      vi.advanceTimersByTime(START_SCREEN_FALLBACK_MS);
      expect(performance.getEntriesByName('tavrelo:demarrage-retire')).toHaveLength(1);

      for (const how of ['cancelled', 'silent', 'stilled']) {
        performance.clearMarks();
        document.body.innerHTML =
          how === 'stilled'
            ? '<style>#demarrage { transition-property: opacity; transition-duration: 0s; }</style><div id="demarrage" aria-busy="true"></div>'
            : '<style>#demarrage { transition-property: opacity; transition-duration: 0.25s; }</style><div id="demarrage" aria-busy="true"></div>';
        screen = document.getElementById('demarrage')!;
        dismissStartScreen();
        if (how === 'stilled') {
          expect(screen.isConnected, how).toBe(false);
        } else if (how === 'cancelled') {
          screen.dispatchEvent(transitionEnd('transitioncancel', 'opacity'));
          expect(screen.isConnected, how).toBe(false);
        } else {
          vi.advanceTimersByTime(START_SCREEN_FALLBACK_MS - 1);
          expect(screen.isConnected, how).toBe(true);
          vi.advanceTimersByTime(1);
          expect(screen.isConnected, how).toBe(false);
        }
        expect(performance.getEntriesByName('tavrelo:demarrage-retire'), how).toHaveLength(1);
      }
    } finally {
      vi.useRealTimers();
      performance.clearMarks();
    }
  });

  it('goes at once when the profiles were already in, never when stopped first, and does nothing without a screen', async () => {
    const { fadeStartScreenOnProfiles } = await fresh();
    const { writable } = await import('svelte/store');
    document.body.innerHTML = '<div id="demarrage" aria-busy="true"></div>';
    fadeStartScreenOnProfiles(writable({ initialized: true }));
    expect(document.getElementById('demarrage')!.classList.contains('fini')).toBe(true);

    document.body.innerHTML = '<div id="demarrage" aria-busy="true"></div>';
    const later = writable({ initialized: false });
    fadeStartScreenOnProfiles(later)();
    later.set({ initialized: true });
    expect(document.getElementById('demarrage')!.classList.contains('fini')).toBe(false);

    document.body.innerHTML = '';
    expect(() => fadeStartScreenOnProfiles(writable({ initialized: true }))).not.toThrow();
  });
});
