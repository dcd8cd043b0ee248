// A single-page application: nothing is rendered ahead of time, every route
// is drawn in the web view from the host page.
export const ssr = false;
export const prerender = false;
export const trailingSlash = 'never';

export async function load() {
  // Development builds only (the check is removed from the production build):
  // outside the shell, a mock bridge answers from fixtures so that a plain
  // browser can render the pages.
  if (import.meta.env.DEV && typeof window !== 'undefined' && !window.__TAVRELO__) {
    const { installMockBridge } = await import('$lib/mock/bridge');
    installMockBridge();
  }
  return {};
}
