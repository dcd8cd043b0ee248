// Episodes: playing them through the podcast queue, downloads, and how their
// dates, lengths and disk space are shown.
import { get as read } from 'svelte/store';
import { invoke } from '$lib/stores/api';
import { playerService } from '$lib/stores/playerService';
import { podcastQueue } from '$lib/player/podcastQueue';
import { profileSelector } from '$lib/profile/selector';
import type { QueueEntry } from '$lib/stores/queue';
import type { DownloadedEpisode } from '$lib/generated/commands';

export interface EpisodeLike {
  id: number;
  title: string;
  path: string;
  duration?: number | null;
  played?: boolean;
}

export interface ShowLike {
  title: string;
  cover_path?: string | null;
}

/** At most this many episodes follow the chosen one in the podcast queue. */
export const FOLLOWING_LIMIT = 50;

function entry(show: ShowLike, episode: EpisodeLike, position: number): QueueEntry {
  return {
    queueId: crypto.randomUUID(), profilId: profileSelector.activeId() ?? 1, path: episode.path, title: episode.title,
    artist: show.title, duration: episode.duration ?? null, cover: show.cover_path ?? null, position
  };
}

/** The queue of a start: the episode, then the unplayed ones after it. */
export function episodeQueue<E extends EpisodeLike>(episode: E, following: E[]): E[] {
  return [episode, ...following.filter((e) => !e.played && e.id !== episode.id).slice(0, FOLLOWING_LIMIT)];
}

export async function playEpisode(show: ShowLike, episode: EpisodeLike, following: EpisodeLike[] = []): Promise<void> {
  try {
    const entries = episodeQueue(episode, following).map((e, i) => entry(show, e, i));
    const first = podcastQueue.start(entries);
    playerService.expectExplicitAction();
    if (first) await playerService.playFile(first, true);
  } catch (error) {
    console.error('[podcasts] lecture :', error);
  }
}

export function playEpisodeNext(show: ShowLike, episode: EpisodeLike) {
  podcastQueue.addNext(entry(show, episode, 0));
}

export function enqueueEpisode(show: ShowLike, episode: EpisodeLike) {
  podcastQueue.enqueue(entry(show, episode, read(podcastQueue).tracks.length));
}

export const downloadEpisode = (episodeId: number) => invoke('podcast_download', { episodeId });
export const deleteEpisodeDownload = (episodeId: number) => invoke('podcast_delete_download', { episodeId });
/** A show's episodes, newest first. */
export const podcastEpisodes = (podcastId: number) => (invoke('get_podcast_episodes', { podcastId }) as Promise<Episode[]>);
export const setEpisodePlayed = (episodeId: number, played: boolean) => invoke('podcast_set_played', { episodeId, played });
export const setAllEpisodesPlayed = (podcastId: number) => invoke('podcast_set_all_played', { podcastId });
/** Takes every episode of the profile's "to listen" list off it. */
export const emptyListenList = (profilId: number) => invoke('podcast_empty_listen', { profilId });
export const podcastDownloads = (profilId: number) => (invoke('get_podcast_downloads', { profilId }) as Promise<Download[]>);
/** Forgets the profile's listening history of episodes. */
export const clearPodcastHistory = (profilId: number) => invoke('podcast_clear_history', { profilId });
/** Deletes the downloaded files of one show (or of every show), or only those played; answers how many and the bytes freed. */
export const deleteDownloads = (profilId: number, podcastId: number | null, playedOnly: boolean) =>
  (invoke('podcast_delete_downloads', { profilId, podcastId, playedOnly }) as Promise<[number, number]>);

// ------------------------------------------------------------ texts

/** A feed time ("2026-03-04 05:06:07", UTC) as milliseconds, or null. */
export function feedTime(text: string | null | undefined): number | null {
  if (!text) return null;
  const iso = /^\d{4}-\d{2}-\d{2}( \d{2}:\d{2}(:\d{2})?)?$/.test(text) ? (text.length === 10 ? text + 'T00:00:00Z' : text.replace(' ', 'T') + 'Z') : text;
  const ms = Date.parse(iso);
  return Number.isNaN(ms) ? null : ms;
}

// Building a date formatter costs far more than formatting with it, and a
// page of episodes formats sixty dates in the same two or three forms.
const dateFormats = new Map<string, Intl.DateTimeFormat>();
type DateForm = 'day' | 'day-year' | 'month';
const DATE_FORMS: Record<DateForm, Intl.DateTimeFormatOptions> = {
  day: { day: 'numeric', month: 'short', timeZone: 'UTC' },
  'day-year': { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' },
  month: { month: 'long', year: 'numeric', timeZone: 'UTC' }
};
function dateFormat(locale: string, form: DateForm): Intl.DateTimeFormat {
  const key = `${form}|${locale}`;
  let format = dateFormats.get(key);
  if (!format) dateFormats.set(key, (format = new Intl.DateTimeFormat(locale, DATE_FORMS[form])));
  return format;
}

/** Day and short month, with the year only when it is not the current one. */
export function publicationDate(text: string | null | undefined, locale: string, now = Date.now()): string {
  const ms = feedTime(text);
  if (ms == null) return '';
  const sameYear = new Date(ms).getUTCFullYear() === new Date(now).getUTCFullYear();
  return dateFormat(locale, sameYear ? 'day' : 'day-year').format(ms);
}

/** "1 h 05", "42 min", "30 s"; nothing for a missing or non-positive length. */
export function episodeDuration(seconds: number | null | undefined): string {
  const s = Math.floor(Number(seconds) || 0);
  if (s <= 0) return '';
  if (s >= 3600) return `${Math.floor(s / 3600)} h ${String(Math.floor((s % 3600) / 60)).padStart(2, '0')}`;
  if (s >= 60) return `${Math.floor(s / 60)} min`;
  return `${s} s`;
}

/** The share of an episode already heard, in percent (unplayed episodes only). */
export function progressPercent(position: number | null | undefined, duration: number | null | undefined): number | null {
  const p = Number(position) || 0;
  const d = Number(duration) || 0;
  if (!(p > 0 && d > 0 && p < d)) return null;
  return Math.min(100, (p / d) * 100);
}

// ------------------------------------------------------------ downloads

/** The back end's record, as the command table describes it. */
export type Download = DownloadedEpisode;

export const SHOW_COLOURS = ['#8b5cf6', '#d946ef', '#6366f1', '#0ea5e9', '#14b8a6'] as const;

export interface ShowDownloads {
  podcastId: number;
  title: string;
  cover: string | null;
  episodes: Download[];
  size: number;
}

/** The downloads by show, in the order of their first appearance. */
export function downloadsByShow(list: Download[]): ShowDownloads[] {
  const shows = new Map<number, ShowDownloads>();
  for (const d of list) {
    let show = shows.get(d.podcast_id);
    if (!show) {
      show = { podcastId: d.podcast_id, title: d.podcast_title, cover: d.cover_path ?? null, episodes: [], size: 0 };
      shows.set(d.podcast_id, show);
    }
    show.episodes.push(d);
    show.size += Number(d.size) || 0;
  }
  return [...shows.values()];
}

export interface SpaceSegment {
  podcastId: number | null;
  title: string | null;
  size: number;
  colour: string | null;
}

/** The space bar: the five largest shows in their colours, all others as one segment. */
export function spaceSegments(shows: ShowDownloads[]): SpaceSegment[] {
  const bySize = [...shows].sort((a, b) => b.size - a.size);
  const segments: SpaceSegment[] = bySize.slice(0, SHOW_COLOURS.length).map((s, i) => ({ podcastId: s.podcastId, title: s.title, size: s.size, colour: SHOW_COLOURS[i] }));
  const rest = bySize.slice(SHOW_COLOURS.length);
  if (rest.length) segments.push({ podcastId: null, title: null, size: rest.reduce((n, s) => n + s.size, 0), colour: null });
  return segments;
}

export function downloadFigures(list: Download[]) {
  const played = list.filter((d) => d.played);
  const sum = (l: Download[]) => l.reduce((n, d) => n + (Number(d.size) || 0), 0);
  return { count: list.length, size: sum(list), played: played.length, reclaimable: sum(played) };
}

// ------------------------------------------------------------ podcast page

export interface Episode extends EpisodeLike {
  podcast_id: number;
  summary?: string | null;
  file_path?: string | null;
  published_at?: string | null;
  position: number;
  played: boolean;
  is_new?: boolean;
  season?: number | null;
  episode?: number | null;
}

export const EPISODES_PAGE = 60;

/** Unplayed, started and not heard to its end (an episode without length counts as started). */
export function inProgress(e: Episode): boolean {
  const d = Number(e.duration) || 0;
  return !e.played && e.position > 0 && (d <= 0 || e.position < d);
}

/** The episode to play next: the first started one, else the first unplayed, else the first. */
export function nextEpisode<E extends Episode>(list: E[]): E | undefined {
  return list.find((e) => !e.played && e.position > 0) ?? list.find((e) => !e.played) ?? list[0];
}

export function visibleEpisodes<E extends Episode>(list: E[], filter: 'all' | 'unplayed', oldestFirst: boolean): E[] {
  const kept = filter === 'unplayed' ? list.filter((e) => !e.played) : list.slice();
  return oldestFirst ? kept.reverse() : kept;
}

export interface MonthGroup<E> {
  key: string;
  episodes: E[];
}

/** Consecutive episodes of the same year and month share a group; undated ones have the key "". */
export function groupByMonth<E extends Episode>(list: E[]): MonthGroup<E>[] {
  const groups: MonthGroup<E>[] = [];
  for (const e of list) {
    const key = feedTime(e.published_at) == null ? '' : String(e.published_at).slice(0, 7);
    const last = groups[groups.length - 1];
    if (last && last.key === key) last.episodes.push(e);
    else groups.push({ key, episodes: [e] });
  }
  return groups;
}

/** "mars 2026" for the group key "2026-03", in UTC. */
export function monthHeading(key: string, locale: string): string {
  const ms = feedTime(`${key}-01`);
  if (ms == null) return '';
  return dateFormat(locale, 'month').format(ms);
}

/** The episodes shown so far and how many the next "more" adds (0 when all are shown). */
export function episodePage<E>(list: E[], shown: number): { shown: E[]; more: number } {
  return { shown: list.slice(0, shown), more: Math.max(0, Math.min(EPISODES_PAGE, list.length - shown)) };
}
