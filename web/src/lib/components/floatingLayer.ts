// An element action that moves its element under another one (the document
// body unless told), so that a menu or panel escapes the clipping, stacking
// or transform of the containers it is written in; it goes when destroyed.

type Target = HTMLElement | string | null | undefined;

const resolve = (target: Target): HTMLElement => (typeof target === 'string' ? document.querySelector<HTMLElement>(target) : target) ?? document.body;

export function floatingLayer(node: HTMLElement, target: Target = 'body') {
  resolve(target).appendChild(node);
  return {
    update(next: Target) {
      resolve(next).appendChild(node);
    },
    destroy() {
      node.remove();
    }
  };
}
