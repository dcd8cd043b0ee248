// The state of the cover search: one Deezer search at a time (only the
// newest reply is shown), one selected result, and applying it to the album.
import { latestOnly } from '$lib/stores/latest';
import { get as read, writable } from 'svelte/store';
import { errorText, invoke, toasts } from '$lib/stores/api';
import { fill, t } from '$lib/stores/i18n';
import { libraryContentStore } from '$lib/stores/library';
import type { CoverCandidate } from '$lib/generated/commands';

/** The back end's record, as the command table describes it. */
export type CoverHit = CoverCandidate;

export interface CoverSearchState {
  results: CoverHit[];
  selected: CoverHit | null;
  searching: boolean;
  applying: boolean;
  /** The query of the last search, trimmed ('' before any). */
  searched: string;
}

/** The first query: the artist and the title joined by a blank, the title alone without artist. */
export const initialCoverQuery = (artist: string | null | undefined, title: string) => [artist?.trim(), title.trim()].filter(Boolean).join(' ');

export function createCoverSearch(albumId: number | string) {
  const store = writable<CoverSearchState>({ results: [], selected: null, searching: false, applying: false, searched: '' });
  const requests = latestOnly();

  async function search(query: string) {
    const text = query.trim();
    if (!text) return;
    const mine = requests.next();
    store.update((s) => ({ ...s, results: [], selected: null, searching: true, searched: text }));
    try {
      const hits = await (invoke('search_deezer_covers', { query: text, limit: 12 }) as Promise<CoverHit[]>);
      if (!requests.current(mine)) return;
      store.update((s) => ({ ...s, results: Array.isArray(hits) ? hits : [] }));
    } catch (error) {
      if (!requests.current(mine)) return;
      toasts.push({ type: 'error', title: read(t)('popins.error_title'), message: errorText(error) });
    } finally {
      if (requests.current(mine)) store.update((s) => ({ ...s, searching: false }));
    }
  }

  /** A click on a card: selects it, or clears the selection when it was the selected one. */
  const select = (hit: CoverHit) => store.update((s) => ({ ...s, selected: s.selected === hit ? null : hit }));

  /** Applies the selected cover; answers whether it was applied (the popin then closes). */
  async function apply(oncover?: () => void): Promise<boolean> {
    const { selected, applying } = read(store);
    if (!selected || applying) return false;
    store.update((s) => ({ ...s, applying: true }));
    try {
      await invoke('apply_deezer_cover', { albumId: String(albumId), coverUrl: selected.cover_xl });
      void libraryContentStore.refresh();
      oncover?.();
      const tr = read(t);
      toasts.push({ type: 'success', title: tr('tags.cover'), message: fill(tr('popins.cover_applied'), { title: selected.title }) });
      return true;
    } catch (error) {
      toasts.push({ type: 'error', title: read(t)('notify.error'), message: errorText(error) });
      return false;
    } finally {
      store.update((s) => ({ ...s, applying: false }));
    }
  }

  return { subscribe: store.subscribe, search, select, apply };
}
