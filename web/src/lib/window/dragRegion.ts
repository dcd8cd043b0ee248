// The window has no system frame: the page's drag regions move it. A
// primary press on an element marked `data-drag-region` (but not on a
// control inside it) starts the system's move; a double press maximises or
// restores the window. The edges resize it natively.
import { windowOp } from '../stores/api';

const CONTROLS = 'button, a, input, select, textarea, label, summary, [role="button"], [contenteditable=""], [contenteditable="true"], [data-no-drag]';

export function onDragRegionPress(event: MouseEvent): void {
  if (event.button !== 0 || event.defaultPrevented) return;
  const target = event.target instanceof Element ? event.target : null;
  const region = target?.closest('[data-drag-region]');
  if (!region || target!.closest(CONTROLS)) return;
  event.preventDefault();
  const op = event.detail === 2 ? 'toggle_maximize' : 'start_dragging';
  windowOp(op).catch((error) => console.error('[fenêtre] déplacement :', error));
}

/** Listens on the whole document once; answers the function that stops it. */
export function installDragRegions(doc: Document = document): () => void {
  doc.addEventListener('mousedown', onDragRegionPress);
  return () => doc.removeEventListener('mousedown', onDragRegionPress);
}
