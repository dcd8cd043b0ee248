// The output menu, the network pill and the audio-chain popover: their rules
// and what they send.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installBridge, type Posted } from './bridge_support';
import { until } from './tag_dialog_support';
import fr from '../src/lib/dictionaries/fr.json';
import { lookup } from '../src/lib/stores/i18n';
import { aRenderer, anAudioDevice } from './records';

const T = { timeout: 30_000 };
const tr = (key: string) => lookup(fr as any, key);
const calls = (posted: Posted[], cmd: string) => posted.filter((p) => p.cmd === cmd).map((p) => p.args);

async function fresh() {
  vi.resetModules();
  return {
    ...(await import('../src/lib/player/output')),
    volume: await import('../src/lib/stores/volume'),
    net: await import('../src/lib/stores/networkPlayers'),
    audio: await import('../src/lib/stores/audio'),
    dlna: await import('../src/lib/stores/dlna')
  };
}

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('volume and DoP lock', T, () => {
  it('a dragged slider shows every value at once and sends the last one 50 ms after it stops', async () => {
    const m = await fresh();
    const { posted } = installBridge();
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    for (const v of [10, 20, 30.4, 140]) {
      m.volume.setVolume(v);
      await vi.advanceTimersByTimeAsync(20);
    }
    expect(get(m.volume.volume)).toBe(100);
    expect(calls(posted, 'set_volume')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(40);
    vi.useRealTimers();
    await until(() => calls(posted, 'set_volume').length === 1);
    expect(calls(posted, 'set_volume')).toEqual([{ volume: 100 }]);
  });

  it.each([
    ['a DoP backend locks the volume', { backend: 'ALSA DoP' }, true],
    ['exclusive PCM does not', { backend: 'ALSA exclusive' }, false],
    ['no report does not', null, false]
  ])('%s', async (_name, info, locked) => {
    const m = await fresh();
    expect(m.isDopActive(info as any)).toBe(locked);
  });

  it.each([
    ['not Windows: always allowed', false, 'false', true],
    ['Windows without exclusive: refused', true, 'false', false],
    ['Windows with exclusive: allowed', true, 'true', true]
  ])('DoP switch, %s', async (_name, windows, exclusive, allowed) => {
    const m = await fresh();
    expect(m.dopAllowed(windows, exclusive)).toBe(allowed);
  });
});

describe('device rows', T, () => {
  it.each([
    ['no probe, no badge', undefined, null],
    ['44.1 kHz', { exclusiveRates: [44100], exclusiveBitDepths: [16, 24] }, 'cd'],
    ['96 kHz but 16 bit', { exclusiveRates: [96000], exclusiveBitDepths: [16] }, 'cd'],
    ['192 kHz / 24 bit', { exclusiveRates: [44100, 192000], exclusiveBitDepths: [24] }, 'hires'],
    ['384 kHz / 32 bit', { exclusiveRates: [384000], exclusiveBitDepths: [32] }, 'ultra']
  ])('%s', async (_name, probe, tier) => {
    const m = await fresh();
    expect(m.deviceTier(probe as any)).toBe(tier);
  });

  it.each([
    ['AirPlay', aRenderer({ id: 'a', name: 'Salon', kind: 'airplay', manufacturer: 'Apple' }), 'AirPlay'],
    ['maker and model', aRenderer({ id: 'u', name: 'Salon', manufacturer: 'Denon', model: 'AVR-X' }), 'Denon · AVR-X'],
    ['only the address', aRenderer({ id: 'u', name: 'Salon', ip: '10.0.0.9' }), '10.0.0.9']
  ])('renderer detail: %s', async (_name, renderer, detail) => {
    const m = await fresh();
    expect(m.rendererDetail(renderer)).toBe(detail);
  });

  it('names the output in the button title', async () => {
    const m = await fresh();
    expect(m.outputTitle(tr, null, null)).toBe('Sortie audio');
    expect(m.outputTitle(tr, null, 'Default ALSA Output')).toBe('Sortie audio : Default ALSA Output');
    expect(m.outputTitle(tr, aRenderer({ id: 'x', name: 'Salon' }), 'Default ALSA Output')).toBe('Sortie audio : Salon');
  });

  it('a local device chosen while a network player plays: set_device, then the player is let go', async () => {
    const m = await fresh();
    const { posted } = installBridge({ network_player_selected: () => aRenderer({ id: 'r1', name: 'Salon' }), get_volume: () => 50 });
    await m.net.networkPlayerStore.init();
    await m.chooseDevice(anAudioDevice({ name: 'hw:CARD=X', displayName: 'DAC X' }));
    expect(posted.map((p) => p.cmd).filter((c) => c === 'set_device' || c === 'network_player_select')).toEqual(['set_device', 'network_player_select']);
    expect(calls(posted, 'network_player_select')).toEqual([{ id: null }]);
    expect(get(m.net.networkPlayerStore).selected).toBeNull();
    expect(get(m.audio.audioDevicesStore).activeDisplayName).toBe('DAC X');
  });

  it('a local device chosen on the local output goes through the output change; a failure is only logged', async () => {
    const m = await fresh();
    let fail = false;
    const { posted } = installBridge({
      set_device: () => {
        if (fail) throw 'Périphérique introuvable';
        return null;
      }
    });
    await m.chooseDevice(anAudioDevice({ name: 'default', displayName: 'Default ALSA Output' }));
    expect(calls(posted, 'set_device')).toEqual([{ deviceName: 'default' }]);
    expect(calls(posted, 'network_player_select')).toHaveLength(0);
    fail = true;
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    await m.chooseDevice(anAudioDevice({ name: 'hw:1', displayName: 'USB' }));
    expect(logged).toHaveBeenCalledWith('Failed to set device', 'Périphérique introuvable');
  });
});

describe('network pill', T, () => {
  it.each([
    ['players on, nothing chosen', 'upnp', true, null, 'Prêt : à choisir dans Sortie audio'],
    ['players on, a renderer plays', 'upnp', true, { id: 'r', kind: 'upnp', name: 'Salon' }, 'Lecture sur Salon'],
    ['AirPlay on, a renderer of the other kind plays', 'airplay', true, { id: 'r', kind: 'upnp', name: 'Salon' }, 'Prêt : à choisir dans Sortie audio'],
    ['AirPlay off', 'airplay', false, null, 'Désactivé']
  ] as const)('row status, %s', async (_name, kind, on, selected, status) => {
    const m = await fresh();
    expect(m.sendRowStatus(tr, on, selected as any, kind)).toBe(status);
  });

  it.each([
    ['http://192.168.1.4:8200/description.xml', '192.168.1.4:8200'],
    ['http://[::1]:8200/', '[::1]:8200'],
    ['hote:8200/x', 'hote:8200']
  ])('server address %s shows as %s', async (url, shown) => {
    const m = await fresh();
    expect(m.hostAndPort(url)).toBe(shown);
  });

  it('its title lists the features that are on, with the server address', async () => {
    const m = await fresh();
    expect(m.pillTitle(tr, { network_players: 'true', airplay: 'false' }, { running: true, friendly_name: 'x', port: 1, url: 'http://h:1/' })).toBe('UPnP\nPartage DLNA actif\nhttp://h:1/');
    expect(m.pillTitle(tr, { airplay: 'true' }, null)).toBe('AirPlay');
  });

  it('the DLNA row starts and stops the server, ignores a second press meanwhile, and logs a failure', async () => {
    const m = await fresh();
    let release: () => void = () => {};
    let fail = false;
    const refusing = () => {
      if (fail) throw 'Port 8200 occupé';
    };
    const { posted } = installBridge({
      dlna_start: () => {
        refusing();
        return new Promise((r) => (release = () => r({ running: true, friendly_name: 'T', port: 8200, url: 'http://127.0.0.1:8200/' })));
      },
      dlna_stop: () => {
        refusing();
        return { running: false, friendly_name: 'T', port: 8200, url: null };
      }
    });
    const first = m.toggleDlna();
    await until(() => calls(posted, 'dlna_start').length === 1);
    await m.toggleDlna();
    release();
    await first;
    expect(calls(posted, 'dlna_start')).toHaveLength(1);
    expect(get(m.dlna.dlnaStatusStore)?.running).toBe(true);
    await m.toggleDlna();
    expect(calls(posted, 'dlna_stop')).toHaveLength(1);
    expect(get(m.dlna.dlnaStatusStore)?.running).toBe(false);
    fail = true;
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    await m.toggleDlna();
    expect(logged).toHaveBeenCalledWith('[dlna] bascule :', 'Port 8200 occupé');
    expect(get(m.dlna.dlnaStatusStore)?.running).toBe(false);
  });
});

describe('audio chain', T, () => {
  const steps = async (info: any) => (await fresh()).chainSteps(info, tr, 'fr', 'DAC X').map((s) => [s.key, s.value, s.detail ?? '']);

  it('a FLAC played as it is: source and output', async () => {
    expect(await steps({ source_format: 'flac', source_sample_rate: 96000, source_bits: 24, source_channels: 2, output_sample_rate: 96000, output_channels: 2, backend: 'ALSA exclusive' })).toEqual([
      ['source', 'FLAC · 96 kHz · 24 bit', 'Stéréo'],
      ['output', 'DAC X', '96 kHz · Stéréo · ALSA exclusive']
    ]);
  });

  it('a DSF converted to PCM: 1 bit, the conversion step with filter and decimation', async () => {
    const [source, decoding, output] = await steps({
      source_format: 'dsf', source_sample_rate: 2822400, source_bits: 1, source_channels: 6, intermediate_pcm_rate: 176400, dsd_filter_taps: 1024, dsd_decimation: 16,
      output_sample_rate: 176400, output_channels: 6, backend: ''
    });
    expect(source).toEqual(['source', 'DSF · 2,82 MHz · 1 bit', '5.1']);
    expect(decoding).toEqual(['decoding', 'DSD → PCM 176,4 kHz', `${tr('pipeline.dsd_filter').replace('{taps}', '1024')} · ×16`]);
    expect(output).toEqual(['output', 'DAC X', '176,4 kHz · 5.1 · ALSA shared']);
  });

  it('DoP: the transport step and the backend named with DoP; a resampled track shows both rates', async () => {
    const dop = await steps({ source_format: 'dff', source_sample_rate: 2822400, source_channels: 2, output_sample_rate: 176400, output_channels: 2, backend: 'ALSA DoP' });
    expect(dop.map((s) => s[0])).toEqual(['source', 'transport', 'output']);
    expect(dop[0][1]).toBe('DFF · 2,82 MHz · 1 bit');
    expect(dop[1][1]).toBe('DoP 176,4 kHz');
    expect(dop[2][2]).toBe(`176,4 kHz · Stéréo · ALSA · ${tr('pipeline.dop_backend')}`);
    const resampled = await steps({ source_format: 'mp3', source_sample_rate: 44100, source_bits: 0, source_channels: 1, resampler_active: true, output_sample_rate: 48000, output_channels: 2, backend: 'ALSA shared' });
    expect(resampled.map((s) => s[0])).toEqual(['source', 'resampling', 'output']);
    expect(resampled[0]).toEqual(['source', 'MP3 · 44,1 kHz', 'Mono']);
    expect(resampled[1][1]).toBe('44,1 kHz → 48 kHz');
  });

  it.each([
    [1, 'Mono'], [2, 'Stéréo'], [3, '3.0'], [6, '5.1'], [8, '7.1'], [12, '12 ch'], [0, '']
  ])('%i channels read "%s"', async (n, text) => {
    const m = await fresh();
    expect(m.channelText(n, tr)).toBe(text);
  });

  it('names the quality profile through the dictionary, an unknown one as it is', async () => {
    const m = await fresh();
    expect(m.profileText('high', tr)).toBe(tr('settings.audio_quality_high'));
    expect(m.profileText('studio', tr)).toBe('studio');
  });
});
