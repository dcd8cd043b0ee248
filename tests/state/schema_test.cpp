// The schema that a new database gets from the migrations and the start-up
// indexes, read back by the sqlite3 program, and the behaviour of its
// triggers, defaults and constraints.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "helper/database/transaction_state.hpp"
#include "state/database_support.hpp"
#include "repository/library/import_index_repository.hpp"
#include "repository/schema/migrations.hpp"

namespace tavrelo::test {
namespace {

// Cuts the sqlite3 program's output into records, one per line. Blank lines are dropped, so empty
// output gives an empty vector and a caller's loop simply does not run. A value that itself held a
// line break would come out as two records here, and the field count checks of the callers would
// then report it.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// Cuts one record into its fields and keeps the empty ones, because an empty field has a meaning
// to the callers: no default, no WHERE clause, no declared type. An empty text gives no fields at
// all, not one empty field.
std::vector<std::string> split(const std::string& text, char sep) {
    std::vector<std::string> out;
    std::string field;
    std::istringstream in(text);
    while (std::getline(in, field, sep)) out.push_back(field);
    // std::getline yields nothing after a final separator, so the empty last field has to be added
    // by hand. For "a||" the loop gives "a" and "", and this line adds the third field. Without it
    // an index that is not partial, whose record ends in the separator, would have five fields
    // instead of six and be rejected.
    if (!text.empty() && text.back() == sep) out.emplace_back();
    return out;
}

// Columns: "name TYPE[ NN][ =default][ PK]" in stored order; "=rid" is the
// random text id default. Indexes: "[UNIQUE ]name(columns)[ WHERE …]", and
// "UNIQUE(columns)" for a table's own unique constraint.
struct ExpectedTable {
    // Compared with the name in sqlite_master, and used as the key into the maps that columns_of
    // and indexes_of return.
    const char* name;
    // One string for the whole table, so a changed type, default or column order shows up as a
    // difference in a single comparison. It must match the text built by columns_of to the blank.
    const char* columns;
    // May be written in any order, since the test sorts a copy before comparing. Primary keys are
    // left out here: they are marked with PK among the columns, and the index query skips their
    // indexes.
    std::vector<std::string> indexes;
};

// A migration that adds or changes a table or index needs the same change here. The order of the
// tables is free, the order of columns within a table is not. Blanks count: a column without a
// declared type keeps the blank that would stand before its type, so the full-text columns read
// "ref " with a trailing blank, and "k  NN PK" has two blanks because the empty type sits between
// them. Text defaults keep their SQL quotes, as in ='off', and a column with an empty string as
// default reads =''.
const std::vector<ExpectedTable> kTables = {
    // catalogue
    {"artists",
     "id TEXT =rid PK, name TEXT NN, name_normalized TEXT NN, sort_name TEXT NN, bio TEXT, image_url TEXT, "
     "musicbrainz_id TEXT, country TEXT, created_at DATETIME =CURRENT_TIMESTAMP, updated_at DATETIME =CURRENT_TIMESTAMP",
     {"UNIQUE idx_artists_name_normalized(name_normalized)", "idx_artists_musicbrainz(musicbrainz_id)",
      "UNIQUE(musicbrainz_id)"}},
    {"library",
     "id INTEGER PK, profil_id INTEGER NN, name TEXT NN, description TEXT, cover TEXT, position INTEGER NN =0, "
     "total_tracks INTEGER NN =0, total_albums INTEGER NN =0, total_artists INTEGER NN =0, "
     "created_at DATETIME NN =CURRENT_TIMESTAMP, updated_at DATETIME, is_default INTEGER NN =0, server_id INTEGER, "
     "remote_folder_id TEXT, sync_error TEXT, synced_at DATETIME",
     {"UNIQUE uniq_library_name_per_profil(profil_id, name)",
      "UNIQUE uniq_library_default_per_profil(profil_id) WHERE is_default = 1", "idx_library_profil_id(profil_id)",
      "idx_library_position(position)", "idx_library_server(server_id)"}},
    {"library_dirs",
     "id TEXT =rid PK, library_id INTEGER NN, path TEXT NN, name TEXT NN, is_recursive BOOLEAN =1, "
     "is_active BOOLEAN =1, watch_enabled BOOLEAN =1, include_patterns TEXT, exclude_patterns TEXT, "
     "total_files INTEGER =0, total_size INTEGER =0, last_scan_at DATETIME, scan_status TEXT ='pending', "
     "scan_error TEXT, created_at DATETIME =CURRENT_TIMESTAMP, updated_at DATETIME =CURRENT_TIMESTAMP",
     {"UNIQUE(library_id, path)", "idx_library_dirs_active(library_id, is_active)",
      "idx_library_dirs_library(library_id)"}},
    {"library_files",
     "id TEXT =rid PK, library_id INTEGER NN, library_dir_id TEXT, cache_id INTEGER, path TEXT NN, "
     "filename TEXT NN, extension TEXT, size INTEGER, file_hash TEXT, modified_at DATETIME, "
     "status TEXT ='pending', is_available BOOLEAN =1, error_message TEXT, created_at DATETIME =CURRENT_TIMESTAMP, "
     "updated_at DATETIME =CURRENT_TIMESTAMP, last_verified_at DATETIME",
     {"UNIQUE(library_id, path)", "idx_library_files_hash(file_hash)", "idx_library_files_library(library_id)",
      "idx_library_files_parent(library_dir_id)", "idx_library_files_status(library_id, status)",
      "idx_lf_path(path)", "idx_library_files_cache(cache_id)", "idx_lf_sizes(id, size, extension)"}},
    {"library_cache",
     "id INTEGER PK, path TEXT NN, title TEXT, artist TEXT, album TEXT, album_artist TEXT, year TEXT, genre TEXT, "
     "track_number INTEGER, disc_number INTEGER, duration REAL, bitrate INTEGER, bits_per_sample INTEGER, "
     "sample_rate INTEGER, channels INTEGER, audio_format TEXT, mime_type TEXT, file_size INTEGER, "
     "extra_tags TEXT, thumbnail_path TEXT, last_scanned_at DATETIME =CURRENT_TIMESTAMP",
     {"UNIQUE(path)", "idx_library_title(title)", "idx_library_artist(artist)", "idx_library_album(album)",
      "idx_lc_genre(genre)", "idx_lc_years_page(id, year, disc_number, track_number, duration)"}},
    {"library_tracks",
     "id TEXT =rid PK, library_id INTEGER NN, file_id TEXT NN, cache_id INTEGER, artist_id TEXT, "
     "library_album_id TEXT, title TEXT NN, title_normalized TEXT NN, track_number INTEGER, "
     "disc_number INTEGER =1, tags TEXT, duration REAL, bitrate INTEGER, sample_rate INTEGER, "
     "play_count INTEGER =0, last_played_at DATETIME, rating REAL, favorite BOOLEAN =0, "
     "created_at DATETIME =CURRENT_TIMESTAMP, updated_at DATETIME =CURRENT_TIMESTAMP",
     {"UNIQUE(library_id, file_id)", "idx_library_tracks_played(last_played_at)", "idx_library_tracks_title(title_normalized)",
      "idx_lt_library_id(library_id)", "idx_lt_file_id(file_id)", "idx_lt_cache_id(cache_id)",
      "idx_lt_play_count(library_id, play_count DESC)", "idx_lt_artist_id(artist_id)",
      "idx_lt_album_id(library_album_id)", "idx_lt_library_artist(library_id, artist_id)",
      "idx_lt_library_title(library_id, title_normalized, id, file_id)",
      "idx_lt_library_facts(library_id, artist_id, library_album_id, cache_id, file_id, id, duration, bitrate, "
      "play_count, last_played_at)",
      "idx_lt_rated(file_id, rating) WHERE rating IS NOT NULL",
      "idx_lt_library_cache(library_id, cache_id, library_album_id, artist_id, file_id, id, duration, bitrate, "
      "sample_rate, play_count, last_played_at)",
      "idx_lt_album_years_page(library_album_id, library_id, cache_id, disc_number, track_number, artist_id, "
      "created_at, duration)"}},
    {"library_albums",
     "id TEXT =rid PK, library_id INTEGER NN, artist_id TEXT NN, title TEXT NN, title_normalized TEXT NN, "
     "album_dir TEXT, year INTEGER, genre TEXT, cover_url TEXT, musicbrainz_id TEXT, album_type TEXT ='album', "
     "total_tracks INTEGER =0, total_duration REAL =0, notes TEXT, created_at DATETIME =CURRENT_TIMESTAMP, "
     "updated_at DATETIME =CURRENT_TIMESTAMP",
     {"UNIQUE(library_id, title_normalized, album_dir)", "UNIQUE(musicbrainz_id)",
      "idx_library_albums_year(year)", "idx_library_albums_library_title(library_id, title_normalized)",
      "idx_la_library_id(library_id)", "idx_la_artist_id(artist_id)", "idx_la_genre(library_id, genre)",
      "UNIQUE idx_la_compat_0_2_4(library_id, artist_id, title_normalized)",
      "idx_la_without_dir(id) WHERE album_dir IS NULL", "idx_la_library_title_id(library_id, title_normalized, id)"}},
    {"library_artists",
     "id TEXT =rid PK, library_id INTEGER NN, artist_id INTEGER NN, total_albums INTEGER =0, "
     "total_tracks INTEGER =0, total_duration REAL =0, custom_image_url TEXT, notes TEXT, "
     "created_at DATETIME =CURRENT_TIMESTAMP, updated_at DATETIME =CURRENT_TIMESTAMP",
     {"UNIQUE(library_id, artist_id)", "idx_library_artists_created_at(created_at)",
      "idx_lart_library_id(library_id)", "idx_lart_artist_id(artist_id)"}},
    {"library_track_artists",
     "id TEXT =rid PK, library_id INTEGER NN, library_track_id TEXT NN, artist_id TEXT NN, "
     "created_at DATETIME =CURRENT_TIMESTAMP",
     {"UNIQUE(library_track_id, artist_id)", "idx_lta_library_track(library_id, library_track_id)",
      "idx_lta_artist(artist_id)", "idx_lta_library(library_id)"}},
    {"library_album_artists",
     "id TEXT =rid PK, library_id INTEGER NN, library_album_id TEXT NN, artist_id TEXT NN, role TEXT ='primary'",
     {"UNIQUE(library_album_id, artist_id)", "idx_laa_library_artist_album(library_id, artist_id, library_album_id)",
      "idx_laa_album_id(library_album_id)"}},
    {"library_pins",
     "id INTEGER PK, library_id INTEGER NN, library_album_id TEXT, artist_id TEXT, position INTEGER NN =0, "
     "created_at DATETIME NN =CURRENT_TIMESTAMP",
     {"UNIQUE(library_id, library_album_id)", "UNIQUE(library_id, artist_id)", "idx_library_pins_library(library_id)"}},
    {"artist_check_runs",
     "id INTEGER PK, started_at DATETIME NN =CURRENT_TIMESTAMP, finished_at DATETIME, checked INTEGER NN =0, "
     "error TEXT",
     {}},
    {"artist_split_rules",
     "name_key TEXT PK, name TEXT NN, decision TEXT NN, parts TEXT, source TEXT NN, run_id INTEGER, "
     "updated_at DATETIME NN =CURRENT_TIMESTAMP",
     {"idx_artist_split_rules_run(run_id)"}},
    {"composer_images", "name_key TEXT PK, image_url TEXT NN, updated_at DATETIME NN =CURRENT_TIMESTAMP", {}},
    // profiles, settings, playlists, queue, history, likes
    {"profil",
     "id INTEGER PK, name TEXT NN, avatar TEXT, color TEXT NN ='#22c55e', bio TEXT, is_active INTEGER NN =1, "
     "role TEXT NN ='user', created_at DATETIME NN =CURRENT_TIMESTAMP, updated_at DATETIME",
     {"idx_profil_active(is_active)", "idx_profil_name(name)"}},
    {"settings", "key TEXT PK, value TEXT", {}},
    {"playlists",
     "id INTEGER PK, profil_id INTEGER NN, library_id INTEGER, name TEXT NN, description TEXT, "
     "color TEXT NN ='#8b5cf6', icon TEXT NN ='mynaui:music', cover TEXT, track_count INTEGER NN =0, "
     "duration INTEGER NN =0, position INTEGER NN =0, created_at DATETIME NN =CURRENT_TIMESTAMP, "
     "updated_at DATETIME, is_smart INTEGER NN =0, rules TEXT, pinned INTEGER NN =1, is_mix INTEGER NN =0, "
     "server_id INTEGER, remote_id TEXT, remote_extra TEXT, source_id INTEGER NN =0",
     {"UNIQUE idx_playlists_remote(server_id, remote_id)", "idx_playlists_source(profil_id, source_id)",
      "idx_playlists_source_id(source_id)", "idx_playlists_library(library_id)"}},
    {"playlist_items",
     "id INTEGER PK, playlist_id INTEGER NN, library_track_id TEXT NN, sort_index INTEGER NN =0, "
     "created_at DATETIME NN =CURRENT_TIMESTAMP",
     {"UNIQUE(playlist_id, library_track_id)", "idx_playlist_items_playlist(playlist_id)",
      "idx_playlist_items_sort(playlist_id, sort_index)", "idx_playlist_items_track(library_track_id)"}},
    {"queue_state",
     "profil_id INTEGER PK, current_index INTEGER NN =-1, is_shuffled BOOLEAN NN =0, repeat_mode TEXT NN ='off'",
     {}},
    {"queue_tracks",
     "queue_id TEXT PK, profil_id INTEGER NN =1, position INTEGER NN, path TEXT NN, title TEXT NN, artist TEXT, "
     "duration REAL, cover TEXT",
     {"idx_queue_tracks_profil_position(profil_id, position)", "idx_queue_tracks_path(path)"}},
    {"recent_files",
     "id INTEGER PK, profil_id INTEGER NN, library_cache_id INTEGER, path TEXT NN, last_played_at DATETIME NN, "
     "last_position REAL =0, play_count INTEGER =1, source_id INTEGER NN =0",
     {"UNIQUE(profil_id, path)", "idx_recent_files_profile(profil_id, source_id, last_played_at DESC)",
      "idx_recent_files_cache(library_cache_id)", "idx_recent_files_path(path)",
      "idx_recent_files_source_id(source_id)", "idx_recent_files_newest(profil_id, last_played_at DESC, path)"}},
    {"track_liked",
     "id INTEGER PK, profil_id INTEGER NN, library_cache_id INTEGER, path TEXT NN, "
     "created_at TEXT NN =CURRENT_TIMESTAMP, source_id INTEGER NN =0",
     {"UNIQUE(profil_id, path)", "idx_track_liked_source(profil_id, source_id, created_at DESC)",
      "idx_track_liked_path(path)", "idx_track_liked_source_id(source_id)", "idx_track_liked_cache(library_cache_id)",
      "idx_track_liked_newest(profil_id, created_at DESC, path)"}},
    // lyrics, journals, podcasts, radio, media servers, scrobbling
    {"lyrics",
     "track_id TEXT PK, plain TEXT, synced TEXT, source TEXT NN, fetched_at INTEGER NN, lrclib_id INTEGER",
     {"idx_lyrics_source(source)", "idx_lyrics_fetched_at(fetched_at)"}},
    {"batch_journal",
     "id TEXT =rid PK, library_id INTEGER, kind TEXT NN, pattern TEXT, created_at DATETIME NN =CURRENT_TIMESTAMP, "
     "total INTEGER NN =0, succeeded INTEGER NN =0, failed INTEGER NN =0, undone_at DATETIME, finished INTEGER NN =1",
     {"idx_batch_journal_created(created_at DESC)"}},
    {"batch_journal_items",
     "id INTEGER PK, batch_id TEXT NN, before_path TEXT NN, after_path TEXT NN, modified_at INTEGER, "
     "status TEXT NN ='done', error TEXT, tags_before TEXT, companion INTEGER NN =0",
     {"idx_batch_journal_items_batch(batch_id)"}},
    {"podcasts",
     "id INTEGER PK, profil_id INTEGER NN, feed_url TEXT NN, title TEXT NN, author TEXT, description TEXT, "
     "image_url TEXT, cover_path TEXT, link TEXT, language TEXT, etag TEXT, last_modified TEXT, "
     "checked_at DATETIME, auto_download INTEGER NN =0, position INTEGER NN =0, "
     "created_at DATETIME NN =CURRENT_TIMESTAMP, pinned INTEGER NN =0, listen_hidden_at DATETIME, "
     "playback_speed REAL",
     {"UNIQUE(profil_id, feed_url)", "idx_podcasts_profil(profil_id)"}},
    {"podcast_episodes",
     "id INTEGER PK, podcast_id INTEGER NN, guid TEXT NN, title TEXT NN, description TEXT, summary TEXT, "
     "published_at DATETIME, duration INTEGER, audio_url TEXT NN, audio_type TEXT, audio_size INTEGER, "
     "image_url TEXT, season INTEGER, episode INTEGER, file_path TEXT, position REAL NN =0, played INTEGER NN =0, "
     "played_at DATETIME, is_new INTEGER NN =0, local_path TEXT, chapters_url TEXT, chapters TEXT",
     {"UNIQUE(podcast_id, guid)", "idx_podcast_episodes_published(podcast_id, published_at DESC)",
      "idx_podcast_episodes_local_path(local_path)"}},
    {"radio_stations",
     "id INTEGER PK, profil_id INTEGER NN, uuid TEXT, name TEXT NN, stream_url TEXT NN, homepage TEXT, "
     "favicon_url TEXT, logo_path TEXT, country_code TEXT, tags TEXT NN ='', codec TEXT, bitrate INTEGER, "
     "reduced_quality INTEGER NN =0, position INTEGER NN =0, last_played_at DATETIME, "
     "created_at DATETIME NN =CURRENT_TIMESTAMP",
     {"UNIQUE(profil_id, stream_url)", "idx_radio_stations_profil(profil_id, position)"}},
    {"radio_recent",
     "id INTEGER PK, profil_id INTEGER NN, uuid TEXT, name TEXT NN, stream_url TEXT NN, homepage TEXT, "
     "favicon_url TEXT, logo_path TEXT, country_code TEXT, tags TEXT NN ='', codec TEXT, bitrate INTEGER, "
     "reduced_quality INTEGER NN =0, played_at DATETIME NN =CURRENT_TIMESTAMP",
     {"UNIQUE(profil_id, stream_url)", "idx_radio_recent_profil(profil_id, played_at)"}},
    {"radio_titles",
     "id INTEGER PK, profil_id INTEGER NN, station TEXT NN, stream_url TEXT NN, title TEXT NN, "
     "played_at DATETIME NN =CURRENT_TIMESTAMP",
     {"idx_radio_titles_profil(profil_id, id DESC)"}},
    {"media_servers",
     "id INTEGER PK, profil_id INTEGER NN, name TEXT NN, url TEXT NN, username TEXT NN, token TEXT, salt TEXT, "
     "api_key TEXT, enabled INTEGER NN =1, server_type TEXT, server_version TEXT, open_subsonic INTEGER NN =0, "
     "extensions TEXT NN ='', transcode_format TEXT, transcode_bitrate INTEGER, last_sync_at DATETIME, "
     "created_at DATETIME NN =CURRENT_TIMESTAMP, kind TEXT NN ='subsonic', user_id TEXT, "
     "pin_playlists INTEGER NN =0, device_id TEXT",
     {"UNIQUE(profil_id, url, username)"}},
    {"server_outbox",
     "id INTEGER PK, server_id INTEGER NN, action TEXT NN, song_id TEXT NN, value INTEGER, "
     "created_at DATETIME NN =CURRENT_TIMESTAMP",
     {"idx_server_outbox_server(server_id, id)"}},
    {"offline_tracks",
     "path TEXT PK, server_id INTEGER NN, file TEXT, size INTEGER, added_at DATETIME NN =CURRENT_TIMESTAMP, "
     "failure TEXT, refused INTEGER NN =0",
     {"idx_offline_tracks_server(server_id)"}},
    {"scrobble_accounts",
     "profil_id INTEGER NN PK, service TEXT NN PK, token TEXT NN, user_name TEXT NN, now_playing INTEGER NN =1, "
     "created_at DATETIME NN =CURRENT_TIMESTAMP, api_key TEXT, api_secret TEXT",
     {}},
    {"scrobble_queue",
     "id INTEGER PK, profil_id INTEGER NN, service TEXT NN, listened_at INTEGER NN, artist TEXT NN, title TEXT NN, "
     "album TEXT, duration_ms INTEGER",
     {"idx_scrobble_queue(profil_id, service, listened_at)"}},
    // the runner's own table
    {"_sqlx_migrations",
     "version BIGINT PK, description TEXT NN, installed_on TIMESTAMP NN =CURRENT_TIMESTAMP, success BOOLEAN NN, "
     "checksum BLOB NN, execution_time BIGINT NN",
     {}},
    // the search index (its full-text tables and their own tables) and the
    // kept counts of the smart playlists
    {"catalogue_generation", "id INTEGER PK, n INTEGER NN, shape INTEGER NN =0", {}},
    {"search_album_text", "ref , library_id , title ", {}},
    {"search_album_text_config", "k  NN PK, v ", {}},
    {"search_album_text_content", "id INTEGER PK, c0 , c1 , c2 ", {}},
    {"search_album_text_data", "id INTEGER PK, block BLOB", {}},
    {"search_album_text_docsize", "id INTEGER PK, sz BLOB", {}},
    {"search_album_text_idx", "segid  NN PK, term  NN PK, pgno ", {}},
    {"search_artist_text", "ref , name ", {}},
    {"search_artist_text_config", "k  NN PK, v ", {}},
    {"search_artist_text_content", "id INTEGER PK, c0 , c1 ", {}},
    {"search_artist_text_data", "id INTEGER PK, block BLOB", {}},
    {"search_artist_text_docsize", "id INTEGER PK, sz BLOB", {}},
    {"search_artist_text_idx", "segid  NN PK, term  NN PK, pgno ", {}},
    {"search_composer_name_text", "folded ", {}},
    {"search_composer_name_text_config", "k  NN PK, v ", {}},
    {"search_composer_name_text_content", "id INTEGER PK, c0 ", {}},
    {"search_composer_name_text_data", "id INTEGER PK, block BLOB", {}},
    {"search_composer_name_text_docsize", "id INTEGER PK, sz BLOB", {}},
    {"search_composer_name_text_idx", "segid  NN PK, term  NN PK, pgno ", {}},
    {"search_composer_names", "id INTEGER PK, library_id INTEGER NN, composer TEXT NN, folded TEXT NN, first_doc INTEGER NN",
     {"UNIQUE(library_id, composer)"}},
    {"search_composer_tracks", "doc INTEGER PK, library_id INTEGER NN, composer TEXT NN, folded TEXT NN",
     {"idx_search_composer_tracks_text(library_id, composer, doc)"}},
    {"search_docs", "doc INTEGER PK, kind INTEGER NN, ref TEXT NN", {"UNIQUE(kind, ref)"}},
    {"search_stale", "seq INTEGER PK, kind INTEGER NN, ref TEXT NN", {"UNIQUE(kind, ref)"}},
    {"search_track_rows", "doc INTEGER PK, track_rowid INTEGER NN, library_id INTEGER NN", {}},
    {"search_track_text", "ref , library_id , title , artist ", {}},
    {"search_track_text_config", "k  NN PK, v ", {}},
    {"search_track_text_content", "id INTEGER PK, c0 , c1 , c2 , c3 ", {}},
    {"search_track_text_data", "id INTEGER PK, block BLOB", {}},
    {"search_track_text_docsize", "id INTEGER PK, sz BLOB", {}},
    {"search_track_text_idx", "segid  NN PK, term  NN PK, pgno ", {}},
    {"smart_playlist_counts", "playlist_id INTEGER PK, rules TEXT NN, source_id INTEGER, generation INTEGER NN, counted_at INTEGER NN, track_count INTEGER NN", {}},
    // plain playlists whose stored duration a change of their tracks left behind
    {"playlist_durations_stale", "playlist_id INTEGER PK", {}},
    // the whole lists of the library pages, kept until the catalogue changes
    {"kept_library_lists", "name TEXT NN, library_id INTEGER NN, generation INTEGER NN, answer TEXT NN",
     {"UNIQUE(name, library_id)"}},
    {"kept_track_orders", "library_id INTEGER NN, sort_key TEXT NN, generation INTEGER NN, rowids BLOB NN",
     {"UNIQUE(library_id, sort_key)"}},
    // the counts of the libraries' and folders' lists, kept by triggers
    {"library_artist_uses", "library_id INTEGER NN PK, artist_id TEXT NN PK, uses INTEGER NN", {}},
    {"library_dir_file_totals", "library_dir_id TEXT NN PK, files INTEGER NN, size INTEGER NN", {}},
    // the indexes a first import builds again at its end
    {"set_aside_indexes", "name TEXT NN PK, sql TEXT NN", {}},
};

// "table.column -> parent(column)" and the actions other than NO ACTION.
const std::set<std::string> kForeignKeys = {
    "library.profil_id -> profil(id) ON DELETE CASCADE ON UPDATE CASCADE",
    "library.server_id -> media_servers(id) ON DELETE CASCADE",
    "library_dirs.library_id -> library(id) ON DELETE CASCADE",
    "library_files.library_id -> library(id) ON DELETE CASCADE",
    "library_files.library_dir_id -> library_dirs(id) ON DELETE CASCADE",
    "library_files.cache_id -> library_cache(id) ON DELETE SET NULL",
    "library_tracks.library_id -> library(id) ON DELETE CASCADE",
    "library_tracks.file_id -> library_files(id) ON DELETE CASCADE",
    "library_tracks.cache_id -> library_cache(id) ON DELETE SET NULL",
    "library_tracks.artist_id -> artists(id) ON DELETE SET NULL",
    "library_tracks.library_album_id -> library_albums(id) ON DELETE SET NULL",
    "library_albums.library_id -> library(id) ON DELETE CASCADE",
    "library_albums.artist_id -> artists(id) ON DELETE SET NULL",
    "library_artists.library_id -> library(id) ON DELETE CASCADE",
    "library_artists.artist_id -> artists(id) ON DELETE CASCADE",
    "library_track_artists.library_id -> library(id) ON DELETE CASCADE",
    "library_track_artists.library_track_id -> library_tracks(id) ON DELETE CASCADE",
    "library_track_artists.artist_id -> artists(id) ON DELETE CASCADE",
    "library_album_artists.library_album_id -> library_albums(id) ON DELETE CASCADE",
    "library_album_artists.artist_id -> artists(id) ON DELETE CASCADE",
    "library_pins.library_id -> library(id) ON DELETE CASCADE",
    "library_pins.library_album_id -> library_albums(id) ON DELETE CASCADE",
    "library_pins.artist_id -> artists(id) ON DELETE CASCADE",
    "artist_split_rules.run_id -> artist_check_runs(id) ON DELETE SET NULL",
    "playlists.profil_id -> profil(id) ON DELETE CASCADE ON UPDATE CASCADE",
    "playlists.library_id -> library(id) ON DELETE SET NULL ON UPDATE CASCADE",
    "playlists.server_id -> media_servers(id) ON DELETE CASCADE",
    "playlist_items.playlist_id -> playlists(id) ON DELETE CASCADE",
    "playlist_items.library_track_id -> library_tracks(id) ON DELETE CASCADE",
    "queue_state.profil_id -> profil(id) ON DELETE CASCADE",
    "queue_tracks.profil_id -> queue_state(profil_id) ON DELETE CASCADE",
    "recent_files.profil_id -> profil(id) ON DELETE CASCADE",
    "recent_files.library_cache_id -> library_cache(id) ON DELETE CASCADE",
    "track_liked.profil_id -> profil(id) ON DELETE CASCADE",
    "track_liked.library_cache_id -> library_cache(id) ON DELETE SET NULL",
    "lyrics.track_id -> library_tracks(id) ON DELETE CASCADE",
    "batch_journal.library_id -> library(id) ON DELETE SET NULL",
    "batch_journal_items.batch_id -> batch_journal(id) ON DELETE CASCADE",
    "podcasts.profil_id -> profil(id) ON DELETE CASCADE",
    "podcast_episodes.podcast_id -> podcasts(id) ON DELETE CASCADE",
    "radio_stations.profil_id -> profil(id) ON DELETE CASCADE",
    "radio_recent.profil_id -> profil(id) ON DELETE CASCADE",
    "radio_titles.profil_id -> profil(id) ON DELETE CASCADE",
    "media_servers.profil_id -> profil(id) ON DELETE CASCADE",
    "server_outbox.server_id -> media_servers(id) ON DELETE CASCADE",
    "offline_tracks.server_id -> media_servers(id) ON DELETE CASCADE",
    "scrobble_accounts.profil_id -> profil(id) ON DELETE CASCADE",
    "scrobble_queue.profil_id -> profil(id) ON DELETE CASCADE",
    "smart_playlist_counts.playlist_id -> playlists(id) ON DELETE CASCADE",
    "playlist_durations_stale.playlist_id -> playlists(id) ON DELETE CASCADE",
    "kept_library_lists.library_id -> library(id) ON DELETE CASCADE",
    "kept_track_orders.library_id -> library(id) ON DELETE CASCADE",
};

// Trigger → the table it sits on.
const std::map<std::string, std::string> kTriggers = {
    {"trg_artist_uses_tracks_insert", "library_tracks"},
    {"trg_artist_uses_tracks_delete", "library_tracks"},
    {"trg_artist_uses_tracks_update", "library_tracks"},
    {"trg_artist_uses_credits_insert", "library_track_artists"},
    {"trg_artist_uses_credits_delete", "library_track_artists"},
    {"trg_artist_uses_credits_update", "library_track_artists"},
    {"trg_artist_uses_albums_insert", "library_albums"},
    {"trg_artist_uses_albums_delete", "library_albums"},
    {"trg_artist_uses_albums_update", "library_albums"},
    {"trg_dir_totals_files_insert", "library_files"},
    {"trg_dir_totals_files_delete", "library_files"},
    {"trg_dir_totals_files_update", "library_files"},
    {"trg_library_tracks_insert", "library_tracks"},
    {"trg_library_tracks_delete", "library_tracks"},
    {"trg_library_albums_insert", "library_albums"},
    {"trg_library_albums_delete", "library_albums"},
    {"trg_library_artists_insert", "library_artists"},
    {"trg_library_artists_delete", "library_artists"},
    {"trg_library_album_artists_insert", "library_album_artists"},
    {"trg_library_album_artists_delete", "library_album_artists"},
    {"prevent_delete_admin_profil", "profil"},
    {"prevent_delete_default_queue_state", "queue_state"},
    {"trg_playlists_update", "playlists"},
    {"trg_playlist_durations_track_measured", "library_tracks"},
    {"trg_playlist_durations_track_gone", "library_tracks"},
    {"trg_queue_tracks_follow_track", "library_tracks"},
    {"trg_generation_artists_delete", "artists"},
    {"trg_generation_artists_insert", "artists"},
    {"trg_generation_artists_update", "artists"},
    {"trg_generation_library_albums_delete", "library_albums"},
    {"trg_generation_library_albums_insert", "library_albums"},
    {"trg_generation_library_albums_update", "library_albums"},
    {"trg_generation_library_cache_delete", "library_cache"},
    {"trg_generation_library_cache_insert", "library_cache"},
    {"trg_generation_library_cache_update", "library_cache"},
    {"trg_generation_library_delete", "library"},
    {"trg_generation_library_files_delete", "library_files"},
    {"trg_generation_library_files_insert", "library_files"},
    {"trg_generation_library_files_update", "library_files"},
    {"trg_generation_library_artists_delete", "library_artists"},
    {"trg_generation_library_artists_insert", "library_artists"},
    {"trg_generation_library_artists_update", "library_artists"},
    {"trg_shape_library_albums_stamp", "library_albums"},
    {"trg_shape_library_tracks_update", "library_tracks"},
    {"trg_generation_library_track_artists_delete", "library_track_artists"},
    {"trg_generation_library_track_artists_insert", "library_track_artists"},
    {"trg_generation_library_track_artists_update", "library_track_artists"},
    {"trg_generation_library_insert", "library"},
    {"trg_generation_library_tracks_delete", "library_tracks"},
    {"trg_generation_library_tracks_insert", "library_tracks"},
    {"trg_generation_library_tracks_update", "library_tracks"},
    {"trg_generation_library_update", "library"},
    {"trg_search_album_delete", "library_albums"},
    {"trg_search_album_insert", "library_albums"},
    {"trg_search_album_update", "library_albums"},
    {"trg_search_artist_delete", "artists"},
    {"trg_search_artist_insert", "artists"},
    {"trg_search_artist_update", "artists"},
    {"trg_search_cache_update", "library_cache"},
    {"trg_search_composer_name_delete", "search_composer_names"},
    {"trg_search_composer_name_insert", "search_composer_names"},
    {"trg_search_composer_track_delete", "search_composer_tracks"},
    {"trg_search_composer_track_insert", "search_composer_tracks"},
    {"trg_search_composer_track_update", "search_composer_tracks"},
    {"trg_search_track_delete", "library_tracks"},
    {"trg_search_track_insert", "library_tracks"},
    {"trg_search_track_update", "library_tracks"},
};

// Gives one record of six fields for each column, in the '|' separated form that the sqlite3
// program prints by default. Sorting by cid keeps the stored column order, on which the comparison
// depends. The pk value is 0 for a column outside the primary key and otherwise its position in
// the key, counted from 1, so both key columns of scrobble_accounts are marked. The LIKE filter
// leaves out SQLite's own tables, such as sqlite_sequence.
constexpr std::string_view kColumnsQuery =
    "SELECT m.name, p.name, p.type, p.\"notnull\", COALESCE(p.dflt_value, ''), p.pk "
    "FROM sqlite_master m JOIN pragma_table_info(m.name) p "
    "WHERE m.type = 'table' AND m.name NOT LIKE 'sqlite_%' ORDER BY m.name, p.cid";

constexpr std::string_view kIndexesQuery =
    "SELECT m.name, il.name, il.\"unique\", il.origin, "
    "  (SELECT group_concat(c, ', ') FROM (SELECT x.name || CASE WHEN x.\"desc\" THEN ' DESC' ELSE '' END AS c "
    "     FROM pragma_index_xinfo(il.name) x WHERE x.key ORDER BY x.seqno)), "
    "  COALESCE((SELECT substr(s.sql, instr(s.sql, ' WHERE ') + 7) FROM sqlite_master s "
    "     WHERE s.name = il.name AND il.partial), '') "
    "FROM sqlite_master m JOIN pragma_index_list(m.name) il "
    "WHERE m.type = 'table' AND il.origin <> 'pk' ORDER BY 1, 2";

constexpr std::string_view kForeignKeysQuery =
    "SELECT m.name, f.\"from\", f.\"table\", f.\"to\", f.on_delete, f.on_update "
    "FROM sqlite_master m JOIN pragma_foreign_key_list(m.name) f WHERE m.type = 'table'";

// table → its columns in the expected notation.
std::map<std::string, std::string> columns_of(const TestDatabase& db) {
    // Each record adds one column to its table's text. Since the query sorts by table and cid,
    // appending in reading order is enough to reproduce the stored order.
    std::map<std::string, std::string> out;
    // The schema is read by the separate sqlite3 program, so the check does not rest on the
    // program's own database code and works after the pool has been closed.
    for (const auto& line : lines(db.cli(kColumnsQuery))) {
        auto f = split(line, '|');
        // EXPECT and not ASSERT, because the fatal gtest macros return without a value and cannot
        // be used in a function that returns one. The next line therefore has to skip the bad
        // record itself, or the indexing below would run past its end.
        EXPECT_EQ(f.size(), 6u) << line;
        if (f.size() != 6) continue;
        // The blank is added even when the type is empty, which is where the trailing blanks in
        // the expected columns of the full-text tables come from.
        std::string column = f[1] + " " + f[2];
        if (f[3] == "1") column += " NN";
        // An empty field means that the column has no default, because a default of an empty
        // string arrives as two quotes. The long expression for random ids is shortened to "rid"
        // to keep the table list readable. For example, the record
        // "queue_state|current_index|INTEGER|1|-1|0" becomes "current_index INTEGER NN =-1", and
        // "artists|id|TEXT|0|lower(hex(randomblob(16)))|1" becomes "id TEXT =rid PK".
        if (!f[4].empty()) column += " =" + (f[4] == "lower(hex(randomblob(16)))" ? std::string("rid") : f[4]);
        if (f[5] != "0") column += " PK";
        // The lookup creates an empty text on a table's first column, and that emptiness is what
        // keeps the separator from being written in front of it.
        auto& text = out[f[0]];
        text += (text.empty() ? "" : ", ") + column;
    }
    return out;
}

// table → its indexes in the expected notation, sorted.
std::map<std::string, std::vector<std::string>> indexes_of(const TestDatabase& db) {
    // Tables without an index of their own get no entry here. The test reads the map with
    // operator[], which then supplies an empty list, equal to the {} in the expected tables.
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& line : lines(db.cli(kIndexesQuery))) {
        auto f = split(line, '|');
        EXPECT_EQ(f.size(), 6u) << line;
        if (f.size() != 6) continue;
        // Origin "u" marks an index that SQLite made for a UNIQUE constraint. Its name is
        // generated (sqlite_autoindex_ and so on) and says nothing of the schema, so only its
        // columns are written. An index made by CREATE INDEX keeps its name, with UNIQUE in front
        // when its flag is 1.
        std::string text = f[3] == "u" ? "UNIQUE(" + f[4] + ")"
                                       : (f[2] == "1" ? "UNIQUE " : "") + f[1] + "(" + f[4] + ")";
        // With this the record "library|uniq_library_default_per_profil|1|c|profil_id|is_default =
        // 1" ends as "UNIQUE uniq_library_default_per_profil(profil_id) WHERE is_default = 1".
        if (!f[5].empty()) text += " WHERE " + f[5];
        out[f[0]].push_back(text);
    }
    // The query sorts by index name, but a table's own constraint is no longer written with its
    // name, so the order of the finished texts can differ from the order of the records. Sorting
    // the texts gives both sides of the comparison the same order.
    for (auto& [table, list] : out) std::sort(list.begin(), list.end());
    return out;
}

// Writes the foreign keys in the notation of kForeignKeys. A set is enough, as the order in which
// SQLite lists the keys has no meaning, and comparing two sets reports missing keys and surplus
// ones alike.
std::set<std::string> foreign_keys_of(const TestDatabase& db) {
    std::set<std::string> out;
    for (const auto& line : lines(db.cli(kForeignKeysQuery))) {
        auto f = split(line, '|');
        EXPECT_EQ(f.size(), 6u) << line;
        if (f.size() != 6) continue;
        std::string text = f[0] + "." + f[1] + " -> " + f[2] + "(" + f[3] + ")";
        // SQLite reports NO ACTION when a key names no action, so leaving it out keeps the
        // expected entries short. The record "library|profil_id|profil|id|CASCADE|CASCADE" gets
        // both endings, while "library|server_id|media_servers|id|CASCADE|NO ACTION" gets ON
        // DELETE CASCADE alone.
        if (f[4] != "NO ACTION") text += " ON DELETE " + f[4];
        if (f[5] != "NO ACTION") text += " ON UPDATE " + f[5];
        out.insert(text);
    }
    return out;
}

// Shares one migrated database among the tests of the suite, so that the migrations run once. This
// holds as long as those tests do nothing but read: a test that wrote to db_ would change what the
// others see, and their result would depend on the order in which they run.
class FreshSchema : public ::testing::Test {
protected:
    // gtest calls this once, before the first test of the suite. The start-up indexes come after
    // the migrations because they are built on the tables that the migrations create.
    static void SetUpTestSuite() {
        db_ = new TestDatabase();
        db_->migrate();
        repository::schema::create_startup_indexes(db_->pool());
        // Closing here leaves the finished schema in the database file. The tests reach it through
        // cli alone and need no open connection of this process.
        db_->close();
    }
    static void TearDownTestSuite() {
        delete db_;
        // Leaves no dangling pointer behind, and a repeated run of the suite starts from null
        // again.
        db_ = nullptr;
    }
    // Static because the suite-wide set-up and tear-down are static functions and gtest makes a
    // new fixture object for each test, so an ordinary member could not carry the database from
    // one test to the next.
    static TestDatabase* db_;
};
TestDatabase* FreshSchema::db_ = nullptr;

// Compares the two sets of names first and the columns afterwards. The set comparison catches a
// table that the database has and kTables does not, which the loop over kTables alone would pass
// over.
TEST_F(FreshSchema, HoldsExactlyTheTablesAndColumns) {
    auto actual = columns_of(*db_);
    std::set<std::string> expected_names, actual_names;
    for (const auto& t : kTables) expected_names.insert(t.name);
    for (const auto& [name, cols] : actual) actual_names.insert(name);
    EXPECT_EQ(actual_names, expected_names);
    // Pins the size of the expected list itself. The set drops duplicates, so a table entered
    // twice in kTables is not counted twice. Adding a table means raising this number along with
    // the new entry.
    EXPECT_EQ(expected_names.size(), 73u) << "72 tables and the table of applied migrations";
    // A table that is missing from the database gives an empty text here and fails with its name,
    // instead of throwing. That lookup may insert an entry, which is why actual is not const.
    for (const auto& t : kTables) EXPECT_EQ(actual[t.name], t.columns) << t.name;
}

// Walks the expected tables only. An index on a table that kTables does not list goes unnoticed
// here, but the table itself fails the comparison of names in the test above.
TEST_F(FreshSchema, HoldsTheIndexesAfterStartUp) {
    auto actual = indexes_of(*db_);
    for (const auto& t : kTables) {
        // A copy, because kTables is const and the list has to be sorted in the same way as the
        // one from indexes_of.
        auto expected = t.indexes;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(actual[t.name], expected) << t.name;
    }
}

// Checks that the triggers exist and on which table they sit, not what their bodies do.
// SchemaBehaviour below runs some of them against real rows.
TEST_F(FreshSchema, HoldsTheForeignKeysAndTriggers) {
    EXPECT_EQ(foreign_keys_of(*db_), kForeignKeys);

    std::map<std::string, std::string> triggers;
    for (const auto& line : lines(db_->cli("SELECT name, tbl_name FROM sqlite_master WHERE type = 'trigger'"))) {
        auto f = split(line, '|');
        // Guards the second field, so that an odd record shows up as a mismatch in the comparison
        // below rather than as a read past the end of the vector.
        triggers[f[0]] = f.size() > 1 ? f[1] : "";
    }
    EXPECT_EQ(triggers, kTriggers);
}

TEST_F(FreshSchema, IsCleanAndSeeded) {
    // integrity_check answers with the single word ok when it finds nothing, whereas
    // foreign_key_check prints one row per violation and therefore nothing at all for a sound
    // database.
    EXPECT_EQ(db_->cli("PRAGMA integrity_check"), "ok\n");
    EXPECT_EQ(db_->cli("PRAGMA foreign_key_check"), "");
    // The migrations seed one profile, which has to be number 1 and an admin: the delete triggers
    // guard that number, and the default of queue_tracks.profil_id points to it. The expressions
    // with IS NULL print as 1 or 0, so the time of creation is checked for presence without
    // depending on the clock.
    EXPECT_EQ(db_->cli("SELECT id, name, avatar IS NULL, color, bio IS NULL, is_active, role, "
                       "created_at IS NOT NULL, updated_at IS NULL FROM profil"),
              "1|Default|1|#22c55e|1|1|admin|1|1\n");
    // The queue state of profile 1, in stored column order. A current_index of -1 stands outside
    // the positions of a list counted from 0, so a new queue has no current entry.
    EXPECT_EQ(db_->cli("SELECT * FROM queue_state"), "1|-1|0|off\n");
    // The table has to exist and be empty: the migrations write no settings of their own.
    EXPECT_EQ(db_->cli("SELECT COUNT(*) FROM settings"), "0\n");
    // The work tables of the rebuilds are gone.
    EXPECT_EQ(db_->cli("SELECT name FROM sqlite_master WHERE name LIKE '\\_sauv%' ESCAPE '\\' OR name LIKE '%_new'"),
              "");
}

TEST(StartupIndexes, EighteenOfTheTwentyFiveAreMadeAtStartUpOnly) {
    auto statements = repository::schema::startup_index_statements();
    // Fatal on purpose, as the next check reads element 7 and must not do so in a shorter list.
    ASSERT_EQ(statements.size(), 26u);
    // Compares the statement to the letter, line break and indentation included. IF NOT EXISTS is
    // what lets the same list run at each start: an index whose name is already there is left
    // alone, whatever its columns are.
    EXPECT_EQ(statements[7],
              "CREATE UNIQUE INDEX IF NOT EXISTS idx_la_compat_0_2_4\n"
              "     ON library_albums(library_id, artist_id, title_normalized)");

    // Uses a database of its own and not the shared one of FreshSchema, because the state before
    // the start-up indexes has to be seen as well.
    TestDatabase db;
    db.migrate();
    // The names as the migrations alone leave them, including the indexes that SQLite makes for
    // constraints. These also appear in the later list and so cancel out.
    auto before = db.cli("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name");
    repository::schema::create_startup_indexes(db.pool());
    repository::schema::create_startup_indexes(db.pool());  // a second start changes nothing
    auto after = db.cli("SELECT name FROM sqlite_master WHERE type = 'index' ORDER BY name");

    // Collects the names that are in the second list and not in the first. The start-up statements
    // whose index the migrations had already made do not show up in it.
    std::set<std::string> added;
    // Kept in a variable because the search below needs a begin and an end of the same vector; two
    // calls of lines would give iterators into two different ones.
    auto old_names = lines(before);
    for (const auto& name : lines(after))
        if (std::find(old_names.begin(), old_names.end(), name) == old_names.end()) added.insert(name);
    // When a migration takes over one of these indexes, its name has to leave this set. When a new
    // start-up index is added, its name has to join the set, and the number of statements checked
    // above has to grow.
    EXPECT_EQ(added, (std::set<std::string>{"idx_la_library_id", "idx_la_artist_id", "idx_la_genre",
                                            "idx_la_compat_0_2_4", "idx_lt_library_artist", "idx_lart_library_id",
                                            "idx_lart_artist_id", "idx_lta_artist", "idx_lta_library",
                                            "idx_lf_path", "idx_lc_genre", "idx_playlist_items_track",
                                            "idx_recent_files_path", "idx_track_liked_path", "idx_queue_tracks_path",
                                            "idx_lt_rated", "idx_lt_library_cache", "idx_lf_sizes",
                                            "idx_la_without_dir"}));
    // The older definition of idx_lta_library_track stays.
    EXPECT_EQ(db.cli("SELECT group_concat(name, ', ') FROM pragma_index_info('idx_lta_library_track')"),
              "library_id, library_track_id\n");
    // Every start looks for the albums without a folder: through the partial
    // index, not by reading the album table.
    EXPECT_NE(db.cli("EXPLAIN QUERY PLAN SELECT b.id FROM library_albums b WHERE b.album_dir IS NULL")
                  .find("USING INDEX idx_la_without_dir"),
              std::string::npos);
}

// The indexes a first import sets aside: only from an empty catalogue, and
// built again as they were by the next start when the import never ended.
TEST(StartupIndexes, IndexesLeftAsideByAnImportThatNeverEndedComeBackAtTheNextStart) {
    // The test goes through the whole cycle: refused with a file in the catalogue, granted once it
    // is empty, refused a second time, and undone by the next start.
    TestDatabase db;
    db.migrate();
    repository::schema::create_startup_indexes(db.pool());
    // Joins the name and the SQL text, so that an index that came back under its old name but with
    // other columns would be noticed. Indexes that SQLite made for constraints have no SQL text,
    // and the joined value is then null and prints as an empty line.
    const std::string indexes = "SELECT name || ': ' || sql FROM sqlite_master WHERE type = 'index' ORDER BY name";
    const std::string before = db.cli(indexes);

    // Profile 1 comes from the migrations, so the library can refer to it. One row in
    // library_files is enough to make the catalogue count as filled.
    db.exec("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Musique');"
            "INSERT INTO library_files (id, library_id, path, filename) VALUES ('f1', 1, '/m/a.flac', 'a.flac')");
    {
        // The block gives the connection back to the pool before the database is read and written
        // by other means below.
        auto conn = db.pool().acquire();
        EXPECT_EQ(repository::library::set_aside_import_indexes(*conn), 0u);  // the catalogue holds a file
    }
    // A refusal must leave no trace: returning 0 after dropping some of the indexes would fail
    // here.
    EXPECT_EQ(db.cli(indexes), before);

    // The library row stays. It is the files that stand in the way of setting the indexes aside,
    // not the presence of a library.
    db.exec("DELETE FROM library_files");
    {
        auto conn = db.pool().acquire();
        // The return value is the number of indexes set aside. Their names and SQL are kept in
        // set_aside_indexes, so they survive the end of the process that dropped them.
        EXPECT_EQ(repository::library::set_aside_import_indexes(*conn), 12u);
        EXPECT_EQ(repository::library::set_aside_import_indexes(*conn), 0u);  // another run holds them
    }
    // Looks up two of the twelve by name, to show that they have really left the schema and were
    // not just noted down.
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('idx_lt_file_id', 'idx_lta_library_track')"),
              "0\n");
    // Stands for the next start of a program whose import was cut off. Nothing else restores the
    // indexes in this test, so start-up itself has to find the kept statements and run them.
    repository::schema::create_startup_indexes(db.pool());
    // Equal texts mean that the indexes were rebuilt from their kept SQL. Had the start-up
    // statement been used for idx_lta_library_track, its older definition would have been lost and
    // this comparison would fail.
    EXPECT_EQ(db.cli(indexes), before);
    // The kept rows have to go once the indexes are back, otherwise the table would still claim
    // that they are set aside.
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM set_aside_indexes"), "0\n");
    // The older definition of idx_lta_library_track comes back, not the start-up one.
    EXPECT_EQ(db.cli("SELECT group_concat(name, ', ') FROM pragma_index_info('idx_lta_library_track')"),
              "library_id, library_track_id\n");
}

// A write that comes while an index is built waits for that build only: it
// commits before the next build begins.
TEST(StartupIndexes, AWriteThatWaitsForAnIndexBuildGetsInBeforeTheNextOne) {
    // The test needs two writers at once: the main thread rebuilds the indexes, and a second
    // thread tries to store a rating while the first build holds the write lock.
    TestDatabase db;
    db.migrate();
    repository::schema::create_startup_indexes(db.pool());
    db.exec("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'Musique')");
    {
        auto conn = db.pool().acquire();
        // Fatal, since the checks on the number of builds at the end have no meaning unless twelve
        // indexes are waiting to be rebuilt.
        ASSERT_EQ(repository::library::set_aside_import_indexes(*conn), 12u);
    }
    // These rows come after the indexes were set aside because a catalogue that already holds a
    // file would be refused. They also give the second thread a track to rate.
    db.exec("INSERT INTO library_files (id, library_id, path, filename) VALUES ('f1', 1, '/m/a.flac', 'a.flac');"
            "INSERT INTO library_tracks (id, library_id, file_id, title, title_normalized) "
            "VALUES ('t1', 1, 'f1', 'Un', 'un')");

    // The names in the order in which the hook is called. Its size tells the hook which build it
    // is in.
    std::vector<std::string> built;
    std::string rating_at_second;  // committed when the second build begins
    // Declared outside the hook, because the hook starts the thread and the test has to join it
    // after the rebuild is over.
    std::thread rating;
    // The hook is called with the name of an index while that index is being built. It captures
    // the local variables by reference, so it must be taken out again before they go out of scope.
    repository::library::testing::set_index_build_hook([&](const std::string& name) {
        built.push_back(name);
        if (built.size() == 1) {
            // Inside the first build's transaction: the rating waits for its lock.
            rating = std::thread([&] { db.pool().execute("UPDATE library_tracks SET rating = 4 WHERE id = 't1'"); });
            // Bounds the wait, so that a waiter that is never seen ends in a failed check and not
            // in a test that hangs.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            // Starting the thread is not enough, as it may not have reached the database yet.
            // Polling until a waiter is seen makes sure that the write is already queued when the
            // first build ends. Without this the rating might arrive after the second build, and
            // the test would fail by chance.
            while (!helper::database::lock_waiter_seen(db.pool()) && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        } else if (built.size() == 2) {
            // Read by the separate sqlite3 program, which sees committed data only. The rating can
            // therefore appear here only if it was committed between the first build and this
            // moment. Otherwise the field is null and the output a bare line break.
            rating_at_second = db.cli("SELECT rating FROM library_tracks");
        }
    });
    std::size_t count = 0;
    {
        auto conn = db.pool().acquire();
        // Runs the builds, and with them the hook, on a connection of its own. The rating goes
        // through the pool as a separate write, which is why it has to wait for the lock in the
        // first place.
        count = repository::library::restore_set_aside_indexes(*conn);
    }
    // The hook lives outside this test and refers to its local variables, so it is cleared before
    // anything else is done. A build in a later test would otherwise call it with dead references.
    repository::library::testing::set_index_build_hook(nullptr);
    // Has to come before the end of the test: the thread uses the pool of db, and destroying a
    // std::thread that is still joinable ends the whole process.
    rating.join();
    EXPECT_EQ(count, 12u);
    EXPECT_EQ(built.size(), 12u);
    // The statement writes 4, but the column is declared REAL, so SQLite stores a floating-point
    // number and prints it as 4.0.
    EXPECT_EQ(rating_at_second, "4.0\n");
}

// A small catalogue: library 10 of profile 2 with one album, one artist and
// one track; the statements below run against it.
constexpr std::string_view kCatalogue = R"sql(
INSERT INTO profil (id, name) VALUES (2, 'Alice');
INSERT INTO queue_state (profil_id) VALUES (2);
INSERT INTO library (id, profil_id, name) VALUES (10, 2, 'Musique');
INSERT INTO library_cache (id, path) VALUES (100, '/m/a.flac');
INSERT INTO library_files (id, library_id, cache_id, path, filename) VALUES ('f1', 10, 100, '/m/a.flac', 'a.flac');
INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('ar1', 'Nina', 'nina', 'nina');
INSERT INTO library_artists (id, library_id, artist_id) VALUES ('la1', 10, 'ar1');
INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized) VALUES ('al1', 10, 'ar1', 'A', 'a');
INSERT INTO library_tracks (id, library_id, file_id, cache_id, artist_id, library_album_id, title, title_normalized)
    VALUES ('t1', 10, 'f1', 100, 'ar1', 'al1', 'Un', 'un');
INSERT INTO playlists (id, profil_id, name) VALUES (50, 2, 'P');
INSERT INTO playlist_items (playlist_id, library_track_id) VALUES (50, 't1');
INSERT INTO lyrics (track_id, source, fetched_at) VALUES ('t1', 'manual', 1);
)sql";

// One row of the behaviour table. The fields are plain pointers to string literals, so an unused
// statement or query is an empty string and not null, and the test can look at its first
// character.
struct BehaviourCase {
    // Shown by SCOPED_TRACE with a failure, so it should tell the cases apart.
    const char* what;
    const char* statement;  // run after the catalogue, as one script
    // Left empty where the statement itself is expected to fail. If that statement went through
    // after all, the result would be an empty text, in which the expected error is not found, so
    // the case fails.
    const char* query;      // read by the sqlite3 program afterwards
    const char* expected;   // its output, or "ERR:" + a part of the error
};

// Each case starts from a new copy of the catalogue, so their order does not matter. Linking album
// al1 to its artist raises the counters from 1|1 to 2|2, as the album brings one track and one
// album. The removal case first sets both to 0, where a plain subtraction would give -1. The
// artist of an album cannot be deleted because the foreign key wants to set
// library_albums.artist_id to null, which NOT NULL forbids. Text ids are 16 random bytes in hex,
// hence 32 characters.
const BehaviourCase kBehaviour[] = {
    {"counters after the catalogue", "", "SELECT total_tracks, total_albums, total_artists FROM library",
     "1|1|1\n"},
    {"library artist counters", "", "SELECT total_tracks, total_albums FROM library_artists", "1|1\n"},
    {"album link adds the album's tracks", "INSERT INTO library_album_artists (library_id, library_album_id, artist_id) VALUES (10, 'al1', 'ar1')",
     "SELECT total_tracks, total_albums FROM library_artists", "2|2\n"},
    {"album link removal stops at zero",
     "INSERT INTO library_album_artists (library_id, library_album_id, artist_id) VALUES (10, 'al1', 'ar1');"
     "UPDATE library_artists SET total_tracks = 0, total_albums = 0;"
     "DELETE FROM library_album_artists",
     "SELECT total_tracks, total_albums FROM library_artists", "0|0\n"},
    {"track delete counts down and cascades", "DELETE FROM library_tracks",
     "SELECT l.total_tracks, a.total_tracks, (SELECT COUNT(*) FROM playlist_items), (SELECT COUNT(*) FROM lyrics) "
     "FROM library l, library_albums a",
     "0|0|0|0\n"},
    {"profile 1 cannot be deleted", "DELETE FROM profil WHERE id = 1", "",
     "ERR:Impossible de supprimer le profil administrateur par défaut"},
    {"queue state 1 cannot be deleted", "DELETE FROM queue_state WHERE profil_id = 1", "",
     "ERR:Action interdite : Impossible de supprimer la config du profil par défaut"},
    {"another profile cascades everywhere", "DELETE FROM profil WHERE id = 2",
     "SELECT (SELECT COUNT(*) FROM library) + (SELECT COUNT(*) FROM library_tracks) + "
     "(SELECT COUNT(*) FROM playlists) + (SELECT COUNT(*) FROM queue_state WHERE profil_id = 2), "
     "(SELECT COUNT(*) FROM artists), (SELECT COUNT(*) FROM library_cache)",
     "0|1|1\n"},
    {"playlist update stamps updated_at", "UPDATE playlists SET name = name",
     "SELECT updated_at IS NOT NULL FROM playlists", "1\n"},
    {"a second default library is refused",
     "INSERT INTO library (profil_id, name, is_default) VALUES (2, 'x', 1), (2, 'y', 1)", "",
     "ERR:UNIQUE constraint failed: library.profil_id"},
    {"a pin names exactly one thing",
     "INSERT INTO library_pins (library_id, library_album_id, artist_id) VALUES (10, 'al1', 'ar1')", "",
     "ERR:CHECK constraint failed"},
    {"an artist still named by an album cannot go", "DELETE FROM artists", "",
     "ERR:NOT NULL constraint failed: library_albums.artist_id"},
    {"a cache row's removal clears the links", "DELETE FROM library_cache",
     "SELECT (SELECT cache_id IS NULL FROM library_files), (SELECT cache_id IS NULL FROM library_tracks)", "1|1\n"},
    {"queue entries need a queue state",
     "INSERT INTO queue_tracks (queue_id, profil_id, position, path, title) VALUES ('q', 3, 0, '/x', 'x')", "",
     "ERR:FOREIGN KEY constraint failed"},
    {"text ids are 32 lower-case hex digits",
     "INSERT INTO artists (name, name_normalized, sort_name) VALUES ('B', 'b', 'b')",
     "SELECT length(id), id = lower(id), id GLOB '[0-9a-f]*' FROM artists WHERE name = 'B'", "32|1|1\n"},
};

// Runs the migrations once and then gives each case a copy of the resulting file, which is cheaper
// than migrating again and keeps the cases apart. The start-up indexes are not created here, so
// the cases rest on what the migrations alone provide.
TEST(SchemaBehaviour, TriggersDefaultsAndConstraints) {
    TestDatabase db;
    db.migrate();
    db.close();  // the last connection folds the write-ahead log into the file
    auto pristine = db.file().string() + ".pristine";
    // Copies the main file only. That is a whole database because the pool was closed first: with
    // a connection still open, part of the schema could sit in the -wal file and be missing from
    // the copy.
    std::filesystem::copy_file(db.file(), pristine);
    for (const auto& c : kBehaviour) {
        SCOPED_TRACE(c.what);
        // The file of the previous case is still there, and copy_file would throw without
        // overwrite_existing.
        std::filesystem::copy_file(pristine, db.file(), std::filesystem::copy_options::overwrite_existing);
        // A -wal or -shm file left from the previous case belongs to the content just overwritten,
        // and SQLite could apply its pages to the new copy. Removing a file that does not exist is
        // no error, so the usual case after a clean close passes as well.
        std::filesystem::remove(db.file().string() + "-wal");
        std::filesystem::remove(db.file().string() + "-shm");
        // Stands outside the try block on purpose. An error in the catalogue script ends the test
        // as a failure and cannot be taken for the error that a case expects.
        db.exec(kCatalogue);
        std::string got;
        try {
            // Several cases have an empty statement and look only at what the catalogue script has
            // caused through the triggers.
            db.exec(c.statement);
            // Tests the first character, as the query is never null. The output is read by the
            // sqlite3 program, so it shows what has been committed.
            got = *c.query ? db.cli(c.query) : "";
        } catch (const std::exception& e) {
            // The prefix puts errors and query output into one variable and keeps them apart: a
            // case that expects rows and meets an error fails with the message in view.
            got = std::string("ERR:") + e.what();
        }
        // Needed before the next round replaces the file, since an open connection would go on
        // working with the old content and its write-ahead log. It also runs after an error,
        // because the catch block above has already dealt with the exception.
        db.close();
        // An expected error is searched for as a part of the message, with + 4 skipping the four
        // characters of "ERR:", so the wording that the database layer puts around SQLite's text
        // does not matter. Query output has to match exactly, down to the final line break.
        if (std::string_view(c.expected).starts_with("ERR:"))
            EXPECT_NE(got.find(c.expected + 4), std::string::npos) << got;
        else
            EXPECT_EQ(got, c.expected);
    }
}

}  // namespace
}  // namespace tavrelo::test
