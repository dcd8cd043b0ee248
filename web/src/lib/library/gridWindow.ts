// A window over a long in-memory list drawn as rows of equal height (a grid
// of cards, or one item a row): only the rows near the viewport are in the
// document, the rest are empty space above and below, so the scroll bar and
// the scroll position keep their meaning.

export interface GridGeometry {
  /** Items in the list. */
  count: number;
  /** Items in one row (≥ 1). */
  columns: number;
  /** Height of one row, its gap below included, in pixels (> 0). */
  rowHeight: number;
  /** How far the viewport's top lies below the list's top (negative: the list starts lower). */
  top: number;
  /** Height of the viewport. */
  height: number;
  /** Rows kept above and below what is on screen. */
  overscan: number;
}

export interface GridSlice {
  /** Items [from, to) are drawn. */
  from: number;
  to: number;
  /** Empty space above and below the drawn rows. */
  padTop: number;
  padBottom: number;
}

export function gridSlice(g: GridGeometry): GridSlice {
  const columns = Math.max(1, Math.floor(g.columns) || 1);
  const rowHeight = g.rowHeight > 0 && Number.isFinite(g.rowHeight) ? g.rowHeight : 1;
  const count = Math.max(0, Math.floor(g.count));
  const rows = Math.ceil(count / columns);
  const top = Number.isFinite(g.top) ? g.top : 0;
  const height = Math.max(0, Number.isFinite(g.height) ? g.height : 0);
  // Scrolled past the end (the list just got shorter): the last rows are the ones on screen.
  const onScreen = Math.ceil(height / rowHeight);
  const firstRow = Math.max(0, Math.min(Math.floor(top / rowHeight) - g.overscan, rows - onScreen - g.overscan));
  const lastRow = Math.min(rows, Math.max(firstRow, Math.ceil((top + height) / rowHeight) + g.overscan));
  return {
    from: firstRow * columns,
    to: Math.min(count, lastRow * columns),
    padTop: firstRow * rowHeight,
    padBottom: (rows - lastRow) * rowHeight
  };
}

/**
 * The columns a CSS `repeat(auto-fill, minmax(min, 1fr))` track list makes
 * in `width` pixels with `gap` between columns.
 */
export function autoFillColumns(width: number, min: number, gap: number): number {
  if (!(width > 0) || !(min > 0)) return 1;
  return Math.max(1, Math.floor((width + gap) / (min + gap)));
}

/** The scroll offset, from the list's top, that brings item `index` to the viewport's top. */
export function offsetOfItem(index: number, columns: number, rowHeight: number): number {
  return Math.floor(Math.max(0, index) / Math.max(1, columns)) * rowHeight;
}

/** The nearest ancestor of `el` that scrolls vertically, or null when the page itself scrolls. */
export function scrollParent(el: HTMLElement): HTMLElement | null {
  for (let p = el.parentElement; p; p = p.parentElement) {
    const o = getComputedStyle(p).overflowY;
    if (o === 'auto' || o === 'scroll') return p;
  }
  return null;
}

export interface ScrollFollow {
  /** The scrolling ancestor followed, or null for the window. */
  scroller: HTMLElement | null;
  /** Asks for one `measure` at the next frame (calls within a frame merge). */
  later: () => void;
  stop: () => void;
}

/**
 * Calls `measure` once a frame at most while `el`'s scrolling ancestor (or
 * the window) scrolls, or `el` or that ancestor is resized: what a window of
 * rows needs to follow the view.
 */
export function followScroll(el: HTMLElement, measure: () => void): ScrollFollow {
  const scroller = scrollParent(el);
  const target: EventTarget = scroller ?? window;
  let frame = 0;
  const later = () => {
    if (frame || typeof requestAnimationFrame === 'undefined') return;
    frame = requestAnimationFrame(() => {
      frame = 0;
      measure();
    });
  };
  target.addEventListener('scroll', later, { passive: true });
  const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(later);
  ro?.observe(el);
  if (scroller) ro?.observe(scroller);
  return {
    scroller,
    later,
    stop() {
      target.removeEventListener('scroll', later);
      ro?.disconnect();
      if (frame) cancelAnimationFrame(frame);
      frame = 0;
    }
  };
}
