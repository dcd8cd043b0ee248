import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { laterPart, needLater, LATER_FALLBACK_MS } from '../src/lib/shell/later.svelte';
import { dismissStartScreen, START_SCREEN_FALLBACK_MS } from '../src/lib/shell/startup';

// A part whose loads are counted and answered by the test.
function countedPart(answers: ('ok' | 'fail')[] = []) {
  const loads: number[] = [];
  const part = laterPart(async () => {
    loads.push(Date.now());
    if (answers.shift() === 'fail') throw new Error('chunk missing');
    return { name: 'parts' };
  });
  return { part, loads };
}

const settle = async (ms = 0) => {
  await vi.advanceTimersByTimeAsync(ms);
  await vi.advanceTimersByTimeAsync(40); // a frame and the idle turn after it
};

describe('the frame parts loaded later', () => {
  let stop: () => void = () => {};
  beforeEach(() => {
    vi.useFakeTimers();
    document.body.innerHTML = '<div id="demarrage"></div>';
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    stop();
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('waits for the start-up screen to leave, then loads once the page is idle, and only once', async () => {
    const { part, loads } = countedPart();
    stop = needLater(part);
    await settle(START_SCREEN_FALLBACK_MS / 2);
    expect(loads).toHaveLength(0);
    expect(part.value).toBeNull();

    dismissStartScreen(); // its fade never reports an end here: it leaves at the fallback
    await settle(START_SCREEN_FALLBACK_MS - 60);
    expect(loads).toHaveLength(0);
    await settle(20);
    expect(document.getElementById('demarrage')).toBeNull();
    expect(loads).toHaveLength(1);
    expect(part.value).toEqual({ name: 'parts' });

    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
    await settle(LATER_FALLBACK_MS);
    expect(await part.need()).toEqual({ name: 'parts' });
    expect(loads).toHaveLength(1);
  });

  it.each(['pointerdown', 'keydown', 'wheel', 'contextmenu'])('loads at once on a %s of the user while the screen is still up', async (name) => {
    const { part, loads } = countedPart();
    stop = needLater(part);
    window.dispatchEvent(new Event(name));
    await settle();
    expect(loads).toHaveLength(1);
    expect(part.value).not.toBeNull();
    await settle(LATER_FALLBACK_MS);
    expect(loads).toHaveLength(1);
  });

  it('loads at the fallback when the start-up screen never leaves, and when it is already gone, after a frame', async () => {
    const { part, loads } = countedPart();
    stop = needLater(part);
    await settle(LATER_FALLBACK_MS - 60);
    expect(loads).toHaveLength(0);
    await settle(20);
    expect(loads).toHaveLength(1);

    stop();
    document.body.innerHTML = '';
    const gone = countedPart();
    stop = needLater(gone.part);
    expect(gone.loads).toHaveLength(0);
    await settle();
    expect(gone.loads).toHaveLength(1);
  });

  it('asks again after a failed load at the next action or the fallback, never frame after frame', async () => {
    document.body.innerHTML = '';
    const { part, loads } = countedPart(['fail', 'fail']);
    stop = needLater(part);
    await settle();
    expect(loads).toHaveLength(1);
    expect(part.value).toBeNull();
    await settle(LATER_FALLBACK_MS - 100);
    expect(loads).toHaveLength(1);

    window.dispatchEvent(new Event('pointerdown'));
    await settle();
    expect(loads).toHaveLength(2);
    await settle(LATER_FALLBACK_MS);
    expect(loads).toHaveLength(3);
    expect(part.value).toEqual({ name: 'parts' });
  });

  it('a caller who needs the part before any trigger gets the same load as the triggers', async () => {
    const { part, loads } = countedPart();
    stop = needLater(part);
    const asked = part.need();
    window.dispatchEvent(new Event('pointerdown'));
    await settle();
    expect(await asked).toBe(part.value);
    expect(loads).toHaveLength(1);
  });
});
