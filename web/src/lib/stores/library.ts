// The libraries of the active profile, the content of the selected one, the
// page's catalogue readers, the progress of a running import and the two
// flows that add files or a folder.
import { latestOnly, type LatestOnly } from '$lib/stores/latest';
import { derived, get as read, writable } from 'svelte/store';
import { errorText, invoke, listen, listenEach, openDialog, toasts, type PayloadHandlers, type UnlistenFn } from './api';
import { counted, currentLocale, formatCount, t } from './i18n';
import { pageCache } from './pageCache';
import { profileSelector } from '../profile/selector';
import { navigate } from './navigate';
import { player, queueState, type AudioFile } from './queue';
import type { Library as GeneratedLibrary } from '$lib/generated/commands';
import type { ArtistSummary, CommandArgs, LibraryAlbum, ScanCounts, TrackDetails } from '$lib/generated/commands';

/** The back end's record, as the command table describes it. */
export type Library = GeneratedLibrary;

export interface LibraryState {
  libraries: Library[];
  librarySelected: Library | null;
  isLoading: boolean;
  isImporting: boolean;
}

export function defaultLibrary(list: Library[]): Library | null {
  return list.find((l) => l.is_default === true) ?? list[0] ?? null;
}

const asList = <T>(value: unknown): T[] => (Array.isArray(value) ? (value as T[]) : []);

function createLibraryStore() {
  const store = writable<LibraryState>({ libraries: [], librarySelected: null, isLoading: false, isImporting: false });
  const patch = (p: Partial<LibraryState>) => store.update((s) => ({ ...s, ...p }));

  return {
    subscribe: store.subscribe,
    async init() {
      patch({ isLoading: true });
      const profilId = profileSelector.activeId();
      if (profilId == null) {
        console.info('No profil selected, skip library init');
        patch({ isLoading: false });
        return;
      }
      try {
        const libraries = asList<Library>(await invoke('get_libraries', { profilId }));
        patch({ libraries, librarySelected: defaultLibrary(libraries), isLoading: false });
      } catch (error) {
        console.error('Failed to load libraries', error);
        patch({ isLoading: false });
      }
    },
    async refresh() {
      const profilId = profileSelector.activeId();
      if (profilId == null) return;
      try {
        const libraries = asList<Library>(await invoke('get_libraries', { profilId }));
        store.update((s) => {
          const kept = s.librarySelected ? libraries.find((l) => l.id === s.librarySelected!.id) : undefined;
          return { ...s, libraries, librarySelected: kept ?? defaultLibrary(libraries) };
        });
      } catch (error) {
        console.error('Failed to refresh libraries', error);
      }
    },
    selectLibrary(library: Library | null) {
      patch({ librarySelected: library });
    },
    async setDefault(library: Library | null) {
      if (library?.id == null) return;
      await invoke('set_default_library', { libraryId: library.id });
      store.update((s) => ({
        ...s,
        libraries: s.libraries.map((l) => ({ ...l, is_default: l.id === library.id })),
        librarySelected: s.librarySelected ? { ...s.librarySelected, is_default: s.librarySelected.id === library.id } : null
      }));
    },
    async rename(library: Library, name: string) {
      const trimmed = name.trim();
      await invoke('rename_library', { libraryId: library.id, name: trimmed });
      store.update((s) => ({
        ...s,
        libraries: s.libraries.map((l) => (l.id === library.id ? { ...l, name: trimmed } : l)),
        librarySelected: s.librarySelected?.id === library.id ? { ...s.librarySelected, name: trimmed } : s.librarySelected
      }));
    },
    setImporting(flag: boolean) {
      patch({ isImporting: flag });
    },
    async addLibrary(profilId: number, name: string, description?: string | null): Promise<Library> {
      const text = (description ?? '').trim();
      const created = await (invoke('create_library', {
        payload: { profil_id: profilId, name: name.trim(), description: text === '' ? null : text }
      }) as Promise<Library>);
      store.update((s) => ({ ...s, libraries: [...s.libraries, created], librarySelected: s.librarySelected ?? created }));
      return created;
    },
    async removeLibrary(library: Library): Promise<string[]> {
      const result = library.id == null ? [] : await invoke('remove_library', { libraryId: library.id });
      store.update((s) => {
        const libraries = s.libraries.filter((l) => l.id !== library.id);
        const wasSelected = s.librarySelected?.id === library.id;
        return { ...s, libraries, librarySelected: wasSelected ? defaultLibrary(libraries) : s.librarySelected };
      });
      return result;
    },
    clear() {
      store.set({ libraries: [], librarySelected: null, isLoading: false, isImporting: false });
    },
    selectedId: (): number | null => read(store).librarySelected?.id ?? null
  };
}

export const libraryStore = createLibraryStore();

// ------------------------------------------------------ catalogue readers

async function reading<T>(topic: string, neutral: T, work: () => Promise<T>): Promise<T> {
  try {
    const answer = await work();
    return answer ?? neutral;
  } catch (error) {
    console.error(topic, error);
    return neutral;
  }
}

// The catalogue reads; a failure is the caller's (a page shows its load error).
export const readTrack = (id: string) => invoke('get_track', { libraryTrackId: id });
export const readTracksByAlbum = (libraryId: number, albumId: number | string) => (invoke('get_tracks_by_album', { libraryId, libraryAlbumId: String(albumId) }) as Promise<any[]>);
export const readAlbum = (id: number | string) => invoke('get_album', { libraryAlbumId: String(id) });
/** `missingCover` null: every album, with nothing said of covers. */
export const readAlbums = (libraryId: number, missingCover: boolean | null = false) => invoke('get_albums', { libraryId, missingCover });
/** One window of the album grid, filtered and sorted by the back end. */
export type AlbumGridQuery = Omit<CommandArgs['get_album_grid_page'], 'offset' | 'limit' | 'withLists'>;
export const readAlbumGridPage = (query: AlbumGridQuery, offset: number, limit: number, withLists = false) =>
  invoke('get_album_grid_page', { ...query, offset, limit, withLists });
/** What home shows of the album grid: the six albums added last and the grid's tracks per year. */
export const readHomeAlbums = (libraryId: number) => invoke('get_home_albums', { libraryId });
export const readArtist = (id: number | string) => invoke('get_artist', { libraryArtistId: String(id) });
export const readArtists = (libraryId: number) => invoke('get_artists', { libraryId });
export const readLibraryStats = (libraryId: number) => invoke('get_library_stats', { libraryId });
/** The catalogue's count of changes (plays included): answers read at the same count are still the current ones. Null when it cannot be read. */
export const readCatalogueGeneration = (): Promise<number | null> =>
  (invoke('get_catalogue_generation', {}) as Promise<unknown>).then(
    (n) => (typeof n === 'number' && Number.isFinite(n) ? n : null),
    () => null
  );
export const readGenres = (libraryId: number) => invoke('get_genres', { libraryId });
export const readTracksByGenre = (libraryId: number, genre: string) => (invoke('get_tracks_by_genre', { libraryId, genre }) as Promise<any[]>);
/** One page of the tracks of the years `from` to `to` in one of the decade page's orders; the first page (offset 0) also has their count, their duration and each artist's count. */
export interface YearsPage<T = any> {
  tracks: T[];
  total?: number;
  duration?: number;
  artists?: { id: string; tracks: number }[];
}
export const readTracksByYearsPage = <T = any>(libraryId: number, from: number, to: number, sortBy: string, sortDir: 'asc' | 'desc', offset: number, limit: number) =>
  (invoke('get_tracks_by_years_page', { libraryId, debut: from, fin: to, sortBy, sortDir, offset, limit }) as Promise<YearsPage<T>>);
export const readTracksByComposer = (libraryId: number, name: string) => (invoke('get_tracks_by_composer', { libraryId, name }) as Promise<any[]>);
export const readAlbumsByArtist = (libraryId: number, artistId: number | string) => invoke('get_albums_by_artist', { libraryId, artistId: String(artistId) });
export const readTracksByArtist = (libraryId: number, artistId: number | string) => (invoke('get_tracks_by_artist', { libraryId, artistId: String(artistId) }) as Promise<any[]>);
export const readSimilarArtists = (libraryId: number, artistId: number | string, limit: number) =>
  invoke('get_similar_artists', { libraryId, artistId: String(artistId), limit });
export const readComposers = (libraryId: number) => invoke('get_composers', { libraryId });
/** The artists credited on a track, each with their role. */
export const readTrackArtists = (trackId: string) => invoke('get_track_artists', { trackId });
/** The track table's query: the library and its filters (the sort and the page are given apart). */
export type TrackQuery = CommandArgs['get_track_letter_offsets'];
/** One page of the track table under this query and sort. */
/** A page of the tracks tab; `withoutTags` leaves each row's tag document out (null). */
export const readTracksPage = <T = any>(query: TrackQuery, sortBy: string, offset: number, limit: number, withoutTags = false) =>
  (invoke('get_tracks_paginated', { ...query, sortBy, offset, limit, ...(withoutTags ? { withoutTags } : {}) }) as Promise<{ tracks: T[]; total: number }>);
/** Where each first letter starts in the title order of this query. */
export const readTrackLetterOffsets = (query: TrackQuery) => (invoke('get_track_letter_offsets', query) as Promise<{ letter: string; offset: number }[]>);

// The same reads for callers that carry on without the answer: a failure is logged.
export const getTrack = (id: string) => reading('[catalogue] get_track :', null, () => readTrack(id));
export const getTracksByAlbum = (libraryId: number, albumId: number | string) =>
  reading<any[]>('[catalogue] get_tracks_by_album :', [], () => readTracksByAlbum(libraryId, albumId));
export const getAlbum = (id: number) => reading('[catalogue] get_album :', null, () => readAlbum(id));
export const getAlbums = (libraryId: number, missingCover = false) => reading('[catalogue] get_albums :', [], () => readAlbums(libraryId, missingCover));
export const getArtist = (id: number) => reading('[catalogue] get_artist :', null, () => readArtist(id));
export const getArtists = (libraryId: number) => reading('[catalogue] get_artists :', [], () => readArtists(libraryId));

/** The view rows of these files in one read (in no particular order); no file asked, nothing read. A failure is the caller's. */
export async function tracksViewByPaths(paths: string[]): Promise<any[]> {
  if (!paths.length) return [];
  return (await invoke('get_tracks_view_by_paths', { paths })) ?? [];
}

/** Adds these files to the library; answers the tracks added. A failure is the caller's. */
export const importFiles = async (libraryId: number, files: string[]) => asList(await invoke('add_files', { libraryId, files }));

export async function addFiles(libraryId: number, paths: string[]): Promise<any[]> {
  if (!paths.length) return [];
  libraryStore.setImporting(true);
  try {
    return await importFiles(libraryId, paths);
  } catch (error) {
    console.error('[import] add_files :', error);
    return [];
  } finally {
    libraryStore.setImporting(false);
  }
}

/** The tracks a folder import added, from its answer asked with `countsOnly` (the run's counts, never its tracks). */
const addedOf = (answer: ScanCounts | TrackDetails[] | null) => {
  const added = Array.isArray(answer) ? undefined : answer?.added;
  return typeof added === 'number' && Number.isFinite(added) ? added : 0;
};

/** Imports the folder; answers the number of tracks it added. */
export async function addDirectory(libraryId: number, directory: string): Promise<number> {
  libraryStore.setImporting(true);
  try {
    return addedOf(await invoke('add_directory', { libraryId, directory, countsOnly: true }));
  } catch (error) {
    if (error === 'deja_en_cours' || errorText(error) === 'deja_en_cours') throw error;
    console.error('[import] add_directory :', error);
    return 0;
  } finally {
    libraryStore.setImporting(false);
  }
}

export const AUDIO_EXTENSIONS = ['mp3', 'flac', 'ogg', 'm4a', 'dsf', 'dff', 'wav', 'aac'];

export async function pickAudioFiles(): Promise<string[]> {
  const tr = read(t);
  const answer = await openDialog({
    multiple: true,
    directory: false,
    title: tr('actions.dialog_open_files'),
    filters: [{ name: tr('actions.dialog_audio_files'), extensions: AUDIO_EXTENSIONS }]
  });
  if (answer == null) return [];
  return Array.isArray(answer) ? answer : [answer];
}

export async function pickFolder(): Promise<string | null> {
  const answer = await openDialog({ multiple: false, directory: true, title: read(t)('actions.dialog_select_folder') });
  if (answer == null) return null;
  return Array.isArray(answer) ? (answer[0] ?? null) : answer;
}

export async function loadLibraryChecked(libraryId: number, profilId: number | null, request: number, requests: LatestOnly): Promise<Library | null> {
  const tr = read(t);
  try {
    const library = await (invoke('get_library', { libraryId }) as Promise<Library | null>);
    if (!requests.current(request)) return null;
    if (!library || (library.profil_id != null && library.profil_id !== profilId)) {
      toasts.push({ type: 'error', title: tr('notify.access_denied'), message: tr('notify.library_forbidden') });
      await navigate('/');
      return null;
    }
    return library;
  } catch (error) {
    if (!requests.current(request)) return null;
    console.error('[bibliothèque] get_library :', error);
    toasts.push({ type: 'error', title: tr('notify.access_failed'), message: tr('common.error_library') });
    await navigate('/');
    return null;
  }
}

// -------------------------------------------------------- library content

export interface LibraryContent {
  albums: LibraryAlbum[];
  artists: ArtistSummary[];
  isLoading: boolean;
  missingAlbumCover: boolean;
}

function createLibraryContentStore() {
  const store = writable<LibraryContent>({ albums: [], artists: [], isLoading: false, missingAlbumCover: false });
  const patch = (p: Partial<LibraryContent>) => store.update((s) => ({ ...s, ...p }));
  let currentId: number | null = null;
  const requests = latestOnly();

  const albumsKey = (id: number) => `albums:${id}`;
  const artistsKey = (id: number) => `artists:${id}`;
  const stillCurrent = (n: number, id: number) => requests.current(n) && currentId === id;

  async function fetchBoth(id: number, n: number) {
    const [albums, artists] = await Promise.all([getAlbums(id, read(store).missingAlbumCover), getArtists(id)]);
    pageCache.set(albumsKey(id), albums);
    pageCache.set(artistsKey(id), artists);
    if (stillCurrent(n, id)) patch({ albums, artists, isLoading: false });
  }

  async function fetchShown(id: number, n: number, topic: string) {
    patch({ isLoading: true });
    try {
      await fetchBoth(id, n);
    } catch (error) {
      console.error(topic, error);
      if (requests.current(n)) patch({ isLoading: false });
    }
  }

  return {
    subscribe: store.subscribe,
    async load(libraryId: number) {
      currentId = libraryId;
      const n = requests.next();
      const albums = pageCache.get<LibraryAlbum[]>(albumsKey(libraryId));
      const artists = pageCache.get<ArtistSummary[]>(artistsKey(libraryId));
      if (albums && artists) {
        patch({ albums: albums.data, artists: artists.data, isLoading: false });
        if (!albums.fresh || !artists.fresh) {
          fetchBoth(libraryId, n).catch((error) => console.warn('[cache] Background refresh failed:', error));
        }
        return;
      }
      await fetchShown(libraryId, n, 'Failed to load library content');
    },
    async refresh(libraryId?: number) {
      pageCache.invalidateDetails();
      const target = libraryId ?? currentId ?? libraryStore.selectedId();
      if (target == null) return;
      if (target !== currentId) {
        pageCache.invalidate(albumsKey(target));
        pageCache.invalidate(artistsKey(target));
        return;
      }
      await fetchShown(target, requests.next(), 'Failed to refresh library content');
    },
    async setMissingAlbumCover(flag: boolean) {
      patch({ missingAlbumCover: flag });
      const target = currentId ?? libraryStore.selectedId();
      if (target == null) return;
      const n = requests.next();
      try {
        const albums = await getAlbums(target, flag);
        pageCache.set(albumsKey(target), albums);
        if (stillCurrent(n, target)) patch({ albums });
      } catch (error) {
        console.error('Failed to reload albums with filter:', error);
      }
    },
    clear() {
      currentId = null;
      requests.cancel();
      patch({ albums: [], artists: [], isLoading: false });
    }
  };
}

export const libraryContentStore = createLibraryContentStore();

// --------------------------------------------------------- import progress

export interface ImportProgress {
  active: boolean;
  libraryId: number | null;
  directory: string;
  phase: 'listing' | 'importing';
  found: number;
  current: number;
  total: number;
  percent: number;
  fileName: string;
  elapsedMs: number;
  stopping: boolean;
  cancelled: boolean;
  added: number;
}

const initialImport = (): ImportProgress => ({
  active: false, libraryId: null, directory: '', phase: 'listing', found: 0, current: 0, total: 0, percent: 0,
  fileName: '', elapsedMs: 0, stopping: false, cancelled: false, added: 0
});

export const RESET_AFTER_MS = 3000;
export const finishedImports = writable(0);

/**
 * The edits of the catalogue made since start (tags saved, a tag or rename
 * batch ended, an undo, a rescan): each one counted, with the files it
 * touched (null: any). The views that show tracks, albums or artists read
 * theirs again at each count, so an edit shows where it was made.
 */
export interface CatalogueEdit {
  n: number;
  paths: string[] | null;
}
export const catalogueEdits = writable<CatalogueEdit>({ n: 0, paths: null });

/** The files the last import of each library refused: how many, and the first with their reasons. */
export interface RefusedFiles {
  count: number;
  files: { path: string; error: string }[];
}
export const refusedFiles = writable<Record<number, RefusedFiles>>({});
/** Tells the views of an edit: cached pages dropped, the library's cards and the player's track read again. */
export function catalogueEdited(paths: string[] | null = null) {
  // The refresh drops the cached pages at once, before the views counting
  // the edit read theirs again.
  void libraryContentStore.refresh().catch((error) => console.error('[catalogue] relecture :', error));
  catalogueEdits.update((e) => ({ n: e.n + 1, paths: paths ? [...paths] : null }));
  void rereadPlaying(paths);
  void queueState.followCatalogue(paths);
}
async function rereadPlaying(paths: string[] | null) {
  const path = read(player).pathFile;
  if (!path || (paths && !paths.includes(path)) || /^[a-z]+:\/\//i.test(path)) return;
  try {
    const file = await (invoke('open_file', { path }) as Promise<AudioFile>);
    // Another track may have started meanwhile.
    if (!file || read(player).pathFile !== path) return;
    player.update({ audioFile: file });
  } catch (error) {
    console.error('[catalogue] relecture du morceau joué :', error);
  }
}

const num = (v: unknown, fallback = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const text = (v: unknown) => (typeof v === 'string' ? v : '');

function createImportProgressStore() {
  const store = writable<ImportProgress>(initialImport());
  const patch = (p: Partial<ImportProgress>) => store.update((s) => ({ ...s, ...p }));
  let startedAt = 0;
  let snapshot: Library | null = null;
  let resetTimer: ReturnType<typeof setTimeout> | null = null;
  let unlisten: UnlistenFn[] = [];
  // Libraries whose import is stopped because they are being removed.
  const leaving = new Set<number>();

  function remember(libraryId: unknown) {
    if (resetTimer) {
      clearTimeout(resetTimer);
      resetTimer = null;
    }
    const id = num(libraryId, NaN);
    if (snapshot?.id !== id) {
      const found = read(libraryStore).libraries.find((l) => l.id === id);
      snapshot = found ? { ...found } : null;
    }
  }

  function finish() {
    patch({ active: false, stopping: false });
    snapshot = null;
    if (resetTimer) clearTimeout(resetTimer);
    resetTimer = setTimeout(() => {
      resetTimer = null;
      store.set(initialImport());
      startedAt = 0;
    }, RESET_AFTER_MS);
  }

  function partialNotice(before: Library | null, after: Library | undefined) {
    const locale = read(currentLocale);
    const tr = read(t);
    const parts: string[] = [];
    for (const [field, key] of [['total_tracks', 'tracks'], ['total_albums', 'albums'], ['total_artists', 'artists']] as const) {
      const diff = Math.max(0, num(after?.[field]) - num(before?.[field]));
      if (diff > 0) parts.push(counted(tr, `library_head.${key}`, diff, {}, locale));
    }
    toasts.push({
      type: 'warning',
      title: tr('notify.import_partial'),
      message: parts.length ? parts.join(' · ') : tr('notify.import_partial_none'),
      duration: 6000
    });
  }

  async function onComplete(p: any) {
    remember(p?.library_id);
    const before = snapshot;
    const cancelled = p?.cancelled === true;
    patch({ cancelled, percent: 100, elapsedMs: num(p?.duration_ms) });
    pageCache.invalidateAll();
    void libraryContentStore.refresh();
    await libraryStore.refresh();
    patch({ added: 0 });
    finishedImports.update((n) => n + 1);
    const id = num(p?.library_id, NaN);
    const after = read(libraryStore).libraries.find((l) => l.id === id);
    // A library removed during its import: what it had counted is gone with it.
    if (leaving.delete(id) || (!after && p?.library_id != null)) {
      const tr = read(t);
      toasts.push({ type: 'info', title: tr('notify.import_library_removed'), message: tr('notify.import_library_removed_desc') });
    } else if (typeof p?.error === 'string' && p.error) {
      // A media-server synchronisation that failed: its library says so too.
      toasts.push({ type: 'error', title: read(t)('servers.sync_failed'), message: p.error, duration: 8000 });
    } else if (cancelled) partialNotice(before, after);
    skippedNotice(p);
    finish();
  }

  /** Files found and refused: how many, and which with the reason of each. */
  function skippedNotice(p: any) {
    const skipped = num(p?.skipped);
    const id = num(p?.library_id, NaN);
    const told = (Array.isArray(p?.skipped_files) ? p.skipped_files : []).filter((f: any) => typeof f?.path === 'string');
    // Kept for the library's page, which stays empty when every file was refused.
    if (Number.isFinite(id))
      refusedFiles.update(({ [id]: _gone, ...rest }) => (skipped > 0 ? { ...rest, [id]: { count: skipped, files: told.map((f: any) => ({ path: f.path, error: text(f.error) })) } } : rest));
    if (skipped <= 0) return;
    const tr = read(t);
    const lines = told.slice(0, 3).map((f: any) => `${f.path.slice(f.path.lastIndexOf('/') + 1)} : ${text(f.error)}`);
    if (skipped > lines.length && lines.length) lines.push('…');
    toasts.push({
      type: 'warning',
      title: counted(tr, 'notify.import_skipped', skipped, {}, read(currentLocale)),
      message: lines.join('\n'),
      duration: 10000
    });
  }

  const handlers: PayloadHandlers = {
    'import-start': (p) => {
      remember(p?.library_id);
      startedAt = Date.now();
      store.set({ ...initialImport(), active: true, libraryId: num(p?.library_id, NaN) || null, directory: text(p?.directory) });
    },
    'import-listing': (p) => {
      remember(p?.library_id);
      patch({ active: true, cancelled: false, phase: 'listing', found: num(p?.found) });
    },
    'import-progress': (p) => {
      remember(p?.library_id);
      if (!startedAt) startedAt = Date.now();
      patch({
        active: true, cancelled: false, phase: 'importing', current: num(p?.current), total: num(p?.total),
        percent: num(p?.percent), fileName: text(p?.file_name), added: num(p?.added), elapsedMs: Date.now() - startedAt,
        libraryId: p?.library_id == null ? read(store).libraryId : num(p.library_id)
      });
    },
    'import-complete': (p) => onComplete(p).catch((error) => console.error('[import] fin :', error)),
    // A rescan may have dropped tracks whose files are gone: no cached page
    // may still show them, and the counts are read again.
    'rescan-complete': () => {
      pageCache.invalidateAll();
      catalogueEdited();
      void libraryStore.refresh();
      finish();
    }
  };

  return {
    subscribe: store.subscribe,
    async init() {
      unlisten.push(...(await listenEach(handlers, (event, error) => console.error('[import] écoute ' + event + ' :', error))));
    },
    start() {
      if (resetTimer) {
        clearTimeout(resetTimer);
        resetTimer = null;
      }
      startedAt = Date.now();
      patch({ active: true });
    },
    async stop() {
      patch({ stopping: read(store).active });
      try {
        await invoke('cancel_task', { taskId: 'import' });
      } catch (error) {
        console.error('[import] stop failed:', error);
      }
    },
    /**
     * Stops the import running into this library, if one is, and waits for its
     * end (its "import-complete"), at most `patienceMs`: a library removed
     * while its import still wrote would lose the import's last batch to
     * failed writes and report them as its own.
     */
    async stopFor(libraryId: number, patienceMs = 15_000): Promise<void> {
      const now = read(store);
      if (!now.active || now.libraryId !== libraryId) return;
      const ended = new Promise<void>((resolve) => {
        let stop: (() => void) | null = null;
        const timer = setTimeout(() => done(), patienceMs);
        function done() {
          clearTimeout(timer);
          stop?.();
          stop = null;
          resolve();
        }
        stop = store.subscribe((s) => {
          if (!s.active) queueMicrotask(done);
        });
      });
      leaving.add(libraryId);
      await this.stop();
      await ended;
    },
    destroy() {
      for (const stop of unlisten) void stop().catch(() => {});
      unlisten = [];
      if (resetTimer) clearTimeout(resetTimer);
      resetTimer = null;
    },
    addFilesFlow,
    addFolderFlow
  };
}

export const importProgressStore = createImportProgressStore();

export const importShown = derived([libraryStore, importProgressStore], ([lib, imp]) => {
  if (lib.isImporting) return true;
  if (!imp.active || imp.libraryId == null) return false;
  const library = lib.libraries.find((l) => l.id === imp.libraryId);
  return num(library?.total_tracks) === 0;
});

export const tracksWithImport = derived(importProgressStore, (imp) => (library: Library | null | undefined) =>
  num(library?.total_tracks) + (imp.active && library?.id === imp.libraryId ? imp.added : 0)
);

// ------------------------------------------------------------- user flows

// The import's library is still one of the profile's (it may be removed
// while its import runs; the import's end says so then).
const stillThere = (libraryId: number) => read(libraryStore).libraries.some((l) => l.id === libraryId);

async function addFilesFlow(libraryId: number, goThere = false, paths?: string[]) {
  const tr = read(t);
  try {
    const chosen = paths ?? (await pickAudioFiles());
    if (!chosen.length) return;
    if (goThere) await navigate(`/library/${libraryId}`);
    libraryStore.setImporting(true);
    const added = asList(await invoke('add_files', { libraryId, files: chosen }));
    if (!added.length) return;
    await libraryContentStore.load(libraryId);
    await libraryStore.refresh();
    if (!stillThere(libraryId)) return;
    toasts.push({ type: 'success', title: tr('notify.files_added'), message: counted(tr, 'notify.tracks_added', added.length) });
  } catch (error) {
    console.error('[import] ajout de fichiers :', error);
    toasts.push({ type: 'error', title: tr('notify.error'), message: tr('notify.add_files_failed') });
  } finally {
    libraryStore.setImporting(false);
  }
}

async function addFolderFlow(libraryId: number, goThere = false, folder?: string | null) {
  const tr = read(t);
  try {
    const chosen = folder ?? (await pickFolder());
    if (!chosen) return;
    if (goThere) await navigate(`/library/${libraryId}`);
    libraryStore.setImporting(true);
    const added = addedOf(await invoke('add_directory', { libraryId, directory: chosen, countsOnly: true }));
    if (read(importProgressStore).cancelled || !added) return;
    await libraryContentStore.load(libraryId);
    await libraryStore.refresh();
    if (!stillThere(libraryId)) return;
    toasts.push({ type: 'success', title: tr('notify.files_added'), message: counted(tr, 'notify.tracks_added', added) });
  } catch (error) {
    console.error('[import] ajout de dossier :', error);
    const busy = errorText(error) === 'deja_en_cours';
    toasts.push({ type: 'error', title: tr('notify.error'), message: tr(busy ? 'notify.import_busy' : 'notify.add_folder_failed') });
  } finally {
    libraryStore.setImporting(false);
  }
}
