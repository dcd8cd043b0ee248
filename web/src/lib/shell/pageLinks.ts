// Clicks on the page's own links, seen before the router acts on them: the
// router waits for the next frame (and a task after it) before it starts a
// navigation, so that the click's own feedback is painted first. Here every
// page opens from the click itself, and the reads the next page needs start
// at the click too.

/** The address (path, query and fragment) a plain left click on an in-app link is about to open, when it is another page than this one; else null. */
export function clickedPageLink(event: MouseEvent, here: { origin: string; pathname: string } = location): URL | null {
  if (event.button !== 0 || event.metaKey || event.ctrlKey || event.shiftKey || event.altKey || event.defaultPrevented) return null;
  const link = event.target instanceof Element ? event.target.closest('a[href]') : null;
  if (!link || (link.getAttribute('target') ?? '_self') !== '_self' || link.hasAttribute('download')) return null;
  if ((link.getAttribute('rel') ?? '').split(/\s+/).includes('external') || linkOption(link, 'reload')) return null;
  let to: URL;
  try {
    to = new URL(link.getAttribute('href') ?? '', document.baseURI);
  } catch {
    return null;
  }
  return to.origin === here.origin && to.pathname !== here.pathname ? to : null;
}

/** How the router reads its link options: the nearest `data-sveltekit-<name>` on the link or above it, on unless "false" or "off". */
function linkOption(link: Element, name: string): boolean {
  const value = link.closest(`[data-sveltekit-${name}]`)?.getAttribute(`data-sveltekit-${name}`);
  return value != null && value !== 'false' && value !== 'off';
}

/** The router's options a link asks for, as `goto` takes them. */
export interface PageLinkOptions {
  keepFocus: boolean;
  noScroll: boolean;
  replaceState: boolean;
}

/**
 * The handler of a click on the page: on such a link, calls `opening` with
 * its path (it starts the reads of that page, if any), then opens the page
 * at once through `go`, with the options the link asks for, without the
 * frame the router would wait first: a page that reads nothing is then built
 * a frame sooner, and one that reads is built before its answers come in.
 */
export function pageLinkClick(opening: (path: string) => unknown, go: (href: string, options: PageLinkOptions) => unknown) {
  return (event: MouseEvent) => {
    const to = clickedPageLink(event);
    if (!to) return;
    const link = (event.target as Element).closest('a[href]')!;
    opening(to.pathname);
    event.preventDefault();
    go(to.pathname + to.search + to.hash, { keepFocus: linkOption(link, 'keepfocus'), noScroll: linkOption(link, 'noscroll'), replaceState: linkOption(link, 'replacestate') });
  };
}

/**
 * Watches the clicks with `pageLinkClick` on the body, as they bubble: after
 * the page's own handlers (Svelte runs them on the app's root element),
 * which may take a click for themselves (a selection, a menu) by preventing
 * its default, and ahead of the router's, on the document element, which
 * then leaves it alone. Answers the function that stops watching.
 */
export function watchPageLinks(opening: (path: string) => unknown, go: (href: string, options: PageLinkOptions) => unknown, doc: Document = document): () => void {
  const onClick = pageLinkClick(opening, go);
  const body = doc.body;
  body.addEventListener('click', onClick);
  return () => body.removeEventListener('click', onClick);
}
