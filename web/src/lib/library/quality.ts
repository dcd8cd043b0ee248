// Audio-quality labels shown by the track table, the cards and the detail
// pages: tiers, DSD names, compact resolutions and bit-rate texts.

export type Tier = 'hires' | 'lossless' | 'lossy';

const LOSSLESS = new Set(['FLAC', 'ALAC', 'WAV', 'AIFF', 'AIF', 'APE', 'WV', 'WAVPACK', 'TTA', 'DSF', 'DFF']);
const isDsdFormat = (format?: string | null) => ['DSF', 'DFF'].includes((format ?? '').toUpperCase());
const known = (n: number | null | undefined): n is number => typeof n === 'number' && Number.isFinite(n) && n > 0;

export function qualityTier(format?: string | null, bits?: number | null, rate?: number | null): Tier {
  if ((bits ?? 0) > 16 || (rate ?? 0) > 48000) return 'hires';
  return LOSSLESS.has((format ?? '').toUpperCase()) ? 'lossless' : 'lossy';
}

export function dsdLabel(rate?: number | null): string {
  if (!known(rate)) return 'DSD';
  const multiple = Math.round(rate / 44100);
  return [64, 128, 256, 512, 1024].includes(multiple) ? `DSD${multiple}` : 'DSD';
}

/** A rate in kHz: whole when whole, else one decimal with a decimal comma. */
export function khzText(rate: number): string {
  const khz = rate / 1000;
  return Number.isInteger(khz) ? String(khz) : (Math.round(khz * 10) / 10).toFixed(1).replace('.', ',');
}

/**
 * A file's format as shown, upper-cased: the back end's "Unknown" (a format it
 * does not name) is no format, and the extension stands in for it.
 */
export function formatName(format?: string | null, extension?: string | null): string {
  const f = (format ?? '').trim();
  return (f && f.toLowerCase() !== 'unknown' ? f : (extension ?? '')).toUpperCase();
}

export function formatLabel(format?: string | null, bits?: number | null, rate?: number | null): string {
  const f = formatName(format);
  if (bits === 1 || isDsdFormat(f)) return dsdLabel(rate);
  if (!known(bits) || !known(rate)) return f;
  return `${f} ${bits}/${khzText(rate)}`;
}

/** "24/96", "DSD64"; nothing for CD quality or below. */
export function shortResolution(bits?: number | null, rate?: number | null): string | undefined {
  if (bits === 1) return dsdLabel(rate);
  if (!known(bits) || !known(rate)) return undefined;
  if (bits <= 16 && rate <= 48000) return undefined;
  return `${bits}/${Math.floor(rate / 1000)}`;
}

export function bitrateLabel(kbps?: number | null, locale = 'fr'): string {
  if (!known(kbps)) return '—';
  if (kbps >= 1000) return `${(kbps / 1000).toFixed(1)} Mb/s`;
  let text: string;
  try {
    text = new Intl.NumberFormat(locale).format(Math.round(kbps));
  } catch {
    text = String(Math.round(kbps));
  }
  return `${text} kb/s`;
}

export function channelsLabel(channels: number | null | undefined, translate: (key: string) => string = (k) => k): string {
  if (!known(channels)) return '?';
  switch (channels) {
    case 1:
      return translate('units.mono');
    case 2:
      return translate('units.stereo');
    case 6:
      return '5.1';
    case 8:
      return '7.1';
    default:
      return `${channels} ch`;
  }
}

export const dsdMhz = (rate?: number | null) => (known(rate) ? `${(rate / 1_000_000).toFixed(2)} MHz` : '?');

export interface QualityTrack {
  audio_format?: string | null;
  extension?: string | null;
  bits_per_sample?: number | null;
  sample_rate?: number | null;
  bitrate?: number | null;
}

/** The best-sounding track of a list and its description, for album and artist headers. */
export function bestQuality(tracks: QualityTrack[] | null | undefined, locale = 'fr'): { tier: Tier; label: string } | undefined {
  if (!tracks?.length) return undefined;
  const score = (t: QualityTrack) =>
    (t.bits_per_sample === 1 ? 1_000_000_000 : (t.bits_per_sample ?? 0) * 1_000_000) + (t.sample_rate ?? 0) + (t.bitrate ?? 0) / 10000;
  let best = tracks[0];
  for (const t of tracks) if (score(t) > score(best)) best = t;
  const format = formatName(best.audio_format, best.extension);
  const bits = best.bits_per_sample;
  const rate = best.sample_rate;
  const tier = qualityTier(format, bits, rate);
  let label: string;
  if (bits === 1 || isDsdFormat(format)) label = dsdLabel(rate);
  else if (tier !== 'lossy' && known(bits) && known(rate)) label = `${format} ${bits} bit / ${khzText(rate)} kHz`;
  else if (known(best.bitrate)) label = `${format} ${bitrateLabel(best.bitrate, locale)}`;
  else label = format;
  return { tier, label };
}

export interface Verdict {
  /** Dictionary key of the verdict's title. */
  title: string;
  detail: string;
  level: 'HI-RES' | 'LOSSLESS' | 'LOSSY';
}

/** "24 bit / 96 kHz" when both are known. */
function resolutionText(bits?: number | null, rate?: number | null): string {
  return known(bits) && known(rate) ? `${bits} bit / ${khzText(rate)} kHz` : '';
}

/** What the track page's audio card says of a file's quality. */
export function qualityVerdict(track: QualityTrack, translate: (key: string) => string = (k) => k, locale = 'fr'): Verdict {
  const format = formatName(track.audio_format, track.extension);
  const bits = track.bits_per_sample;
  const rate = track.sample_rate;
  if (bits === 1 || isDsdFormat(format)) return { title: 'track_view.q_dsd', detail: `${dsdLabel(rate)} · ${dsdMhz(rate)}`, level: 'HI-RES' };
  const resolution = resolutionText(bits, rate);
  const join = (...parts: string[]) => parts.filter((p) => p.trim() !== '').join(' · ');
  switch (qualityTier(format, bits, rate)) {
    case 'hires':
      return { title: 'track_view.q_hires', detail: join(`${format} ${translate('track_view.lossless_word')}`.trim(), resolution), level: 'HI-RES' };
    case 'lossless':
      return {
        title: bits === 16 && rate === 44100 ? 'track_view.q_cd' : 'track_view.q_lossless',
        detail: join(`${format} ${translate('track_view.lossless_word')}`.trim(), resolution),
        level: 'LOSSLESS'
      };
    default:
      return { title: 'track_view.q_lossy', detail: join(`${format} ${translate('track_view.lossy_word')}`.trim(), known(track.bitrate) ? bitrateLabel(track.bitrate, locale) : ''), level: 'LOSSY' };
  }
}

export interface TagFacts {
  composer?: string;
  totalTracks?: number;
  totalDiscs?: number;
  label?: string;
}

/** Composer, totals and label from a track's tags, standard fields first, then the usual custom names. */
export function tagFacts(track: { tags?: unknown } | null | undefined, value: (key: string) => string | undefined): TagFacts {
  if (!track) return {};
  const first = (...keys: string[]) => {
    for (const k of keys) {
      const v = value(k);
      if (v) return v;
    }
    return undefined;
  };
  const count = (...keys: string[]) => {
    const n = Number.parseInt(first(...keys) ?? '', 10);
    return Number.isFinite(n) && n > 0 ? n : undefined;
  };
  return {
    composer: first('tag:composer', 'tag:custom:COMPOSER'),
    totalTracks: count('tag:total_tracks', 'tag:custom:TRACKTOTAL', 'tag:custom:TOTALTRACKS'),
    totalDiscs: count('tag:total_discs', 'tag:custom:DISCTOTAL', 'tag:custom:TOTALDISCS'),
    label: first('tag:publisher', 'tag:custom:LABEL', 'tag:custom:ORGANIZATION')
  };
}
