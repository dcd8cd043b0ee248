import { describe, expect, it } from 'vitest';
import { findLyricLine, parseLrc } from '../src/lib/player/lyrics';
import { bitrateText, depthAndRate, displayTitle, formatChip, percentOf, secondPercent, snapToPixels, splitPath, yearOf } from '../src/lib/player/format';
import { formatMinutesSeconds } from '../src/lib/player/thresholds';
import { upcomingOf } from '../src/lib/player/queueView';
import { describeDeviceName, pipelineFallbackText, pipelineMode } from '../src/lib/stores/audio';
import { aPipeline } from './records';

describe('LRC parsing', () => {
  it.each([
    ['[00:12.5]a', 12_500],
    ['[00:12.05]a', 12_050],
    ['[00:12.345]a', 12_345],
    ['[00:12:34]a', 12_340],
    ['[01:02]a', 62_000],
    ['[00:01.1234]a', 1_120]
  ])('%s is at %s ms', (text, ms) => {
    expect(parseLrc(text)).toEqual([{ timeMs: ms, text: 'a' }]);
  });

  it('repeats a line for each tag, applies the offset (never below 0) and sorts stably', () => {
    const lines = parseLrc('[ar:Artiste]\r\n[ti:Titre]\n[offset: -2000]\n[00:05.00]b\n[00:01.00][00:05.00]  deux  \nsans balise\n\n[00:03.00]');
    expect(lines).toEqual([
      { timeMs: 0, text: 'deux' },
      { timeMs: 1000, text: '' },
      { timeMs: 3000, text: 'b' },
      { timeMs: 3000, text: 'deux' }
    ]);
  });

  it('survives garbage, unreadable or huge offsets and 100,000 lines', () => {
    expect(parseLrc('[offset:abc]\n[00:01.00]x')).toEqual([{ timeMs: 1000, text: 'x' }]);
    expect(parseLrc('[offset:+99999999999999999999]\n[00:01.00]x')[0].timeMs).toBeLessThanOrEqual(86_401_000);
    expect(parseLrc('<script>alert(1)</script>\n[xx:yy]z\n[00:aa.00]\n\u0000\u0001')).toEqual([]);
    expect(parseLrc(null)).toEqual([]);
    const big = Array.from({ length: 100_000 }, (_, i) => `[${String(Math.floor(i / 60)).padStart(2, '0')}:${String(i % 60).padStart(2, '0')}.00]l${i}`).join('\n');
    const lines = parseLrc(big);
    expect(lines).toHaveLength(100_000);
    expect(findLyricLine(lines, 59_999 * 1000 + 500)).toBe(59_999);
  });

  it('finds the line at a time; none before the first or in an empty list', () => {
    const lines = parseLrc('[00:01.00]a\n[00:02.00]b\n[00:04.00]c');
    expect([0, 999, 1000, 3999, 4000, 999_999].map((ms) => findLyricLine(lines, ms))).toEqual([-1, -1, 0, 1, 2, 2]);
    expect(findLyricLine([], 10)).toBe(-1);
  });
});

describe('what the player bar shows', () => {
  it('grades DSD files and writes their rate in MHz without a bit depth', () => {
    const dsf = { audio_format: 'dsf', sample_rate: 2_822_400, bits_per_sample: 1 };
    expect(formatChip(dsf)).toBe('DSD64');
    expect(depthAndRate(dsf, 'fr')).toBe('2,82 MHz');
    expect(formatChip({ audio_format: 'dff', sample_rate: 11_289_600 })).toBe('DSD256');
    expect(formatChip({ audio_format: 'dsf', sample_rate: 3_000_000 })).toBe('DSD');
    // A format the back end does not name: the file's extension, read from
    // its path (the answer has no extension of its own).
    expect(formatChip({ audio_format: 'Unknown', path: '/m/Disque.1/piste.wv' })).toBe('WV');
    expect(formatChip({ audio_format: 'Unknown', path: '/m/Disque.1/piste' })).toBe('');
    expect(depthAndRate({ audio_format: 'flac', sample_rate: 44_100, bits_per_sample: 16 }, 'en')).toBe('16 bit · 44.1 kHz');
    expect(depthAndRate({ audio_format: 'flac', sample_rate: 96_000, bits_per_sample: 24 }, 'fr')).toBe('24 bit · 96 kHz');
    expect([0, 320.4, 999, 1411, 4608].map(bitrateText)).toEqual(['', '320 kb/s', '999 kb/s', '1.4 Mb/s', '4.6 Mb/s']);
  });

  it('titles, years, folders and percentages', () => {
    expect(displayTitle({ tags: { title: '  <b>Rock & Roll</b> ' } }, '/m/a.flac', '?')).toBe('<b>Rock & Roll</b>');
    expect(displayTitle({ tags: { title: '' } }, '/m/dir/01 - Nom.du.morceau.flac', '?')).toBe('01 - Nom.du.morceau');
    expect(displayTitle(null, null, 'Titre inconnu')).toBe('Titre inconnu');
    expect(['2019-05-01', 'c. 0999 / 1987', '3000', '', null].map(yearOf)).toEqual(['2019', '1987', null, null, null]);
    expect(splitPath('C:\\Musique\\a.flac')).toEqual({ folder: 'C:\\Musique\\', file: 'a.flac' });
    expect(splitPath('/m/dir/a.flac')).toEqual({ folder: '/m/dir/', file: 'a.flac' });
    expect([percentOf(30, 0), percentOf(30, 60), percentOf(90, 60), percentOf(-1, 60)]).toEqual([0, 50, 100, 0]);
  });

  it('moves a bar only by whole pixels, and passes the value through while its width is unknown', () => {
    expect(snapToPixels(33.4, 200)).toBe(33.5);
    // Ten writes a second on a 4-minute track over 500 pixels: the drawn value changes about twice a second.
    const drawn = Array.from({ length: 30 }, (_, i) => snapToPixels(percentOf(60 + i / 10, 240), 500));
    expect(new Set(drawn).size).toBeLessThanOrEqual(7);
    expect(drawn.every((v, i) => i === 0 || v >= drawn[i - 1])).toBe(true);
    expect([snapToPixels(0, 500), snapToPixels(100, 500), snapToPixels(42.42, 0), snapToPixels(NaN, 500)]).toEqual([0, 100, 42.42, 0]);
  });

  it('moves the player bar only with the clock beside it, so both change in one frame', () => {
    // Ten writes a second over 3 s of a 1-minute track on a 900-pixel bar
    // (15 pixels a second): the bar changes exactly when the clock's text does.
    const positions = Array.from({ length: 30 }, (_, i) => 20.05 + i / 10);
    const changed = (xs: unknown[]) => xs.map((x, i) => i > 0 && x !== xs[i - 1]);
    const bar = positions.map((p) => snapToPixels(secondPercent(p, 60), 900));
    const clock = positions.map(formatMinutesSeconds);
    expect(changed(bar)).toEqual(changed(clock));
    expect(new Set(bar).size).toBe(3);
    expect([secondPercent(59.99, 60), secondPercent(61, 60), secondPercent(NaN, 60), secondPercent(3, 0)]).toEqual([(59 / 60) * 100, 100, 0, 0]);
  });

  it('lists the upcoming tracks, all of them when nothing is current', () => {
    const tracks = [1, 2, 3].map((n) => ({ queueId: String(n) })) as any[];
    expect(upcomingOf({ tracks, currentIndex: -1 })).toHaveLength(3);
    expect(upcomingOf({ tracks, currentIndex: 0 }).map((e) => e.queueId)).toEqual(['2', '3']);
    expect(upcomingOf({ tracks, currentIndex: 2 })).toEqual([]);
  });
});

describe('audio devices and pipeline', () => {
  it.each([
    [{ name: 'Default ALSA Output' }, 'Default ALSA Output', '', 'lucide:speaker'],
    [{ name: 'Speakers (2- USB Audio DAC)' }, 'USB Audio DAC', 'Speakers · USB', 'lucide:speaker'],
    [{ name: 'Casque (Realtek(R) Audio)' }, 'Realtek(R) Audio', 'Casque', 'lucide:headphones'],
    [{ name: 'HDA Intel PCH, HDMI 0' }, 'HDA Intel PCH', 'HDMI 0', 'lucide:tv'],
    [{ name: 'Topping E30 (USB)', bus: 'USB' }, 'Topping E30', 'USB', 'lucide:speaker'],
    [{ name: 'S/PDIF Digital Output', manufacturer: 'Realtek' }, 'S/PDIF Digital Output', 'Realtek · S/PDIF', 'lucide:speaker']
  ])('%o is named %s', (device, displayName, detail, icon) => {
    expect(describeDeviceName(device)).toEqual({ displayName, detail, icon });
  });

  it('picks the pipeline mode in its order and explains a fallback', () => {
    expect(pipelineMode(null)).toBeNull();
    expect(pipelineMode(aPipeline({ backend: 'ALSA hw DoP', intermediate_pcm_rate: 352800 }))).toBe('dop');
    expect(pipelineMode(aPipeline({ backend: 'ALSA exclusive', intermediate_pcm_rate: 352800 }))).toBe('dsd');
    expect(pipelineMode(aPipeline({ backend: 'ALSA exclusive', resampler_active: true }))).toBe('resampled');
    expect(pipelineMode(aPipeline({ backend: 'ALSA exclusive', bit_perfect: true }), 100)).toBe('bit-perfect');
    expect(pipelineMode(aPipeline({ backend: 'ALSA exclusive', bit_perfect: true }), 80)).toBe('exclusive');
    expect(pipelineMode(aPipeline({ backend: 'ALSA shared' }))).toBe('shared');
    const tr = (k: string) => (k === 'pipeline.fallback_rate' ? '{source} → {output}' : k);
    const fmt = (hz: number) => `${hz / 1000}k`;
    expect(pipelineFallbackText(aPipeline({ repli: 'appareil_occupe' }), tr, fmt)).toBe('pipeline.fallback_appareil_occupe');
    expect(pipelineFallbackText(aPipeline({ backend: 'exclusive', resampler_active: true, source_sample_rate: 44100, output_sample_rate: 48000 }), tr, fmt)).toBe('44.1k → 48k');
    expect(pipelineFallbackText(aPipeline({ backend: 'shared', resampler_active: true }), tr, fmt)).toBeNull();
  });
});

describe('sleep timer and volume controls', () => {
  it('clamps custom durations, highlights the matching preset and writes the remaining time', async () => {
    const { customMinutes, highlightedPreset, remainingText } = await import('../src/lib/player/controls');
    expect([0, 1000, 12.4, NaN].map(customMinutes)).toEqual([1, 600, 12, 1]);
    expect(highlightedPreset(29 * 60 + 40)).toBe(30);
    expect(highlightedPreset(20 * 60)).toBeNull();
    expect([845, 4500, 0, -3].map(remainingText)).toEqual(['14:05', '75:00', '0:00', '0:00']);
  });

  it('mutes and unmutes back to the remembered volume, or 80', async () => {
    const { muteStep, sliderKey } = await import('../src/lib/player/controls');
    let step = muteStep(35, 80);
    expect(step).toEqual({ volume: 0, remembered: 35 });
    expect(muteStep(step.volume, step.remembered).volume).toBe(35);
    expect(muteStep(0, 0).volume).toBe(80);
    expect([['End', 40], ['Home', 40], ['PageUp', 95], ['ArrowLeft', 3], ['ArrowUp', 40], ['a', 40]].map(([k, v]) => sliderKey(k as string, v as number))).toEqual([100, 0, 100, 0, 45, null]);
  });
});
