// A Svelte action that calls `onnear` once, the first time its element comes
// within `margin` pixels of the visible part of the nearest scrolling
// ancestor (the page when none), so that costly content is only built for
// what the listener may reach soon. Without IntersectionObserver the element
// counts as near at once.
export interface NearOptions {
  margin?: number;
  onnear: () => void;
}

/**
 * The nearest ancestor of `el` that scrolls on either axis, or null for the
 * page itself. An element marked `data-scroller` is known to scroll and is
 * taken without reading its style: a card built among many others would
 * otherwise bring the whole page's style up to date, once per card.
 */
export function scrollingAncestor(el: Element | null | undefined): Element | null {
  for (let p = el?.parentElement; p; p = p.parentElement) {
    if (p.hasAttribute('data-scroller')) return p;
    const style = getComputedStyle(p);
    if (/(auto|scroll)/.test(style.overflowY + style.overflowX)) return p;
  }
  return null;
}

export function nearViewport(node: HTMLElement, options: NearOptions) {
  let current = options;
  let observer: IntersectionObserver | null = null;
  if (typeof IntersectionObserver === 'undefined') {
    current.onnear();
    return { update: (next: NearOptions) => (current = next) };
  }
  observer = new IntersectionObserver(
    (entries) => {
      if (!entries.some((e) => e.isIntersecting)) return;
      observer?.disconnect();
      observer = null;
      current.onnear();
    },
    { root: scrollingAncestor(node), rootMargin: `${current.margin ?? 400}px` }
  );
  observer.observe(node);
  return {
    update: (next: NearOptions) => (current = next),
    destroy: () => observer?.disconnect()
  };
}
