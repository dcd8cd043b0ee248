// The grid/list switch shared by every album and artist list.
import { writable } from 'svelte/store';
import { storageGet, storageSet } from './text';

export type ViewMode = 'grid' | 'list';

function createViewMode() {
  const store = writable<ViewMode>(storageGet('viewMode') === 'list' ? 'list' : 'grid');
  store.subscribe((v) => storageSet('viewMode', v));
  return {
    subscribe: store.subscribe,
    set: (v: ViewMode) => store.set(v === 'list' ? 'list' : 'grid'),
    toggle: () => store.update((v) => (v === 'list' ? 'grid' : 'list'))
  };
}

export const viewMode = createViewMode();
