// The sidebar's ordering rules.
import { describe, expect, it } from 'vitest';
import { moveEntry, moveSection, playlistEntryOrder, sectionOrder } from '../src/lib/sidebar/sidebar';

describe('sidebar order', () => {
  it.each([
    ['["pins","nope"]', ['pins', 'playlists', 'online']],
    ['oops', ['playlists', 'online', 'pins']],
    ['{"a":1}', ['playlists', 'online', 'pins']],
    ['["online","online",3]', ['online', 'playlists', 'pins']]
  ])('%s', (setting, order) => expect(sectionOrder(setting)).toEqual(order));

  it('moves a section next to its visible neighbour in the full order', () => {
    // online is hidden between playlists and pins: moving playlists down past pins.
    expect(moveSection(['playlists', 'online', 'pins'], 'playlists', 'pins')).toEqual(['online', 'pins', 'playlists']);
    expect(moveSection(['playlists', 'online', 'pins'], 'pins', 'playlists')).toEqual(['pins', 'playlists', 'online']);
    expect(moveSection(['playlists', 'online', 'pins'], 'online', 'online')).toEqual(['playlists', 'online', 'pins']);
  });

  it('puts entries missing from the stored order after the stored ones, in list order', () => {
    expect(playlistEntryOrder(['playlist:1', 'playlist:2', 'liked', 'recent'], '["recent","playlist:2"]')).toEqual(['recent', 'playlist:2', 'playlist:1', 'liked']);
    expect(moveEntry(['a', 'b', 'c'], 0, 2)).toEqual(['b', 'c', 'a']);
  });
});
