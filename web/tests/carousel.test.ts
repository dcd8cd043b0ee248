// The horizontal carousels: where content lies beyond the visible part, the
// fades and arrows that follow it, and the arrows' slide.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createRawSnippet, flushSync, mount, unmount } from 'svelte';

const { default: Carousel } = await import('../src/lib/components/Carousel.svelte');
const { carouselEdges } = await import('../src/lib/components/carousel');

describe('carousel edges', () => {
  it.each([
    ['everything fits', 0, 300, 300, false, false],
    ['at the start of a long row', 0, 300, 1000, false, true],
    ['within the rounding slack of the start', 2, 300, 1000, false, true],
    ['in the middle', 350, 300, 1000, true, true],
    ['at the end, a pixel short', 699, 300, 1000, true, false]
  ])('%s', (_what, left, width, content, before, after) => expect(carouselEdges(left, width, content)).toEqual({ before, after }));
});

describe('carousel', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  afterEach(() => {
    unmount(component);
    host.remove();
  });

  function show(content: number) {
    host = document.createElement('div');
    document.body.append(host);
    const children = createRawSnippet(() => ({ render: () => '<div><span>a</span><span>b</span></div>' }));
    component = mount(Carousel, { target: host, props: { children } });
    flushSync();
    const row = host.querySelector<HTMLElement>('[data-carousel-row]')!;
    let left = 0;
    Object.defineProperty(row, 'clientWidth', { configurable: true, get: () => 300 });
    Object.defineProperty(row, 'scrollWidth', { configurable: true, get: () => content });
    Object.defineProperty(row, 'scrollLeft', { configurable: true, get: () => left, set: (v: number) => (left = v) });
    const scrollTo = (v: number) => {
      left = v;
      row.dispatchEvent(new Event('scroll'));
      flushSync();
    };
    return { row, scrollTo };
  }
  const arrow = (which: 'previous' | 'next') => host.querySelector<HTMLButtonElement>(`[data-carousel-${which}]`)!;
  const shown = (b: HTMLButtonElement) => [b.classList.contains('cachee'), b.tabIndex, b.getAttribute('aria-hidden')];

  it('shows no arrow and no fade when its items fit', () => {
    const { row, scrollTo } = show(300);
    scrollTo(0);
    expect([shown(arrow('previous')), shown(arrow('next'))]).toEqual([[true, -1, 'true'], [true, -1, 'true']]);
    expect([row.classList.contains('avant'), row.classList.contains('apres')]).toEqual([false, false]);
  });

  it('fades and offers the arrow on the side where content lies, and slides by most of the width', () => {
    const { row, scrollTo } = show(1000);
    scrollTo(0);
    expect([shown(arrow('previous')), shown(arrow('next'))]).toEqual([[true, -1, 'true'], [false, 0, 'false']]);
    expect([row.classList.contains('avant'), row.classList.contains('apres')]).toEqual([false, true]);
    const scrollBy = vi.fn();
    row.scrollBy = scrollBy as any;
    arrow('next').click();
    expect(scrollBy).toHaveBeenCalledWith({ left: 255, behavior: 'smooth' });
    scrollTo(700);
    expect([shown(arrow('previous')), shown(arrow('next'))]).toEqual([[false, 0, 'false'], [true, -1, 'true']]);
    arrow('previous').click();
    expect(scrollBy).toHaveBeenLastCalledWith({ left: -255, behavior: 'smooth' });
  });

  it('takes its first edges from the resize observer, without laying the page out while it is built', () => {
    const reports: (() => void)[] = [];
    vi.stubGlobal('ResizeObserver', class {
      constructor(report: () => void) {
        reports.push(report);
      }
      observe() {}
      disconnect() {}
    });
    const widthReads = vi.spyOn(Element.prototype, 'scrollWidth', 'get');
    try {
      const { row } = show(1000);
      expect(widthReads).not.toHaveBeenCalled();
      expect(shown(arrow('next'))).toEqual([true, -1, 'true']);
      reports.forEach((report) => report());
      flushSync();
      expect(shown(arrow('next'))).toEqual([false, 0, 'false']);
      expect(row.classList.contains('apres')).toBe(true);
    } finally {
      widthReads.mockRestore();
      vi.unstubAllGlobals();
    }
  });
});
