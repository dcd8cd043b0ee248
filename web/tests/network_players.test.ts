import { afterEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installBridge, type Posted } from './bridge_support';
import { aRenderer } from './records';

const calls = (posted: Posted[], cmd: string) => posted.filter((p) => p.cmd === cmd).map((p) => p.args);

afterEach(() => vi.restoreAllMocks());

describe('network players', { timeout: 30_000 }, () => {
  it.each([
    ['an AirPlay receiver plays: back to the local output', aRenderer({ id: 'ap', name: 'Cuisine', kind: 'airplay' }), null],
    ['a UPnP renderer plays: it stays', aRenderer({ id: 'up', name: 'Salon' }), 'up']
  ])('switching AirPlay off while %s', async (_n, selected, expected) => {
    vi.resetModules();
    const { networkPlayerStore } = await import('../src/lib/stores/networkPlayers');
    const { posted } = installBridge({ network_player_selected: () => selected, get_volume: () => 70 });
    await networkPlayerStore.init();
    await networkPlayerStore.setEnabled('airplay', false);
    expect(calls(posted, 'set_airplay_enabled')).toEqual([{ enabled: false }]);
    expect(get(networkPlayerStore).selected?.id ?? null).toBe(expected);
    expect(get(networkPlayerStore).renderers.some((r) => r.kind === 'airplay')).toBe(false);
    expect(calls(posted, 'get_volume')).toHaveLength(1);
  });

  it('turns a lost renderer and a renderer error into notices; the error ends local playback', async () => {
    vi.resetModules();
    const { networkPlayerStore } = await import('../src/lib/stores/networkPlayers');
    const { toasts } = await import('../src/lib/stores/api');
    const { player } = await import('../src/lib/stores/queue');
    const { dispatch } = installBridge({ network_player_selected: () => null });
    await networkPlayerStore.init();
    player.update({ status: 'playing', isPreparing: true });
    dispatch([['network-player-lost', 'Salon'], ['network-player-error', 'flux refusé']] as any);
    await new Promise((r) => setTimeout(r, 0));
    expect(get(toasts).map((n) => [n.type, n.message])).toEqual([['error', 'Salon'], ['error', 'flux refusé']]);
    expect(get(player)).toMatchObject({ status: 'ended', isPreparing: false });
  });

  it('moves the slider to a volume the renderer reports, unless the slider is being moved, and sends nothing back', async () => {
    vi.resetModules();
    const { networkPlayerStore } = await import('../src/lib/stores/networkPlayers');
    const { volume, setVolume } = await import('../src/lib/stores/volume');
    const { posted, dispatch } = installBridge(() => null);
    await networkPlayerStore.init();
    dispatch([['network-player-volume', 65]] as any);
    await new Promise((r) => setTimeout(r, 0));
    expect(get(volume)).toBe(65);
    setVolume(40);
    dispatch([['network-player-volume', 65]] as any);
    await new Promise((r) => setTimeout(r, 100));
    expect(get(volume)).toBe(40);
    expect(calls(posted, 'set_volume')).toEqual([{ volume: 40 }]);
  });
});
