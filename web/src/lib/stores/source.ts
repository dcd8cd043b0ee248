// The catalogue source the pages show: this computer (0), one media server
// (its id) or "all". It follows the `current_source` setting and the enabled
// servers, and pushes the matching filter into `sourceFilter`.
import { derived, get as read } from 'svelte/store';
import { settingsStore } from './settings';
import { liked, playlistStore, recent, serverStore, sourceFilter } from './collections';
import { libraryStore, defaultLibrary, type Library } from './library';

export type Source = number | 'all';

export function rawSource(value: string | undefined): Source {
  if (value === 'all') return 'all';
  if (value != null && /^\d+$/.test(value.trim())) {
    const n = Number(value.trim());
    return Number.isSafeInteger(n) ? n : 0;
  }
  return 0;
}

export const activeServers = derived(serverStore, (s) => s.servers.filter((x) => x.enabled));

export const currentSource = derived([settingsStore, serverStore], ([settings, servers]): Source => {
  const raw = rawSource(settings.current_source);
  if (!servers.loaded || raw === 0) return raw;
  const enabled = servers.servers.filter((x) => x.enabled);
  if (raw === 'all') return enabled.length ? 'all' : 0;
  return enabled.some((x) => x.id === raw) ? raw : 0;
});

const filterOf = derived([currentSource, activeServers], ([source, enabled]) =>
  source === 'all' || enabled.length === 0 ? null : source
);

let firstFilter = true;
let lastFilter: number | null | undefined;
filterOf.subscribe((value) => {
  if (value === lastFilter) return;
  lastFilter = value;
  sourceFilter.set(value);
  if (firstFilter) {
    firstFilter = false;
    return;
  }
  void liked.refresh();
  void playlistStore.refresh();
  void recent.refreshRecent();
});

export const sourceLibraries = derived([libraryStore, currentSource], ([lib, source]): Library[] =>
  source === 'all' ? lib.libraries : lib.libraries.filter((l) => (l.server_id ?? 0) === source)
);

export function ensureSourceLibrary() {
  const list = read(sourceLibraries);
  if (!list.length) return;
  const selected = read(libraryStore).librarySelected;
  if (selected && list.some((l) => l.id === selected.id)) return;
  libraryStore.selectLibrary(defaultLibrary(list));
}

export async function setCurrentSource(value: Source) {
  await settingsStore.set('current_source', String(value));
  ensureSourceLibrary();
}
