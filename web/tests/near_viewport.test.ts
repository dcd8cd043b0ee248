// The scroller a card measures its nearness against: a marked scroller is
// taken without reading any style, an unmarked one is found by its overflow,
// and none means the page itself.
import { describe, expect, it, vi } from 'vitest';
import { scrollingAncestor } from '../src/lib/components/nearViewport';

function tree(html: string) {
  const host = document.createElement('div');
  host.innerHTML = html;
  document.body.append(host);
  return { card: host.querySelector('[data-card]')!, host };
}

describe('scrolling ancestor', () => {
  it('takes the nearest marked scroller without reading a style', () => {
    const { card, host } = tree('<div data-scroller id="outer"><div style="overflow: hidden"><div data-scroller id="row"><span data-card></span></div></div></div>');
    const styles = vi.spyOn(window, 'getComputedStyle');
    expect(scrollingAncestor(card)?.id).toBe('row');
    expect(styles).not.toHaveBeenCalled();
    styles.mockRestore();
    host.remove();
  });

  it.each([
    ['an unmarked scroller by its overflow', '<div id="list" style="overflow-y: auto"><div><span data-card></span></div></div>', 'list'],
    ['the page when nothing scrolls', '<div style="overflow: hidden"><span data-card></span></div>', null]
  ])('finds %s', (_what, html, id) => {
    const { card, host } = tree(html);
    expect(scrollingAncestor(card)?.id ?? null).toBe(id);
    host.remove();
  });
});
