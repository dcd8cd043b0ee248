// A menu is placed from an estimate of its size (opening at the pointer or
// under its button); once drawn, its real box is known: this moves it back
// inside the window, 8 px from the edges, through its `translate` (its own
// `left` and `top` stay as placed), and again whenever its size changes (a
// sub-list unfolded, an entry added once a check answered).
export function insideWindow(node: HTMLElement) {
  const place = () => {
    node.style.translate = '';
    const box = node.getBoundingClientRect();
    const room = { w: window.innerWidth - 8, h: window.innerHeight - 8 };
    const dy = box.bottom > room.h ? Math.max(8, room.h - box.height) - box.top : box.top < 8 ? 8 - box.top : 0;
    const dx = box.right > room.w ? Math.max(8, room.w - box.width) - box.left : box.left < 8 ? 8 - box.left : 0;
    if (dx || dy) node.style.translate = `${dx}px ${dy}px`;
  };
  const ro = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(place);
  ro?.observe(node);
  const frame = requestAnimationFrame(place);
  return { destroy: () => (ro?.disconnect(), cancelAnimationFrame(frame)) };
}
