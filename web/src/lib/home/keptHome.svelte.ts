// Home is built once and kept between visits (see the layout): `built` turns
// true on the first visit and stays; `fadeIn` gives each return the fade a
// newly built page has (`.page` in the layout), without building it again;
// `skipFocus` sends the keyboard past it while it is hidden.

/** The same fade as a new page's: 120 ms, after 60 ms. */
const FADE: KeyframeAnimationOptions = { duration: 120, delay: 60, easing: 'ease', fill: 'backwards' };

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
    /** Svelte action: fades the element in each time `shown` turns true after its first showing. */
    fadeIn(node: HTMLElement, shown: boolean) {
      let was = shown;
      return {
        update(now: boolean) {
          if (now && !was) node.animate?.([{ opacity: 0 }, { opacity: 1 }], FADE);
          was = now;
        }
      };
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
