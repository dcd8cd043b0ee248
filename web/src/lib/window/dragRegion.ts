// The window has no system frame: the page's drag regions move it. A
// primary press on an element marked `data-drag-region` (but not on a
// control inside it) moves the window once the pointer leaves the press by a
// few pixels; a double press maximises or restores it. The move does not start
// at the press itself: the window manager then holds the pointer, and the
// second press of a double click never reached the page. The edges resize the
// window natively.
import { windowOp } from '../stores/api';

const CONTROLS = 'button, a, input, select, textarea, label, summary, [role="button"], [contenteditable=""], [contenteditable="true"], [data-no-drag]';
/** How far the pointer goes, pressed, before the window moves. */
export const DRAG_THRESHOLD_PX = 4;

let armed: { x: number; y: number; doc: Document } | null = null;

function disarm() {
  if (!armed) return;
  armed.doc.removeEventListener('mousemove', onArmedMove, true);
  armed.doc.removeEventListener('mouseup', disarm, true);
  armed = null;
}

function onArmedMove(event: MouseEvent) {
  if (!armed) return;
  if ((event.buttons & 1) === 0) return disarm();
  if (Math.hypot(event.screenX - armed.x, event.screenY - armed.y) < DRAG_THRESHOLD_PX) return;
  disarm();
  windowOp('start_dragging').catch((error) => console.error('[fenêtre] déplacement :', error));
}

export function onDragRegionPress(event: MouseEvent): void {
  if (event.button !== 0 || event.defaultPrevented) return;
  const target = event.target instanceof Element ? event.target : null;
  const region = target?.closest('[data-drag-region]');
  if (!region || target!.closest(CONTROLS)) return;
  event.preventDefault();
  disarm();
  if (event.detail === 2) {
    windowOp('toggle_maximize').catch((error) => console.error('[fenêtre] agrandissement :', error));
    return;
  }
  const doc = region.ownerDocument;
  armed = { x: event.screenX, y: event.screenY, doc };
  doc.addEventListener('mousemove', onArmedMove, true);
  doc.addEventListener('mouseup', disarm, true);
}

/** Listens on the whole document once; answers the function that stops it. */
export function installDragRegions(doc: Document = document): () => void {
  doc.addEventListener('mousedown', onDragRegionPress);
  return () => {
    doc.removeEventListener('mousedown', onDragRegionPress);
    disarm();
  };
}
