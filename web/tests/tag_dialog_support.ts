import { flushSync, mount, unmount } from 'svelte';

// The web view's message channel copies what the page sends with the
// structured clone (as WebKit does), which refuses the page's reactive
// proxies: the tag dialogs' tests send through the same copy.
export function cloneLikeTheShell() {
  const real = (window as any).__TAVRELO__;
  (window as any).__TAVRELO__ = { ...real, invoke: (cmd: string, args: unknown) => real.invoke(cmd, structuredClone(args)) };
}

const mounted: any[] = [];

/** Mounts `component` in an element of its own and answers that element. */
export function show(component: any, props: Record<string, unknown> = {}) {
  const target = document.createElement('div');
  document.body.appendChild(target);
  mounted.push(mount(component, { target, props }));
  flushSync();
  return target;
}

/** Unmounts every component `show` mounted. */
export function unmountAll() {
  while (mounted.length) unmount(mounted.pop());
}

/** Waits, flushing the page's updates, until `check` holds (at most `ms`). */
export async function until(check: () => unknown, ms = 3000) {
  const end = Date.now() + ms;
  for (;;) {
    flushSync();
    if (check()) return;
    if (Date.now() > end) throw new Error('condition not met in time');
    await new Promise((r) => setTimeout(r, 5));
  }
}
