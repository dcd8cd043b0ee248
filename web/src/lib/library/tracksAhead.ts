// The tracks tab's first page, read ahead of its page: at the click on the
// tab (while the router drops the old page and the route's code loads), and
// once soon after start (`preloadTracksTab`), so that a first visit then
// does not wait for its rows behind the start's own reads. The page takes
// the read once, for the same library, order, rows and catalogue, while it
// is fresh; else it reads again.
import { get as read } from 'svelte/store';
import { catalogueEdits, finishedImports, readTracksPage, type TrackQuery } from '$lib/stores/library';
import { readsAhead } from '$lib/stores/readsAhead';
import { effectiveColumns } from '$lib/library/columns';
import { storageGet } from '$lib/library/text';
import { PAGE, type Page } from '$lib/library/trackWindow';

/** The order the tab opens in: the one last chosen (stored with its first keys, "tri" and "sens"), else titles A–Z. */
export function storedTrackSort(): { sort: string; direction: 'asc' | 'desc' } {
  try {
    const v = JSON.parse(storageGet('morceaux:tri') ?? '');
    if (v && typeof v.tri === 'string' && v.tri && (v.sens === 'asc' || v.sens === 'desc')) return { sort: v.tri, direction: v.sens };
  } catch {
    // a damaged entry: the default order
  }
  return { sort: 'title', direction: 'asc' };
}

/** The tab's query as it opens: nothing searched, no filter. */
export const openingQuery = (libraryId: number, sortDir: 'asc' | 'desc'): TrackQuery => ({
  libraryId,
  sortDir,
  filter: null,
  missingCover: false,
  quality: null,
  favorites: false,
  genre: null
});

type Ask = [TrackQuery, string, boolean];
// Kept longer than home's reads: the one made soon after start is for a
// first visit a few seconds later, and what could change meanwhile is in
// the key.
const TRACKS_AHEAD_FRESH_MS = 10_000;
const ahead = readsAhead((key) => {
  const [query, sort, withoutTags] = JSON.parse(key).slice(0, 3) as Ask;
  const page = readTracksPage(query, sort, 0, PAGE, withoutTags);
  // Never an unhandled rejection when nobody takes it: the page reports its own.
  page.catch(() => {});
  return page;
}, TRACKS_AHEAD_FRESH_MS);
// The query's fields in one order, and the count of edits and of finished
// imports in the key: a read started before the catalogue changed is not
// taken after.
const keyOf = (query: TrackQuery, sort: string, withoutTags: boolean) =>
  JSON.stringify([query, sort, withoutTags, read(finishedImports), read(catalogueEdits).n], Object.keys(query).sort());

/** Starts the first page the tab would show for this library now (its stored order, its columns' setting), unless a fitting read is under way. */
export function startTracksPage(libraryId: number, trackColumns: string | null | undefined) {
  const { sort, direction } = storedTrackSort();
  // Rows come without their tag documents while no column shows a tag.
  const withoutTags = !effectiveColumns(trackColumns).some((k) => k.startsWith('tag:'));
  ahead.start(keyOf(openingQuery(libraryId, direction), sort, withoutTags));
}

/** The first page of this query: the one read ahead when it fits, else a new read. */
export function firstTracksPage<T>(query: TrackQuery, sort: string, withoutTags: boolean): Promise<Page<T>> {
  return ahead.take(keyOf(query, sort, withoutTags)) as Promise<Page<T>>;
}
