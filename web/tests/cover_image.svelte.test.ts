// A cover in the page's document: it shows once its image has loaded, and
// stays shown when its place asks again for the same address.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import CoverImage from '../src/lib/covers/CoverImage.svelte';
import type { CoverSize } from '../src/lib/covers/covers';

let app: any;
afterEach(() => {
  if (app) unmount(app);
  app = null;
  document.body.innerHTML = '';
});

describe('CoverImage', () => {
  // Every place counts as near the view.
  vi.stubGlobal('IntersectionObserver', undefined);
  it('keeps a loaded picture visible when a new size resolves to the same address, and fades in a new one', async () => {
    const target = document.createElement('div');
    document.body.appendChild(target);
    const props = $state<{ path: string; size: CoverSize }>({ path: 'https://covers.test/a.jpg', size: '1x' });
    app = mount(CoverImage, { target, props });
    const img = () => target.querySelector('img') as HTMLImageElement;
    await vi.waitFor(() => expect(img()).not.toBeNull());
    img().dispatchEvent(new Event('load'));
    flushSync();
    expect(img().classList.contains('charge')).toBe(true);

    // A place that passes through here again with the same address (another
    // size, the same picture) gets no new load event from the engine.
    props.size = '2x';
    flushSync();
    await new Promise((r) => setTimeout(r, 0));
    flushSync();
    expect(img().classList.contains('charge')).toBe(true);

    props.path = 'https://covers.test/b.jpg';
    await vi.waitFor(() => expect(img().getAttribute('src')).toBe('https://covers.test/b.jpg'));
    expect(img().classList.contains('charge')).toBe(false);
    img().dispatchEvent(new Event('load'));
    flushSync();
    expect(img().classList.contains('charge')).toBe(true);
  });
});
