// Merging the same item found in several sources, and where results lead.
import { describe, expect, it } from 'vitest';
import { createQueryGate, mergeVersions, normalise, resultRoute, trackQueue, type SearchResult } from '../src/lib/search/search';

const libraries = [{ id: 1, server_id: null }, { id: 2, server_id: 7 }];
const r = (id: number, result_type: any, title: string, subtitle: string | null, library_id: number, path?: string): SearchResult =>
  ({ id, result_type, title, subtitle, library_id, path }) as SearchResult;

describe('mergeVersions', () => {
  const results = [
    r(1, 'album', 'Kind of Blue', 'Miles Davis', 1),
    r(2, 'album', 'KIND  of blue ', 'Miles Davis', 2),
    r(3, 'album', 'Kind of Blue', 'Miles Davis', 1),
    r(4, 'artist', 'Björk', 'local subtitle', 1),
    r(5, 'artist', 'bjork', 'other subtitle', 2),
    r(6, 'track', 'So What', 'Miles Davis', 1, 'remote://7/abc'),
    r(7, 'track', 'So What', 'Miles Davis', 1, '/m/so what.flac'),
    r(8, 'album', 'Kind of Blue', 'Someone else', 1)
  ];

  it('keeps one local and one remote version per item, local first by default', () => {
    const merged = mergeVersions(results, libraries, true, false);
    expect(merged.map((m) => [m.id, m.versions.map((v) => [v.result.id, v.remote])])).toEqual([
      [1, [[1, false], [2, true]]],
      [4, [[4, false], [5, true]]],
      [7, [[7, false], [6, true]]],
      [8, [[8, false]]]
    ]);
  });

  it('puts the server copy first when it is preferred', () => {
    const merged = mergeVersions(results, libraries, true, true);
    expect(merged.map((m) => m.id)).toEqual([2, 5, 6, 8]);
    expect(merged[0].versions.map((v) => v.remote)).toEqual([true, false]);
  });

  it('gives every result one version without merging', () => {
    const merged = mergeVersions(results.slice(0, 2), libraries, false, true);
    expect(merged.map((m) => [m.id, m.versions.length, m.versions[0].remote])).toEqual([[1, 1, false], [2, 1, true]]);
  });

  it('normalises accents, case and blanks', () => expect(normalise('  Ÿé  \t Çà ')).toBe('ye ca'));
});

describe('results', () => {
  it.each([
    [r(3, 'album', 'A', null, 4), '/library/4/albums/3'],
    [r(9, 'artist', 'B', null, 4), '/library/4/artists/9'],
    [r(1, 'composer', 'Bach, J. S.', null, 2), '/library/2/composers/Bach%2C%20J.%20S.'],
    [r(1, 'track', 'T', null, 2, '/x'), null]
  ])('%j opens %s', (result, route) => expect(resultRoute(result)).toBe(route));

  it('queues the track results, with a chosen version in place of its row', () => {
    const a = r(1, 'track', 'A', null, 1, '/a');
    const b = r(2, 'track', 'B', null, 1, '/b');
    const remoteB = r(3, 'track', 'B', null, 2, 'remote://7/b');
    const list = [a, r(5, 'album', 'X', null, 1), b, r(6, 'track', 'no path', null, 1)];
    expect(trackQueue(list).map((x) => x.path)).toEqual(['/a', '/b']);
    expect(trackQueue(list, { at: b, by: remoteB }).map((x) => x.path)).toEqual(['/a', 'remote://7/b']);
  });

  it('lets only the answer for the latest text land', () => {
    const gate = createQueryGate();
    gate.set('abc');
    gate.set('ab');
    expect([gate.accepts('abc'), gate.accepts('ab')]).toEqual([false, true]);
  });
});
