// What the playlist pages share: filtering, sorting and grouping of the
// playlist cards, their subtitles, the playlist cover store, the M3U8
// import and export, and the position of the playlist menu.
import { latestOnly } from '$lib/stores/latest';
import { derived, get as read, writable, type Readable } from 'svelte/store';
import { errorText, invoke, openDialog, toasts } from '$lib/stores/api';
import { fill, formatCount, t, type Translate, counted } from '$lib/stores/i18n';
import { likedCount, pendingPlaylist, playlistStore, recentCount, sourceFilter, type Playlist } from '$lib/stores/collections';
import { profileSelector } from '$lib/profile/selector';
import { collator, sortKey } from '$lib/library/text';
import type { Vocabulary } from '$lib/smart/rules';

export type PlaylistSort = 'recent' | 'name' | 'size' | 'sidebar';
export type PlaylistKind = 'all' | 'classic' | 'smart';
export const PLAYLIST_SORTS: PlaylistSort[] = ['recent', 'name', 'size', 'sidebar'];
export const SORT_STORAGE_KEY = 'playlists:tri';

export const readSort = (value: string | null | undefined): PlaylistSort => (PLAYLIST_SORTS.includes(value as PlaylistSort) ? (value as PlaylistSort) : 'recent');

/** Playlists shown as playlists: mixes have their own page. */
export const listedPlaylists = (list: Playlist[]) => (Array.isArray(list) ? list : []).filter((p) => !p.is_mix);

export const filterActive = (text: string, kind: PlaylistKind) => text.trim() !== '' || kind !== 'all';

export function filterPlaylists(list: Playlist[], text: string, kind: PlaylistKind): Playlist[] {
  const needle = text.trim().toLowerCase();
  return list.filter((p) => {
    if (kind === 'classic' && p.is_smart) return false;
    if (kind === 'smart' && !p.is_smart) return false;
    if (!needle) return true;
    return `${p.name ?? ''} ${p.description ?? ''}`.toLowerCase().includes(needle);
  });
}

const byName = (a: Playlist, b: Playlist) => collator.compare(sortKey(a.name), sortKey(b.name));
const text = (v: unknown) => (typeof v === 'string' ? v : '');
const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function sortPlaylists(list: Playlist[], sort: PlaylistSort): Playlist[] {
  const out = [...list];
  switch (sort) {
    case 'name':
      return out.sort(byName);
    case 'size':
      return out.sort((a, b) => num(b.track_count) - num(a.track_count) || byName(a, b));
    case 'sidebar':
      return out.sort((a, b) => num(a.position) - num(b.position) || b.id - a.id);
    default:
      return out.sort((a, b) => (text(b.created_at) < text(a.created_at) ? -1 : text(b.created_at) > text(a.created_at) ? 1 : byName(a, b)));
  }
}

export interface PlaylistGroup {
  title: string | null;
  icon: string | null;
  playlists: Playlist[];
}

/** Two titled groups when both this computer's and servers' playlists are shown, else one untitled. */
export function groupPlaylists(list: Playlist[], tr: Translate): PlaylistGroup[] {
  const local = list.filter((p) => p.server_id == null);
  const remote = list.filter((p) => p.server_id != null);
  if (!local.length || !remote.length) return [{ title: null, icon: null, playlists: list }];
  return [
    { title: `${tr('servers.playlists_app')} · ${local.length}`, icon: 'lucide:hard-drive', playlists: local },
    { title: `${tr('servers.playlists_server')} · ${remote.length}`, icon: 'lucide:cloud', playlists: remote }
  ];
}

export function tracksText(tr: Translate, n: number, locale?: string): string {
  return n === 1 ? fill(tr('home.track_one'), { n: formatCount(1, locale) }) : fill(tr('home.tracks_n'), { n: formatCount(n, locale) });
}

export function playlistSubtitle(p: Playlist, tr: Translate, locale?: string): string {
  const label = tr(p.is_smart ? 'sidebar.playlist_auto' : 'sidebar.playlist');
  const n = num(p.track_count);
  if (n === 0) return p.is_smart ? label : `${label} · ${tr('sidebar.empty')}`;
  return `${label} · ${tracksText(tr, n, locale)}`;
}

/** The offered file name: characters that file systems refuse become "_". */
export const exportFileName = (name: string) => (name ?? '').replace(/[\\/:*?"<>|]/g, '_') + '.m3u8';

/** The menu's corner: kept inside the window, opening upwards near the bottom. */
export function menuPosition(x: number, y: number, width: number, height: number, menuWidth = 220, menuHeight = 230) {
  return { x: x + menuWidth > width ? width - menuWidth - 8 : x, y: y + menuHeight > height ? Math.max(8, y - menuHeight) : y };
}

// ------------------------------------------------------------- cover store

const coverMap = writable<Record<string, string[]>>({});

const coverKey = derived([playlistStore, likedCount, recentCount, sourceFilter], ([s, liked, recent, filter]) =>
  [profileSelector.activeId() ?? '', s.playlists.filter((p) => !pendingPlaylist(p)).map((p) => `${p.id}:${p.track_count ?? ''}:${p.updated_at ?? ''}`).join(','), liked, recent, filter ?? 'all'].join('|')
);

const coverRequests = latestOnly();
let coverWatch: (() => void) | null = null;

/** The covers of each playlist card ("playlist:<id>", "liked", "recent"), up to four. */
export const playlistCovers: Readable<Record<string, string[]>> = {
  subscribe(run) {
    coverWatch ??= coverKey.subscribe(() => {
      const mine = coverRequests.next();
      const profilId = profileSelector.activeId();
      if (profilId == null) return;
      (invoke('get_sidebar_covers', { profilId, sourceId: read(sourceFilter) }) as Promise<{ key: string; covers: string[] }[]>).then(
        (entries) => {
          if (!coverRequests.current(mine)) return;
          const map: Record<string, string[]> = {};
          for (const e of Array.isArray(entries) ? entries : []) if (typeof e?.key === 'string') map[e.key] = Array.isArray(e.covers) ? e.covers.slice(0, 4) : [];
          coverMap.set(map);
        },
        (error) => console.error('Pochettes des playlists :', error)
      );
    });
    return coverMap.subscribe(run);
  }
};

// A playlist still being made is no place to add tracks to yet.
export const editablePlaylists = derived(playlistStore, (s) => s.playlists.filter((p) => !p.is_smart && !pendingPlaylist(p)));

// -------------------------------------------------------------- M3U files

export async function importM3u(): Promise<void> {
  const tr = read(t);
  const profilId = profileSelector.activeId();
  if (profilId == null) return;
  const answer = await openDialog({ multiple: true, directory: false, title: tr('playlists_view.import_m3u'), filters: [{ name: 'M3U', extensions: ['m3u', 'm3u8'] }] });
  const paths = answer == null ? [] : Array.isArray(answer) ? answer : [answer];
  if (!paths.length) return;
  try {
    const results = await (invoke('playlist_import_m3u', { profilId, paths }) as Promise<{ name: string; added: number; missing: number }[]>);
    await playlistStore.refresh();
    for (const r of Array.isArray(results) ? results : []) {
      let message = fill(tr(r.added === 1 ? 'playlists_view.import_m3u_done_one' : 'playlists_view.import_m3u_done'), { n: r.added ?? 0 });
      if (r.missing > 0) message += ' · ' + counted(tr, 'playlists_view.import_m3u_missing', r.missing);
      toasts.push({ type: r.added > 0 ? 'success' : 'error', title: r.name, message });
    }
  } catch (error) {
    toasts.push({ type: 'error', title: tr('playlists_view.import_m3u'), message: errorText(error) });
  }
}

export async function exportM3u(playlist: Playlist): Promise<void> {
  const tr = read(t);
  const dest = await invoke<string | null>('plugin:dialog|save', {
    options: { title: tr('playlist.export_m3u'), defaultPath: exportFileName(playlist.name), filters: [{ name: 'M3U', extensions: ['m3u8', 'm3u'] }] }
  });
  if (typeof dest !== 'string' || dest === '') return;
  try {
    const answer = await (invoke('playlist_export_m3u', { playlistId: playlist.id, dest }) as Promise<[number, number] | { written?: number; skipped?: number }>);
    const [written, skipped] = Array.isArray(answer) ? answer : [num(answer?.written), num(answer?.skipped)];
    let message = fill(tr(written === 1 ? 'playlist.export_m3u_done_one' : 'playlist.export_m3u_done'), { n: written });
    if (skipped > 0) message += ' · ' + counted(tr, 'playlist.export_m3u_skipped', skipped);
    toasts.push({ type: 'success', title: playlist.name, message });
  } catch (error) {
    toasts.push({ type: 'error', title: tr('playlist.export_m3u'), message: errorText(error) });
  }
}

// ------------------------------------------------------ where to create

export interface PlaceChoice {
  key: string;
  label: string;
  icon: string;
  serverId: number | null;
  sourceId: number | null;
  onServer: boolean;
}

const WRITABLE_KINDS = ['subsonic', 'jellyfin'];

/** The places a new playlist can be created in, for the current source; empty = no choice. */
export function placeChoices(source: number | 'all', servers: { id: number; name: string; kind: string }[], tr: Translate): PlaceChoice[] {
  if (!servers.length || source === 0) return [];
  const serverChoice = (s: { id: number; name: string; kind: string }): PlaceChoice => {
    const onServer = WRITABLE_KINDS.includes(s.kind);
    return { key: 'server:' + s.id, label: s.name, icon: 'lucide:cloud', serverId: onServer ? s.id : null, sourceId: s.id, onServer };
  };
  if (source === 'all') return [{ key: 'local', label: tr('sources.local'), icon: 'lucide:hard-drive', serverId: null, sourceId: 0, onServer: false }, ...servers.map(serverChoice)];
  const server = servers.find((s) => s.id === source);
  if (!server || !WRITABLE_KINDS.includes(server.kind)) return [];
  return [serverChoice(server), { key: 'attached', label: 'Tavrelo', icon: 'lucide:hard-drive', serverId: null, sourceId: server.id, onServer: false }];
}

/** The form's error key for a failed save. */
export const saveErrorKey = (error: unknown, onServer: boolean, taken = 'popins.playlist_name_taken') =>
  /UNIQUE|duplicate/i.test(errorText(error)) ? taken : onServer ? 'servers.playlist_create_failed' : 'forms.error_generic';

// ------------------------------------------------------------ detail views

export type ViewSortKey = 'order' | 'title' | 'artist' | 'album';

/** The list as shown: stored order, reversed, or sorted by a column (empty values last). */
export function orderTracks<T extends Record<string, any>>(tracks: T[], key: ViewSortKey, dir: 'asc' | 'desc', sort: (list: T[], key: string, dir: 'asc' | 'desc') => T[]): T[] {
  if (key === 'order') return dir === 'desc' ? [...tracks].reverse() : tracks;
  return sort(tracks, key, dir);
}

/** Choosing the active key flips its direction; another key starts ascending. */
export const nextSort = (current: { key: ViewSortKey; dir: 'asc' | 'desc' }, key: ViewSortKey) =>
  current.key === key ? { key, dir: current.dir === 'asc' ? ('desc' as const) : ('asc' as const) } : { key, dir: 'asc' as const };

/** Rows for a list of paths: the view row of each path, else the record given for it, else the bare path. */
export function rowsForPaths(paths: string[], viewRows: any[], records: Map<string, any>): any[] {
  const byPath = new Map<string, any>();
  for (const r of Array.isArray(viewRows) ? viewRows : []) if (typeof r?.path === 'string') byPath.set(r.path, r);
  return paths.map((path) => byPath.get(path) ?? (records.get(path) ? { ...records.get(path), id: records.get(path).id ?? 'path:' + path } : { id: 'path:' + path, path }));
}

export const distinctPaths = (list: { path?: unknown }[]) => [...new Set((Array.isArray(list) ? list : []).map((e) => e?.path).filter((p): p is string => typeof p === 'string' && p !== ''))];

/** The first four distinct thumbnails of a list. */
export function firstCovers(tracks: { thumbnail_path?: unknown }[]): string[] {
  const out: string[] = [];
  for (const t of tracks) {
    const p = t?.thumbnail_path;
    if (typeof p === 'string' && p !== '' && !out.includes(p)) out.push(p);
    if (out.length === 4) break;
  }
  return out;
}

// ------------------------------------------------------------ reads and writes of the playlist pages

/** The liked tracks of a profile, as records, within the chosen source. */
export const likedTracks = async (profilId: number, sourceId: number | null): Promise<any[]> =>
  (await (invoke('get_tracks_liked', { profilId, sourceId }) as Promise<any[]>)) ?? [];

/** The paths of the listening history of a profile, within the chosen source, without repeats. */
export const recentPaths = async (profilId: number, sourceId: number | null): Promise<string[]> =>
  distinctPaths(await (invoke('get_recent_files', { profilId, sourceId }) as Promise<any[]>));

/** How many rows a playlist page asks for first: more than a screen holds in either mode. */
export const PLAYLIST_FIRST_ROWS = 200;

/** A long plain playlist read a page at a time as it is shown. */
export interface PagedPlaylist {
  playlistId: number;
  /** Its count and duration as the playlist's own row has them. */
  total: number;
  duration: number;
  /** Its first rows, read with the playlist. */
  first: any[];
  /** The rows from `offset` on, `limit` of them or all the rest. */
  read: (offset: number, limit: number | null) => Promise<any[]>;
}

/**
 * A playlist and its tracks' view rows: a smart playlist's every row, drawn
 * once (a mix is drawn at random: two reads would not join), a short plain
 * playlist's every row, and a plain playlist longer than its first rows
 * `paged`: the rest is asked for as it is shown, or whole when it is played.
 */
export async function readPlaylist(playlistId: number): Promise<{ playlist: Playlist; tracks: any[]; paged: PagedPlaylist | null }> {
  const p = await (invoke('get_playlist', { playlistId }) as Promise<Playlist>);
  const rows = (list: unknown) => (Array.isArray(list) ? list : []);
  if (p?.is_smart) return { playlist: p, tracks: rows(await (invoke('get_playlist_tracks_view', { playlistId }) as Promise<any[]>)), paged: null };
  const first = rows(await (invoke('get_playlist_tracks_view', { playlistId, offset: 0, limit: PLAYLIST_FIRST_ROWS }) as Promise<any[]>));
  if (first.length < PLAYLIST_FIRST_ROWS) return { playlist: p, tracks: first, paged: null };
  // The first rows serve the view's requests while they follow one another
  // from the top (its first page, then the page it asks for ahead of the
  // scroll); any other request (a re-read after a removal, a jump, a read
  // backwards) ends them and is read again.
  let kept: any[] | null = first;
  let next = 0;
  const read = async (offset: number, limit: number | null) => {
    const head = kept;
    if (head && offset === next && limit != null && offset + limit <= head.length) {
      next = offset + limit;
      if (next >= head.length) kept = null;
      return head.slice(offset, next);
    }
    kept = null;
    return rows(await (invoke('get_playlist_tracks_view', { playlistId, offset, ...(limit == null ? {} : { limit }) }) as Promise<any[]>));
  };
  const count = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);
  return { playlist: p, tracks: [], paged: { playlistId, total: Math.max(count(p?.track_count), first.length), duration: count(p?.duration), first, read } };
}

/** The rule vocabulary and a smart playlist's rules, for its summary line. */
export const smartPlaylistRules = (playlistId: number) =>
  Promise.all([invoke('get_rule_vocabulary') as Promise<Vocabulary>, invoke('get_smart_playlist_rules', { playlistId })]);

/** Track id → playlist item id of a playlist's rows. */
export const playlistItemIds = async (playlistId: number): Promise<Map<number, number>> => {
  const list = await (invoke('get_playlist_tracks', { playlistId }) as Promise<any[]>);
  return new Map((Array.isArray(list) ? list : []).map((i) => [i.library_track_id, i.playlist_item_id]));
};

export const removePlaylistItem = (playlistItemId: number) => invoke('remove_track_from_playlist', { playlistItemId });
