// The web view's message channel copies what the page sends with the
// structured clone (as WebKit does), which refuses the page's reactive
// proxies: the tag dialogs' tests send through the same copy.
export function cloneLikeTheShell() {
  const real = (window as any).__TAVRELO__;
  (window as any).__TAVRELO__ = { ...real, invoke: (cmd: string, args: unknown) => real.invoke(cmd, structuredClone(args)) };
}
