// Closing a menu or popover on a press outside it or on Escape. The press
// listener starts 50 ms after opening, so that the click which opened the
// menu does not close it again.
export const OUTSIDE_DELAY_MS = 50;

/** Calls `close` on a press outside `root()` or on Escape; answers the function that stops listening. */
export function closeOnOutside(root: () => Element | null | undefined, close: () => void, delayMs = OUTSIDE_DELAY_MS): () => void {
  const outside = (e: MouseEvent) => {
    const el = root();
    if (el && e.target instanceof Node && !el.contains(e.target)) close();
  };
  const key = (e: KeyboardEvent) => {
    if (e.key === 'Escape') close();
  };
  const timer = setTimeout(() => document.addEventListener('mousedown', outside, true), delayMs);
  document.addEventListener('keydown', key);
  return () => {
    clearTimeout(timer);
    document.removeEventListener('mousedown', outside, true);
    document.removeEventListener('keydown', key);
  };
}
