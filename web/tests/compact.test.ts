import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installBridge, type Posted } from './bridge_support';

const T = { timeout: 30_000 };
const ops = (posted: Posted[]) => posted.map((p) => p.cmd.replace('plugin:window|', ''));

async function fresh() {
  vi.resetModules();
  return import('../src/lib/shell/compact');
}

// A window of the test's own: maximised, 1400 × 1000 logical at scale 2, on
// one monitor whose work area starts at the origin.
function windowBackEnd(state: { maximized?: boolean; fullscreen?: boolean; size?: [number, number]; position?: [number, number] } = {}) {
  const size = state.size ?? [2800, 2000];
  const position = state.position ?? [100, 100];
  const monitor = { workArea: { position: { x: 0, y: 0 }, size: { width: 3840, height: 2160 } }, scaleFactor: 2 };
  return installBridge(({ cmd }) => {
    switch (cmd.replace('plugin:window|', '')) {
      case 'is_maximized':
        return state.maximized ?? false;
      case 'is_fullscreen':
        return state.fullscreen ?? false;
      case 'scale_factor':
        return 2;
      case 'inner_size':
        return { width: size[0], height: size[1] };
      case 'outer_position':
        return { x: position[0], y: position[1] };
      case 'current_monitor':
        return monitor;
      case 'available_monitors':
        return [monitor];
      default:
        return null;
    }
  });
}

afterEach(() => {
  localStorage.clear();
  vi.restoreAllMocks();
});

describe('compact window modes', T, () => {
  it('enters the mini mode pinned and fixed in size, and leaves it restoring size, place and maximised state', async () => {
    const m = await fresh();
    const { posted } = windowBackEnd({ maximized: true });
    await m.enterMini();
    expect(get(m.miniPlayerActive)).toBe(true);
    const entering = ops(posted);
    expect(entering[0]).toBe('set_compact_mode');
    expect(entering.indexOf('unmaximize')).toBeGreaterThan(entering.indexOf('is_maximized'));
    expect(posted.find((p) => p.cmd.endsWith('set_always_on_top'))!.args).toMatchObject({ value: true });
    // The test's window runs on Linux (the user agent says so), where the
    // compact size is a resize: the window stays resizable.
    expect(posted.some((p) => p.cmd.endsWith('set_resizable'))).toBe(false);
    expect(posted.find((p) => p.cmd === 'set_compact_window_size')!.args).toEqual({ width: 380, height: 150 });
    posted.length = 0;
    await m.exitMini();
    expect(get(m.miniPlayerActive)).toBe(false);
    const sizes = posted.filter((p) => p.cmd.endsWith('set_size')).map((p) => p.args.value.Logical);
    expect(sizes.at(-1)).toEqual({ width: 1400, height: 1000 });
    expect(posted.find((p) => p.cmd.endsWith('set_position'))!.args).toMatchObject({ value: { Physical: { x: 100, y: 100 } } });
    expect(ops(posted)).toContain('maximize');
    expect(posted.at(-1)).toEqual({ cmd: 'set_compact_mode', args: { active: false } });
  });

  it('comes back at 1280 × 900, centred, when the remembered size was below the minimum', async () => {
    const m = await fresh();
    const { posted } = windowBackEnd({ size: [600, 400] });
    await m.enterMini();
    posted.length = 0;
    await m.exitMini();
    expect(posted.filter((p) => p.cmd.endsWith('set_size')).at(-1)!.args.value.Logical).toEqual({ width: 1280, height: 900 });
    expect(ops(posted)).toContain('center');
  });

  it.each([
    ['1000', 220],
    ['219', 220],
    ['abc', 220],
    ['440', 440],
    [null, 220]
  ])('a stored micro size of %s gives %s', async (stored, expected) => {
    if (stored != null) localStorage.setItem('tavrelo:micro-size', stored);
    const m = await fresh();
    expect(m.storedMicroSize()).toBe(expected);
    expect([100, 221.6, 9999, NaN].map(m.clampMicro)).toEqual([220, 222, 660, 220]);
  });

  it('keeps a window on screen by moving it inside the work area only when needed', async () => {
    const m = await fresh();
    let { posted } = windowBackEnd({ position: [3800, 2100] });
    await m.keepOnScreen(380, 150);
    expect(posted.find((p) => p.cmd.endsWith('set_position'))!.args).toEqual({ label: 'main', value: { Physical: { x: 3840 - 760, y: 2160 - 300 } } });
    ({ posted } = windowBackEnd({ position: [10, 10] }));
    await m.keepOnScreen(380, 150);
    expect(posted.some((p) => p.cmd.endsWith('set_position'))).toBe(false);
  });
});
