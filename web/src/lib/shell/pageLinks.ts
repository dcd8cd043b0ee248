// Clicks on the page's own links, seen before the router acts on them: the
// router waits for the next frame before it starts a navigation, and the
// reads the next page needs can start at the click instead.

/** The path a plain left click on an in-app link is about to open, when it is another page than this one; else null. */
export function clickedPagePath(event: MouseEvent, here: { origin: string; pathname: string } = location): string | null {
  if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey || event.defaultPrevented) return null;
  const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
  if (!link || (link.getAttribute('target') ?? '_self') !== '_self' || link.hasAttribute('download')) return null;
  let to: URL;
  try {
    to = new URL(link.getAttribute('href') ?? '', document.baseURI);
  } catch {
    return null;
  }
  return to.origin === here.origin && to.pathname !== here.pathname ? to.pathname : null;
}

/** Calls `opening` with that path on each such click; answers the function that stops watching. */
export function watchPageLinks(opening: (path: string) => void, doc: Document = document): () => void {
  // Captured, ahead of the router's own handler.
  const onClick = (event: MouseEvent) => {
    const path = clickedPagePath(event);
    if (path != null) opening(path);
  };
  doc.addEventListener('click', onClick, true);
  return () => doc.removeEventListener('click', onClick, true);
}
