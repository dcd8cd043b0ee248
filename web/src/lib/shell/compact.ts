// The compact window modes: the main window shrinks into the mini player
// (380 px wide, always on top) or the micro player (the cover alone, a
// square of 220-660 px), and comes back to its size, place and maximised
// or full-screen state.
import { get as read, writable } from 'svelte/store';
import { invoke, windowOp } from '../stores/api';
import { platformOf } from './frame';
import type { WindowPoint, WindowSize } from '../generated/commands';

/** What the window plug-in's monitor answers carry that the page reads: the area free of panels. */
interface Monitor {
  workArea?: { position: WindowPoint; size: WindowSize } | null;
}

export const miniPlayerActive = writable(false);
export const microPlayerActive = writable(false);
export const miniPinned = writable(true);

export const MINI_WIDTH = 380;
export const MINI_BASE_HEIGHT = 150;
export const TAB_EXTRA = 300;
export const MICRO_MIN = 220;
export const MICRO_MAX = 660;
export const MAIN_MIN = { width: 800, height: 560 };
export const MAIN_DEFAULT = { width: 1280, height: 900 };
const ANIMATION_MS = 220;
const MICRO_SIZE_KEY = 'tavrelo:micro-size';
const MICRO_POS_KEY = 'tavrelo:micro-pos';

const onLinux = () => platformOf(typeof navigator === 'undefined' ? '' : navigator.userAgent) === 'linux';
const win = windowOp;
const logical = (width: number, height: number) => ({ value: { Logical: { width, height } } });

/** The stored micro edge, when it is a number from 220 to 660; else 220. */
export function storedMicroSize(): number {
  try {
    const n = Number(localStorage.getItem(MICRO_SIZE_KEY));
    return Number.isFinite(n) && n >= MICRO_MIN && n <= MICRO_MAX ? n : MICRO_MIN;
  } catch {
    return MICRO_MIN;
  }
}

export const clampMicro = (s: number) => Math.min(MICRO_MAX, Math.max(MICRO_MIN, Math.round(Number.isFinite(s) ? s : MICRO_MIN)));

interface Remembered {
  size: { width: number; height: number } | null;
  position: { x: number; y: number } | null;
  maximized: boolean;
  fullscreen: boolean;
  scale: number;
}

let remembered: Remembered = { size: null, position: null, maximized: false, fullscreen: false, scale: 1 };
let busy = false;
let miniSizing = false;
let expanded = false;
let baseHeight = MINI_BASE_HEIGHT;
let currentHeight = MINI_BASE_HEIGHT;
let micro = storedMicroSize();
let frame: number | null = null;
let stopMoves: (() => unknown) | null = null;

async function setCompactSize(width: number, height: number) {
  if (onLinux()) await invoke('set_compact_window_size', { width: Math.round(width), height: Math.round(height) });
  else await win('set_size', logical(width, height));
}

/** Moves the window so that a window of w × h stays inside its monitor's work area. */
export async function keepOnScreen(w: number, h: number) {
  try {
    const monitor = await win<Monitor | null>('current_monitor');
    if (!monitor?.workArea) return;
    const scale = Number(await win('scale_factor')) || 1;
    const pos = await win<{ x: number; y: number }>('outer_position');
    const area = monitor.workArea;
    const x = Math.min(Math.max(pos.x, area.position.x), area.position.x + area.size.width - w * scale);
    const y = Math.min(Math.max(pos.y, area.position.y), area.position.y + area.size.height - h * scale);
    if (x !== pos.x || y !== pos.y) await win('set_position', { value: { Physical: { x: Math.round(x), y: Math.round(y) } } });
  } catch (error) {
    console.error('[mini-player] keepOnScreen failed:', error);
  }
}

async function setMiniHeight(h: number) {
  if (!miniSizing) return;
  currentHeight = h;
  try {
    await setCompactSize(MINI_WIDTH, h);
  } catch (error) {
    console.error('[mini-player] setSize failed:', error);
  }
}

function cancelAnimation() {
  if (frame != null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(frame);
  frame = null;
}

function animateTo(target: number) {
  cancelAnimation();
  const start = currentHeight;
  if (start === target || typeof requestAnimationFrame !== 'function') return void setMiniHeight(target);
  const began = performance.now();
  const step = () => {
    frame = null;
    if (!miniSizing) return;
    const t = Math.min(1, (performance.now() - began) / ANIMATION_MS);
    void setMiniHeight(Math.round(start + (target - start) * (1 - (1 - t) ** 3)));
    if (t < 1) frame = requestAnimationFrame(step);
  };
  frame = requestAnimationFrame(step);
}

export async function setExpanded(flag: boolean) {
  expanded = flag;
  const target = baseHeight + (flag ? TAB_EXTRA : 0);
  if (flag) await keepOnScreen(MINI_WIDTH, target);
  animateTo(target);
}

export function setBaseHeight(h: number) {
  const value = Math.round(h);
  if (!(value > 0) || Math.abs(value - baseHeight) < 1) return;
  baseHeight = value;
  if (miniSizing && !expanded) void setMiniHeight(value);
}

async function waitForQuietResize(quietMs = 200, maxMs = 2000) {
  const began = Date.now();
  let last = await win<WindowSize>('inner_size').catch(() => null);
  let stableSince = Date.now();
  while (Date.now() - began < maxMs) {
    await new Promise((r) => setTimeout(r, 50));
    const now = await win<WindowSize>('inner_size').catch(() => null);
    if (JSON.stringify(now) !== JSON.stringify(last)) {
      last = now;
      stableSince = Date.now();
    } else if (Date.now() - stableSince >= quietMs) return;
  }
}

export async function enterMini() {
  if (read(miniPlayerActive) || busy) return;
  busy = true;
  try {
    await invoke('set_compact_mode', { active: true });
    remembered.fullscreen = (await win<boolean>('is_fullscreen')) === true;
    if (remembered.fullscreen) {
      await win('set_fullscreen', { value: false });
      await waitForQuietResize();
    }
    remembered.maximized = (await win<boolean>('is_maximized')) === true;
    if (remembered.maximized) await win('unmaximize');
    remembered.scale = Number(await win('scale_factor')) || 1;
    remembered.size = await win('inner_size');
    remembered.position = await win('outer_position');
    await win('set_min_size', {});
    await win('set_always_on_top', { value: read(miniPinned) });
    // GTK ignores size changes of a window that is not resizable, and on
    // Linux the compact size is set by resizing: the window stays resizable.
    if (!onLinux()) await win('set_resizable', { value: false });
    expanded = false;
    currentHeight = baseHeight;
    await setCompactSize(MINI_WIDTH, baseHeight);
    await keepOnScreen(MINI_WIDTH, baseHeight);
    miniSizing = true;
    miniPlayerActive.set(true);
  } catch (error) {
    console.error('[mini-player] enter failed:', error);
    invoke('set_compact_mode', { active: false }).catch(() => {});
  } finally {
    busy = false;
  }
}

export async function exitMini() {
  if (!read(miniPlayerActive) || busy) return;
  busy = true;
  try {
    miniSizing = false;
    cancelAnimation();
    stopMoves?.();
    stopMoves = null;
    await win('set_always_on_top', { value: false });
    await win('set_resizable', { value: true });
    if (onLinux()) await invoke('set_compact_window_size', { width: null, height: null });
    await win('set_min_size', logical(MAIN_MIN.width, MAIN_MIN.height));
    const size = remembered.size;
    const w = size ? size.width / remembered.scale : 0;
    const h = size ? size.height / remembered.scale : 0;
    if (w >= MAIN_MIN.width && h >= MAIN_MIN.height) {
      await win('set_size', logical(w, h));
      if (remembered.position) await win('set_position', { value: { Physical: remembered.position } });
    } else {
      await win('set_size', logical(MAIN_DEFAULT.width, MAIN_DEFAULT.height));
      await win('center');
    }
    if (remembered.maximized) await win('maximize');
    if (remembered.fullscreen) await win('set_fullscreen', { value: true });
    await invoke('set_compact_mode', { active: false });
  } catch (error) {
    console.error('[mini-player] exit failed:', error);
  } finally {
    microPlayerActive.set(false);
    miniPlayerActive.set(false);
    busy = false;
  }
}

export const toggleMini = () => (read(miniPlayerActive) ? exitMini() : enterMini());

export async function mainSizeCheck() {
  try {
    await win('set_min_size', logical(MAIN_MIN.width, MAIN_MIN.height));
    const scale = Number(await win('scale_factor')) || 1;
    const size = await win<{ width: number; height: number }>('inner_size');
    if (size.width / scale < MAIN_MIN.width || size.height / scale < MAIN_MIN.height) {
      await win('set_size', logical(MAIN_DEFAULT.width, MAIN_DEFAULT.height));
      await win('center');
    }
  } catch (error) {
    console.error('[mini-player] normal size check failed:', error);
  }
}

export async function togglePin() {
  const next = !read(miniPinned);
  try {
    await win('set_always_on_top', { value: next });
    miniPinned.set(next);
  } catch (error) {
    console.error('[mini-player] setAlwaysOnTop failed:', error);
  }
}

async function savedMicroPositionInside(): Promise<{ x: number; y: number } | null> {
  let kept: { x?: unknown; y?: unknown } | null = null;
  try {
    kept = JSON.parse(localStorage.getItem(MICRO_POS_KEY) ?? 'null');
  } catch {
    return null;
  }
  if (typeof kept?.x !== 'number' || typeof kept.y !== 'number' || !Number.isFinite(kept.x) || !Number.isFinite(kept.y)) return null;
  const pos = { x: kept.x, y: kept.y };
  const monitors = await win<Monitor[] | null>('available_monitors');
  const inside = (monitors ?? []).some((m) => {
    const a = m?.workArea;
    return a && pos.x >= a.position.x && pos.y >= a.position.y && pos.x < a.position.x + a.size.width && pos.y < a.position.y + a.size.height;
  });
  return inside ? pos : null;
}

export async function enterMicro() {
  if (!read(miniPlayerActive) || read(microPlayerActive) || busy) return;
  try {
    miniSizing = false;
    cancelAnimation();
    micro = storedMicroSize();
    await setCompactSize(micro, micro);
    if (!onLinux()) {
      try {
        const pos = await savedMicroPositionInside();
        if (pos) await win('set_position', { value: { Physical: pos } });
      } catch (error) {
        console.error('[micro-player] position restore failed:', error);
      }
    }
    await keepOnScreen(micro, micro);
    microPlayerActive.set(true);
    if (!onLinux()) {
      const { onWindowMoved } = await import('../stores/api');
      const stop = await onWindowMoved(async () => {
        try {
          localStorage.setItem(MICRO_POS_KEY, JSON.stringify(await win('outer_position')));
        } catch {
          /* a lost position is harmless */
        }
      });
      stopMoves = () => void stop();
    }
  } catch (error) {
    console.error('[micro-player] enter failed:', error);
  }
}

export async function exitMicro() {
  if (!read(microPlayerActive)) return;
  stopMoves?.();
  stopMoves = null;
  microPlayerActive.set(false);
  miniSizing = true;
  currentHeight = baseHeight + (expanded ? TAB_EXTRA : 0);
  try {
    await setCompactSize(MINI_WIDTH, currentHeight);
    await keepOnScreen(MINI_WIDTH, currentHeight);
  } catch (error) {
    console.error('[micro-player] exit failed:', error);
  }
}

export async function resizeMicro(size: number) {
  if (!read(microPlayerActive)) return;
  micro = clampMicro(size);
  try {
    await setCompactSize(micro, micro);
  } catch (error) {
    console.error('[micro-player] resize failed:', error);
  }
}

export async function commitMicroSize() {
  await keepOnScreen(micro, micro);
  try {
    localStorage.setItem(MICRO_SIZE_KEY, String(micro));
  } catch {
    /* the size is a convenience */
  }
}

export const microSize = () => micro;
