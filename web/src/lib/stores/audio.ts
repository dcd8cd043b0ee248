// The output devices as the back end lists them, with their naming rules,
// and the last description of the playback pipeline with its badges.
import { get as read, writable } from 'svelte/store';
import { errorText, invoke, listen } from './api';
import type { AudioDevice, DeviceCapabilities, PipelineInfo as GeneratedPipelineInfo } from '$lib/generated/commands';

/** An output as the back end lists it. */
export type OutputDevice = AudioDevice;

export interface DevicesState {
  loaded: boolean;
  loading: boolean;
  devices: OutputDevice[];
  error: string | null;
  activeDisplayName: string | null;
  exclusive: Record<string, unknown>;
}

const GENERIC = /^(haut-parleurs?|speakers?|casques?( audio)?|headphones?|headset|écouteurs|earphones|lautsprecher|kopfhörer|altavoces|auriculares|altoparlanti|cuffie|auricolari)$/i;
const HDMI = /hdmi|displayport|(nvidia|amd|ati|intel\(r\)) (high definition|display) audio/i;
const SPDIF = /digital output|s\/?pdif|optical|optique/i;
const HEADPHONES = /casque|headphone|headset|écouteur|earphone|kopfhörer|auricular|cuffi|auricolar/i;

export interface DeviceName {
  displayName: string;
  detail: string;
  icon: string;
}

/** A readable name, a detail line and an icon for an output device. */
export function describeDeviceName(device: Partial<OutputDevice> & { name?: string }): DeviceName {
  const full = String(device?.name ?? '').trim();
  let outer = full;
  let inner = '';
  if (full.endsWith(')')) {
    let depth = 0;
    for (let i = full.length - 1; i >= 0; i--) {
      if (full[i] === ')') depth++;
      else if (full[i] === '(' && --depth === 0) {
        outer = full.slice(0, i).trim();
        inner = full.slice(i + 1, -1).trim();
        break;
      }
    }
  } else if (full.includes(', ')) {
    const at = full.indexOf(', ');
    outer = full.slice(0, at).trim();
    inner = full.slice(at + 2).trim();
  }
  inner = inner.replace(/^\d+-\s*/, '');
  const generic = GENERIC.test(outer);
  const displayName = generic && inner ? inner : outer || inner;
  const base = generic ? outer : inner || device?.manufacturer || device?.driver || '';
  let connection = '';
  if (HDMI.test(full)) connection = 'HDMI';
  else if (SPDIF.test(full)) connection = 'S/PDIF';
  else if (String(device?.bus ?? '').toUpperCase().startsWith('BTH')) connection = 'Bluetooth';
  else if (String(device?.bus ?? '').toUpperCase() === 'USB' || /usb/i.test(full)) connection = 'USB';
  const detail = connection && !base.toLowerCase().includes(connection.toLowerCase()) ? (base ? `${base} · ${connection}` : connection) : base;
  const icon = HDMI.test(full) ? 'lucide:tv' : HEADPHONES.test(outer) ? 'lucide:headphones' : 'lucide:speaker';
  return { displayName, detail, icon };
}

export function formatRate(hz: number): string {
  if (!(hz > 0)) return '';
  if (hz >= 1_000_000) return `${(hz / 1_000_000).toFixed(2)} MHz`;
  if (hz >= 1000) return `${hz % 1000 === 0 ? hz / 1000 : (hz / 1000).toFixed(1)} kHz`;
  return `${Math.round(hz)} Hz`;
}

export function formatPipelineRate(hz: number, locale: string): string {
  if (!(hz > 0)) return '';
  const fmt = (v: number) => {
    try {
      return new Intl.NumberFormat(locale, { maximumFractionDigits: 2 }).format(v);
    } catch {
      return String(Math.round(v * 100) / 100);
    }
  };
  if (hz >= 1_000_000) return `${new Intl.NumberFormat(locale, { minimumFractionDigits: 2, maximumFractionDigits: 2 }).format(hz / 1_000_000)} MHz`;
  if (hz >= 1000) return `${fmt(hz / 1000)} kHz`;
  return `${Math.round(hz)} Hz`;
}

/** What a device's probe told, as the back end's record has it; a device not probed yet has none of it. */
export type DeviceProbe = Partial<DeviceCapabilities>;

export interface DeviceFormat {
  rate: number | null;
  bits: number | null;
  channels: number | null;
}

/** The best format a device takes: its exclusive probe, else the mixer's format, else what it declares. */
export function bestDeviceFormat(device: OutputDevice, probe?: DeviceProbe | null): DeviceFormat {
  const channels = typeof device.maxChannels === 'number' ? device.maxChannels : null;
  if (probe?.exclusiveRates?.length) {
    const depths = probe.exclusiveBitDepths ?? [];
    return { rate: Math.max(...probe.exclusiveRates), bits: depths.length ? Math.max(...depths) : null, channels };
  }
  if (probe?.mixRate) return { rate: probe.mixRate, bits: probe.mixBitDepth ?? null, channels: probe.mixChannels ?? channels };
  const rates = device.sampleRates ?? [];
  const depths = (device.sampleFormats ?? []).map((f) => parseInt(f, 10)).filter((n) => Number.isFinite(n));
  return { rate: rates.length ? rates[rates.length - 1] : null, bits: depths.length ? Math.max(...depths) : null, channels };
}

export type RateTier = 'cd' | 'hires' | 'ultra';

export const RATE_TIERS: Readonly<Record<RateTier, { label: string; tone: 'neutral' | 'amber' | 'purple' }>> = {
  cd: { label: 'settings.audio_devices_rate_cd', tone: 'neutral' },
  hires: { label: 'settings.audio_devices_rate_hires', tone: 'amber' },
  ultra: { label: 'settings.audio_devices_rate_dsd_pcm', tone: 'purple' }
};

export function rateTier(rate: number | null | undefined, bits: number | null | undefined): RateTier | null {
  if (!rate) return null;
  if (rate < 88_200 || (bits != null && bits < 24)) return 'cd';
  return rate >= 352_800 ? 'ultra' : 'hires';
}

function createAudioDevicesStore() {
  const store = writable<DevicesState>({ loaded: false, loading: false, devices: [], error: null, activeDisplayName: null, exclusive: {} });
  const nameOf = (d: OutputDevice) => d.displayName || describeDeviceName(d).displayName;

  async function refresh() {
    store.update((s) => ({ ...s, loading: true, error: null }));
    let devices: OutputDevice[];
    try {
      const answer = await invoke('get_output_devices');
      devices = Array.isArray(answer) ? answer : [];
    } catch (error) {
      store.update((s) => ({ ...s, loading: false, error: errorText(error) }));
      return;
    }
    const previous = read(store).activeDisplayName;
    const chosen = devices.find((d) => d.isSelected) ?? devices.find((d) => nameOf(d) === previous) ?? devices.find((d) => d.isDefault);
    store.update((s) => ({ ...s, loaded: true, loading: false, devices, exclusive: {}, activeDisplayName: chosen ? nameOf(chosen) : null }));
    for (const device of devices) {
      if (!device.wasapiId) continue;
      try {
        const probe = await invoke('wasapi_probe_device_capabilities', { deviceId: device.wasapiId });
        store.update((s) => ({ ...s, exclusive: { ...s.exclusive, [nameOf(device)]: probe } }));
      } catch {
        /* a device that cannot be probed keeps no result */
      }
    }
  }

  return {
    subscribe: store.subscribe,
    refresh,
    ensureLoaded() {
      const s = read(store);
      if (!s.loaded && !s.loading) return refresh();
    },
    setActive(displayName: string | null) {
      store.update((s) => ({ ...s, activeDisplayName: displayName }));
    }
  };
}

export const audioDevicesStore = createAudioDevicesStore();

// --------------------------------------------------------------- pipeline

/** The back end's record, as the command table describes it. */
export type PipelineInfo = GeneratedPipelineInfo;

export const playbackPipelineStore = writable<PipelineInfo | null>(null);

let listening = false;
export async function listenPipeline() {
  if (listening) return;
  listening = true;
  await listen('playback-pipeline', (e) => playbackPipelineStore.set(e.payload && typeof e.payload === 'object' ? e.payload : null));
}

export type PipelineMode = 'bit-perfect' | 'exclusive' | 'dop' | 'resampled' | 'dsd' | 'shared';

export const PIPELINE_BADGES: Readonly<Record<PipelineMode, { badge: string; desc: string; tint: string }>> = {
  'bit-perfect': { badge: 'pipeline.badge_bit_perfect', desc: 'pipeline.bit_perfect_desc', tint: 'green' },
  exclusive: { badge: 'pipeline.badge_exclusive', desc: 'pipeline.exclusive_desc', tint: 'blue' },
  dop: { badge: 'pipeline.badge_dop', desc: 'pipeline.dop_desc', tint: 'violet' },
  resampled: { badge: 'pipeline.badge_resampled', desc: 'pipeline.resampled_desc', tint: 'amber' },
  dsd: { badge: 'pipeline.badge_dsd_pcm', desc: 'pipeline.dsd_pcm_desc', tint: 'amber' },
  shared: { badge: 'pipeline.badge_shared', desc: 'pipeline.shared_desc', tint: 'neutral' }
};

export function pipelineMode(info: PipelineInfo | null | undefined, volumePercent = 100): PipelineMode | null {
  if (!info) return null;
  const backend = String(info.backend ?? '');
  if (backend.endsWith('DoP')) return 'dop';
  if (info.intermediate_pcm_rate) return 'dsd';
  if (info.resampler_active) return 'resampled';
  if (info.bit_perfect === true && volumePercent >= 100) return 'bit-perfect';
  if (backend.includes('exclusive')) return 'exclusive';
  return 'shared';
}

export function pipelineFallbackText(info: PipelineInfo | null | undefined, tr: (k: string) => string, format: (hz: number) => string): string | null {
  if (!info) return null;
  if (info.repli) return tr(`pipeline.fallback_${info.repli}`);
  if (String(info.backend ?? '').includes('exclusive') && info.resampler_active && !info.intermediate_pcm_rate) {
    return tr('pipeline.fallback_rate')
      .replace('{source}', format(Number(info.source_sample_rate) || 0))
      .replace('{output}', format(Number(info.output_sample_rate) || 0));
  }
  return null;
}
