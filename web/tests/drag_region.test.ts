// Drag regions of the frameless window: which presses move or maximise it.
import { afterEach, describe, expect, it } from 'vitest';
import { installBridge } from './bridge_support';
import { installDragRegions } from '../src/lib/window/dragRegion';

const tick = () => new Promise((r) => setTimeout(r, 0));

describe('drag regions', () => {
  let stop: () => void = () => {};
  afterEach(() => {
    stop();
    document.body.innerHTML = '';
  });

  it('move the window from the region, maximise on a double press, and leave controls alone', async () => {
    const { posted } = installBridge();
    stop = installDragRegions();
    document.body.innerHTML =
      '<header data-drag-region><span id="title">Tavrelo</span><button id="close"><svg id="glyph"></svg></button>' +
      '<div data-no-drag><span id="own">x</span></div></header><main id="page">page</main>';
    const press = (id: string, init: MouseEventInit = {}) =>
      document.getElementById(id)!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail: 1, ...init }));

    const move = (dx: number, buttons = 1) => document.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, screenX: 100 + dx, screenY: 100, buttons }));
    const release = () => document.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, button: 0 }));

    // The window moves once the pressed pointer has left the press by a few pixels.
    const cases: [string, MouseEventInit, string | null][] = [
      ['title', {}, 'plugin:window|start_dragging'],
      ['title', { detail: 2 }, 'plugin:window|toggle_maximize'],
      ['title', { button: 2 }, null],
      ['glyph', {}, null],
      ['own', {}, null],
      ['page', {}, null]
    ];
    for (const [id, init, expected] of cases) {
      posted.length = 0;
      press(id, { screenX: 100, screenY: 100, ...init });
      move(10);
      release();
      await tick();
      expect(posted.map((p) => p.cmd), `${id} ${JSON.stringify(init)}`).toEqual(expected ? [expected] : []);
    }
  });

  it('lets a double click reach the page: no move before the pointer goes, none after a release', async () => {
    const { posted } = installBridge();
    stop = installDragRegions();
    document.body.innerHTML = '<header data-drag-region><span id="title">Tavrelo</span></header>';
    const title = document.getElementById('title')!;
    const press = (detail: number) => title.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0, detail, screenX: 50, screenY: 50 }));
    press(1);
    document.dispatchEvent(new MouseEvent('mousemove', { screenX: 52, screenY: 51, buttons: 1 }));
    document.dispatchEvent(new MouseEvent('mouseup', { button: 0 }));
    press(2);
    document.dispatchEvent(new MouseEvent('mouseup', { button: 0 }));
    press(3);
    document.dispatchEvent(new MouseEvent('mouseup', { button: 0 }));
    document.dispatchEvent(new MouseEvent('mousemove', { screenX: 90, screenY: 50, buttons: 0 }));
    await tick();
    expect(posted.map((p) => p.cmd)).toEqual(['plugin:window|toggle_maximize']);
  });
});
