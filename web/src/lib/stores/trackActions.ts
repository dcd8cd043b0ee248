// What the lists do with one track: play it now (one request at a time,
// double clicks ignored), prepare it, open loose files and folders, and turn
// records into queue entries or history entries into track records.
import { latestOnly } from '$lib/stores/latest';
import { get as read } from 'svelte/store';
import { invoke, openDialog, toasts } from './api';
import { counted, t } from './i18n';
import { player, queueState, type AudioFile, type QueueEntry } from './queue';
import { playerService } from './playerService';
import { profileSelector } from '../profile/selector';
import { serverIdOfPath } from './collections';
import { NO_COVER, toQueueEntries, toQueueEntry } from './queueEntries';
import { uuid4 } from './random';

export { toQueueEntry, toQueueEntries };

export const DOUBLE_TRIGGER_MS = 700;
export const STUCK_REQUEST_MS = 8000;

let chain: Promise<void> = Promise.resolve();
const tickets = latestOnly();
let lastPlay: { path: string; at: number } | null = null;

/** Runs one play request after the earlier ones; a request overtaken by a newer one does nothing. */
function request(work: () => Promise<void>): Promise<void> {
  const mine = tickets.next();
  const step = chain.then(async () => {
    if (!tickets.current(mine)) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const stuck = new Promise<void>((resolve) => (timer = setTimeout(resolve, STUCK_REQUEST_MS)));
    try {
      await Promise.race([work(), stuck]);
    } catch (error) {
      console.error('Erreur play_file', error);
    } finally {
      clearTimeout(timer);
    }
  });
  chain = step;
  return step;
}

async function resolveTrack(path: string, context: string[] | undefined): Promise<QueueEntry | undefined> {
  playerService.expectExplicitAction();
  if (context && context.length > 1) {
    const chosen = queueState.loadContext(context.map((p) => ({ path: p })), path);
    if (chosen) return chosen;
  }
  return queueState.loadTrack(path);
}

/** Plays a file now, with the list it was chosen from as the queue. */
export function playPath(path: string, context?: readonly (string | { path?: string | null } | null | undefined)[]): Promise<void> {
  const now = Date.now();
  if (lastPlay && lastPlay.path === path && now - lastPlay.at < DOUBLE_TRIGGER_MS) return Promise.resolve();
  lastPlay = { path, at: now };
  const paths = (context ?? []).map((c) => (typeof c === 'string' ? c : c?.path)).filter((p): p is string => typeof p === 'string' && p !== '');
  return request(async () => {
    const entry = await resolveTrack(path, paths);
    if (entry) await playerService.playFile(entry);
  });
}

/** Loads a file without playing it, unless something plays or is paused. */
export function preloadPath(path: string, context?: string[]): Promise<void> {
  return request(async () => {
    const status = read(player).status;
    if (status === 'playing' || status === 'paused') return;
    const entry = await resolveTrack(path, context);
    if (entry) await playerService.preloadTrack(entry);
  });
}

// ---------------------------------------------------------- text helpers

export function fileStem(path: string | null | undefined): string {
  const name = String(path ?? '').split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}

export function displayTitle(title: string | null | undefined, path: string | null | undefined, fallback: string): string {
  return String(title ?? '').trim() || fileStem(path) || fallback;
}

export function joinArtists(text: string | null | undefined): string | undefined {
  const seen = new Set<string>();
  const names: string[] = [];
  for (const part of String(text ?? '').split(';')) {
    const name = part.trim();
    if (!name || seen.has(name.toLowerCase())) continue;
    seen.add(name.toLowerCase());
    names.push(name);
  }
  return names.length ? names.join(', ') : undefined;
}

export function historyToTrack(entry: any): Record<string, unknown> {
  const path = String(entry?.path ?? '');
  const filename = path.split(/[\\/]/).pop() ?? '';
  const dot = filename.lastIndexOf('.');
  const title = displayTitle(entry?.title, path, read(t)('common.unknown_title'));
  const pick = (k: string) => entry?.[k] ?? undefined;
  return {
    id: 'path:' + path, path, filename, extension: dot > 0 ? filename.slice(dot + 1).toLowerCase() : '', size: entry?.file_size ?? 0,
    status: 'ok', is_available: true, error_message: undefined, title, title_normalized: title.toLowerCase(),
    artist_id: undefined, library_artist_id: undefined, album_id: undefined,
    artist: pick('artist'), album: pick('album'), album_artist: pick('album_artist'), year: pick('year'), genre: pick('genre'),
    track_number: pick('track_number'), disc_number: entry?.disc_number ?? 1,
    duration: pick('duration'), bitrate: pick('bitrate'), bits_per_sample: pick('bits_per_sample'), sample_rate: pick('sample_rate'),
    channels: pick('channels'), audio_format: pick('audio_format'), mime_type: pick('mime_type'), file_size: pick('file_size'),
    thumbnail_path: pick('thumbnail_path'), last_played_at: pick('last_played_at'), play_count: entry?.play_count ?? 0,
    extra_tags: undefined, tags: undefined, last_scanned_at: undefined, rating: undefined, favorite: false, created_at: '', updated_at: ''
  };
}

export const sameSource = (item: { source_id?: number | null } | null | undefined, sourceId: number) => (item?.source_id ?? 0) === sourceId;
export const playlistAcceptsTrack = (playlist: { source_id?: number | null }, path: string) => sameSource(playlist, serverIdOfPath(path) ?? 0);

// ---------------------------------------------------------- loose files

const LOOSE_EXTENSIONS = ['mp3', 'flac', 'ogg', 'm4a', 'dsf', 'dff'];

async function cacheLooseFile(path: string, file: AudioFile) {
  let thumbnail: string | undefined;
  if (file?.tags?.attached_images?.length) {
    thumbnail = await (invoke('save_thumbnail_from_file', { path }) as Promise<string>).catch(() => undefined);
  }
  const tags = file?.tags ?? {};
  await invoke('create_library_cache', {
    payload: {
      path, title: tags.title, artist: tags.artist, album: tags.album, album_artist: tags.album_artist, year: tags.year, genre: tags.genre,
      track_number: tags.track_number, disc_number: tags.disc_number, duration: file?.duration, bitrate: file?.bitrate,
      bits_per_sample: file?.bits_per_sample, sample_rate: file?.sample_rate, channels: file?.channels, audio_format: file?.audio_format,
      file_size: file?.file_size, extra_tags: JSON.stringify(file?.tags ?? {}), thumbnail_path: thumbnail
    }
  });
}

export async function openFile() {
  const tr = read(t);
  try {
    const chosen = await openDialog({ multiple: false, directory: false, title: tr('actions.dialog_open_file'), filters: [{ name: tr('actions.dialog_audio_files'), extensions: LOOSE_EXTENSIONS }] });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    const file = await (invoke('open_file', { path }) as Promise<AudioFile>);
    if (!file) return;
    await queueState.loadTrack(path);
    await cacheLooseFile(path, file);
  } catch (error) {
    console.error('[fichiers] ouverture :', error);
  }
}

export async function openFolder() {
  const tr = read(t);
  try {
    const chosen = await openDialog({ multiple: false, directory: true, title: tr('actions.dialog_select_folder') });
    const directory = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!directory) return;
    const files = await invoke('open_files', { directory });
    if (!Array.isArray(files) || !files.length) return;
    const profilId = profileSelector.activeId() ?? 1;
    await queueState.loadTracks(
      files.map((f, position) => ({
        queueId: uuid4(), profilId, position, path: f.path, title: f.tags?.title || tr('common.unknown_title'), artist: f.tags?.artist ?? null,
        duration: f.duration ?? null, cover: f.tags?.attached_images?.[0]?.image_src ?? NO_COVER
      }))
    );
    toasts.push({ type: 'success', title: tr('notify.playlist_updated'), message: counted(tr, 'notify.files_to_playlist', files.length) });
    for (const f of files) await cacheLooseFile(f.path, f).catch((error) => console.error('[fichiers] cache :', error));
  } catch (error) {
    console.error('[fichiers] dossier :', error);
  }
}
