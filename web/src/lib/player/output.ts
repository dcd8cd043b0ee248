// Where the sound goes, as the player bar shows it: the output menu's rules
// (DoP lock, mute, device badges, renderers), the network pill's texts and
// the steps of the audio-chain popover.
import { get as read } from 'svelte/store';
import { invoke } from '$lib/stores/api';
import { audioDevicesStore, formatPipelineRate, rateTier, type DeviceProbe, type OutputDevice, type PipelineInfo, type RateTier } from '$lib/stores/audio';
import { networkPlayerStore, type Renderer } from '$lib/stores/networkPlayers';
import { playerService } from '$lib/stores/playerService';
import { dlnaStatusStore, startDlna, stopDlna, type DlnaStatus } from '$lib/stores/dlna';
import { displayNameOf } from '$lib/settings/audio/deviceSelect';
import type { Translate } from '$lib/stores/i18n';

/** While DoP plays the converter sets the volume: the slider and mute are locked. */
export const isDopActive = (info: PipelineInfo | null | undefined) => String(info?.backend ?? '').endsWith('DoP');

/** The exclusive switch exists only on Windows; elsewhere DoP needs no exclusive switch first. */
export const dopAllowed = (windows: boolean, wasapiExclusive: string | undefined) => !windows || wasapiExclusive === 'true';

export const networkEnabled = (s: Record<string, string | undefined>) => s.network_players === 'true' || s.airplay === 'true';

/** The capability badge of a device, from the best exclusive rate and depth it was probed with. */
export function deviceTier(probe: DeviceProbe | null | undefined): RateTier | null {
  const rates = probe?.exclusiveRates ?? [];
  const depths = probe?.exclusiveBitDepths ?? [];
  if (!rates.length) return null;
  return rateTier(Math.max(...rates), depths.length ? Math.max(...depths) : null);
}

/** A renderer's second line: "AirPlay", else its maker and model, else its address. */
export function rendererDetail(r: Renderer): string {
  if (r.kind === 'airplay') return 'AirPlay';
  const parts = [r.manufacturer, r.model].filter((p): p is string => typeof p === 'string' && p.trim() !== '');
  return parts.length ? parts.join(' · ') : r.ip;
}

export function outputTitle(tr: Translate, selected: Renderer | null, activeDisplayName: string | null): string {
  const name = selected ? selected.name || selected.id : activeDisplayName;
  return name ? `${tr('player.output')} : ${name}` : tr('player.output');
}

/**
 * Makes a device the output. From a network player the device is set and the
 * player let go; on the local output the change goes through the player
 * service, so that a playing track goes on from where it was.
 */
export async function chooseDevice(device: OutputDevice): Promise<void> {
  audioDevicesStore.setActive(displayNameOf(device));
  try {
    if (read(networkPlayerStore).selected) {
      await invoke('set_device', { deviceName: device.name });
      await networkPlayerStore.select(null);
    } else {
      await playerService.applyOutputChange(() => invoke('set_device', { deviceName: device.name }));
    }
  } catch (error) {
    console.error('Failed to set device', error);
  }
}

export async function chooseRenderer(renderer: Renderer): Promise<void> {
  if (read(networkPlayerStore).selected?.id === renderer.id) return;
  try {
    await networkPlayerStore.select(renderer.id);
  } catch (error) {
    console.error('[réseau] choix du lecteur :', error);
  }
}

// ------------------------------------------------------------ network pill

/** The server's address as host and port, without scheme or path. */
export function hostAndPort(url: string | null | undefined): string {
  const text = String(url ?? '').trim();
  if (/^[a-z][a-z0-9+.-]*:\/\//i.test(text)) {
    try {
      return new URL(text).host;
    } catch {
      /* read by hand below */
    }
  }
  return text.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').split('/')[0];
}

export function pillTitle(tr: Translate, s: Record<string, string | undefined>, dlna: DlnaStatus | null): string {
  const lines: string[] = [];
  if (s.network_players === 'true') lines.push(tr('network_player.pill_upnp'));
  if (s.airplay === 'true') lines.push(tr('network_player.pill_airplay'));
  if (dlna?.running) {
    lines.push(tr('network_player.pill_dlna'));
    if (dlna.url) lines.push(dlna.url);
  }
  return lines.join('\n');
}

/** The status line of a "send to" row of the pill's menu. */
export function sendRowStatus(tr: Translate, on: boolean, selected: Renderer | null, kind: 'upnp' | 'airplay'): string {
  if (!on) return tr('network_player.menu_off');
  if (selected && (kind === 'airplay' ? selected.kind === 'airplay' : selected.kind !== 'airplay')) {
    return tr('network_player.menu_playing_on').replace('{name}', selected.name || selected.id);
  }
  return tr('network_player.menu_ready');
}

let dlnaSwitching = false;
export const dlnaSwitchBusy = () => dlnaSwitching;

/** Starts or stops the library's DLNA server; a second press while one runs is ignored. */
export async function toggleDlna(): Promise<void> {
  if (dlnaSwitching) return;
  dlnaSwitching = true;
  try {
    const status = read(dlnaStatusStore)?.running ? await stopDlna() : await startDlna();
    dlnaStatusStore.set(status ?? null);
  } catch (error) {
    console.error('[dlna] bascule :', error);
  } finally {
    dlnaSwitching = false;
  }
}

// ------------------------------------------------------- audio-chain popover

export function channelText(n: number | null | undefined, tr: Translate): string {
  const named: Record<number, string> = { 3: '3.0', 4: '4.0', 5: '5.0', 6: '5.1', 7: '6.1', 8: '7.1' };
  if (n === 1) return tr('pipeline.channels_mono');
  if (n === 2) return tr('pipeline.channels_stereo');
  if (!n || n < 0) return '';
  return named[n] ?? `${n} ch`;
}

const SHARED_LAYER = 'ALSA';

export function backendText(backend: string | null | undefined, tr: Translate): string {
  const b = String(backend ?? '');
  if (b.endsWith(' DoP')) return `${b.slice(0, -4)} · ${tr('pipeline.dop_backend')}`;
  return b || `${SHARED_LAYER} shared`;
}

export function profileText(profile: string | null | undefined, tr: Translate): string {
  const p = String(profile ?? '');
  return ['high', 'medium', 'low', 'minimal'].includes(p) ? tr(`settings.audio_quality_${p}`) : p;
}

export interface ChainStep {
  key: string;
  icon: string;
  title: string;
  value: string;
  detail?: string;
  tint?: 'amber' | 'violet';
}

const joined = (...parts: (string | null | undefined | false)[]) => parts.filter((p): p is string => !!p).join(' · ');

/** The steps from the file to the device, as the pipeline report gives them. */
export function chainSteps(info: PipelineInfo, tr: Translate, locale: string, deviceName: string): ChainStep[] {
  const rate = (hz: unknown) => formatPipelineRate(Number(hz) || 0, locale);
  const dop = isDopActive(info);
  const intermediate = Number(info.intermediate_pcm_rate) || 0;
  const bits = Number(info.source_bits) || 0;
  const depth = intermediate || dop ? '1 bit' : bits > 0 ? `${bits} bit` : '';
  const steps: ChainStep[] = [
    {
      key: 'source', icon: 'lucide:file-audio', title: tr('pipeline.source'),
      value: joined(String(info.source_format ?? '').toUpperCase(), rate(info.source_sample_rate), depth),
      detail: channelText(Number(info.source_channels), tr)
    }
  ];
  if (intermediate) {
    const taps = Number(info.dsd_filter_taps) || 0;
    const decimation = Number(info.dsd_decimation) || 0;
    steps.push({
      key: 'decoding', icon: 'lucide:cpu', title: tr('pipeline.decoding'), value: `DSD → PCM ${rate(intermediate)}`, tint: 'amber',
      detail: joined(taps ? tr('pipeline.dsd_filter').replace('{taps}', String(taps)) : '', decimation ? `×${decimation}` : '')
    });
  }
  if (dop) {
    steps.push({ key: 'transport', icon: 'lucide:package', title: tr('pipeline.transport'), value: `DoP ${rate(info.output_sample_rate)}`, detail: tr('pipeline.dop_transport_hint'), tint: 'violet' });
  }
  if (info.resampler_active) {
    steps.push({ key: 'resampling', icon: 'lucide:waves', title: tr('pipeline.resampling'), value: `${rate(intermediate || info.source_sample_rate)} → ${rate(info.output_sample_rate)}`, tint: 'amber' });
  }
  steps.push({
    key: 'output', icon: 'lucide:speaker', title: tr('pipeline.output'), value: deviceName,
    detail: joined(rate(info.output_sample_rate), channelText(Number(info.output_channels), tr), backendText(info.backend, tr))
  });
  return steps;
}

