// The amplifier panel at the right edge: what it computes from the view,
// the timed gestures of its buttons, and the mounted panel against the real
// bridge.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { installBridge } from './bridge_support';
import type { AmpCaps, AmpState, AmpView, NetState } from '../src/lib/generated/commands';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));

const panel = await import('../src/lib/ampRemote/panel');
const { settingsStore } = await import('../src/lib/stores/settings');
const { ampRemoteStore } = await import('../src/lib/stores/ampRemote');
const { default: AmpRemote } = await import('../src/lib/ampRemote/AmpRemote.svelte');

describe('panel texts', () => {
  it.each([
    // volume, max, step, ghost, lit value
    [7, 98, 0.5, '88.8', '!7.0'],
    [45.5, 98, 0.5, '88.8', '45.5'],
    [null, 98, 0.5, '88.8', '--'],
    [45, 100, 1, '888', '!45'],
    [100, 100, 1, '888', '100'],
    [7.6, 80, 1, '88', '!8'],
    [null, 100, 1, '888', '---']
  ])('volume %j of %d by %d: ghost %j, lit %j', (volume, max, step, ghost, value) =>
    expect(panel.segmentDigits(volume, max, step)).toEqual({ ghost, value }));

  it('volume ends, steps, volume and tone texts', () => {
    expect([undefined, 0, null, 98].map((m) => panel.volumeMax({ volume_max: m } as any))).toEqual([100, 100, 100, 98]);
    expect(panel.volumeMax(null)).toBe(100);
    expect([undefined, 0, 0.5].map((s) => panel.volumeStep({ volume_step: s } as any))).toEqual([1, 1, 0.5]);
    expect([panel.volumeText(null, 1), panel.volumeText(40.4, 1), panel.volumeText(40, 0.5)]).toEqual(['—', '40', '40.0']);
    expect([4, -2, 0].map(panel.toneText)).toEqual(['+4 dB', '−2 dB', '0 dB']);
    const tone = { min: -6, max: 6, step: 2 };
    expect([panel.toneMoved(5, tone, 1), panel.toneMoved(-5, tone, -1), panel.toneMoved(0, tone, 1)]).toEqual([6, -6, 2]);
  });

  it.each([
    ['Blu-ray', 'lucide:film'], ['DVD', 'lucide:film'], ['TV Audio', 'lucide:tv'], ['CBL/SAT', 'lucide:satellite-dish'],
    ['Media Player', 'lucide:cast'], ['Game', 'lucide:gamepad-2'], ['PC', 'lucide:monitor'], ['CD', 'lucide:disc-3'],
    ['Phono', 'lucide:circle-dot'], ['Tuner', 'lucide:radio'], ['DAB', 'lucide:radio'], ['NET', 'lucide:network'],
    ['Bluetooth', 'lucide:bluetooth'], ['USB', 'lucide:usb'], ['AUX', 'lucide:cable'], ['HDMI 1', 'lucide:hdmi-port'],
    ['8K', 'lucide:log-in'], ['Satellite TV', 'lucide:satellite-dish']
  ])('input %j has icon %j', (name, icon) => expect(panel.inputIcon(name)).toBe(icon));

  it('groups inputs, cycles through them and finds their names ignoring case', () => {
    const inputs = [
      { id: 'CD', name: 'CD' }, { id: 'BD', name: 'Blu-ray' }, { id: 'TUNER', name: 'Tuner' }, { id: 'GAME', name: 'Game' }
    ];
    expect(panel.inputGroups(inputs).map((g) => [g.group, g.inputs.map((i) => i.id)])).toEqual([
      ['video', ['BD', 'GAME']], ['audio', ['CD', 'TUNER']]
    ]);
    expect(panel.inputGroups([inputs[0], inputs[2]]).map((g) => g.group)).toEqual(['audio']);
    expect(panel.inputGroups([])).toEqual([]);
    expect(panel.cycledInput(inputs, 'cd', 1)?.id).toBe('BD');
    expect(panel.cycledInput(inputs, 'CD', -1)?.id).toBe('GAME');
    expect(panel.cycledInput(inputs, 'GAME', 1)?.id).toBe('CD');
    expect(panel.cycledInput(inputs, 'unknown', 1)?.id).toBe('CD');
    expect(panel.cycledInput([], 'CD', 1)).toBeNull();
    expect([panel.inputName(inputs, 'bd'), panel.inputName(inputs, 'x'), panel.inputName(inputs, null)]).toEqual(['Blu-ray', '', '']);
  });

  it.each([
    ['Stéréo', 'CD', { stereo: true, dolby: false, dts: false, net: false }],
    ['STEREO', 'NET Radio', { stereo: true, net: true }],
    ['Pure Direct', 'USB', { stereo: true, net: true }],
    ['Dolby Surround', 'Bluetooth', { stereo: false, dolby: true, net: true }],
    ['DTS Neural:X', 'Blu-ray', { dts: true, net: false }],
    ['Mode 5F', 'Tuner', { stereo: false, dolby: false, dts: false }]
  ])('mode %j on %j lights %j', (mode, input, lit) => {
    const view = {
      amp: { id: 'a', name: 'Salon', brand: 'denon', ip: '10.0.0.2' },
      caps: { inputs: [{ id: 'x', name: input }], modes: [], tone: null, zone2: true },
      state: { connected: true, main: { power: true, volume: 1, muted: true, input: 'X' }, zone2: { power: true, volume: 1, muted: false, input: 'x' },
        mode: { id: 'm', name: mode }, bass: null, treble: null }
    } as any;
    expect(panel.indicators(view)).toMatchObject({ ...lit, zone2: true, muting: true });
  });
});

describe('panel gestures', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('a volume button held for one second steps at 0, 500, 620, 740, 860 and 980 ms', () => {
    const at: number[] = [];
    const start = Date.now();
    const repeat = new panel.RepeatPress();
    repeat.start(() => at.push(Date.now() - start));
    vi.advanceTimersByTime(1000);
    repeat.stop();
    vi.advanceTimersByTime(1000);
    expect(at).toEqual([0, 500, 620, 740, 860, 980]);
  });

  it('power switches off only after 800 ms held; a shorter press shows the hint for 1600 ms', () => {
    const off = vi.fn();
    const hold = new panel.PowerHold();
    hold.start(off);
    vi.advanceTimersByTime(500);
    hold.end();
    expect(off).not.toHaveBeenCalled();
    expect(hold.hint).toBe(true);
    vi.advanceTimersByTime(1599);
    expect(hold.hint).toBe(true);
    vi.advanceTimersByTime(1);
    expect(hold.hint).toBe(false);

    hold.start(off);
    vi.advanceTimersByTime(800);
    hold.end();  // released after it went off: no hint
    expect(off).toHaveBeenCalledTimes(1);
    expect(hold.hint).toBe(false);
  });

  it('the wheel gives at most one step per 70 ms', () => {
    let now = 0;
    const allowed = panel.wheelGate(() => now);
    const taken = [0, 10, 69, 70, 100, 140, 141].map((t) => ((now = t), allowed()));
    expect(taken).toEqual([true, false, false, true, false, true, false]);
  });
});

describe('mounted panel', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  let posted: { cmd: string; args: any }[];
  let current: AmpView | null;
  // The amplifier's state changes: the store reads it again (its event
  // listener stays on the bridge of the first test that started it).
  const amplifierNow = async (next: AmpView | null) => {
    current = next;
    await ampRemoteStore.init();
  };

  // The network screen as an amplifier on another source shows it: empty.
  const idleNet: NetState = {
    title: '', count: 0, cursor: null, lines: [], playback: false, track: '', artist: '', album: '', time: '', status: '', cover_rev: 0
  };
  const view = (state: Partial<AmpState> = {}, caps: Partial<AmpCaps> = {}): AmpView => ({
    amp: { id: 'denon:1', name: 'Salon', brand: 'denon', model: 'AVR-X', ip: '10.0.0.2', port: 23 },
    caps: {
      inputs: [{ id: 'CD', name: 'CD' }, { id: 'TUNER', name: 'Tuner' }, { id: 'NET', name: 'NET' }],
      modes: [{ id: 'STEREO', name: 'Stereo' }], volume_max: 98, volume_step: 0.5, tone: { min: -6, max: 6, step: 1 }, zone2: false, ...caps
    },
    state: {
      connected: true, main: { power: true, volume: 7, muted: false, input: 'CD' }, zone2: null, mode: { id: 'STEREO', name: 'Stereo' },
      bass: null, treble: 0, net: idleNet, ...state
    }
  });

  beforeEach(async () => {
    current = view();
    ({ posted } = installBridge({
      amp_remote_status: () => current
    }));
    await settingsStore.set('amp_remote', 'true');
    await settingsStore.set('amp_remote_open', 'true');
    await settingsStore.set('amp_remote_mini', 'false');
    host = document.createElement('div');
    document.body.append(host);
    component = mount(AmpRemote, { target: host });
    await vi.waitFor(() => expect(host.querySelector('[data-amp-display]')).not.toBeNull());
  });
  afterEach(() => {
    unmount(component);
    host.remove();
  });

  const sent = () => posted.filter((p) => p.cmd === 'amp_remote_send').map((p) => p.args.command);
  const button = (label: string) => [...host.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.trim() === label)!;
  const tabSelected = () => host.querySelector('[role="tab"][aria-selected="true"]')?.textContent;

  it('shows the display, sends a chosen source, and switches to the network screen on a NET input', async () => {
    expect(host.querySelector('[data-amp-digits]')?.getAttribute('data-amp-digits')).toBe('!7.0');
    expect(host.querySelector('.fantome')?.textContent).toBe('88.8');
    expect(host.querySelector('input[type="range"]')?.getAttribute('max')).toBe('98');
    // Only audio inputs: no group headings.
    expect(host.querySelectorAll('.contenu h3').length).toBe(0);
    button('Tuner').click();
    await vi.waitFor(() => expect(sent()).toEqual([{ type: 'input', zone: 'main', id: 'TUNER' }]));

    expect(tabSelected()).toBe('Sources');
    await amplifierNow(view({ main: { power: true, volume: 7, muted: false, input: 'NET' } }));
    await vi.waitFor(() => expect(tabSelected()).toBe('Navigation'));
  });

  it('shows only the tone rows that have a value, and keys step the volume inside the panel', async () => {
    button('Son').click();
    flushSync();
    expect([...host.querySelectorAll('[data-tone]')].map((r) => r.getAttribute('data-tone'))).toEqual(['treble']);
    expect(host.querySelector('[data-tone="treble"] .valeur')?.textContent).toBe('0 dB');
    host.querySelector<HTMLButtonElement>('[data-tone="treble"] button[aria-label="Aigus +"]')!.click();
    await vi.waitFor(() => expect(sent()).toEqual([{ type: 'treble', value: 1 }]));

    const region = host.querySelector<HTMLElement>('section[aria-label="Télécommande"]')!;
    const key = new KeyboardEvent('keydown', { key: 'ArrowUp', bubbles: true, cancelable: true });
    const outside = vi.fn();
    window.addEventListener('keydown', outside);
    region.dispatchEvent(key);
    region.dispatchEvent(new KeyboardEvent('keydown', { key: 'm', bubbles: true }));
    window.removeEventListener('keydown', outside);
    await vi.waitFor(() => expect(sent().slice(1)).toEqual([{ type: 'volume_step', zone: 'main', up: true }, { type: 'mute', zone: 'main', on: true }]));
    expect(outside).not.toHaveBeenCalled();  // the program's own volume keys do not act
    expect(key.defaultPrevented).toBe(true);
  });

  it('a short press on power does not switch off and shows the hint', async () => {
    vi.useFakeTimers();
    try {
      const power = host.querySelector<HTMLButtonElement>('[data-amp-power]')!;
      power.dispatchEvent(new PointerEvent('pointerdown', { button: 0, bubbles: true }));
      vi.advanceTimersByTime(500);
      power.dispatchEvent(new PointerEvent('pointerup', { button: 0, bubbles: true }));
      flushSync();
      expect(host.textContent).toContain('Maintenez pour éteindre');
      vi.advanceTimersByTime(1600);
      flushSync();
      expect(host.textContent).not.toContain('Maintenez pour éteindre');
    } finally {
      vi.useRealTimers();
    }
    expect(sent()).toEqual([]);
  });
  it('the mini panel cycles the inputs and shows standby or offline, and the tab slides the panel in', async () => {
    await settingsStore.set('amp_remote_mini', 'true');
    await vi.waitFor(() => expect(host.querySelector('button[aria-label="Source suivante"]')).not.toBeNull());
    expect(host.querySelector('.grande')?.textContent).toBe('CD');
    host.querySelector<HTMLButtonElement>('button[aria-label="Source suivante"]')!.click();
    host.querySelector<HTMLButtonElement>('button[aria-label="Source précédente"]')!.click();
    await vi.waitFor(() => expect(sent()).toEqual([{ type: 'input', zone: 'main', id: 'TUNER' }, { type: 'input', zone: 'main', id: 'NET' }]));

    await amplifierNow(view({ main: { power: false, volume: 7, muted: false, input: 'CD' } }));
    await vi.waitFor(() => expect(host.querySelector('.grande')?.textContent).toBe('STANDBY'));
    expect(host.querySelector<HTMLButtonElement>('button[aria-label="Source suivante"]')!.disabled).toBe(true);
    await amplifierNow(view({ connected: false }));
    await vi.waitFor(() => expect(host.querySelector('.grande')?.textContent).toBe('OFFLINE'));

    const tab = host.querySelector<HTMLButtonElement>('button[aria-label="Ranger la télécommande"]')!;
    expect(tab.getAttribute('aria-expanded')).toBe('true');
    tab.click();
    await vi.waitFor(() => expect(posted.some((p) => p.cmd === 'set_setting' && p.args.key === 'amp_remote_open' && p.args.value === 'false')).toBe(true));
    flushSync();
    const panel = host.querySelector<HTMLElement>('section[aria-label="Télécommande"]')!;
    expect(panel.classList.contains('ouvert')).toBe(false);
    expect((panel as any).inert || panel.hasAttribute('inert')).toBe(true);  // out of view and out of reach
  });
});
