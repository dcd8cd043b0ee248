// Choosing an output device: the back end switches, a playing track is
// restarted at its position (on the local player only), then the store marks it.
import { get } from 'svelte/store';
import { invoke } from '$lib/stores/api';
import { audioDevicesStore, describeDeviceName, type OutputDevice } from '$lib/stores/audio';
import { networkPlayerStore } from '$lib/stores/networkPlayers';
import { playerService } from '$lib/stores/playerService';

export const displayNameOf = (d: OutputDevice) => d.displayName || describeDeviceName(d).displayName;

export async function selectDevice(device: OutputDevice): Promise<void> {
  const name = displayNameOf(device);
  if (get(audioDevicesStore).activeDisplayName === name) return;
  await playerService.applyOutputChange(() => invoke('set_device', { deviceName: device.name }), {
    localOnly: true,
    rendererSelected: () => get(networkPlayerStore).selected != null
  });
  audioDevicesStore.setActive(name);
}
