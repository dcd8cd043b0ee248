// The back end's records for fixtures: each made whole from the fields a test
// cares about, so that a fixture has the shape the back end answers with and
// a change of that shape fails the page's type check.
import type {
  ArtistSummary, AudioDevice, EditableTags, FileTagDetails, FolderEntry, ImportSummary, Library, LibraryAlbum, LibraryDir, LibraryOverview, LibraryStats, LibraryPinItem, NetworkRenderer, MediaServerRow, PipelineInfo, Playlist, Podcast, Profil, QueueState, QueueTrack, RadioStation, RecentFile, SearchResult, TagWritability, TrackDetails, TrackFormatInfo, TrackListView, TrackView
} from '../src/lib/generated/commands';

export const aProfile = (fields: Pick<Profil, 'id' | 'name'> & Partial<Profil>): Profil => ({
  avatar: null, color: '#8b5cf6', bio: null, role: 'user', is_active: true, created_at: '2026-01-01 00:00:00', updated_at: null, ...fields
});

export const aLibrary = (fields: Pick<Library, 'id' | 'name'> & Partial<Library>): Library => ({
  profil_id: 1, description: null, cover: null, position: 0, total_tracks: 0, total_albums: 0, total_artists: 0,
  is_default: false, created_at: '2026-01-01 00:00:00', updated_at: null, ...fields
});

export const aPodcast = (fields: Pick<Podcast, 'id' | 'title'> & Partial<Podcast>): Podcast => ({
  feed_url: `http://127.0.0.1/feed/${fields.id}.xml`, author: null, description: null, image_url: null, cover_path: null, link: null,
  checked_at: null, auto_download: false, pinned: false, episode_count: 0, unplayed_count: 0, new_count: 0, latest_at: null,
  created_at: '2026-01-01 00:00:00', ...fields
});

export const aRadioStation = (fields: Pick<RadioStation, 'id' | 'name' | 'stream_url'> & Partial<RadioStation>): RadioStation => ({
  uuid: null, homepage: null, favicon_url: null, logo_path: null, country_code: null, tags: '', codec: null, bitrate: null,
  reduced_quality: false, position: 0, last_played_at: null, created_at: '2026-01-01 00:00:00', ...fields
});

export const someLibraryStats = (fields: Partial<LibraryStats>): LibraryStats => ({
  total_tracks: 0, total_albums: 0, total_artists: 0, total_genres: 0, total_duration_sec: 0, total_size_bytes: 0, avg_bitrate: 0,
  total_play_count: 0, formats: [], top_genres: [], top_artists: [], top_played: [], quality_hires: 0, quality_lossless: 0,
  quality_lossy: 0, ...fields
});

export const aPipeline = (fields: Partial<PipelineInfo>): PipelineInfo => ({
  source_format: 'flac', source_sample_rate: 44100, source_bits: 16, source_channels: 2, intermediate_pcm_rate: null,
  dsd_filter_taps: null, dsd_decimation: null, output_sample_rate: 44100, output_channels: 2, device_name: 'Test DAC',
  resampler_active: false, quality_profile: 'high', backend: '', bit_perfect: false, repli: null, ...fields
});

export const anAudioDevice = (fields: Pick<AudioDevice, 'name'> & Partial<AudioDevice>): AudioDevice => ({
  displayName: fields.name, manufacturer: null, driver: null, isDefault: false, sampleRates: [], sampleFormats: [], maxChannels: 2,
  wasapiId: null, minBufferFrames: null, maxBufferFrames: null, isHires: false, bus: null, isSelected: false, ...fields
});

export const someTags = (fields: Partial<EditableTags>): EditableTags => ({
  title: null, artist: null, album: null, album_artist: null, year: null, genre: null, comment: null, composer: null,
  track_number: null, total_tracks: null, disc_number: null, total_discs: null, ...fields
});

export const aWorkshopRecord = (path: string, tags: Partial<EditableTags>, fields: Partial<TagWritability> = {}): TagWritability => ({
  path, tags: someTags(tags), cover: null, readable: true, writable: true, ...fields
});

export const aRenderer = (fields: Pick<NetworkRenderer, 'id' | 'name'> & Partial<NetworkRenderer>): NetworkRenderer => ({
  manufacturer: '', model: '', icon_url: null, ip: '127.0.0.1', kind: 'upnp', ...fields
});


export const aTrack = (fields: Pick<TrackListView, 'id' | 'path'> & Partial<TrackListView>): TrackListView => ({
  filename: '', extension: 'flac', size: 0, status: 'ok', is_available: true, error_message: null, title: '',
  title_normalized: '', artist_id: null, library_artist_id: null, album_id: null, artist: null, album: null, album_artist: null,
  year: null, genre: null, track_number: null, disc_number: 0, duration: null, bitrate: null, bits_per_sample: null,
  sample_rate: null, channels: null, audio_format: null, mime_type: null, file_size: null, extra_tags: null, tags: null,
  thumbnail_path: null, last_scanned_at: null, play_count: 0, last_played_at: null, rating: null, favorite: false,
  created_at: '', updated_at: '', ...fields
});

export const anAlbum = (fields: Pick<LibraryAlbum, 'id' | 'title'> & Partial<LibraryAlbum>): LibraryAlbum => ({
  library_id: 0, title_normalized: '', album_type: '', musicbrainz_id: null, artist_id: null, artist: '', year: null,
  genre: null, cover_url: null, total_tracks: 0, total_duration: 0, notes: null, created_at: '', updated_at: '', ...fields
});

export const anArtist = (fields: Pick<ArtistSummary, 'id' | 'name'> & Partial<ArtistSummary>): ArtistSummary => ({
  total_albums: 0, total_tracks: 0, total_duration: 0, thumbnail_path: null, ...fields
});

export const aGenre = (fields: Pick<LibraryOverview, 'name'> & Partial<LibraryOverview>): LibraryOverview => ({
  total_albums: 0, total_tracks: 0, covers: [], top_artists: [], last_played_at: null, ...fields
});

export const aSearchResult = (fields: Pick<SearchResult, 'result_type' | 'id'> & Partial<SearchResult>): SearchResult => ({
  title: '', subtitle: null, thumbnail_path: null, path: null, library_id: null, ...fields
});

export const aPin = (fields: Pick<LibraryPinItem, 'kind' | 'id'> & Partial<LibraryPinItem>): LibraryPinItem => ({
  title: '', subtitle: null, cover: null, ...fields
});

export const aQueueEntry = (fields: Pick<QueueTrack, 'queueId' | 'path'> & Partial<QueueTrack>): QueueTrack => ({
  profilId: 1, position: 0, title: '', artist: null, duration: null, cover: null, ...fields
});

export const aQueue = (fields: Partial<QueueState>): QueueState => ({
  profilId: 1, currentIndex: -1, isShuffled: false, repeatMode: 'off', tracks: [], ...fields
});

export const aServer = (fields: Pick<MediaServerRow, 'id' | 'name'> & Partial<MediaServerRow>): MediaServerRow => ({
  kind: 'subsonic', url: 'https://music.example.org', username: 'ann', enabled: true, server_type: null, server_version: null,
  open_subsonic: false, extensions: '', transcode_format: null, transcode_bitrate: null, pin_playlists: false, device_id: null,
  last_sync_at: null, created_at: '2026-01-01 00:00:00', libraries: [], ...fields
});

export const someImportSummary = (fields: Partial<ImportSummary>): ImportSummary => ({
  app_version: '1.0.0', exported_at: '2026-01-01 00:00:00', settings: 0, settings_skipped: 0, profils_created: 0, playlists_created: 0,
  playlists_replaced: 0, playlists_skipped: 0, tracks_matched_by_path: 0, tracks_matched_by_tags: 0, tracks_missing: 0, liked: 0,
  missing_samples: [], ...fields
});

export const aRecentFile = (fields: Pick<RecentFile, 'path'> & Partial<RecentFile>): RecentFile => ({
  id: 1, library_cache_id: null, last_played_at: '2026-01-01 00:00:00', last_position: 0, play_count: 1, cache_id: null, cache_path: null,
  title: null, artist: null, album: null, album_artist: null, year: null, genre: null, track_number: null, disc_number: null, duration: null,
  bitrate: null, bits_per_sample: null, sample_rate: null, channels: null, audio_format: null, mime_type: null, file_size: null,
  extra_tags: null, thumbnail_path: null, last_scanned_at: null, liked: false, ...fields
});

export const aPlaylist = (fields: Pick<Playlist, 'id' | 'name'> & Partial<Playlist>): Playlist => ({
  profil_id: 1, library_id: null, description: null, color: '#8b5cf6', icon: 'lucide:list-music', cover: null, track_count: 0, duration: 0,
  position: 0, is_smart: false, is_mix: false, pinned: false, server_id: null, source_id: 0, created_at: '2026-01-01 00:00:00',
  updated_at: null, ...fields
});

/** A file's tags as the back end reads them: every tag absent but those given. */
export const someFileTags = (fields: Partial<FileTagDetails>): FileTagDetails => ({
  id3_version: null, title: null, artist: null, album: null, year: null, comment: null, track_number: null, genre: null,
  rating: null, album_artist: null, composer: null, original_artist: null, part_of_set: null, publisher: null, encoded_by: null,
  encoding_settings: null, bpm: null, duration: null, language: null, media_type: null, file_type: null, copyright: null,
  internet_radio_station_name: null, internet_radio_station_owner: null, conductor: null, lyricist: null, remix_artist: null,
  arranged_by: null, interpreted_by: null, mood: null, isrc: null, disc_number: null, total_discs: null, compilation: null,
  subtitle: null, key: null, total_tracks: null, lyrics: null, unsynchronised_lyrics: null, official_audio_source_url: null,
  official_audio_file_url: null, official_artist_url: null, payment_url: null, publisher_url: null, custom_tags: [],
  attached_images: [], ...fields
});

/** A file as `open_file` describes it. */
export const aFileInfo = (fields: Pick<TrackFormatInfo, 'path'> & Partial<Omit<TrackFormatInfo, 'tags'>> & { tags?: Partial<FileTagDetails> }): TrackFormatInfo => ({
  audio_format: 'flac', file_size: 0, duration: 0, bits_per_sample: 16, bitrate: 0, sample_rate: 44_100, channels: 2, track_id: null,
  ...fields, tags: someFileTags(fields.tags ?? {})
});

/** A track as `get_track` answers it. */
export const aTrackView = (fields: Pick<TrackView, 'id' | 'path' | 'title'> & Partial<TrackView>): TrackView => ({
  library_id: 1, filename: fields.path.split('/').pop() ?? '', extension: 'flac', size: 0, status: 'indexed', is_available: true,
  error_message: null, title_normalized: fields.title.toLowerCase(), artist: null, library_artist_id: null, album: null, album_id: null,
  album_artist: null, year: null, genre: null, track_number: null, disc_number: 1, duration: null, bitrate: null, bits_per_sample: null,
  sample_rate: null, channels: null, audio_format: null, mime_type: null, file_size: null, cover_url: null, thumbnail_path: null,
  extra_tags: null, last_scanned_at: null, play_count: 0, last_played_at: null, rating: null, favorite: false,
  created_at: '2026-01-01 00:00:00', updated_at: '2026-01-01 00:00:00', ...fields
});

export const aLibraryDir = (fields: Pick<LibraryDir, 'id' | 'name' | 'path'> & Partial<LibraryDir>): LibraryDir => ({
  library_id: 1, is_recursive: true, is_active: true, watch_enabled: false, include_patterns: null, exclude_patterns: null,
  total_files: 0, total_size: 0, last_scan_at: null, scan_status: 'done', scan_error: null, created_at: '2026-01-01 00:00:00',
  updated_at: '2026-01-01 00:00:00', ...fields
});

export const aFolderEntry = (fields: Pick<FolderEntry, 'name' | 'path' | 'is_dir'> & Partial<FolderEntry>): FolderEntry => ({
  size: 0, extension: null, title: null, artist: null, duration: null, thumbnail_path: null, track_id: null, preview: null, ...fields
});

/** A track as the catalogue's detailed lists send it. */
export const aTrackDetails = (fields: Pick<TrackDetails, 'id' | 'path' | 'title'> & Partial<TrackDetails>): TrackDetails => ({
  title_normalized: fields.title.toLowerCase(), track_number: null, disc_number: 1, duration: null, bitrate: null,
  sample_rate: null, play_count: 0, last_played_at: null, rating: null, favorite: false, tags: null,
  created_at: '2026-01-01 00:00:00', updated_at: '2026-01-01 00:00:00', filename: fields.path.split('/').pop() ?? '',
  extension: 'flac', size: 0, status: 'indexed', is_available: true, error_message: null, artist_id: null,
  library_artist_id: null, artist: null, album_id: null, album: null, album_artist: null, year: null, genre: null,
  bits_per_sample: null, channels: null, audio_format: null, mime_type: null, file_size: null, extra_tags: null,
  thumbnail_path: null, last_scanned_at: null, ...fields
});
