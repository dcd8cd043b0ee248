// The audio page's rules (the DAC test chips, rate groups, the
// pre-amplification text and the quality options) and its reads and writes.
import type { DeviceProbe } from '$lib/stores/audio';
import { invoke } from '$lib/stores/api';
import type { AudioQualityInfo } from '$lib/generated/commands';

export const STANDARD_RATES = [44_100, 48_000, 88_200, 96_000, 176_400, 192_000, 352_800, 384_000, 705_600, 768_000] as const;

const DSD_CARRIERS: readonly [string, number][] = [['DSD64', 176_400], ['DSD128', 352_800], ['DSD256', 705_600]];

/** The DSD rates a device takes over DoP: 24-bit or more and the carrier rate accepted. */
export function dopRates(probe: DeviceProbe | null | undefined): string[] {
  const rates = probe?.exclusiveRates ?? [];
  if (!(probe?.exclusiveBitDepths ?? []).some((b) => b >= 24)) return [];
  return DSD_CARRIERS.filter(([, carrier]) => rates.includes(carrier)).map(([name]) => name);
}

export type RateGroup = { label: string; tone: 'purple' | 'amber' | 'muted'; rates: number[] };

/** Rates under their tier labels, groups in order of first appearance. */
export function rateGroups(rates: readonly number[]): RateGroup[] {
  const groups: RateGroup[] = [];
  for (const rate of rates) {
    const [label, tone]: [string, RateGroup['tone']] = rate >= 352_800 ? ['Ultra Hi-Res', 'purple'] : rate >= 88_200 ? ['Hi-Res', 'amber'] : ['Qualité CD', 'muted'];
    let group = groups.find((g) => g.label === label);
    if (!group) groups.push((group = { label, tone, rates: [] }));
    group.rates.push(rate);
  }
  return groups;
}

/** The pre-amplification as shown: one decimal, "+" when positive, " dB". */
export function preampText(db: number): string {
  const value = Math.round(db * 10) / 10;
  return `${value > 0 ? '+' : ''}${value.toFixed(1)} dB`;
}

export const QUALITY_OPTIONS = [
  { value: 'auto', label: 'settings.audio_quality_auto', bars: 0, tone: '' },
  { value: 'high', label: 'settings.audio_quality_high_short', bars: 4, tone: 'green' },
  { value: 'medium', label: 'settings.audio_quality_medium_short', bars: 3, tone: 'amber' },
  { value: 'low', label: 'settings.audio_quality_low_short', bars: 2, tone: 'blue' },
  { value: 'minimal', label: 'settings.audio_quality_minimal_short', bars: 1, tone: 'rose' }
] as const;

export const qualityTone = (profile: string) => QUALITY_OPTIONS.find((o) => o.value === profile)?.tone || 'green';

/** The back end's record, as the command table describes it. */
export type QualityStatus = AudioQualityInfo;

export interface ReplayGainSettings {
  mode: 'off' | 'track' | 'album';
  preamp_db: number;
}

export const readAudioQuality = () => (invoke('get_audio_quality_status') as Promise<QualityStatus>);
/** Keeps the resampling quality; answers the setting as it now stands. */
export const saveAudioQuality = (value: string) => (invoke('set_audio_quality_setting', { value }) as Promise<QualityStatus>);
export const readReplayGain = () => (invoke('get_replay_gain_settings') as Promise<ReplayGainSettings>);
/** Keeps the replay gain mode and pre-amplification; answers them as they now stand. */
export const saveReplayGain = (mode: ReplayGainSettings['mode'], preampDb: number) => (invoke('set_replay_gain_settings', { mode, preampDb }) as Promise<ReplayGainSettings>);
/** What the output device accepts, asked of the device itself. */
export const probeDevice = (deviceId: string) => (invoke('wasapi_probe_device_capabilities', { deviceId }) as Promise<DeviceProbe>);
