// Clicks on the page's own links, seen before the router acts on them: the
// router waits for the next frame before it starts a navigation, and the
// reads the next page needs can start at the click instead.

/** The address (path, query and fragment) a plain left click on an in-app link is about to open, when it is another page than this one; else null. */
export function clickedPageLink(event: MouseEvent, here: { origin: string; pathname: string } = location): URL | null {
  if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey || event.defaultPrevented) return null;
  const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
  if (!link || (link.getAttribute('target') ?? '_self') !== '_self' || link.hasAttribute('download')) return null;
  let to: URL;
  try {
    to = new URL(link.getAttribute('href') ?? '', document.baseURI);
  } catch {
    return null;
  }
  return to.origin === here.origin && to.pathname !== here.pathname ? to : null;
}

/**
 * Calls `opening` with the path of each such click. When it answers true
 * (its page's reads are under way), the page opens at once through `go`,
 * without the frame the router would wait first, so that it is built before
 * the answers come in; other clicks are left to the router. Answers the
 * function that stops watching.
 */
export function watchPageLinks(opening: (path: string) => boolean, go: (href: string) => unknown, doc: Document = document): () => void {
  // Captured, ahead of the router's own handler, which leaves a click whose default is prevented alone.
  const onClick = (event: MouseEvent) => {
    const to = clickedPageLink(event);
    if (!to || !opening(to.pathname)) return;
    event.preventDefault();
    go(to.pathname + to.search + to.hash);
  };
  doc.addEventListener('click', onClick, true);
  return () => doc.removeEventListener('click', onClick, true);
}
