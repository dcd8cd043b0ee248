// The sidebar's pins: the latest library's answer wins, pin commands, the
// menu's rules, the album and artist menu of each pin.
import { describe, expect, it, vi } from 'vitest';
import { flushSync, mount, tick, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { pinMenuPlace, pinsStore, playingItem } from '../src/lib/sidebar/pins';
import { aPin } from './records';

const goto = vi.fn();
vi.mock('$app/navigation', () => ({ goto: (...a: unknown[]) => goto(...a) }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/') } }));

const later = () => {
  let open!: (v: unknown) => void;
  return { promise: new Promise((r) => (open = r)), open };
};

describe('sidebar pins', () => {
  it('keeps only the pins of the latest of two quick library changes', async () => {
    const answers: Record<number, ReturnType<typeof later>> = { 1: later(), 2: later() };
    installBridge(({ cmd, args }) => (cmd === 'get_library_pins' ? answers[args.libraryId].promise : null));
    const first = pinsStore.load(1);
    const second = pinsStore.load(2);
    answers[2].open([{ kind: 'album', id: 20, title: 'B' }]);
    await second;
    answers[1].open([{ kind: 'album', id: 10, title: 'A' }]);
    await first;
    expect(get(pinsStore)).toEqual({ libraryId: 2, pins: [{ kind: 'album', id: 20, title: 'B' }] });
  });

  it('keeps the previous pins when a load fails', async () => {
    installBridge({
      get_library_pins: () => {
        throw 'base verrouillée';
      }
    });
    const before = get(pinsStore);
    await pinsStore.load(2);
    expect(get(pinsStore)).toEqual(before);
  });

  it.each([
    ['album', true, 'pin_album', { libraryId: 3, albumId: 'a1' }],
    ['album', false, 'unpin_album', { libraryId: 3, albumId: 'a1' }],
    ['artist', true, 'pin_artist', { libraryId: 3, artistId: 'a1' }]
  ] as const)('%s pinned=%s sends %s and reads the pins again', async (kind, pinned, cmd, args) => {
    const { posted } = installBridge({ get_library_pins: () => [aPin({ kind, id: 'a1', title: 'X' })] });
    await pinsStore.load(3);
    await pinsStore.setPinned(kind, 3, 'a1', pinned);
    expect(posted.map((p) => p.cmd)).toEqual(['get_library_pins', cmd, 'get_library_pins']);
    expect(posted[1].args).toEqual(args);
    expect(pinsStore.isPinned(kind, 'a1')).toBe(true);
  });

  it.each([
    [400, 100, [1200, 800], { left: 152, top: 100 }],
    [100, 700, [1200, 800], { left: 8, bottom: 138 }],
    [1300, 100, [1000, 800], { left: 744, top: 100 }]
  ] as const)('menu at %s,%s in %s', (x, y, [w, h], place) => expect(pinMenuPlace(x, y, w, h)).toEqual(place));

  it.each([
    ['album', { library_id: 3, library_album_id: 12, artist_id: 4 }, 3, 12],
    ['artist', { library_id: 3, library_album_id: 12, artist_id: 4 }, 3, 4],
    // A track of another library: nothing to pin from this one.
    ['album', { library_id: 5, library_album_id: 12, artist_id: 4 }, 3, null],
    ['artist', null, 3, null]
  ] as const)('playing %s of %o in library %s: %s', (kind, location, libraryId, expected) => {
    expect(playingItem(kind, location, libraryId)).toBe(expected);
  });
});

describe('the menu of a pin', () => {
  it('opens the album or artist menu from a right-click or the album row\'s button, without following the link', async () => {
    installBridge(({ cmd }) =>
      cmd === 'get_library_pins'
        ? [{ kind: 'album', id: 12, title: 'Kind of Blue', subtitle: 'Miles Davis', cover: null }, { kind: 'artist', id: 4, title: 'Nina Simone', subtitle: '', cover: null }]
        : null
    );
    const [{ default: SidebarPins }, { collectionContextMenu }] = await Promise.all([
      import('../src/lib/sidebar/SidebarPins.svelte'),
      import('../src/lib/library/menus')
    ]);
    await pinsStore.load(3);
    const host = document.createElement('div');
    document.body.append(host);
    const component = mount(SidebarPins, { target: host, props: { libraryId: 3 } });
    try {
      await tick();
      flushSync();
      const album = host.querySelector<HTMLElement>('[data-epingle="album"]')!;
      const artist = host.querySelector<HTMLElement>('[data-epingle="artist"]')!;
      const right = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 30, clientY: 200 });
      album.dispatchEvent(right);
      expect(right.defaultPrevented).toBe(true);
      expect(get(collectionContextMenu)).toEqual({ kind: 'album', id: 12, title: 'Kind of Blue', libraryId: 3, x: 30, y: 200 });

      artist.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 50, clientY: 260 }));
      expect(get(collectionContextMenu)).toEqual({ kind: 'artist', id: 4, title: 'Nina Simone', libraryId: 3, x: 50, y: 260 });

      collectionContextMenu.set(null);
      goto.mockClear();
      album.querySelector<HTMLElement>('[data-pin-more]')!.click();
      expect(get(collectionContextMenu)).toMatchObject({ kind: 'album', id: 12, libraryId: 3 });
      expect(goto).not.toHaveBeenCalled();
    } finally {
      unmount(component);
      host.remove();
      collectionContextMenu.set(null);
    }
  });
});
