// The user's own collections and the media servers: liked tracks, the play
// history, playlists, offline copies of server tracks and the server
// accounts. All follow the catalogue source in `sourceFilter`.
import { derived, get as read, writable } from 'svelte/store';
import { errorText, invoke, listen, toasts } from './api';
import { fill, t } from './i18n';
import { catalogueEdits, libraryStore } from './library';
import { profileSelector } from '../profile/selector';
import { player, queueState } from './queue';
import type { Playlist as GeneratedPlaylist, MediaServerRow, OfflineTrackStatus, RecentFile } from '$lib/generated/commands';

/** null: every source; 0: the local library; otherwise a media-server id. */
export const sourceFilter = writable<number | null>(null);

// ------------------------------------------------------------ remote paths

export const REMOTE_PREFIX = 'remote://';

export const isRemotePath = (path: unknown): path is string => typeof path === 'string' && path.startsWith(REMOTE_PREFIX);

/** The server id of a "remote://<id>/<ref>" path; null for a local path or a malformed id. */
export function serverIdOfPath(path: unknown): number | null {
  if (!isRemotePath(path)) return null;
  const part = path.split('/')[2] ?? '';
  if (!/^\d+$/.test(part)) return null;
  const id = Number(part);
  return Number.isSafeInteger(id) ? id : null;
}

export const sourceIcon = (record: { server_id?: unknown } | null | undefined) =>
  record?.server_id != null ? 'lucide:cloud' : 'lucide:hard-drive';

const activeProfileId = () => profileSelector.activeId();

// ------------------------------------------------------------------ liked

function createLiked() {
  const store = writable<{ paths: Set<string>; loading: boolean }>({ paths: new Set(), loading: false });

  const change = (path: string, on: boolean) =>
    store.update((s) => {
      const paths = new Set(s.paths);
      if (on) paths.add(path);
      else paths.delete(path);
      return { ...s, paths };
    });

  async function like(path: string) {
    const profilId = activeProfileId();
    if (profilId == null || read(store).paths.has(path)) return;
    change(path, true);
    try {
      await invoke('add_track_liked', { path, profilId });
    } catch (error) {
      change(path, false);
      throw error;
    }
  }

  async function unlike(path: string) {
    const profilId = activeProfileId();
    if (profilId == null || !read(store).paths.has(path)) return;
    change(path, false);
    try {
      await invoke('remove_track_liked', { path, profilId });
    } catch (error) {
      change(path, true);
      throw error;
    }
  }

  return {
    subscribe: store.subscribe,
    async refresh() {
      const profilId = activeProfileId();
      if (profilId == null) return;
      store.update((s) => ({ ...s, loading: true }));
      try {
        const tracks = await invoke('get_tracks_liked', { profilId, sourceId: read(sourceFilter) });
        const paths = new Set((Array.isArray(tracks) ? tracks : []).map((tr) => tr?.path).filter((p): p is string => typeof p === 'string'));
        store.set({ paths, loading: false });
      } catch (error) {
        console.error('[likes] rechargement :', error);
        store.update((s) => ({ ...s, loading: false }));
      }
    },
    like,
    unlike,
    reset: () => store.set({ paths: new Set(), loading: false }),
    toggle: (path: string) => (read(store).paths.has(path) ? unlike(path) : like(path)),
    toggleAll: (paths: string[], on: boolean) =>
      Promise.all(paths.filter((p) => read(store).paths.has(p) !== on).map((p) => (on ? like(p) : unlike(p)))),
    has: (path: string | null | undefined) => path != null && read(store).paths.has(path)
  };
}

export const liked = createLiked();
export const likedCount = derived(liked, (s) => s.paths.size);

// ------------------------------------------------------------------ recent

function createRecent() {
  const store = writable<RecentFile[]>([]);
  let running = false;
  return {
    subscribe: store.subscribe,
    async refreshRecent() {
      if (running) return;
      running = true;
      try {
        const answer = await invoke('get_recent_files', { profilId: activeProfileId() ?? 0, sourceId: read(sourceFilter) });
        const list = Array.isArray(answer) ? answer : [];
        // The history as it stands keeps its list: what the pages drew from
        // it (home's hero, cards and their covers) is not built again.
        if (JSON.stringify(list) !== JSON.stringify(read(store))) store.set(list);
      } catch (error) {
        console.error('[récents] rechargement :', error);
      } finally {
        running = false;
      }
    },
    /** Takes one file out of the history; a failure is shown, the list stays as the back end has it. */
    async removeRecent(path: string, title: string) {
      const tr = read(t);
      try {
        await invoke('remove_recent_file', { profilId: activeProfileId() ?? 0, path });
      } catch (error) {
        toasts.push({ type: 'error', title: tr('notify.error'), message: errorText(error) });
        return;
      }
      await this.refreshRecent();
      toasts.push({ type: 'info', title: tr('notify.recent_removed'), message: fill(tr('notify.recent_removed_desc'), { title }) });
    },
    reset: () => store.set([]),
    async clearRecent() {
      store.set([]);
      try {
        await invoke('clear_recent_files', { profilId: activeProfileId() ?? 0, sourceId: read(sourceFilter) });
      } catch (error) {
        console.error('[récents] effacement :', error);
      }
    }
  };
}

export const recent = createRecent();
// The history shows the catalogue's texts of its files: an edit reads it again.
let editsSeen = 0;
catalogueEdits.subscribe((e) => {
  if (e.n === editsSeen) return;
  editsSeen = e.n;
  void recent.refreshRecent();
});
export const recentCount = derived(recent, (list) => list.length);

// --------------------------------------------------------------- playlists

/** The back end's record, as the command table describes it. */
export type Playlist = GeneratedPlaylist;

export const DEFAULT_PLAYLIST_COLOR = '#8b5cf6';
export const DEFAULT_PLAYLIST_ICON = 'lucide:music';

const optionalText = (value: string | null | undefined) => {
  const v = (value ?? '').trim();
  return v === '' ? null : v;
};

/** A playlist shown before the back end has made it: its id is provisional (below zero), nothing may act on it yet. */
export const pendingPlaylist = (p: Pick<Playlist, 'id'>) => p.id < 0;

function createPlaylistStore() {
  let provisional = 0;
  const store = writable<{ playlists: Playlist[]; isLoading: boolean }>({ playlists: [], isLoading: false });

  async function load(topic: string) {
    const profilId = activeProfileId();
    // Without a profile there is nothing to ask for (the back end refuses a
    // call without its profile).
    if (profilId == null) {
      store.set({ playlists: [], isLoading: false });
      return;
    }
    store.update((s) => ({ ...s, isLoading: true }));
    try {
      const list = await (invoke('get_playlists', { profilId, sourceId: read(sourceFilter) }) as Promise<Playlist[]>);
      store.set({ playlists: Array.isArray(list) ? list : [], isLoading: false });
    } catch (error) {
      console.error(topic, error);
      store.update((s) => ({ ...s, isLoading: false }));
    }
  }

  const errorNotice = (error: unknown) => toasts.push({ type: 'error', title: read(t)('notify.error'), message: errorText(error) });

  return {
    subscribe: store.subscribe,
    async init() {
      if (activeProfileId() == null) {
        console.info('No profil selected, skip playlist init');
        return;
      }
      await load('Failed to load playlists');
    },
    async refresh() {
      if (activeProfileId() == null) return;
      await load('Failed to refresh playlists');
    },
    /**
     * Creates a playlist. One kept here (not on a media server, whose answer
     * may be a refusal) is in the list at once, under a provisional id
     * (`pendingPlaylist`), and takes the back end's record when it answers;
     * a failure takes it away again.
     */
    async addPlaylist(profilId: number, name: string, description?: string | null, color = DEFAULT_PLAYLIST_COLOR, icon = DEFAULT_PLAYLIST_ICON, serverId: number | null = null, sourceId: number | null = null) {
      const payload = {
        profil_id: profilId, name: name.trim(), description: optionalText(description), color, icon, server_id: serverId,
        source_id: serverId ?? sourceId ?? read(sourceFilter) ?? 0
      };
      const shown: Playlist | null =
        serverId == null
          ? {
              ...payload, id: --provisional, library_id: null, cover: null, track_count: 0, duration: 0, position: read(store).playlists.length,
              is_smart: false, is_mix: false, pinned: false, created_at: new Date().toISOString(), updated_at: null
            }
          : null;
      if (shown) store.update((s) => ({ ...s, playlists: [...s.playlists, shown] }));
      let created: Playlist;
      try {
        created = await (invoke('create_playlist', { payload }) as Promise<Playlist>);
      } catch (error) {
        if (shown) store.update((s) => ({ ...s, playlists: s.playlists.filter((p) => p !== shown) }));
        throw error;
      }
      // A reload meanwhile may already hold it, or no longer hold the provisional one.
      store.update((s) => {
        const known = s.playlists.some((p) => p.id === created.id);
        const rest = known ? s.playlists.filter((p) => p !== shown) : s.playlists.map((p) => (p === shown ? created : p));
        return { ...s, playlists: known || rest.includes(created) ? rest : [...rest, created] };
      });
      return created;
    },
    async updatePlaylist(id: number, name: string, description: string | null | undefined, color: string, icon: string) {
      const updated = await (invoke('update_playlist', { payload: { id, name: name.trim(), description: optionalText(description), color, icon } }) as Promise<Playlist>);
      store.update((s) => ({ ...s, playlists: s.playlists.map((p) => (p.id === id ? updated : p)) }));
      return updated;
    },
    async reorder(ids: number[]) {
      const profilId = activeProfileId();
      if (profilId == null) return;
      const before = read(store).playlists;
      const byId = new Map(before.map((p) => [p.id, p]));
      const listed = ids.map((id) => byId.get(id)).filter((p): p is Playlist => !!p);
      const chosen = new Set(listed.map((p) => p.id));
      const ordered = [...listed, ...before.filter((p) => !chosen.has(p.id))].map((p, position) => ({ ...p, position }));
      store.update((s) => ({ ...s, playlists: ordered }));
      try {
        await invoke('reorder_playlists', { profilId, ids: ordered.map((p) => p.id) });
      } catch (error) {
        store.update((s) => ({ ...s, playlists: before }));
        errorNotice(error);
      }
    },
    async setPinned(playlistId: number, pinned: boolean) {
      try {
        await invoke('set_playlist_pinned', { playlistId, pinned });
        store.update((s) => ({ ...s, playlists: s.playlists.map((p) => (p.id === playlistId ? { ...p, pinned } : p)) }));
      } catch (error) {
        errorNotice(error);
      }
    },
    async removePlaylist(id: number) {
      await invoke('delete_playlist', { playlistId: id });
      store.update((s) => ({ ...s, playlists: s.playlists.filter((p) => p.id !== id) }));
    },
    clear: () => store.set({ playlists: [], isLoading: false })
  };
}

export const playlistStore = createPlaylistStore();

// ---------------------------------------------------------- offline copies

export interface OfflineFailure {
  /** The back end's reason, as it gave it. */
  reason: string;
  /** Refused for good by the server: not tried again until a retry. */
  refused: boolean;
}

export interface OfflineState {
  ready: Set<string>;
  /** Waiting for their copy, the failed ones included. */
  pending: Set<string>;
  /** Pending copies whose last attempt failed, by path. */
  failed: Map<string, OfflineFailure>;
  byServer: Record<number, { ready: number; pending: number; failed: number; bytes: number; reason: string | null }>;
}

export const OFFLINE_DEBOUNCE_MS = 250;

function createOfflineStore() {
  const store = writable<OfflineState>({ ready: new Set(), pending: new Set(), failed: new Map(), byServer: {} });
  let started = false;
  let timer: ReturnType<typeof setTimeout> | null = null;

  async function load() {
    let list: OfflineTrackStatus[];
    try {
      list = await invoke('offline_list');
    } catch (error) {
      console.warn('[hors ligne] liste :', error);
      return;
    }
    const state: OfflineState = { ready: new Set(), pending: new Set(), failed: new Map(), byServer: {} };
    for (const e of Array.isArray(list) ? list : []) {
      if (typeof e?.path !== 'string') continue;
      const server = (state.byServer[e.server_id] ??= { ready: 0, pending: 0, failed: 0, bytes: 0, reason: null });
      if (e.ready) {
        state.ready.add(e.path);
        server.ready++;
      } else {
        state.pending.add(e.path);
        server.pending++;
        if (typeof e.failure === 'string' && e.failure) {
          state.failed.set(e.path, { reason: e.failure, refused: e.refused === true });
          server.failed++;
          server.reason ??= e.failure;
        }
      }
      server.bytes += typeof e.size === 'number' && Number.isFinite(e.size) ? e.size : 0;
    }
    store.set(state);
  }

  return {
    subscribe: store.subscribe,
    load,
    async init() {
      if (started) return;
      started = true;
      await load();
      await listen('offline-changed', () => {
        if (timer) clearTimeout(timer);
        timer = setTimeout(() => {
          timer = null;
          void load();
        }, OFFLINE_DEBOUNCE_MS);
      });
    },
    isReady: (path: string) => read(store).ready.has(path),
    add: (paths: string[]) => invoke('offline_add', { paths }),
    remove: (paths: string[]) => invoke('offline_remove', { paths }),
    /** Asks the failed copies of `paths` again, a refusal included. */
    retry: (paths: string[]) => (invoke('offline_retry', { paths }) as Promise<number>)
  };
}

export const offlineStore = createOfflineStore();

// ---------------------------------------------------------------- servers

/** A media server of the profile, with its libraries. */
export type Server = MediaServerRow;

export interface ServerState {
  servers: Server[];
  loaded: boolean;
  profilId: number | null;
  online: Record<number, boolean>;
}

export interface ServerForm {
  kind: string;
  url: string;
  username?: string;
  password?: string;
  apiKey?: string;
}

export const SERVER_CHECK_MS = 120_000;

function createServerStore() {
  const store = writable<ServerState>({ servers: [], loaded: false, profilId: null, online: {} });
  let watching = false;

  async function load(profilId: number | null = activeProfileId()) {
    if (profilId == null) {
      store.set({ servers: [], loaded: true, profilId, online: {} });
      return;
    }
    try {
      const servers = await invoke('get_servers', { profilId });
      store.update((s) => ({
        servers: Array.isArray(servers) ? servers : [],
        loaded: true,
        profilId,
        online: s.profilId === profilId ? s.online : {}
      }));
    } catch (error) {
      console.error('[serveurs] chargement :', error);
    }
  }

  async function check() {
    const profilId = activeProfileId();
    if (profilId == null) return;
    try {
      const pairs = await invoke('servers_check', { profilId });
      if (activeProfileId() !== profilId) return;
      const online: Record<number, boolean> = {};
      for (const pair of Array.isArray(pairs) ? pairs : []) if (Array.isArray(pair)) online[Number(pair[0])] = pair[1] === true;
      store.update((s) => ({ ...s, online }));
    } catch (error) {
      console.warn('[serveurs] vérification :', error);
    }
  }

  async function reload() {
    await load();
    await libraryStore.refresh();
    void check();
  }

  const formArgs = (form: ServerForm) => ({ kind: form.kind, url: form.url, username: form.username ?? '', password: form.password, apiKey: form.apiKey });

  return {
    subscribe: store.subscribe,
    load,
    check,
    async watch() {
      if (watching) return;
      watching = true;
      await listen('server-play-error', (e) =>
        toasts.push({ type: 'error', title: read(t)('servers.error_play'), message: errorText(e.payload) })
      );
      await listen('import-complete', (e) => {
        const library = read(libraryStore).libraries.find((l) => l.id === e.payload?.library_id);
        if (library?.server_id == null) return;
        void liked.refresh();
        void playlistStore.refresh();
      });
      await load();
      await check();
      await offlineStore.init();
      setInterval(() => void check(), SERVER_CHECK_MS);
    },
    unavailable(path: string | null | undefined): boolean {
      const id = serverIdOfPath(path);
      if (id == null || offlineStore.isReady(path!)) return false;
      const s = read(store);
      if (s.online[id] === false) return true;
      const server = s.servers.find((x) => x.id === id);
      return server ? server.enabled === false : false;
    },
    probe: (form: ServerForm) => invoke('server_probe', formArgs(form)),
    async add(form: ServerForm, name: string, folderIds: string[]) {
      const profilId = activeProfileId();
      if (profilId == null) throw 'aucun profil';
      const result = await invoke('server_add', { profilId, ...formArgs(form), name, folderIds });
      await reload();
      return result;
    },
    folders: (serverId: number) => invoke('server_folders', { serverId }),
    discover: () => invoke('server_discover'),
    browse: (url: string, objectId: string) => invoke('server_browse', { url, objectId }),
    async addLibraries(serverId: number, folderIds: string[]) {
      const result = await invoke('server_add_libraries', { serverId, folderIds });
      await reload();
      return result;
    },
    async setEnabled(serverId: number, enabled: boolean) {
      store.update((s) => ({ ...s, servers: s.servers.map((x) => (x.id === serverId ? { ...x, enabled } : x)) }));
      await invoke('server_set_enabled', { serverId, enabled });
      await reload();
    },
    async setTranscode(serverId: number, format: string | null, bitrate: number | null) {
      await invoke('server_set_transcode', { serverId, format, bitrate });
      await load();
    },
    async setPinPlaylists(serverId: number, pin: boolean) {
      store.update((s) => ({ ...s, servers: s.servers.map((x) => (x.id === serverId ? { ...x, pin_playlists: pin } : x)) }));
      await invoke('server_set_pin_playlists', { serverId, pin });
      await playlistStore.refresh();
    },
    async rename(serverId: number, name: string) {
      await invoke('server_rename', { serverId, name });
      await reload();
    },
    async remove(serverId: number) {
      const loadedOnIt = serverIdOfPath(read(player).pathFile) === serverId;
      if (loadedOnIt) await invoke('stop_play').catch(() => {});
      await invoke('server_remove', { serverId });
      await queueState.dropTracks((path) => serverIdOfPath(path) === serverId);
      if (loadedOnIt) player.clear();
      await Promise.all([reload(), liked.refresh(), recent.refreshRecent()]);
    }
  };
}

export const serverStore = createServerStore();
