// The sidebar's pins: the latest library's answer wins, pin commands, the menu's rules.
import { describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { pinMenuPlace, pinsStore, playingItem } from '../src/lib/sidebar/pins';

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
    installBridge(({ cmd }) => {
      if (cmd === 'get_library_pins') throw 'base verrouillée';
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
    const { posted } = installBridge(({ cmd }) => (cmd === 'get_library_pins' ? [{ kind, id: 'a1', title: 'X' }] : null));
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
