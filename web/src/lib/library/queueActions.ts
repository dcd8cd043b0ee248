// "Play" and "add to queue" for albums, artists, composers, genres and
// mixes, and the heart that likes all of a collection's tracks. Each action
// logs its failure and leaves the queue as it was.
import { get } from 'svelte/store';
import { invoke, toasts, type InvokeRest } from '$lib/stores/api';
import type { CommandArgs, CommandName } from '$lib/generated/commands';
import { t, counted } from '$lib/stores/i18n';
import { toQueueEntries } from '$lib/stores/queueEntries';
import { liked } from '$lib/stores/collections';
import { trackPlayback } from './playback';

/** A uniformly shuffled copy (Fisher–Yates). */
export function shuffled<T>(list: T[], random: () => number = Math.random): T[] {
  const out = [...list];
  for (let i = out.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out;
}

/** The first n picks of a partial Fisher–Yates shuffle of a copy. */
export function sampleShuffle<T>(list: T[], n: number, random: () => number = Math.random): T[] {
  const out = [...list];
  const k = Math.max(0, Math.min(n, out.length));
  for (let i = 0; i < k; i++) {
    const j = i + Math.floor(random() * (out.length - i));
    [out[i], out[j]] = [out[j], out[i]];
  }
  return out.slice(0, k);
}

export async function replaceAndPlay(records: any[]): Promise<number> {
  const entries = toQueueEntries(records);
  if (!entries.length) return 0;
  const q = get(trackPlayback).queue;
  // The queue is shown at once and written meanwhile: the play does not wait for the write.
  const loaded = q.loadTracks(entries);
  await q.playFile(entries[0]);
  await loaded;
  return entries.length;
}

async function append(records: any[]): Promise<number> {
  const entries = toQueueEntries(records);
  const q = get(trackPlayback).queue;
  for (const e of entries) await q.enqueue(e);
  return entries.length;
}

function queuedToast(n: number) {
  if (!n) return;
  const tr = get(t);
  toasts.push({ type: 'success', title: tr('notify.queued'), message: counted(tr, 'notify.queued', n) });
}

async function guarded(failure: string, work: () => Promise<void>) {
  try {
    await work();
  } catch (error) {
    console.error(failure, error);
  }
}

const list = async <K extends CommandName>(cmd: K, ...rest: InvokeRest<K>) => ((await invoke(cmd, ...rest)) ?? []) as any[];

export function playAlbum(libraryId: number | null | undefined, albumId: number | string) {
  if (libraryId == null) return Promise.resolve();
  return guarded("Impossible de charger l'album", async () => {
    const n = await replaceAndPlay(await list('get_tracks_by_album', { libraryId, libraryAlbumId: String(albumId) }));
    if (!n) return;
    const tr = get(t);
    toasts.push({ type: 'success', title: tr('notify.album_playing'), message: counted(tr, 'notify.queue_loaded', n) });
  });
}

export function enqueueAlbum(libraryId: number | null | undefined, albumId: number | string) {
  if (libraryId == null) return Promise.resolve();
  return guarded("Impossible d'ajouter l'album à la file", async () => queuedToast(await append(await list('get_tracks_by_album', { libraryId, libraryAlbumId: String(albumId) }))));
}

export const playArtist = (libraryId: number, artistId: number | string) =>
  guarded("Impossible de lire l'artiste", async () => void (await replaceAndPlay(await list('get_tracks_by_artist', { libraryId, artistId: String(artistId) }))));

export const enqueueArtist = (libraryId: number, artistId: number | string) =>
  guarded("Impossible d'ajouter l'artiste à la file", async () => queuedToast(await append(await list('get_tracks_by_artist', { libraryId, artistId: String(artistId) }))));

export const playComposer = (libraryId: number, name: string, shuffle = false) =>
  guarded('Impossible de lire le compositeur', async () => playTracks(await list('get_tracks_by_composer', { libraryId, name }), shuffle));

export const enqueueComposer = (libraryId: number, name: string) =>
  guarded("Impossible d'ajouter le compositeur à la file", async () => queuedToast(await append(await list('get_tracks_by_composer', { libraryId, name }))));

export const playGenre = (libraryId: number, genre: string, shuffle = false) =>
  guarded('Impossible de lire le genre', async () => {
    const tracks = await list('get_tracks_by_genre', { libraryId, genre });
    await replaceAndPlay(shuffle ? shuffled(tracks) : tracks);
  });

export function playTracks(tracks: any[], shuffle = false) {
  if (!tracks?.length) return Promise.resolve();
  return guarded('Impossible de lancer la lecture', async () => void (await replaceAndPlay(shuffle ? shuffled(tracks) : tracks)));
}

export const playMix = (args: Omit<CommandArgs['get_mix_tracks'], 'limit'>) =>
  guarded('Impossible de lancer le mix', async () => {
    const tracks = await list('get_mix_tracks', { ...args, limit: 100 });
    if (tracks.length) await replaceAndPlay(tracks);
  });

export const playDecadeOrYear = (libraryId: number, decade: number, year?: number) =>
  playMix(year == null ? { libraryId, kind: 'decennie', decennie: decade } : { libraryId, kind: 'annee', annee: year });

export const playRandom = (libraryId: number) => playMix({ libraryId, kind: 'hasard' });

/** The heart of a collection: every track liked (or none), then a notice naming the collection; a failure is logged under `topic`. */
export async function setAllLiked(paths: string[], on: boolean, name: string, topic: string) {
  try {
    await liked.toggleAll(paths, on);
    toasts.push({ type: 'success', title: get(t)(on ? 'album_view.fav_added' : 'album_view.fav_removed'), message: name });
  } catch (error) {
    console.error(topic, error);
  }
}
