// Home is built once and kept between visits (see the layout): `built` turns
// true on the first visit and stays; a return shows it at once, as it was;
// `skipFocus` sends the keyboard past it while it is hidden; `homeReturn`
// shows it on a return before the router has drawn the route.

const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

export function keepHome(atHome: () => boolean) {
  let built = $state(false);
  $effect.pre(() => {
    if (atHome()) built = true;
  });
  return {
    get built() {
      return built || atHome();
    },
    /** Svelte action: while `hidden`, focus arriving inside goes on to the next control outside, or back to the one before when coming from after it. */
    skipFocus(node: HTMLElement, hidden: boolean) {
      const onFocus = (event: FocusEvent) => {
        if (!hidden) return;
        const from = event.relatedTarget instanceof Node ? event.relatedTarget : null;
        const backwards = !!from && !!(node.compareDocumentPosition(from) & Node.DOCUMENT_POSITION_FOLLOWING) && !node.contains(from);
        const outside = [...document.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => !node.contains(el) && el.getClientRects().length > 0);
        const after = outside.filter((el) => node.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING);
        const before = outside.filter((el) => node.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_PRECEDING);
        const next = backwards ? before.at(-1) : after[0];
        if (next) next.focus();
        else (event.target as HTMLElement).blur();
      };
      node.addEventListener('focusin', onFocus);
      return {
        update(now: boolean) {
          hidden = now;
        },
        destroy() {
          node.removeEventListener('focusin', onFocus);
        }
      };
    }
  };
}

/** Whether a fresh answer says the same as the one shown (same JSON text): a kept page then leaves it as it is. */
export function sameAnswer(shown: unknown, fresh: unknown): boolean {
  if (shown === fresh) return true;
  if (shown == null || fresh == null) return false;
  try {
    return JSON.stringify(shown) === JSON.stringify(fresh);
  } catch {
    return false;
  }
}

/** The part of a router navigation that a return to home looks at; its `complete` promise tells one navigation from another. */
export interface HomeNavigation {
  type: string | null;
  from: { url: URL } | null;
  to: { url: URL } | null;
  complete: Promise<unknown> | null;
}

/**
 * A return to the kept home, shown as soon as the router has taken the
 * navigation on (its `navigating` names it, past every `beforeNavigate`
 * that could cancel it) instead of once the route is loaded and drawn. The
 * rest of the router's work (the page state, the focus reset, its
 * callbacks) holds one task of the page's thread for as long as its four
 * answers take to come, so it is held (`hold`, from `onNavigate`) until home
 * has read its answers (`answered`) and a frame has drawn them, at most
 * `limitMs`, and at once when another navigation begins. `ahead` is true
 * from the show until the router arrives; the links that mark the open page
 * read it through `shownPage`.
 */
export function makeHomeReturn(frame: (run: () => void) => unknown = (run) => requestAnimationFrame(() => setTimeout(run, 0)), limitMs = 150) {
  let ahead = $state(false);
  let target: Promise<unknown> | null = null;
  let answers = false;
  let release: (() => void) | null = null;
  let limit: ReturnType<typeof setTimeout> | undefined;
  const free = () => {
    const go = release;
    release = null;
    clearTimeout(limit);
    go?.();
  };
  // Frees the hold under way once a frame has been drawn, unless it ended meanwhile.
  const afterFrame = () => {
    const held = release;
    frame(() => release === held && free());
  };
  return {
    get ahead() {
      return ahead;
    },
    /** The router's navigation under way changed: a return from another page to a kept home shows it now; any other releases one held. */
    navigating(nav: HomeNavigation | null, kept: boolean) {
      if (!nav?.complete || nav.complete === target) return;
      free();
      if (!kept || nav.type === 'enter' || nav.to?.url.pathname !== '/' || nav.from?.url.pathname === '/') return;
      target = nav.complete;
      answers = false;
      ahead = true;
    },
    /** From `onNavigate`: the promise the router waits for before it draws a return shown ahead; nothing for another navigation. */
    hold(nav: HomeNavigation): Promise<void> | undefined {
      if (!ahead || !nav.complete || nav.complete !== target) return undefined;
      free();
      return new Promise<void>((resolve) => {
        release = resolve;
        limit = setTimeout(free, limitMs);
        if (answers) afterFrame();
      });
    },
    /** Home has read its answers for the visit shown ahead: the router goes on after the frame that draws them. */
    answered() {
      if (!ahead || answers) return;
      answers = true;
      if (release) afterFrame();
    },
    /** The router arrived (any navigation): the page state says again which page is open. */
    arrived() {
      free();
      target = null;
      ahead = false;
    }
  };
}

/** The layout's return to home, which the links that mark the open page follow too. */
export const homeReturn = makeHomeReturn();

const HOME_PAGE = { pathname: '/', search: '' };

/** The page on screen: home while a return to it is shown ahead of the router, else the router's address. */
export const shownPage = (url: { pathname: string; search: string }): { pathname: string; search: string } => (homeReturn.ahead ? HOME_PAGE : url);
