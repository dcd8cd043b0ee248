// The library selector's counts and where a change of library leads.
import { describe, expect, it } from 'vitest';
import { libraryCounts, routeAfterLibraryChange } from '../src/lib/sidebar/sidebar';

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
});
