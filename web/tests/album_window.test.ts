// The albums tab's window over the back end's grid: blocks asked for as the
// view needs them, a bounded number held, a new filter starting again at
// the top with late answers of the old one dropped, and the grid read again
// where it stands after a change.
import { describe, expect, it } from 'vitest';
import { BLOCK, HELD, MARGIN, albumAt, createAlbumWindow, loadedRun, type AlbumWindowState, type GridPage } from '../src/lib/library/albumWindow';

type Album = { id: string };
interface Asked {
  offset: number;
  limit: number;
  withLists: boolean;
  answer: (page: Partial<GridPage<Album>>) => void;
  fail: (e: unknown) => void;
}

/** A grid of `total` albums named by filter and index, answered when the test says. */
function harness(total: number) {
  const asked: Asked[] = [];
  const states: AlbumWindowState<Album>[] = [];
  const errors: string[] = [];
  let filter = 'f0';
  const w = createAlbumWindow<Album>(
    (offset, limit, withLists) =>
      new Promise((resolve, reject) =>
        asked.push({
          offset,
          limit,
          withLists,
          answer: (page) => resolve({ albums: [], total, library_total: total, letters: [], genres: [], years: [], ...page }),
          fail: reject
        })
      ),
    (s) => states.push(s),
    (where) => errors.push(where)
  );
  const block = (offset: number, f = filter, n = total) =>
    Array.from({ length: Math.max(0, Math.min(BLOCK, n - offset)) }, (_, k) => ({ id: `${f}-${offset + k}` }));
  /** Answers every pending request as the grid of `f` stands. */
  const answerAll = async (f = filter, n = total) => {
    for (const a of asked.splice(0)) a.answer({ albums: block(a.offset, f, n), total: n, letters: [{ letter: 'A', offset: 0 }] });
    await new Promise((r) => setTimeout(r, 0));
  };
  return { w, asked, states, errors, answerAll, block, setFilter: (f: string) => (filter = f), last: () => states.at(-1)! };
}

describe('album grid window', () => {
  it('opens with the first block and the lists, then asks only for the blocks of the view and its margin', async () => {
    const h = harness(20000);
    void h.w.reset(0, 30);
    expect(h.asked.map((a) => [a.offset, a.limit, a.withLists])).toEqual([[0, BLOCK, true]]);
    await h.answerAll();
    expect(h.last().total).toBe(20000);
    expect(h.last().letters.get('A')).toBe(0);
    expect(albumAt(h.last(), 29)?.id).toBe('f0-29');

    // Scrolled to the middle: the blocks around it, nothing between.
    const from = 10000;
    h.w.want(from, from + 30);
    const expected = [];
    for (let b = Math.floor((from - MARGIN) / BLOCK); b <= Math.floor((from + 30 + MARGIN - 1) / BLOCK); b++) expected.push(b * BLOCK);
    expect(h.asked.map((a) => a.offset)).toEqual(expected);
    expect(h.asked.every((a) => !a.withLists)).toBe(true);
    await h.answerAll();
    expect(albumAt(h.last(), from)?.id).toBe(`f0-${from}`);
    expect(albumAt(h.last(), 5000)).toBeNull();
    // Asked again for the same view: nothing new.
    h.w.want(from + 1, from + 31);
    expect(h.asked).toEqual([]);
  });

  it('holds a bounded number of blocks, the farthest from the view dropped first', async () => {
    const h = harness(100000);
    void h.w.reset(0, 30);
    await h.answerAll();
    for (let at = 0; at < 40 * BLOCK; at += BLOCK) {
      h.w.want(at, at + 30);
      await h.answerAll();
    }
    const held = [...h.last().blocks.keys()];
    expect(held.length).toBeLessThanOrEqual(HELD);
    expect(held).toContain(39);
    expect(held).not.toContain(0);
    // Back at the top: the first block is asked for again.
    h.w.want(0, 30);
    expect(h.asked.map((a) => a.offset)).toEqual([0]);
  });

  it('a new filter starts at the top; the old filter\'s late answers are dropped', async () => {
    const h = harness(5000);
    void h.w.reset(0, 30);
    await h.answerAll();
    h.w.want(2400, 2430);
    const late = h.asked.splice(0);
    h.setFilter('f1');
    void h.w.reset(0, 30);
    // While the new grid is read, the view asks for nothing of the old one.
    h.w.want(2400, 2430);
    expect(h.asked.map((a) => [a.offset, a.withLists])).toEqual([[0, true]]);
    for (const a of late) a.answer({ albums: h.block(a.offset, 'f0'), total: 5000 });
    await h.answerAll('f1', 7);
    const s = h.last();
    expect(s.total).toBe(7);
    expect(loadedRun(s, 3).map((a) => a.id)).toEqual(['f1-0', 'f1-1', 'f1-2', 'f1-3', 'f1-4', 'f1-5', 'f1-6']);
    expect([...s.blocks.keys()]).toEqual([0]);
  });

  it('after a change, reads the grid again where it stands and replaces it whole', async () => {
    const h = harness(3000);
    void h.w.reset(0, 30);
    await h.answerAll();
    h.w.want(1200, 1230);
    await h.answerAll();
    const before = h.states.length;
    void h.w.refresh();
    // The old albums stay shown until the new ones come.
    expect(h.states.length).toBe(before);
    const offsets = h.asked.map((a) => a.offset);
    expect(offsets).toContain(1200);
    expect(offsets).not.toContain(0);
    expect(h.asked[0].withLists).toBe(true);
    // One album fewer, renamed ones: the new texts where the view stands.
    await h.answerAll('f2', 2999);
    expect(h.last().total).toBe(2999);
    expect(albumAt(h.last(), 1200)?.id).toBe('f2-1200');
    expect(albumAt(h.last(), 0)).toBeNull();
  });

  it('a failed block is asked for again the next time the view needs it', async () => {
    const h = harness(1000);
    void h.w.reset(0, 30);
    await h.answerAll();
    h.w.want(600, 630);
    for (const a of h.asked.splice(0)) a.fail(new Error('busy'));
    await new Promise((r) => setTimeout(r, 0));
    expect(h.errors).toContain('suite');
    h.w.want(600, 630);
    expect(h.asked.map((a) => a.offset)).toContain(600);
  });
});
