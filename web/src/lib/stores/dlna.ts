// The built-in DLNA media server as the settings see it: its settings and
// the last status read.
import { writable } from 'svelte/store';
import { invoke } from './api';
import type { CommandArgs, DlnaServerStatus, DlnaSettingsView } from '$lib/generated/commands';

export type DlnaSettings = DlnaSettingsView;
export type DlnaStatus = DlnaServerStatus;

export const dlnaStatusStore = writable<DlnaStatus | null>(null);

export const getDlnaSettings = () => invoke('dlna_get_settings');
export const getDlnaStatus = () => invoke('dlna_status');
export const startDlna = () => invoke('dlna_start');
export const stopDlna = () => invoke('dlna_stop');

export function updateDlnaSettings(friendlyName?: string, port?: number) {
  const args: CommandArgs['dlna_update_settings'] = {};
  if (friendlyName !== undefined) args.friendlyName = friendlyName;
  if (port !== undefined) args.port = port;
  return invoke('dlna_update_settings', args);
}

export async function refreshDlnaStatus(): Promise<DlnaStatus | null> {
  try {
    const status = await getDlnaStatus();
    dlnaStatusStore.set(status);
    return status;
  } catch (error) {
    console.error('[dlna] refresh status failed:', error);
    return null;
  }
}

/** A typed port when it is a new, valid one (1-65535, digits only, nothing around them), else null. */
export function portChange(text: string, current: number | null | undefined): number | null {
  if (!/^\d{1,5}$/.test(text)) return null;
  const port = Number(text);
  if (port < 1 || port > 65535 || port === current) return null;
  return port;
}

/** A typed server name when it is a new, usable one: trimmed, no control characters, at most 64 characters. */
export function nameChange(text: string, current: string | null | undefined): string | null {
  const name = text.replace(/[\u0000-\u001f\u007f]/g, '').trim().slice(0, 64);
  if (!name || name === current) return null;
  return name;
}
