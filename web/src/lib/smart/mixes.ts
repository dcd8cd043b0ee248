// Mixes: the daily draw of each mix card (cached per library, card and day),
// the card builders of the generated mixes and the card actions.
import { get as read, writable } from 'svelte/store';
import { errorText, invoke, toasts } from '$lib/stores/api';
import { currentLocale, fill, t, type Translate, counted } from '$lib/stores/i18n';
import { playlistStore, type Playlist } from '$lib/stores/collections';
import { profileSelector } from '$lib/profile/selector';
import { popinStore } from '$lib/stores/popin';
import { longDuration, decadeHue, decadeLabel, isYear, decadeOf } from '$lib/library/text';
import { nameHue } from '$lib/library/cards';
import { COLORS } from './rules';
import type { MixGenre as MixGenreRecord, TrackDetails } from '$lib/generated/commands';

export type MixSource =
  | { kind: 'genre'; genre: string }
  | { kind: 'oublies' }
  | { kind: 'hires' }
  | { kind: 'decennie'; decennie: number }
  | { playlistId: number };

export interface MixCardInfo {
  key: string;
  type: string;
  name: string;
  hint: string;
  h: number;
  source: MixSource;
  pre?: string;
  short?: string;
  playlist?: Playlist;
}

/** What a card reads of a drawn track: a mix's track or a playlist's (ids are text). */
export type MixTrack = Partial<Pick<TrackDetails, 'id' | 'path' | 'title' | 'artist' | 'duration' | 'thumbnail_path'>>;

export const MIX_DRAW_LIMIT = 50;

/** Bumped whenever cached draws are dropped: visible cards draw again. */
export const generationMix = writable(0);

const cache = new Map<string, Promise<MixTrack[]>>();

/** Today as the browser writes it; the date part of every cache key. */
export let today = () => new Date().toDateString();

/** For tests: the clock that names the day. */
export function setTodayForTests(clock: () => string) {
  today = clock;
}

const keyOf = (libraryId: number, cardKey: string, day: string) => `${libraryId}|${cardKey}|${day}`;
const dayOf = (key: string) => key.slice(key.lastIndexOf('|') + 1);

function fetchDraw(libraryId: number, source: MixSource): Promise<MixTrack[]> {
  const call = 'playlistId' in source
    ? (invoke('get_playlist_tracks_view', { playlistId: source.playlistId }) as Promise<MixTrack[]>)
    : invoke('get_mix_tracks', { libraryId, ...source, limit: MIX_DRAW_LIMIT });
  return call.then(
    (list) => (Array.isArray(list) ? list : []),
    (error) => {
      console.warn('[mix] tirage :', error);
      return [];
    }
  );
}

/** Today's tracks of a card: drawn once per library, card and day. */
export function drawMix(libraryId: number, cardKey: string, source: MixSource): Promise<MixTrack[]> {
  const day = today();
  for (const key of [...cache.keys()]) if (dayOf(key) !== day) cache.delete(key);
  const key = keyOf(libraryId, cardKey, day);
  let pending = cache.get(key);
  if (!pending) {
    pending = fetchDraw(libraryId, source);
    cache.set(key, pending);
  }
  return pending;
}

/** Drops today's draws of one card, or of every card of the library. */
export function redrawMixes(libraryId: number, cardKey?: string) {
  const prefix = cardKey == null ? `${libraryId}|` : `${libraryId}|${cardKey}|`;
  for (const key of [...cache.keys()]) if (key.startsWith(prefix)) cache.delete(key);
  generationMix.update((n) => n + 1);
}

/** Drops the draws of one card in every library (a user mix whose rules changed). */
export function dropCardEverywhere(cardKey: string) {
  for (const key of [...cache.keys()]) if (key.split('|')[1] === cardKey) cache.delete(key);
  generationMix.update((n) => n + 1);
}

export function summarizeMix(tracks: MixTrack[], tr: Translate = read(t)) {
  const covers: string[] = [];
  const counts = new Map<string, number>();
  let duration = 0;
  for (const track of tracks ?? []) {
    const thumb = track?.thumbnail_path;
    if (typeof thumb === 'string' && thumb !== '' && !covers.includes(thumb) && covers.length < 4) covers.push(thumb);
    const artist = typeof track?.artist === 'string' ? track.artist.trim() : '';
    if (artist) counts.set(artist, (counts.get(artist) ?? 0) + 1);
    if (typeof track?.duration === 'number' && Number.isFinite(track.duration)) duration += track.duration;
  }
  // Map keeps first-appearance order and sort is stable, so ties stay in that order.
  const artists = [...counts.entries()].sort((a, b) => b[1] - a[1]).map(([name]) => name);
  const top = artists.slice(0, 3).join(', ');
  const description = artists.length > 3 ? fill(tr('home.mix_artists_more'), { a: top }) : top;
  const meta = fill(tr((tracks ?? []).length === 1 ? 'home.mix_meta_one' : 'home.mix_meta'), { n: (tracks ?? []).length, d: longDuration(duration) });
  return { covers, description, meta };
}

// ------------------------------------------------------------- card builders

/** The genres a library has enough tracks of for a mix. */
export const readMixGenres = (libraryId: number) => (invoke('get_mix_genres', { libraryId }) as Promise<MixGenre[]>);
/** A few tracks of a library drawn at random. */
export const readRandomTracks = (libraryId: number, limit: number) => (invoke('get_mix_tracks', { libraryId, kind: 'hasard', limit }) as Promise<any[]>);

/** The back end's record, as the command table describes it. */
export type MixGenre = MixGenreRecord;

function genreCard(genre: MixGenre, type: string, tr: Translate): MixCardInfo {
  const lower = genre.nom.toLowerCase();
  return {
    key: 'genre:' + lower, type, name: genre.nom, hint: counted(tr, 'mix_view.genre_desc', genre.artistes ?? 0),
    h: nameHue(lower), source: { kind: 'genre', genre: genre.nom }
  };
}

const validGenres = (genres: MixGenre[]) => (Array.isArray(genres) ? genres : []).filter((g) => typeof g?.nom === 'string' && g.nom !== '');

export const genreCards = (genres: MixGenre[], tr: Translate = read(t)) => validGenres(genres).map((g) => genreCard(g, tr('mix_view.genre_kind'), tr));

/** Two genres of the day among the first six (all of them when two or fewer), then "forgotten" and Hi-Res. */
export function forYouCards(genres: MixGenre[], hires: number, tr: Translate = read(t), now = Date.now()): MixCardInfo[] {
  const first = validGenres(genres).slice(0, 6);
  let picked = first;
  if (first.length > 2) {
    const d = Math.floor(now / 86_400_000);
    picked = [first[d % first.length], first[(d + 1) % first.length]];
  }
  const cards = picked.map((g) => genreCard(g, tr('home.mix_of_day'), tr));
  cards.push({ key: 'oublies', type: tr('home.rediscover'), name: tr('home.forgotten'), hint: tr('home.forgotten_kind'), h: 200, source: { kind: 'oublies' } });
  if (hires > 0) cards.push({ key: 'hires', type: tr('home.studio_quality'), name: 'Hi-Res', hint: tr('home.hires_kind'), h: 150, source: { kind: 'hires' } });
  return cards;
}

/** One card per decade whose albums hold at least 10 tracks, oldest first. */
export function decadeCards(albums: { year?: unknown; total_tracks?: unknown }[], tr: Translate = read(t)): MixCardInfo[] {
  const totals = new Map<number, number>();
  for (const album of Array.isArray(albums) ? albums : []) {
    const year = typeof album?.year === 'string' ? Number.parseInt(album.year, 10) : album?.year;
    if (!isYear(year)) continue;
    const n = typeof album.total_tracks === 'number' && Number.isFinite(album.total_tracks) ? album.total_tracks : 0;
    totals.set(decadeOf(year), (totals.get(decadeOf(year)) ?? 0) + n);
  }
  return [...totals.entries()]
    .filter(([, n]) => n >= 10)
    .sort((a, b) => a[0] - b[0])
    .map(([decade]) => {
      const d = decadeLabel(decade);
      return {
        key: 'decennie:' + decade, type: tr('home.decade_pre'), pre: tr('home.decade_pre'), name: fill(tr('home.decade_name'), { d }),
        short: fill(tr('home.decade_short'), { d }), hint: fill(tr('home.decade_kind'), { a: decade, b: decade + 9 }), h: decadeHue(decade),
        source: { kind: 'decennie', decennie: decade }
      };
    });
}

export const customMixCards = (playlists: Playlist[], tr: Translate = read(t)): MixCardInfo[] =>
  (Array.isArray(playlists) ? playlists : [])
    .filter((p) => p?.is_mix)
    .map((p) => ({ key: 'perso:' + p.id, type: tr('mix_view.custom_kind'), name: p.name, hint: p.name, h: nameHue(p.name), source: { playlistId: p.id }, playlist: p }));

// ------------------------------------------------------------------ actions

export interface MixAction {
  label: string;
  icon: string;
  danger?: boolean;
  run: (tracks: MixTrack[]) => void | Promise<void>;
}

/** Saves today's draw as an ordinary playlist; answers the number of tracks added. */
export async function keepAsPlaylist(card: MixCardInfo, tracks: MixTrack[]): Promise<number | null> {
  const tr = read(t);
  if (!tracks?.length) return null;
  const profilId = profileSelector.activeId();
  if (profilId == null) {
    toasts.push({ type: 'error', title: tr('mix_view.keep'), message: tr('smart.no_profile') });
    return null;
  }
  try {
    let date: string;
    try {
      date = new Date().toLocaleDateString(read(currentLocale), { day: 'numeric', month: 'short' });
    } catch {
      date = new Date().toLocaleDateString('fr', { day: 'numeric', month: 'short' });
    }
    const name = fill(tr('mix_view.keep_name'), { name: card.name, date });
    const colour = card.playlist?.color || COLORS[0];
    const created = await playlistStore.addPlaylist(profilId, name, null, colour);
    let added = 0;
    for (const track of tracks) {
      if (typeof track?.path !== 'string' || track.path === '') continue;
      try {
        await invoke('add_track_to_playlist', { playlistId: created.id, path: track.path, libraryTrackId: track.id != null ? String(track.id) : null });
        added++;
      } catch (error) {
        console.warn('[mix] ajout :', error);
      }
    }
    await playlistStore.refresh();
    toasts.push({ type: 'success', title: tr('mix_view.keep'), message: counted(tr, 'mix_view.kept', added, { name }) });
    return added;
  } catch (error) {
    toasts.push({ type: 'error', title: tr('mix_view.keep'), message: errorText(error) });
    return null;
  }
}

async function openDialog(title: string, props: Record<string, unknown>, icon: string) {
  const { default: SmartRulesDialog } = await import('$lib/smart/SmartRulesDialog.svelte');
  popinStore.open(title, SmartRulesDialog, props, { size: 'xl', flush: true, icon });
}

export const openNewMixDialog = () => openDialog(read(t)('mix_view.new'), { playlistId: null, mix: true }, 'lucide:shuffle');

export const openSmartDialog = (playlistId: number | null, mix = false) =>
  openDialog(read(t)(playlistId == null ? 'playlist.new_smart' : mix ? 'mix_view.edit' : 'playlist.edit_rules'), { playlistId, mix }, mix ? 'lucide:shuffle' : 'lucide:sparkles');

export function mixActions(card: MixCardInfo, libraryId: number, tr: Translate = read(t)): MixAction[] {
  const actions: MixAction[] = [
    { label: tr('mix_view.redraw'), icon: 'lucide:refresh-cw', run: () => redrawMixes(libraryId, card.key) },
    { label: tr('mix_view.keep'), icon: 'lucide:bookmark-plus', run: (tracks) => void keepAsPlaylist(card, tracks) }
  ];
  const p = card.playlist;
  if (p) {
    actions.push({ label: tr('mix_view.edit'), icon: 'lucide:pencil', run: () => openSmartDialog(p.id, true) });
    actions.push({
      label: tr('mix_view.delete'), icon: 'lucide:trash-2', danger: true,
      run: async () => {
        try {
          await playlistStore.removePlaylist(p.id);
          toasts.push({ type: 'success', title: p.name, message: tr('mix_view.deleted') });
        } catch (error) {
          toasts.push({ type: 'error', title: tr('notify.error'), message: errorText(error) });
        }
      }
    });
  }
  return actions;
}
