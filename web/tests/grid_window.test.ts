// The albums tab's window over its cards: which items are drawn for a scroll
// position, and the space that stands in for the rest.
import { describe, expect, it } from 'vitest';
import { autoFillColumns, gridSlice, offsetOfItem } from '../src/lib/library/gridWindow';

const base = { count: 8000, columns: 5, rowHeight: 250, top: 0, height: 1000, overscan: 2 };

describe('gridSlice', () => {
  it.each([
    // at the top: 4 rows on screen + 2 below, whole rows only
    [{}, { from: 0, to: 30, padTop: 0, padBottom: (1600 - 6) * 250 }],
    // deep in the list: 2 rows above, the rows on screen, 2 below
    [{ top: 100_000 }, { from: 1990, to: 2030, padTop: 398 * 250, padBottom: (1600 - 406) * 250 }],
    // a part-row at the end is drawn, with no space after it
    [{ count: 8003, top: 1600 * 250 - 1000 }, { from: 7970, to: 8003, padTop: 1594 * 250, padBottom: 0 }],
    // the list starts below the viewport's top (the toolbar above it)
    [{ top: -300 }, { from: 0, to: 25, padTop: 0, padBottom: (1600 - 5) * 250 }],
    // scrolled past the end (the list just shrank under a filter): its last rows are drawn
    [{ count: 12, top: 50_000 }, { from: 0, to: 12, padTop: 0, padBottom: 0 }],
    [{ top: 10_000_000 }, { from: 7970, to: 8000, padTop: 1594 * 250, padBottom: 0 }],
    [{ count: 0 }, { from: 0, to: 0, padTop: 0, padBottom: 0 }],
    // unmeasured layouts still give a bounded window
    [{ columns: 0, rowHeight: 0, height: 1000 }, { from: 0, to: 1002, padTop: 0, padBottom: 6998 }]
  ])('%o', (change, expected) => {
    const s = gridSlice({ ...base, ...change });
    expect(s).toEqual(expected);
    // drawn rows and the space around them always add up to the whole list
    const g = { ...base, ...change };
    const cols = Math.max(1, g.columns);
    const rh = g.rowHeight > 0 ? g.rowHeight : 1;
    expect(s.padTop + Math.ceil((s.to - s.from) / cols) * rh + s.padBottom).toBe(Math.ceil(g.count / cols) * rh);
  });
});

describe('autoFillColumns and offsetOfItem', () => {
  it.each([
    [1000, 5], // (1000 + 20) / 200
    [979, 4],
    [180, 1],
    [100, 1],
    [0, 1]
  ])('%i px holds %i cards of 180 px with 20 px gaps', (width, columns) => {
    expect(autoFillColumns(width, 180, 20)).toBe(columns);
  });

  it('brings an item to the top of its row', () => {
    expect(offsetOfItem(0, 5, 250)).toBe(0);
    expect(offsetOfItem(4, 5, 250)).toBe(0);
    expect(offsetOfItem(5, 5, 250)).toBe(250);
    expect(offsetOfItem(7999, 5, 250)).toBe(1599 * 250);
  });
});
