// The web view's message channel copies what the page sends with the
// structured clone (as WebKit does), which refuses the page's reactive
// proxies: the tag dialogs' tests send through the same copy.
export function cloneLikeTheShell() {
  const real = (window as any).__TAVRELO__;
  (window as any).__TAVRELO__ = { ...real, invoke: (cmd: string, args: unknown) => real.invoke(cmd, structuredClone(args)) };
}

// jsdom has no Web Animations: the shared tag widgets fade in and out, so an
// animation that ends at once stands in for it.
(Element.prototype as any).animate ??= function () {
  const animation: any = { cancel() {}, finish() {}, play() {}, pause() {}, currentTime: 0, effect: null };
  setTimeout(() => animation.onfinish?.());
  return animation;
};
