// The radio page: what counts as an address, the directory country, what a
// station card shows, and the station store against the real bridge.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installBridge, type Native } from './bridge_support';
import { countryOptions, looksLikeAddress, resolveCountry } from '../src/lib/podcast/directory';
import { iconData } from '../tools/icons.js';
import { DELAYED_FROM_SECS, firstOf, isWebsite, lagText, nowPlayingLine, POPULAR_SHOWN, stationLine, storedTime, variantLabel, withStream } from '../src/lib/radio/radio';
import { findStation, toStation } from '../src/lib/stores/radio';

const T = { timeout: 30_000 };

describe('search or address', () => {
  it.each([
    ['https://radio.example/stream.mp3', true],
    ['  HTTP://x.y/z ', true],
    ['feed://podcasts.example/rss', true],
    ['itpc:example.org/feed', true],
    ['podcast:abc', true],
    ['example.com/feed.xml', true],
    ['sub-domain.radio.fr/live', true],
    ['example.com', false],
    ['jazz radio', false],
    ['example.com/feed with blank', false],
    ['file:///etc/passwd', true],
    ['javascript:alert(1)', false],
    ['   ', false]
  ])('%j is an address: %s', (text, expected) => expect(looksLikeAddress(text)).toBe(expected));
});

describe('directory country', () => {
  it.each([
    ['the setting when offered', 'be', 'fr', ['en-US'], 'BE'],
    ['the browser region of the interface language', '', 'fr', ['en-GB', 'fr-BE', 'fr-CH'], 'BE'],
    ['the language default when the region is not offered', '', 'fr', ['fr-SN'], 'FR'],
    ['the language default over another language region', 'XX', 'de', ['fr-BE'], 'DE'],
    ['the United States for an unknown language', '', 'nl', [], 'US']
  ])('%s', (_n, setting, language, browser, expected) => expect(resolveCountry(setting, language, browser)).toBe(expected));

  it('offers the automatic entry first, then the 26 countries', () => {
    const options = countryOptions('en', 'Automatic ({country})', 'BE');
    expect(options).toHaveLength(27);
    expect(options[0]).toMatchObject({ value: '', label: 'Automatic (Belgium)' });
    expect(options.slice(1, 4).map((o) => o.value)).toEqual(['FR', 'BE', 'CH']);
    expect(options[options.length - 1].value).toBe('IN');
    // Each with its round flag from the bundled set, the automatic entry with its country's.
    expect(options[0].icon).toBe('circle-flags:be');
    expect(options[2]).toMatchObject({ value: 'BE', icon: 'circle-flags:be' });
    for (const o of options) expect(iconData(o.icon), o.value).not.toBeNull();
  });
});

describe('station cards and menus', () => {
  const base = { name: 'R', stream_url: 'http://s/1', tags: [] as string[] };
  it.each([
    ['two tags, capitalised', { ...base, tags: ['jazz', 'blues', 'soul'], codec: 'MP3', bitrate: 128 }, 'Jazz · Blues'],
    ['codec and bitrate without tags', { ...base, codec: 'MP3', bitrate: 128 }, 'MP3 128 kbit/s'],
    ['the codec alone', { ...base, codec: 'AAC' }, 'AAC'],
    ['nothing visible without any', { ...base, codec: null, bitrate: null }, '\u00a0']
  ])('second line: %s', (_n, station, line) => expect(stationLine(station)).toBe(line));

  it('reads a stored radio as a station, dropping empty tags', () => {
    const s = toStation({ id: 4, name: 'FIP', stream_url: 'http://fip', favicon_url: 'http://fip/i.png', tags: 'jazz,, eclectic ,', bitrate: 192 });
    expect(s).toMatchObject({ name: 'FIP', favicon: 'http://fip/i.png', tags: ['jazz', 'eclectic'], bitrate: 192, reduced_quality: false });
  });

  it('recognises a favourite by uuid, or by stream address when it has none', () => {
    const stored = [{ id: 1, uuid: 'u-1', stream_url: 'http://a' }, { id: 2, uuid: null, stream_url: 'http://b' }];
    expect(findStation(stored, { uuid: 'u-1', stream_url: 'http://other' })?.id).toBe(1);
    expect(findStation(stored, { uuid: 'u-9', stream_url: 'http://b' })?.id).toBe(2);
    expect(findStation(stored, { uuid: null, stream_url: 'http://b' })?.id).toBe(2);
    expect(findStation(stored, { uuid: 'u-9', stream_url: 'http://c' })).toBeUndefined();
  });

  it('labels streams and plays the chosen one without the variant list', () => {
    expect(variantLabel({ stream_url: 'a', codec: 'AAC+', bitrate: 48, reduced_quality: true }, '(réduit)')).toBe('AAC+ · 48 kbit/s (réduit)');
    expect(variantLabel({ stream_url: 'a' }, 'x')).toBe('?');
    const station = { ...base, codec: 'MP3', bitrate: 128, variants: [{ stream_url: 'http://s/1' }, { stream_url: 'http://s/2', codec: 'AAC', bitrate: 64 }] };
    const chosen = withStream(station, station.variants[1]);
    expect(chosen).toEqual({ ...base, stream_url: 'http://s/2', codec: 'AAC', bitrate: 64, reduced_quality: false });
  });

  it.each([
    ['https://www.radio.fr/', true],
    ['http://radio.fr', true],
    ['javascript:alert(1)', false],
    ['file:///home', false],
    ['ftp://radio.fr', false],
    ['', false]
  ])('home page %j opens: %s', (address, expected) => expect(isWebsite(address)).toBe(expected));

  it.each([[17, 0], [18, 0], [19, 1], [40, 22]])('%i popular stations hold back %i', (count, more) => {
    const list = Array.from({ length: count }, (_, i) => i);
    const view = firstOf(list, POPULAR_SHOWN, false);
    expect(view.more).toBe(more);
    expect(view.shown).toHaveLength(Math.min(count, POPULAR_SHOWN));
    expect(firstOf(list, POPULAR_SHOWN, true).shown).toHaveLength(count);
  });

  it('reads the database time as UTC and refuses what is not a time', () => {
    expect(storedTime('2026-12-16 18:02:11')).toBe(Date.UTC(2026, 11, 16, 18, 2, 11));
    expect(storedTime('yesterday')).toBeNull();
    expect(storedTime(null)).toBeNull();
  });
});

describe('radio layout of the player bar', () => {
  it.each([
    [2, false, '−2 s'],
    [3, true, '−3 s'],
    [59.4, true, '−59 s'],
    [75, true, '−1:15'],
    [600, true, '−10:00']
  ])('a lag of %s s: delayed %s, written %s', (secs, delayed, text) => {
    expect(secs >= DELAYED_FROM_SECS).toBe(delayed);
    expect(lagText(secs)).toBe(text);
  });

  it.each([
    ['the stream title first', 'Artist - Song', ['jazz'], 'Artist - Song'],
    ['two tags without title', '  ', ['jazz', 'soul', 'funk'], 'Jazz · Soul'],
    ['the fallback without either', null, [], 'Radios']
  ])('%s', (_n, title, tags, line) => expect(nowPlayingLine(title, tags, 'Radios')).toBe(line));
});

describe('station store', T, () => {
  afterEach(() => vi.restoreAllMocks());

  async function fresh(native: Native) {
    vi.resetModules();
    const bridge = installBridge((m) => (m.cmd === 'get_all_profiles' ? [{ id: 1, name: 'A' }] : native(m)));
    const [profil, radio] = await Promise.all([import('../src/lib/profile/selector'), import('../src/lib/stores/radio')]);
    await profil.profileSelector.init();
    return { ...bridge, ...radio };
  }

  it('adds, re-streams and removes favourites of the selected profile', async () => {
    const stored = { id: 7, uuid: 'u', name: 'Jazz', stream_url: 'http://j/1', tags: 'jazz', logo_path: '/logos/7.png' };
    const m = await fresh(({ cmd }) => (cmd === 'get_radios' || cmd === 'get_radio_recent' ? [] : cmd === 'radio_add' ? stored : null));
    await m.radioStore.ensureLoaded(1);
    const station = { uuid: 'u', name: 'Jazz', stream_url: 'http://j/1', tags: ['jazz'], variants: [{ stream_url: 'http://j/1' }, { stream_url: 'http://j/2' }] };
    await m.radioStore.add(station);
    const sent = m.posted.find((p) => p.cmd === 'radio_add')!.args;
    expect(sent.profilId).toBe(1);
    expect(sent.station.variants).toBeUndefined();
    expect(get(m.radioStore).radios.map((r) => r.id)).toEqual([7]);

    await m.radioStore.setStream(7, { stream_url: 'http://j/2', codec: 'AAC', bitrate: 64 });
    expect(m.posted.find((p) => p.cmd === 'radio_set_stream')!.args).toEqual({ radioId: 7, variant: { stream_url: 'http://j/2', codec: 'AAC', bitrate: 64 } });
    expect(get(m.radioStore).radios[0]).toMatchObject({ stream_url: 'http://j/2', codec: 'AAC', bitrate: 64 });

    await m.radioStore.remove(7);
    expect(get(m.radioStore).radios).toEqual([]);
  });

  it('asks once per favicon address and remembers a failure as no logo', async () => {
    const m = await fresh(({ cmd, args }) => {
      if (cmd !== 'radio_logo') return null;
      if (args.url === 'http://bad/i.png') throw 'refusé';
      return '/cache/logos/a.png';
    });
    const answers = await Promise.all([m.radioStore.logo('http://a/i.png'), m.radioStore.logo('http://a/i.png'), m.radioStore.logo('http://bad/i.png')]);
    expect(answers).toEqual(['/cache/logos/a.png', '/cache/logos/a.png', null]);
    expect(await m.radioStore.logo('http://bad/i.png')).toBeNull();
    expect(m.posted.filter((p) => p.cmd === 'radio_logo').map((p) => p.args.url)).toEqual(['http://a/i.png', 'http://bad/i.png']);
  });

  it('passes the directory answers as stations and the back end refusal of an address as an error', async () => {
    const m = await fresh(({ cmd, args }) => {
      if (cmd === 'radio_top') return [{ uuid: 'x', name: '<b>Rock</b>', stream_url: 'http://r', tags: ['rock'], bitrate: 128 }];
      if (cmd === 'radio_resolve') throw `Adresse refusée : ${args.url}`;
      return null;
    });
    const top = await m.radioStore.top('FR', 'rock');
    expect(top[0]).toMatchObject({ name: '<b>Rock</b>', tags: ['rock'], bitrate: 128 });
    expect(m.posted.find((p) => p.cmd === 'radio_top')!.args).toEqual({ country: 'FR', tag: 'rock' });
    await expect(m.radioStore.resolve('file:///etc/passwd')).rejects.toThrow(/Adresse refusée : file:\/\/\/etc\/passwd/);
  });
});
