// Changing an album's cover from its menu: the first Deezer match, or an
// image file the user picks. Each refreshes the library's albums on success.
import { get as read } from 'svelte/store';
import { errorText, invoke, openDialog, toasts } from '$lib/stores/api';
import { t } from '$lib/stores/i18n';
import { libraryContentStore } from '$lib/stores/library';

export interface AlbumCoverTarget {
  albumId: number | string;
  title: string;
  artist?: string | null;
  oncover?: () => void;
}

function changed(target: AlbumCoverTarget, message: string) {
  void libraryContentStore.refresh();
  target.oncover?.();
  toasts.push({ type: 'success', title: read(t)('tags.cover'), message });
}

const failed = (error: unknown) => toasts.push({ type: 'error', title: read(t)('notify.error'), message: errorText(error) });

export async function coverFromDeezer(target: AlbumCoverTarget) {
  const tr = read(t);
  try {
    const found = await invoke('fetch_album_cover', { albumId: String(target.albumId), albumTitle: target.title, artistName: target.artist ?? null });
    if (found) changed(target, tr('notify.cover_fetched'));
    else toasts.push({ type: 'error', title: tr('tags.cover'), message: tr('notify.cover_not_found') });
  } catch (error) {
    failed(error);
  }
}

export async function coverFromFile(target: AlbumCoverTarget) {
  const tr = read(t);
  try {
    const chosen = await openDialog({
      multiple: false, directory: false, title: tr('actions.dialog_choose_cover'),
      filters: [{ name: tr('actions.dialog_images'), extensions: ['jpg', 'jpeg', 'png', 'webp'] }]
    });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    await invoke('set_album_cover', { albumId: String(target.albumId), imagePath: path });
    changed(target, tr('notify.cover_updated'));
  } catch (error) {
    failed(error);
  }
}
