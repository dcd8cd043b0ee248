// Text helpers, quality labels and the track table's column rules.
import { describe, expect, it, vi } from 'vitest';
import { get, writable } from 'svelte/store';
import { debounced, decadeHue, decadeLabel, decadeOf, fileSizeLabel, genreIcon, initialLetter, isYear, sortKey, storageGet, storageSet, trackOrder } from '../src/lib/library/text';
import { bestQuality, bitrateLabel, channelsLabel, dsdLabel, formatLabel, qualityTier, shortResolution } from '../src/lib/library/quality';
import { autoFitWidth, catalogueColumn, clearTagValueCache, columnsFromKeys, durationText, draggedWidth, effectiveColumns, effectiveWidth, parseColumnWidths, sortTracks, tagHeader, tagValue, trackColumnCatalogue } from '../src/lib/library/columns';

describe('sort keys and letters', () => {
  it.each([
    ["L'Été indien", 'ete indien'],
    ['The Beatles', 'beatles'],
    ['  Les Négresses Vertes ', 'negresses vertes'],
    ['la Femme', 'femme'],
    ['Theatre', 'theatre'],
    ['Lesley', 'lesley'],
    ['The', 'the'],
    ['Ångström', 'angstrom']
  ])('sortKey(%j) is %j', (name, key) => expect(sortKey(name)).toBe(key));

  it.each([
    ['2Pac', '#'],
    ['été', 'E'],
    ['The Who', 'W'],
    ['', '#'],
    ['Ωmega', '#']
  ])('initialLetter(%j) is %j', (name, letter) => expect(initialLetter(name)).toBe(letter));
});

describe('trackOrder', () => {
  it('orders by disc (0 and missing are 1), track (missing last), then file name naturally', () => {
    const tracks = [
      { filename: 'b.flac' },
      { disc_number: 2, track_number: 1, filename: 'z.flac' },
      { disc_number: 0, track_number: 12, filename: 'y.flac' },
      { track_number: 2, filename: 'x.flac' },
      { filename: 'a10.flac' },
      { filename: 'a2.flac' }
    ];
    expect([...tracks].sort(trackOrder).map((t) => t.filename)).toEqual(['x.flac', 'y.flac', 'a2.flac', 'a10.flac', 'b.flac', 'z.flac']);
  });
});

describe('genreIcon', () => {
  it.each([
    ['Musique classique', 'lucide:piano'],
    ['Rock progressif', 'lucide:orbit'],
    ['Hard Rock', 'lucide:zap'],
    ['hardrock', 'lucide:zap'],
    ['Hark Rock', 'lucide:zap'],
    ['Hip-Hop', 'lucide:headphones'],
    ['hiphop', 'lucide:headphones'],
    ['Trip Hop', 'lucide:cloud-moon'],
    ['R & B', 'lucide:heart'],
    ['R&B', 'lucide:heart'],
    ['Ska', 'lucide:flame'],
    ['Skate punk', 'lucide:flame'],
    ['Basket', 'lucide:music'],
    ['Rap français', 'lucide:mic-vocal'],
    ['Grapefruit', 'lucide:music'],
    ['Musical', 'lucide:drama'],
    ['Stage & Screen', 'lucide:drama'],
    ['OST', 'lucide:clapperboard'],
    ['Boston', 'lucide:music'],
    ['Alt-Country', 'lucide:sunset'],
    ['Alt Rock', 'lucide:disc-3'],
    ['Salt', 'lucide:music'],
    ['Top 50', 'lucide:star'],
    ['Variété française', 'lucide:mic'],
    ['Noël', 'lucide:tree-pine'],
    ['Deep House', 'lucide:speaker'],
    ['Pop', 'lucide:sparkle'],
    ['Garage', 'lucide:guitar'],
    ['', 'lucide:music']
  ])('%j gives %s', (genre, icon) => expect(genreIcon(genre)).toBe(icon));
});

describe('fileSizeLabel and years', () => {
  it.each([
    [1536, 'fr', '1,5\u00a0Ko'],
    [5 * 1024 ** 3, 'en', '5.0 GB'],
    [12 * 1024 ** 2, 'en', '12 MB'],
    [500, 'fr', '500 o'],
    [3 * 1024 ** 5, 'en', '3,072 TB'],
    [0, 'fr', undefined],
    [null, 'fr', undefined]
  ])('%j bytes in %s', (bytes, locale, label) => {
    const out = fileSizeLabel(bytes as number, locale);
    expect(out?.replace(/\u202f|\u00a0/g, ' ')).toBe(label?.replace(/\u00a0/g, ' '));
  });

  it('labels decades and colours them', () => {
    expect([decadeLabel(2000), decadeLabel(1970), decadeLabel(1910), decadeLabel(2010)]).toEqual(['2000', '70', '1910', '2010']);
    expect(decadeOf(1987)).toBe(1980);
    expect([isYear(1899), isYear(1900), isYear('1990')]).toEqual([false, true, false]);
    expect([decadeHue(1950), decadeHue(1960), decadeHue(1940), decadeHue(1800)]).toEqual([0, 47, 313, 15]);
  });
});

describe('storage and debounce', () => {
  it('falls back when storage throws', () => {
    const spy = vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('denied');
    });
    const set = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('full');
    });
    expect(storageGet('x', 'def')).toBe('def');
    expect(() => storageSet('x', 'v')).not.toThrow();
    spy.mockRestore();
    set.mockRestore();
  });

  it('takes blank values at once and others after the delay', () => {
    vi.useFakeTimers();
    const source = writable('');
    const seen: string[] = [];
    const stop = debounced(source, 300).subscribe((v) => seen.push(v));
    source.set('ab');
    source.set('abc');
    vi.advanceTimersByTime(299);
    expect(seen).toEqual(['']);
    vi.advanceTimersByTime(1);
    expect(seen).toEqual(['', 'abc']);
    source.set('abcd');
    source.set('  ');
    expect(seen).toEqual(['', 'abc', '  ']);
    vi.advanceTimersByTime(1000);
    expect(seen).toEqual(['', 'abc', '  ']);
    stop();
    vi.useRealTimers();
  });
});

describe('quality labels', () => {
  it.each([
    ['FLAC', 24, 88200, 'FLAC 24/88,2', '24/88', 'hires'],
    ['DSF', 1, 64 * 44100, 'DSD64', 'DSD64', 'hires'],
    ['DFF', null, 128 * 44100, 'DSD128', undefined, 'hires'],
    ['FLAC', 16, 44100, 'FLAC 16/44,1', undefined, 'lossless'],
    ['wav', 16, 48000, 'WAV 16/48', undefined, 'lossless'],
    ['mp3', null, 44100, 'MP3', undefined, 'lossy'],
    ['FLAC', 24, 44100, 'FLAC 24/44,1', '24/44', 'hires'],
    ['DSF', 1, 3_000_000, 'DSD', 'DSD', 'hires']
  ])('%s %j bit %j Hz', (format, bits, rate, label, short, tier) => {
    expect(formatLabel(format, bits, rate)).toBe(label);
    expect(shortResolution(bits, rate)).toBe(short);
    expect(qualityTier(format, bits, rate)).toBe(tier);
  });

  it('names bit rates and channels', () => {
    expect([bitrateLabel(0), bitrateLabel(undefined), bitrateLabel(320.4), bitrateLabel(1411)]).toEqual(['—', '—', '320 kb/s', '1.4 Mb/s']);
    expect(bitrateLabel(4608, 'en')).toBe('4.6 Mb/s');
    const tr = (k: string) => ({ 'units.mono': 'Mono', 'units.stereo': 'Stéréo' })[k] ?? k;
    expect([1, 2, 6, 8, 4, null].map((c) => channelsLabel(c, tr))).toEqual(['Mono', 'Stéréo', '5.1', '7.1', '4 ch', '?']);
    expect(dsdLabel(null)).toBe('DSD');
  });

  it('picks the best track, the first of equal scores', () => {
    expect(bestQuality([])).toBeUndefined();
    expect(bestQuality([{ audio_format: 'mp3', bitrate: 320 }, { audio_format: 'flac', bits_per_sample: 16, sample_rate: 44100 }])).toEqual({ tier: 'lossless', label: 'FLAC 16 bit / 44,1 kHz' });
    expect(bestQuality([{ extension: 'dsf', bits_per_sample: 1, sample_rate: 2822400 }, { audio_format: 'FLAC', bits_per_sample: 24, sample_rate: 192000 }])).toEqual({ tier: 'hires', label: 'DSD64' });
    expect(bestQuality([{ audio_format: 'AAC', bitrate: 256 }, { audio_format: 'OGG', bitrate: 256 }])).toEqual({ tier: 'lossy', label: 'AAC 256 kb/s' });
  });
});

describe('column settings', () => {
  it.each([
    ['missing', null, ['index', 'cover', 'title', 'album', 'quality', 'rating', 'duration']],
    ['unparsable', '[artist', ['index', 'cover', 'title', 'album', 'quality', 'rating', 'duration']],
    ['not strings', '[1,2]', ['index', 'cover', 'title', 'album', 'quality', 'rating', 'duration']],
    ['an object', '{"a":1}', ['index', 'cover', 'title', 'album', 'quality', 'rating', 'duration']],
    ['the shipped default', '["artist","album","rating","duration"]', ['index', 'cover', 'title', 'album', 'quality', 'rating', 'duration']],
    ['without the essentials', '["genre","tag:bpm"]', ['index', 'cover', 'title', 'genre', 'tag:bpm']],
    ['empty', '[]', ['index', 'cover', 'title']],
    ['with the title only', '["title","year"]', ['title', 'year']]
  ])('%s', (_name, setting, keys) => expect(effectiveColumns(setting)).toEqual(keys));

  it('keeps only widths from 32 to 1600', () => {
    expect(parseColumnWidths('{"artist":20,"album":2000,"genre":32,"year":"90","path":1600,"title":300.5}')).toEqual({ genre: 32, path: 1600, title: 300.5 });
    expect(parseColumnWidths('oops')).toEqual({});
    expect(parseColumnWidths('[300]')).toEqual({});
    const artist = catalogueColumn('artist')!;
    expect(effectiveWidth(artist, parseColumnWidths('{"artist":20}'))).toBe(160);
  });

  it('holds the catalogue columns in order and drops unknown keys', () => {
    expect(trackColumnCatalogue.map((c) => c.key).join(' ')).toBe(
      'index cover title artist album album_artist year genre rating duration track_number disc_number play_count last_played_at created_at quality audio_format extension bitrate sample_rate bits_per_sample channels file_size filename path'
    );
    expect(columnsFromKeys(['title', 'nope', 'tag:mood', 'tag:']).map((c) => c.key)).toEqual(['title', 'tag:mood']);
  });

  it('clamps widths: cover by density, index and duration minimums, drag bounds', () => {
    const [index, cover, title] = columnsFromKeys(['index', 'cover', 'title']);
    expect([effectiveWidth(cover, { cover: 300 }), effectiveWidth(cover, {}, {}, true)]).toEqual([40, 68]);
    expect(effectiveWidth(index, {})).toBe(28);
    expect(effectiveWidth(catalogueColumn('duration')!, {})).toBe(48);
    expect([draggedWidth(title, 240, -200), draggedWidth(title, 240, 5000)]).toEqual([180, 1600]);
    const artist = catalogueColumn('artist')!;
    expect([draggedWidth(artist, 100, -90), draggedWidth(artist, 100, 900)]).toEqual([32, 600]);
    expect(autoFitWidth(catalogueColumn('rating')!, [], 'Notation')).toBe(80);
    const fit = autoFitWidth(artist, [{ id: 1, artist: 'x'.repeat(10_000) }], 'Artiste');
    expect(fit).toBe(600);
  });
});

describe('tag columns', () => {
  const t = { id: 1, tags: JSON.stringify({ mood: '  calm ', bpm: 120, compilation: true, custom_tags: [['MY.TAG', 'v1'], ['MY.TAG', 'v2'], ['with space', 'w']], blank: '  ' }) };

  it('reads fields, custom pairs and nothing from broken tags', () => {
    clearTagValueCache();
    expect(['tag:mood', 'tag:bpm', 'tag:compilation', 'tag:custom:MY.TAG', 'tag:custom:with space', 'tag:blank', 'tag:missing'].map((k) => tagValue(t, k))).toEqual(['calm', '120', 'true', 'v1', 'w', undefined, undefined]);
    expect(tagValue({ id: 2, tags: '{broken' }, 'tag:mood')).toBeUndefined();
  });

  it('caches parsed tags per track until cleared', () => {
    clearTagValueCache();
    const track = { id: 9, tags: '{"mood":"a"}' };
    expect(tagValue(track, 'tag:mood')).toBe('a');
    track.tags = '{"mood":"b"}';
    expect(tagValue(track, 'tag:mood')).toBe('a');
    clearTagValueCache();
    expect(tagValue(track, 'tag:mood')).toBe('b');
    // A fresh answer's row for the same track reads its own tags.
    expect(tagValue({ id: 9, tags: '{"mood":"c"}' }, 'tag:mood')).toBe('c');
  });

  it('names headers', () => {
    expect([tagHeader('tag:custom:MY.TAG'), tagHeader('tag:conductor'), tagHeader('tag:replaygain_track_gain')]).toEqual(['MY.TAG', "Chef d'orchestre", 'replaygain track gain']);
    expect(tagHeader('tag:mood', (k) => (k === 'columns.tag.mood' ? 'Mood' : k))).toBe('Mood');
  });
});

describe('sorting', () => {
  const ids = (list: { id: number }[]) => list.map((t) => t.id);
  const tracks = [
    { id: 1, title: 'Track 10', play_count: 0, duration: 100 },
    { id: 2, title: 'Track 2', play_count: 5, duration: null },
    { id: 3, title: 'été', play_count: 2, duration: 50 },
    { id: 4, title: 'Ete', play_count: null, duration: 70 },
    { id: 5, title: '', play_count: 9, duration: 10 }
  ];

  it.each([
    ['play_count', 'asc', [3, 2, 5, 1, 4]],
    ['play_count', 'desc', [5, 2, 3, 1, 4]],
    ['title', 'asc', [3, 4, 2, 1, 5]],
    ['title', 'desc', [1, 2, 3, 4, 5]],
    ['duration', 'desc', [1, 4, 3, 5, 2]]
  ] as const)('by %s %s, empty values last', (key, dir, order) => expect(ids(sortTracks(tracks, key, dir))).toEqual(order));

  it('keeps the list for no key or an unknown key', () => {
    expect(sortTracks(tracks, null)).toBe(tracks);
    expect(sortTracks(tracks, 'nope')).toBe(tracks);
  });

  it('rounds widened durations', () => {
    expect([durationText(0.30000001192092896), durationText(59.6), durationText(3725), durationText(NaN)]).toEqual(['0:00', '1:00', '1:02:05', '']);
  });
});
