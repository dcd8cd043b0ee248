// Network renderers (UPnP/DLNA players and AirPlay receivers): the one in
// use, the ones found, and switching between them and the local output.
import { get as read, writable } from 'svelte/store';
import { errorText, invoke, listen, toasts } from './api';
import { t } from './i18n';
import { player } from './queue';
import { playerService } from './playerService';
import { playbackPipelineStore } from './audio';
import { loadVolume, showVolume } from './volume';
import type { NetworkRenderer } from '$lib/generated/commands';

/** A network renderer as the back end lists it. */
export type Renderer = NetworkRenderer;

interface State {
  renderers: Renderer[];
  selected: Renderer | null;
  searching: boolean;
  searched: boolean;
}

export const networkIcon = (renderer: { kind?: string } | null | undefined) => (renderer?.kind === 'airplay' ? 'lucide:airplay' : 'lucide:cast');

function createNetworkPlayerStore() {
  const store = writable<State>({ renderers: [], selected: null, searching: false, searched: false });
  let listening = false;

  /** A change of output: the change, then the pipeline description is cleared and the volume re-read. */
  async function outputChange(change: () => Promise<unknown>, replay = true) {
    await playerService.applyOutputChange(async () => {
      await change();
      playbackPipelineStore.set(null);
      await loadVolume();
    }, { replay });
  }

  return {
    subscribe: store.subscribe,
    async init() {
      try {
        const selected = await invoke('network_player_selected');
        store.update((s) => ({
          ...s,
          selected: selected ?? null,
          renderers: selected && !s.renderers.some((r) => r.id === selected.id) ? [...s.renderers, selected] : s.renderers
        }));
      } catch (error) {
        console.error('[réseau] lecteur choisi :', error);
      }
      if (listening) return;
      listening = true;
      const tr = () => read(t);
      await listen('network-player-lost', (e) => toasts.push({ type: 'error', title: tr()('network_player.lost'), message: errorText(e.payload) })).catch(() => {});
      await listen('network-player-volume', (e) => showVolume(e.payload)).catch(() => {});
      await listen('network-player-error', (e) => {
        player.update({ status: 'ended', isPreparing: false });
        toasts.push({ type: 'error', title: tr()('network_player.error'), message: errorText(e.payload) });
      }).catch(() => {});
    },
    async discover() {
      store.update((s) => ({ ...s, searching: true }));
      try {
        const found = await invoke('network_players_discover');
        store.update((s) => ({ ...s, renderers: Array.isArray(found) ? found : [], searched: true }));
      } catch (error) {
        console.error('[réseau] recherche :', error);
      } finally {
        store.update((s) => ({ ...s, searching: false }));
      }
    },
    select(id: string | null) {
      return outputChange(async () => {
        const selected = await invoke('network_player_select', { id });
        store.update((s) => ({ ...s, selected: selected ?? null }));
      });
    },
    async setEnabled(family: 'upnp' | 'airplay', on: boolean) {
      const cmd = family === 'airplay' ? 'set_airplay_enabled' : 'set_network_players_enabled';
      const ofFamily = (r: Renderer | null) => !!r && (family === 'airplay' ? r.kind === 'airplay' : r.kind !== 'airplay');
      if (on) {
        await invoke(cmd, { enabled: true });
        store.update((s) => ({ ...s, searched: false }));
        return;
      }
      await outputChange(async () => {
        await invoke(cmd, { enabled: false });
        store.update((s) => ({
          renderers: s.renderers.filter((r) => !ofFamily(r)),
          selected: ofFamily(s.selected) ? null : s.selected,
          searching: s.searching,
          searched: false
        }));
      }, ofFamily(read(store).selected));
    }
  };
}

export const networkPlayerStore = createNetworkPlayerStore();
