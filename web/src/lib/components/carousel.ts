// The rules of the horizontal carousels, apart from the drawing.

/** The share of the visible width an arrow slides by. */
export const CAROUSEL_STEP = 0.85;

/** Whether content lies before and after the visible part (2 px of slack for rounding). */
export function carouselEdges(scrollLeft: number, clientWidth: number, scrollWidth: number): { before: boolean; after: boolean } {
  return { before: scrollLeft > 2, after: scrollLeft + clientWidth < scrollWidth - 2 };
}
