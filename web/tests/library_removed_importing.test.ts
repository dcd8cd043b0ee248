// A library removed while its import runs, over the real bridge: the import
// is stopped and its end awaited before the removal, the listener is told
// the library went with it, and no success or partial import is reported.
// A folder removed from a library takes its tracks out of the queue and
// drops the cached pages that still showed them.
import { describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { installBridge } from './bridge_support';
import { aLibrary, aProfile, aQueue, aQueueEntry } from './records';

vi.mock('$app/navigation', () => ({ goto: vi.fn(), beforeNavigate: () => {}, afterNavigate: () => {} }));

const { confirmRemoveLibrary, forgetRemovedFolders } = await import('../src/lib/library/libraryDialogs');
const { pageCache } = await import('../src/lib/stores/pageCache');
const { queueState } = await import('../src/lib/stores/queue');
const { importProgressStore, libraryStore } = await import('../src/lib/stores/library');
const { profileSelector } = await import('../src/lib/profile/selector');
const { popinStore } = await import('../src/lib/stores/popin');
const { toasts } = await import('../src/lib/stores/api');

describe('a library removed during its import', () => {
  it('stops the import, removes the library once it has ended, and says so instead of a partial import', async () => {
    let libraries = [aLibrary({ id: 4, name: 'Neuve', profil_id: 1, total_tracks: 0 }), aLibrary({ id: 5, name: 'Autre', profil_id: 1, total_tracks: 3 })];
    const order: string[] = [];
    let endImport!: () => void;
    const { dispatch } = installBridge(async ({ cmd, args }) => {
      if (cmd === 'cancel_task' || cmd === 'remove_library' || cmd === 'add_directory') order.push(cmd);
      switch (cmd) {
        case 'get_all_profiles': return [{ id: 1, name: 'P' }];
        case 'get_libraries': return libraries;
        case 'add_directory':
          await new Promise<void>((r) => (endImport = r));
          return { tracks: 2, added: 2, skipped: 0 };
        case 'cancel_task':
          // The import notices the cancel at its next batch, a moment later.
          setTimeout(() => {
            order.push('import-complete');
            dispatch([['import-complete', { library_id: 4, cancelled: true, total: 2 }]]);
            endImport();
          }, 20);
          return true;
        case 'remove_library':
          libraries = libraries.filter((l) => l.id !== args.libraryId);
          return [];
        default: return [];
      }
    });
    await importProgressStore.init();
    await profileSelector.init();
    await libraryStore.init();
    const importing = importProgressStore.addFolderFlow(4, false, '/m/dossier');
    dispatch([['import-start', { library_id: 4, directory: '/m/dossier' }], ['import-progress', { library_id: 4, current: 2, total: 40, percent: 5, added: 2 }]]);
    await vi.waitFor(() => expect(get(importProgressStore).active).toBe(true));

    confirmRemoveLibrary(libraries[0]);
    await (get(popinStore).props.onconfirm as () => Promise<void>)();
    await importing;

    expect(order).toEqual(['add_directory', 'cancel_task', 'import-complete', 'remove_library']);
    expect(get(libraryStore).libraries.map((l) => l.id)).toEqual([5]);
    const said = get(toasts).map((n: any) => n.title);
    expect(said).toContain('Bibliothèque supprimée');
    expect(said).not.toContain('Importation partielle');
    expect(said).not.toContain('Fichiers ajoutés');
  });

  it('a library without a running import is removed at once', async () => {
    const order: string[] = [];
    installBridge(({ cmd }) => {
      order.push(cmd);
      return cmd === 'get_libraries' ? [] : null;
    });
    await importProgressStore.stopFor(9, 50);
    expect(order).not.toContain('cancel_task');
  });

  it('a folder removed: its tracks leave the queue, the cached album and the counts are read again', async () => {
    const queue = aQueue({ currentIndex: 1, tracks: [
      { queueId: 'a', position: 0, path: '/m/dossier/un.flac', title: 'Un' },
      { queueId: 'b', position: 1, path: '/m/ailleurs/deux.flac', title: 'Deux' },
      { queueId: 'c', position: 2, path: '/m/dossier-bis/trois.flac', title: 'Trois' }
    ].map(aQueueEntry) });
    let total = 3;
    installBridge({
      get_all_profiles: () => [{ id: 1, name: 'P' }].map(aProfile),
      get_queue: () => queue,
      get_libraries: () => [{ id: 4, name: 'Neuve', profil_id: 1, total_tracks: total }].map(aLibrary)
    });
    await profileSelector.refresh();
    await queueState.init();
    await libraryStore.refresh();
    pageCache.set('album:a1', { id: 'a1', title: 'Gone' });
    total = 2;
    await forgetRemovedFolders(4, ['/m/dossier/']);
    expect(get(queueState).tracks.map((e) => e.title)).toEqual(['Deux', 'Trois']);
    expect(get(queueState).currentIndex).toBe(0);
    expect(pageCache.has('album:a1')).toBe(false);
    expect(get(libraryStore).libraries[0].total_tracks).toBe(2);
  });

  it('a rescan, which may drop tracks whose files are gone, leaves no cached page behind and reads the counts again', async () => {
    let total = 5;
    const { dispatch, posted } = installBridge({
      get_all_profiles: () => [{ id: 1, name: 'P' }].map(aProfile),
      get_libraries: () => [{ id: 4, name: 'Neuve', profil_id: 1, total_tracks: total }].map(aLibrary)
    });
    await importProgressStore.init();
    await libraryStore.refresh();
    pageCache.set('album:a2', { id: 'a2', title: 'Gone' });
    total = 4;
    posted.length = 0;
    dispatch([['rescan-complete', { library_id: 4, cancelled: false }]]);
    await vi.waitFor(() => expect(get(libraryStore).libraries[0].total_tracks).toBe(4));
    expect(pageCache.has('album:a2')).toBe(false);
  });
});
