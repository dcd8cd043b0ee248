// The library dialogs opened from menus, the sidebar and the import view:
// the folders dialog, the rename form and the removal, each in the popin.
import { get as read } from 'svelte/store';
import { invoke } from '$lib/stores/api';
import { fill, t } from '$lib/stores/i18n';
import { popinStore } from '$lib/stores/popin';
import { importProgressStore, libraryContentStore, libraryStore, type Library } from '$lib/stores/library';
import { pageCache } from '$lib/stores/pageCache';
import { queueState } from '$lib/stores/queue';
import { liked, recent } from '$lib/stores/collections';
import { navigate } from '$lib/stores/navigate';
import { withFrameParts } from '$lib/shell/later.svelte';
import ConfirmDialog from '$lib/library/ConfirmDialog.svelte';
import { clearTrackLocations } from './trackLocations';

export function openFoldersDialog(libraryId: number) {
  withFrameParts((parts) => popinStore.open(read(t)('folders_popin.title'), parts.LibraryFoldersDialog, { libraryId }, { bare: true, size: 'folders' }), 'bibliothèque');
}

export function openRenameDialog(library: Library) {
  const close = () => popinStore.close();
  withFrameParts((parts) => popinStore.open(read(t)('selector.rename_title'), parts.LibraryForm, { library, ondone: close, oncancel: close }, { icon: 'lucide:pencil' }), 'bibliothèque');
}

const under = (path: string, folder: string) => {
  const base = folder.replace(/\/+$/, '');
  return path === base || path.startsWith(base + '/');
};

/**
 * What the page holds of tracks under folders just removed from a library:
 * they leave the queue, the liked and recent lists are read again, and the
 * cached pages (an album or artist seen a moment ago) and the library's
 * counts go, so that no link opens a stale copy.
 */
export async function forgetRemovedFolders(libraryId: number | null, folders: string[]) {
  if (folders.length) await queueState.dropTracks((path) => folders.some((f) => under(path, f)));
  void liked.refresh();
  void recent.refreshRecent();
  pageCache.invalidateAll();
  clearTrackLocations();
  await libraryStore.refresh();
  if (libraryId != null && read(libraryStore).libraries.some((l) => l.id === libraryId)) void libraryContentStore.load(libraryId);
}

/** Asks, then removes the library; its tracks leave the queue and the lists. */
export function confirmRemoveLibrary(library: Library) {
  const tr = read(t);
  popinStore.open(tr('library_head.delete'), ConfirmDialog, {
    message: fill(tr('library_head.delete_confirm'), { name: library.name }),
    confirm: tr('common.delete'),
    cancel: tr('common.cancel'),
    danger: true,
    onconfirm: async () => {
      try {
        if (library.id != null) await importProgressStore.stopFor(library.id);
        const dirs = await (invoke('get_library_dirs', { libraryId: library.id }) as Promise<any[]>).catch(() => []);
        const removed = await libraryStore.removeLibrary(library);
        if (Array.isArray(removed) && removed.length) {
          const folders = (Array.isArray(dirs) ? dirs : []).map((d) => String(d?.path ?? '')).filter(Boolean);
          if (folders.length) await queueState.dropTracks((path) => folders.some((f) => under(path, f)));
          void liked.refresh();
          void recent.refreshRecent();
        }
        pageCache.invalidateAll();
        clearTrackLocations();
        await navigate('/library');
      } catch (error) {
        console.error('[bibliothèque] suppression :', error);
      }
    }
  }, { icon: 'lucide:trash-2' });
}

export async function setDefaultLibrary(library: Library) {
  try {
    await libraryStore.setDefault(library);
  } catch (error) {
    console.error('[bibliothèque] défaut :', error);
  }
}
