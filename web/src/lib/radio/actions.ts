// What the station cards and menus do: favourites, their names and order,
// the stream address, the station's web site.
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

/** Renames a favourite; a blank name or a failed write ends in a toast and keeps the old name. */
export async function renameFavourite(radioId: number, name: string): Promise<void> {
  try {
    await radioStore.rename(radioId, name);
  } catch (error) {
    failed(error);
  }
}

/** Whether a favourite can move one place by `step` (−1 earlier, +1 later). */
export function canMove(radioId: number, step: -1 | 1): boolean {
  const list = read(radioStore).radios;
  const at = list.findIndex((r) => r.id === radioId);
  return at >= 0 && at + step >= 0 && at + step < list.length;
}

/** Moves a favourite one place earlier or later among the favourites. */
export async function moveFavourite(radioId: number, step: -1 | 1): Promise<void> {
  const ids = read(radioStore).radios.map((r) => r.id);
  const at = ids.indexOf(radioId);
  if (!canMove(radioId, step)) return;
  [ids[at], ids[at + step]] = [ids[at + step], ids[at]];
  try {
    await radioStore.reorder(ids);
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
