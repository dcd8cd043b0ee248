// The library selector's counts and where a change of library leads.
import { describe, expect, it } from 'vitest';
import { libraryCounts, managePanelPlace, routeAfterLibraryChange } from '../src/lib/sidebar/sidebar';

describe('library selector', () => {
  it.each([[1, 1, '1 titre · 1 album'], [2, 3, '2 titres · 3 albums'], [0, 0, '0 titres · 0 albums']])(
    '%i tracks and %i albums read %j', (tracks, albums, text) => expect(libraryCounts(tracks, albums)).toBe(text));

  it.each([
    ['/library/3/albums/17', '/library/9/albums'],
    ['/library/3/genres', '/library/9/genres'],
    ['/library/3/mixes', '/library/9'],
    ['/library/3', '/library/9'],
    ['/playlists', null],
    ['/', null]
  ])('from %s goes to %s', (path, next) => expect(routeAfterLibraryChange(path, 9)).toBe(next));

  // A list 248 px wide at the left of the window (8 → 256).
  const list = { left: 8, right: 256 };
  it.each([
    ['beside the list, level with its button', list, 200, { width: 1280, height: 900 }, { left: 262, top: 192, bottom: null, maxHeight: 884 }],
    ['never above the window top', list, 10, { width: 1280, height: 900 }, { left: 262, top: 8, bottom: null, maxHeight: 884 }],
    ['pinned to the bottom when a tall panel would pass it', list, 400, { width: 1280, height: 900 }, { left: 262, top: null, bottom: 8, maxHeight: 884 }],
    ['exactly fitting at the right edge', list, 100, { width: 610, height: 900 }, { left: 262, top: 92, bottom: null, maxHeight: 884 }],
    ['flipped to the left of a list near the right edge', { left: 700, right: 948 }, 100, { width: 1000, height: 700 }, { left: 354, top: 92, bottom: null, maxHeight: 684 }],
    ['kept 8 px from the left when it fits on neither side', { left: 100, right: 348 }, 100, { width: 500, height: 700 }, { left: 8, top: 92, bottom: null, maxHeight: 684 }]
  ])('places the management panel %s', (_what, box, top, win, place) => expect(managePanelPlace(box, top, win)).toEqual(place));
});
