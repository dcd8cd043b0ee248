// The online catalogues a workshop can complete tags from: the source kept
// across restarts, the look-up commands, and the rule that turns a release's
// track into the tag form.
import { writable } from 'svelte/store';
import { invoke } from '../stores/api';
import type { TagField } from './fields';
import type { AlbumMatch, MatchedRelease, ReleaseCandidate, ReleaseTrack as GeneratedReleaseTrack } from '$lib/generated/commands';

export type SourceId = 'musicbrainz' | 'deezer';
export const SOURCES: readonly { id: SourceId; label: string }[] = [
  { id: 'musicbrainz', label: 'MusicBrainz' },
  { id: 'deezer', label: 'Deezer' }
];
export const SOURCE_KEY = 'tags:source';
export const sourceLabel = (id: SourceId) => SOURCES.find((s) => s.id === id)?.label ?? id;

/** The fields a catalogue can supply, in this order. */
export const CATALOGUE_FIELDS: readonly TagField[] = [
  'title',
  'artist',
  'album',
  'album_artist',
  'year',
  'genre',
  'track_number',
  'total_tracks',
  'disc_number',
  'composer'
];

export function readSource(storage: Storage | undefined = globalThis.localStorage): SourceId {
  try {
    return storage?.getItem(SOURCE_KEY) === 'musicbrainz' ? 'musicbrainz' : 'deezer';
  } catch {
    return 'deezer';
  }
}

function createSourceStore() {
  const store = writable<SourceId>(readSource());
  return {
    subscribe: store.subscribe,
    set(id: SourceId) {
      store.set(id);
      try {
        globalThis.localStorage?.setItem(SOURCE_KEY, id);
      } catch {
        /* the choice only lasts the session */
      }
    }
  };
}
export const metadataSource = createSourceStore();

/** The back end's record, as the command table describes it. */
export type Edition = ReleaseCandidate;
/** One track of a release as the metadata source gives it. */
export type ReleaseTrack = GeneratedReleaseTrack;
/** The back end's record, as the command table describes it. */
export type Release = MatchedRelease;
export type Confidence = 'sure' | 'doubtful' | 'rejected';
/** The back end's record, as the command table describes it. */
export type Match = Omit<AlbumMatch, 'confidence'> & { confidence: Confidence };
export interface Proposal {
  album: Release;
  matches: Match[];
}
export interface LocalTrack {
  index: number;
  title: string;
  track_number: number | null;
  duration: number | null;
}

export const searchAlbums = (source: SourceId, query: string, limit = 8) => (invoke('metadata_search_albums', { source, query, limit }) as Promise<Edition[]>);
export const searchTracks = (source: SourceId, query: string, limit = 8) => invoke('metadata_search_tracks', { source, query, limit });
export const trackValues = (source: SourceId, trackId: string) => invoke('metadata_track_values', { source, trackId });
export const matchAlbum = (source: SourceId, albumId: string, tracks: LocalTrack[]) => (invoke('metadata_match_album', { source, albumId, tracks }) as Promise<Proposal>);

/** A track of a release in the tag form; the disc number only when the release has several discs. */
export function releaseTrackTags(album: Release, track: ReleaseTrack): Partial<Record<TagField, string>> {
  const discs = new Set(album.tracks.map((x) => x.disc));
  return {
    title: track.title ?? '',
    artist: track.artist ?? '',
    album: album.title ?? '',
    album_artist: album.artist ?? '',
    year: album.year ?? '',
    genre: album.genre ?? '',
    track_number: String(track.position),
    total_tracks: String(album.tracks.filter((x) => x.disc === track.disc).length),
    disc_number: discs.size > 1 ? String(track.disc) : '',
    composer: track.composer ?? ''
  };
}

/** Minutes, a colon and two-digit seconds. */
export function formatDuration(seconds: number | null | undefined): string {
  const total = Math.max(0, Math.round(Number(seconds) || 0));
  return `${Math.floor(total / 60)}:${String(total % 60).padStart(2, '0')}`;
}

/** A track number as the match takes it: none when empty, zero or not a number. */
export function localTrackNumber(value: string): number | null {
  const n = Number.parseInt(value, 10);
  return Number.isFinite(n) && n > 0 ? n : null;
}
