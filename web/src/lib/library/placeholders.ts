// The catalogue stores a name for what a file's tags leave out: the artist
// of a file without one ("Unknown Artist"), its album ("Unknown"). They are
// the catalogue's keys (the artist's row, the album's title) and stay as
// stored; the page shows them in the interface's language.
import { get as read } from 'svelte/store';
import { t, type Translate } from '$lib/stores/i18n';

export const STORED_UNKNOWN_ARTIST = 'Unknown Artist';
export const STORED_UNKNOWN_ALBUM = 'Unknown';

/** An artist's name as shown: the catalogue's placeholder in the interface's language. */
export function shownArtist<T extends string | null | undefined>(name: T, tr: Translate = read(t)): T | string {
  return name === STORED_UNKNOWN_ARTIST ? tr('common.unknown_artist') : name;
}

/** An album's title as shown: the catalogue's placeholder in the interface's language. */
export function shownAlbum<T extends string | null | undefined>(title: T, tr: Translate = read(t)): T | string {
  return title === STORED_UNKNOWN_ALBUM ? tr('common.unknown_album') : title;
}

/** The name of an artist or album record (a search result, a pin) as shown; another kind's as it is. */
export function shownName<T extends string | null | undefined>(kind: string, name: T, tr: Translate = read(t)): T | string {
  return kind === 'artist' ? shownArtist(name, tr) : kind === 'album' ? shownAlbum(name, tr) : name;
}
