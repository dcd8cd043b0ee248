// The output volume, 0-100. A change shows at once and reaches the back end
// 50 ms after the last one, so a dragged slider sends one value.
import { get as read, writable } from 'svelte/store';
import { invoke } from './api';

export const volume = writable(80);
export const VOLUME_DEBOUNCE_MS = 50;

let timer: ReturnType<typeof setTimeout> | null = null;

export async function loadVolume() {
  try {
    const value = Number(await invoke('get_volume'));
    if (Number.isFinite(value)) volume.set(Math.round(Math.min(100, Math.max(0, value))));
  } catch (error) {
    console.error('[volume] lecture :', error);
  }
}

/** A level the output itself moved to (a renderer's own remote): shown, not sent back; a slider being moved keeps its value. */
export function showVolume(value: unknown) {
  const v = Number(value);
  if (timer || !Number.isFinite(v)) return;
  volume.set(Math.round(Math.min(100, Math.max(0, v))));
}

export function setVolume(value: number) {
  const v = Math.round(Math.min(100, Math.max(0, Number.isFinite(value) ? value : read(volume))));
  volume.set(v);
  if (timer) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    invoke('set_volume', { volume: read(volume) }).catch((error) => console.error('[volume] réglage :', error));
  }, VOLUME_DEBOUNCE_MS);
}

export const stepVolume = (delta: number) => setVolume(read(volume) + delta);
