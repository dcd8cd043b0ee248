// The audio settings page: device tiers, the DAC test's DSD rates, the
// pre-amplification text, and the page against a bridge of its own.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { anAudioDevice } from './records';

vi.mock('$app/navigation', () => ({ goto: vi.fn() }));
vi.mock('$app/state', () => ({ page: { url: new URL('http://x/settings/audio') } }));

const { bestDeviceFormat, rateTier, audioDevicesStore } = await import('../src/lib/stores/audio');
const { dopRates, preampText, rateGroups } = await import('../src/lib/settings/audioPage');
const { settingsStore } = await import('../src/lib/stores/settings');
const { default: AudioPage } = await import('../src/routes/settings/audio/+page.svelte');

describe('device classification', () => {
  const usb = anAudioDevice({ name: 'USB DAC', maxChannels: 2, sampleRates: [44_100, 192_000], sampleFormats: ['16-bit', '32-bit float'] });
  it.each([
    ['a probe of 44.1-192 kHz at 24 bits', { exclusiveRates: [44_100, 96_000, 192_000], exclusiveBitDepths: [16, 24] }, { rate: 192_000, bits: 24, channels: 2 }, 'hires'],
    ['the mixer format without exclusive rates', { exclusiveRates: [], mixRate: 48_000, mixBitDepth: 32, mixChannels: null }, { rate: 48_000, bits: 32, channels: 2 }, 'cd'],
    ['the declared formats without a probe', null, { rate: 192_000, bits: 32, channels: 2 }, 'hires'],
    ['352.8 kHz at 32 bits', { exclusiveRates: [352_800], exclusiveBitDepths: [32] }, { rate: 352_800, bits: 32, channels: 2 }, 'ultra']
  ])('%s', (_name, probe, format, tier) => {
    const best = bestDeviceFormat(usb, probe);
    expect(best).toEqual(format);
    expect(rateTier(best.rate, best.bits)).toBe(tier);
  });

  it('a best declared format of 192 kHz at 16 bits is CD quality; no rate has no tier', () => {
    const best = bestDeviceFormat(anAudioDevice({ name: 'x', sampleRates: [192_000], sampleFormats: ['16-bit'] }));
    expect(rateTier(best.rate, best.bits)).toBe('cd');
    expect(rateTier(null, 24)).toBeNull();
  });

  it.each([
    [{ exclusiveRates: [176_400, 352_800, 705_600], exclusiveBitDepths: [24] }, ['DSD64', 'DSD128', 'DSD256']],
    [{ exclusiveRates: [352_800], exclusiveBitDepths: [16] }, []],
    [{ exclusiveRates: [176_400, 192_000], exclusiveBitDepths: [32] }, ['DSD64']],
    [null, []]
  ])('DoP rates of %j: %j', (probe, names) => expect(dopRates(probe)).toEqual(names));

  it.each([[0, '0.0 dB'], [2.5, '+2.5 dB'], [-3, '-3.0 dB'], [15, '+15.0 dB']])('pre-amp %d is %s', (db, text) => expect(preampText(db)).toBe(text));

  it('groups rates under their tiers in order of first appearance', () => {
    expect(rateGroups([96_000, 44_100, 384_000, 192_000]).map((g) => [g.label, g.rates])).toEqual([
      ['Hi-Res', [96_000, 192_000]], ['Qualité CD', [44_100]], ['Ultra Hi-Res', [384_000]]
    ]);
  });
});

describe('audio page', () => {
  let host: HTMLElement;
  let component: Record<string, unknown>;
  let posted: { cmd: string; args: any }[];
  let releaseQuality: (() => void) | null;

  const devices = [
    { name: 'hw:CARD=Intel', displayName: 'Intel PCH', isSelected: true, isDefault: true, wasapiId: null, sampleRates: [48_000], sampleFormats: ['16-bit'], maxChannels: 2 },
    { name: 'hw:CARD=DAC', displayName: 'USB Audio DAC', isSelected: false, isDefault: false, wasapiId: 'hw:CARD=DAC', bus: 'USB', sampleRates: [44_100, 384_000], sampleFormats: ['32-bit'], maxChannels: 2 }
  ];

  beforeEach(async () => {
    releaseQuality = null;
    ({ posted } = installBridge(({ cmd, args }) => {
      switch (cmd) {
        case 'get_output_devices':
          return devices;
        case 'wasapi_probe_device_capabilities':
          return { exclusiveRates: [44_100, 176_400, 352_800], exclusiveBitDepths: [16] };
        case 'get_audio_quality_status':
          return { setting: 'auto', resolved: 'medium', cpu_cores: 2, virt_kind: 'kvm' };
        case 'set_audio_quality_setting':
          return new Promise((resolve) => (releaseQuality = () => resolve({ setting: args.value, resolved: args.value, cpu_cores: 2, virt_kind: null })));
        case 'get_replay_gain_settings':
          return { mode: 'track', preamp_db: 0 };
        default:
          return null;
      }
    }));
    await settingsStore.set('wasapi_exclusive', 'false');
    host = document.createElement('div');
    document.body.append(host);
    component = mount(AudioPage, { target: host });
    await vi.waitFor(() => expect(host.querySelectorAll('[data-device]').length).toBe(2));
    flushSync();
  });
  afterEach(() => {
    unmount(component);
    host.remove();
  });

  it('lists the devices with their tiers, selects one through set_device and marks it active', async () => {
    const rows = [...host.querySelectorAll<HTMLElement>('[data-device]')];
    expect(rows[0].getAttribute('aria-checked')).toBe('true');
    // the 16-bit probe outranks the declared 384 kHz, 32-bit formats
    await vi.waitFor(() => expect(rows[1].textContent).toContain('Qualité CD'));
    expect(rows[1].textContent).toContain('352.8 kHz');
    rows[1].click();
    await vi.waitFor(() => expect(get(audioDevicesStore).activeDisplayName).toBe('USB Audio DAC'));
    expect(posted.filter((p) => p.cmd === 'set_device')).toEqual([{ cmd: 'set_device', args: { deviceName: 'hw:CARD=DAC' } }]);
    flushSync();
    expect(rows[1].getAttribute('aria-checked')).toBe('true');
    rows[1].click();
    await new Promise((r) => setTimeout(r, 0));
    expect(posted.filter((p) => p.cmd === 'set_device').length).toBe(1);
  });

  it('runs the DAC test: a 16-bit device shows no DSD rate', async () => {
    rowOf('USB Audio DAC').click();
    await vi.waitFor(() => expect(get(audioDevicesStore).activeDisplayName).toBe('USB Audio DAC'));
    flushSync();
    const test = host.querySelector<HTMLElement>('[data-dac-test]')!;
    test.querySelector('button')!.click();
    await vi.waitFor(() => expect(test.querySelector('.barre')).not.toBeNull());
    const struck = [...test.querySelectorAll('.puce.barre')].map((e) => e.textContent);
    expect(struck).toContain('DSD (DoP)');
    expect(struck).toContain('48 kHz');
    expect([...test.querySelectorAll('.puce.ok')].map((e) => e.textContent)).toEqual(['44.1 kHz', '176.4 kHz', '352.8 kHz']);
  });

  it('ignores a second quality choice while the first is saved, then shows the answer', async () => {
    await vi.waitFor(() => expect(host.textContent).toContain('machine virtuelle kvm'));
    host.querySelector<HTMLElement>('[data-quality="high"]')!.click();
    host.querySelector<HTMLElement>('[data-quality="low"]')!.click();
    await vi.waitFor(() => expect(releaseQuality).not.toBeNull());
    expect(posted.filter((p) => p.cmd === 'set_audio_quality_setting').map((p) => p.args.value)).toEqual(['high']);
    releaseQuality!();
    await vi.waitFor(() => expect(host.querySelector('[data-quality="high"]')!.getAttribute('aria-checked')).toBe('true'));
  });

  const rowOf = (name: string) => [...host.querySelectorAll<HTMLElement>('[data-device]')].find((r) => r.title === name)!;
});
