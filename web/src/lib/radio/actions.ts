// What the station cards and menus do: favourites, the stream address, the
// station's web site.
import { get as read } from 'svelte/store';
import { errorText, invoke, toasts } from '$lib/stores/api';
import { t } from '$lib/stores/i18n';
import { findStation, radioStore, type Station } from '$lib/stores/radio';
import { isWebsite } from './radio';

const failed = (error: unknown) => toasts.push({ type: 'error', title: read(t)('notify.error'), message: errorText(error) });

/** Removes the stored radio of the station, or stores the station; failures end in a toast. */
export async function toggleFavourite(station: Station): Promise<void> {
  try {
    const stored = findStation(read(radioStore).radios, station);
    if (stored) await radioStore.remove(stored.id);
    else await radioStore.add(station);
  } catch (error) {
    failed(error);
  }
}

export async function copyStream(station: Station): Promise<void> {
  try {
    await navigator.clipboard.writeText(station.stream_url);
    toasts.push({ type: 'success', title: read(t)('radios.stream_copied'), message: '' });
  } catch (error) {
    failed(error);
  }
}

/** Opens the station's home page in the browser, only when it is a web address. */
export function openWebsite(station: Station): void {
  if (!isWebsite(station.homepage)) return;
  invoke('plugin:opener|open_url', { url: station.homepage }).catch(failed);
}
