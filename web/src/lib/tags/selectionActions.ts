// What the selection bar does with the selected tracks: the writable files
// for the tag dialog or the workshop, and the playlist additions.
import { get, writable } from 'svelte/store';
import { invoke, toasts } from '$lib/stores/api';
import type { CommandArgs } from '$lib/generated/commands';
import { t, counted, formatCount } from '$lib/stores/i18n';
import { popinStore } from '$lib/stores/popin';
import { writablePaths } from './multiEdit';
import { sharedWorkshop } from './workshopRows';

/**
 * Files waiting to be loaded into the tag workshop: the workshop page takes
 * them (and clears this) when it opens.
 */
export interface WorkshopRequest {
  paths: string[];
  source: string;
  origin: string | null;
}
export const workshopRequest = writable<WorkshopRequest | null>(null);

/** Loads the workshop's store when it is built in, else leaves the request for its page. */
export function sendToWorkshop(request: WorkshopRequest) {
  const workshop = sharedWorkshop();
  if (workshop) void workshop.load(request.paths, request.source, request.origin);
  else workshopRequest.set(request);
}

export const pathsOf = (tracks: any[]): string[] => tracks.map((tr) => tr?.path).filter((p): p is string => typeof p === 'string' && p !== '');

/** The writable paths, or null after the "none writable" notice. */
export async function writableSelection(paths: string[], title: string): Promise<string[] | null> {
  const tr = get(t);
  const kept = await writablePaths(paths);
  if (!kept.length) {
    toasts.push({ type: 'info', title: tr(title), message: tr('tags.none_writable') });
    return null;
  }
  return kept;
}

export async function openTagEditor(tracks: any[], stop: () => void): Promise<void> {
  const paths = pathsOf(tracks);
  const kept = await writableSelection(paths, 'tags.edit');
  if (!kept) return;
  const tr = get(t);
  const dropped = paths.length - kept.length;
  if (dropped > 0) toasts.push({ type: 'info', title: tr('tags.edit'), message: `${formatCount(dropped)} ${tr('tags.skipped_unsupported')}` });
  stop();
  const { default: TagEditorDialog } = await import('./TagEditorDialog.svelte');
  popinStore.open(tr('tags.edit'), TagEditorDialog, { paths: kept }, { size: 'xl', flush: true, icon: 'lucide:tags' });
}

export async function openWorkshop(tracks: any[], stop: () => void, libraryId: string | number, origin: string, go: (url: string) => unknown): Promise<void> {
  const kept = await writableSelection(pathsOf(tracks), 'workshop.title');
  if (!kept) return;
  stop();
  sendToWorkshop({ paths: kept, source: get(t)('workshop.from_selection'), origin });
  await go(`/library/${libraryId}/tags`);
}

/** Adds the tracks in order; one failing is skipped. Answers how many were added. */
export async function addToPlaylist(playlistId: number, tracks: any[]): Promise<number> {
  let added = 0;
  for (const track of tracks) {
    if (!track?.path) continue;
    const args: CommandArgs['add_track_to_playlist'] = { playlistId, path: track.path };
    if (typeof track.id === 'string') args.libraryTrackId = track.id;
    try {
      await invoke('add_track_to_playlist', args);
      added++;
    } catch {
      // a track the playlist refuses is left out
    }
  }
  return added;
}

export function addedToast(n: number, name: string) {
  const tr = get(t);
  toasts.push({ type: 'success', title: tr('notify.added'), message: counted(tr, 'notify.added_to', n, { name }) });
}

/** The plain playlists of the library's source (0 for local). */
export const playlistsForSource = (playlists: any[], sourceId: number) =>
  playlists.filter((p) => !p.is_smart && (Number(p.source_id) || 0) === sourceId);
