// The dialogs' own diff rules: shared values, the edit for several files and
// for one, and values read as text.
import { describe, expect, it } from 'vitest';
import { MIXED, commonValues, diffMulti, diffSingle, valuesOf } from '../src/lib/tags/model';
import { fieldState } from '../src/lib/tags/multiEdit';

describe('tag dialog model', () => {
  it('marks a field MIXED when the files disagree, an absent value counting as empty', () => {
    const common = commonValues([{ title: 'A', year: '' }, { title: 'A', year: undefined as any }, { title: 'B', year: '' }]);
    expect(common).toEqual({ title: MIXED, year: '' });
    expect(MIXED).not.toBe('valeurs multiples');
    expect(commonValues([])).toEqual({});
  });

  it.each([
    ['an untouched mixed field is never written', { title: '' }, [], {}],
    ['a touched emptied mixed field clears it everywhere', { title: '' }, ['title'], { title: '' }],
    ['a touched mixed field sends its text', { title: 'C' }, ['title'], { title: 'C' }],
    ['a shared field goes only when changed', { title: '', album: 'X' }, [], { album: 'X' }],
    ['a shared field changed back sends nothing', { title: '', album: 'Disque' }, ['album'], {}]
  ])('%s', (_case, edited, touched, expected) => {
    expect(diffMulti({ title: MIXED, album: 'Disque' }, edited, new Set(touched))).toEqual(expected);
  });

  it('keeps numbers, dates and odd text as text, and diffs one file against what was read', () => {
    const read = valuesOf({ track_number: 3, total_tracks: 12, year: '2001-03-12', title: 'a\u200fb\u0000c', comment: null });
    expect(read).toMatchObject({ track_number: '3', total_tracks: '12', year: '2001-03-12', title: 'a\u200fb\u0000c', comment: '' });
    expect(diffSingle(read, { ...read, track_number: '3/12', comment: '' })).toEqual({ track_number: '3/12' });
  });

  it('tells a mixed field erasing only when touched and blank', () => {
    const common = { artist: MIXED, album: 'A' } as const;
    expect(fieldState(common, { artist: ' ', album: 'A' }, new Set(['artist']), 'artist')).toEqual({ mixed: true, dirty: true, erasing: true });
    expect(fieldState(common, { artist: '', album: 'A' }, new Set(), 'artist')).toEqual({ mixed: true, dirty: false, erasing: false });
    expect(fieldState(common, { artist: '', album: '' }, new Set(['album']), 'album')).toEqual({ mixed: false, dirty: true, erasing: false });
  });
});
