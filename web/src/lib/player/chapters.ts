// The chapters of the playing episode and whether their menu is open.
import { writable } from 'svelte/store';
import { invoke } from '$lib/stores/api';

export interface Chapter {
  start: number;
  title?: string;
  [key: string]: unknown;
}

export function chapterIndexAt(list: Chapter[], position: number): number {
  let found = -1;
  for (let i = 0; i < list.length; i++) if (list[i].start <= position + 0.25) found = i;
  return found;
}

function createChapters() {
  const store = writable<{ path: string | null; list: Chapter[]; open: boolean }>({ path: null, list: [], open: false });
  return {
    subscribe: store.subscribe,
    async load(path: string) {
      store.set({ path, list: [], open: false });
      let list: Chapter[] = [];
      try {
        const answer = await (invoke('podcast_chapters', { path }) as Promise<Chapter[]>);
        list = Array.isArray(answer) ? answer.filter((c) => typeof c?.start === 'number').sort((a, b) => a.start - b.start) : [];
      } catch {
        list = [];
      }
      store.update((s) => (s.path === path ? { ...s, list } : s));
    },
    clear: () => store.set({ path: null, list: [], open: false }),
    setOpen: (open: boolean) => store.update((s) => ({ ...s, open }))
  };
}
export const chapters = createChapters();
