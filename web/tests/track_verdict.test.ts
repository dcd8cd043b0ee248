import { describe, expect, it } from 'vitest';
import { qualityVerdict, tagFacts } from '../src/lib/library/quality';
import { tagValue } from '../src/lib/library/columns';

const fr: Record<string, string> = { 'track_view.lossless_word': 'sans perte', 'track_view.lossy_word': 'avec perte' };
const tr = (k: string) => fr[k] ?? k;

describe('track quality verdict', () => {
  it.each([
    ['CD FLAC', { audio_format: 'flac', bits_per_sample: 16, sample_rate: 44100 }, 'track_view.q_cd', 'FLAC sans perte · 16 bit / 44,1 kHz', 'LOSSLESS'],
    ['hi-res FLAC', { audio_format: 'FLAC', bits_per_sample: 24, sample_rate: 96000 }, 'track_view.q_hires', 'FLAC sans perte · 24 bit / 96 kHz', 'HI-RES'],
    ['16/48 WAV', { extension: 'wav', bits_per_sample: 16, sample_rate: 48000 }, 'track_view.q_lossless', 'WAV sans perte · 16 bit / 48 kHz', 'LOSSLESS'],
    ['lossless without resolution', { audio_format: 'ALAC' }, 'track_view.q_lossless', 'ALAC sans perte', 'LOSSLESS'],
    ['MP3', { audio_format: 'mp3', bitrate: 320, sample_rate: 44100, bits_per_sample: 16 }, 'track_view.q_lossy', 'MP3 avec perte · 320 kb/s', 'LOSSY'],
    ['MP3 without bit rate', { extension: 'mp3' }, 'track_view.q_lossy', 'MP3 avec perte', 'LOSSY'],
    ['DSD64', { audio_format: 'DSF', bits_per_sample: 1, sample_rate: 2822400 }, 'track_view.q_dsd', 'DSD64 · 2.82 MHz', 'HI-RES'],
    // The back end's "Unknown" names no format: the extension stands in.
    ['a format the back end does not name', { audio_format: 'Unknown', extension: 'opus', bitrate: 128 }, 'track_view.q_lossy', 'OPUS avec perte · 128 kb/s', 'LOSSY'],
    ['nor the extension', { audio_format: 'Unknown', bitrate: 128 }, 'track_view.q_lossy', 'avec perte · 128 kb/s', 'LOSSY']
  ])('%s', (_what, track, title, detail, level) => {
    expect(qualityVerdict(track, tr)).toEqual({ title, detail, level });
  });
});

describe('tag facts of a track', () => {
  const facts = (tags: unknown, id: number) => {
    const t = { id, tags: JSON.stringify(tags) } as any;
    return tagFacts(t, (k) => tagValue(t, k));
  };
  it('prefers the standard fields and falls back to the custom names', () => {
    expect(facts({ composer: 'Bach', total_tracks: 12, total_discs: 2, publisher: 'DG', custom_tags: [['LABEL', 'x']] }, 1)).toEqual({
      composer: 'Bach', totalTracks: 12, totalDiscs: 2, label: 'DG'
    });
    expect(facts({ custom_tags: [['COMPOSER', 'Ravel'], ['TOTALTRACKS', '9'], ['DISCTOTAL', '3'], ['ORGANIZATION', 'Erato']] }, 2)).toEqual({
      composer: 'Ravel', totalTracks: 9, totalDiscs: 3, label: 'Erato'
    });
  });
  it('ignores totals that are not positive numbers and unreadable tags', () => {
    expect(facts({ total_tracks: 0, custom_tags: [['DISCTOTAL', 'abc']] }, 3)).toEqual({});
    expect(tagFacts({ id: 4, tags: '{not json' } as any, (k) => tagValue({ id: 4, tags: '{not json' } as any, k))).toEqual({});
  });
});
