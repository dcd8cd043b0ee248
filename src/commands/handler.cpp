#include "commands/handler.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <bit>
#include <cstring>
#include <exception>
#include <ostream>
#include <type_traits>
#include <utility>

#include "app/app_handle.hpp"
#include "commands/app/launch_command.hpp"
#include "commands/app/platform_command.hpp"
#include "commands/app/profil_command.hpp"
#include "commands/app/settings_command.hpp"
#include "commands/app/system_command.hpp"
#include "commands/app/window_command.hpp"
#include "commands/library/add_files_command.hpp"
#include "commands/network/amp_remote_command.hpp"
#include "commands/network/dlna_command.hpp"
#include "commands/network/server_command.hpp"
#include "commands/network/media_server_command.hpp"
#include "commands/network/network_player_command.hpp"
#include "commands/library/artist_split_command.hpp"
#include "commands/library/audit_command.hpp"
#include "commands/library/library_job_command.hpp"
#include "commands/library/library_manage_command.hpp"
#include "commands/library/listing_command.hpp"
#include "commands/library/sidebar_command.hpp"
#include "commands/library/composer_command.hpp"
#include "commands/library/cover_command.hpp"
#include "commands/library/library_command.hpp"
#include "commands/library/pin_command.hpp"
#include "commands/library/search_command.hpp"
#include "commands/online/scrobble_command.hpp"
#include "commands/audio/audio_command.hpp"
#include "commands/audio/device_command.hpp"
#include "commands/online/podcast_command.hpp"
#include "commands/playback/player_command.hpp"
#include "commands/playback/volume_command.hpp"
#include "commands/playback/media_controls_command.hpp"
#include "commands/playback/open_file_command.hpp"
#include "commands/playback/queue_command.hpp"
#include "commands/playback/recent_command.hpp"
#include "commands/playback/sleep_command.hpp"
#include "commands/tags/lyrics_command.hpp"
#include "commands/playlist/export_command.hpp"
#include "commands/playlist/liked_command.hpp"
#include "commands/playlist/playlist_command.hpp"
#include "commands/playlist/playlist_view_command.hpp"
#include "commands/playlist/smart_playlist_command.hpp"
#include "commands/servers/offline_command.hpp"
#include "commands/online/episode_command.hpp"
#include "commands/tags/metadata_command.hpp"
#include "commands/tags/picture_command.hpp"
#include "commands/tags/tag_batch_command.hpp"
#include "commands/tags/tag_command.hpp"
#include "commands/tags/tag_read_command.hpp"
#include "commands/tags/batch_command.hpp"
#include "commands/tags/clean_command.hpp"
#include "commands/tags/rename_command.hpp"
#include "commands/typed_args.hpp"
#include "commands/online/radio_command.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::commands {

namespace {

namespace asio = boost::asio;

constexpr CommandKind kSync = CommandKind::sync;
constexpr CommandKind kAsync = CommandKind::async;
constexpr CommandKind kBlocking = CommandKind::blocking;
constexpr bool kState = true;
constexpr bool kNoState = false;

// The command table. A command's body goes into its row as the last field
// (its header included above), a SyncBody in a kSync or kBlocking row, an
// AsyncBody in a kAsync one; none, or the other kind, stops the build:
//     {"get_library", Area::library, kAsync, kState, "libraryId", library::get_library},
// The names and keys are the page's; they are matched byte for byte. A key
// that the call may leave out ends in '?' ("path,options?"); the others are
// required. A malformed name or key, or a name listed twice, stops the build.
constexpr CommandSpec kCommands[] = {
    // Application state, database set-up and logging
    {"set_compact_mode", Area::app, kSync, kNoState, "active", app::set_compact_mode},
    {"set_compact_window_size", Area::app, kSync, kNoState, "width?,height?", app::set_compact_window_size},
    // Settings, profiles and platform features
    {"create_profile", Area::settings, kAsync, kState, "payload", app::create_profile},
    {"delete_profile", Area::settings, kAsync, kState, "profilId", app::delete_profile},
    {"get_all_profiles", Area::settings, kAsync, kState, "", app::get_all_profiles},
    {"get_all_settings", Area::settings, kAsync, kState, "", app::get_all_settings},
    {"get_light_effects_auto", Area::settings, kSync, kNoState, "", app::get_light_effects_auto},
    {"get_platform_features", Area::settings, kSync, kNoState, "", app::get_platform_features},
    {"get_profile", Area::settings, kAsync, kState, "profilId", app::get_profile},
    {"get_render_mode", Area::settings, kAsync, kState, "", app::get_render_mode},
    {"get_setting", Area::settings, kAsync, kState, "key", app::get_setting},
    {"notify_ui_ready", Area::settings, kAsync, kState, "", app::notify_ui_ready},
    {"profile_avatar_import", Area::settings, kAsync, kNoState, "source", app::profile_avatar_import},
    {"reset_application", Area::settings, kAsync, kState, "", app::reset_application},
    {"set_autostart_portal", Area::settings, kAsync, kNoState, "enabled", app::set_autostart_portal},
    {"set_dmabuf_mode", Area::settings, kAsync, kState, "value", app::set_dmabuf_mode},
    {"set_render_mode", Area::settings, kAsync, kState, "value", app::set_render_mode},
    {"set_setting", Area::settings, kAsync, kState, "key,value", app::set_setting},
    {"take_launch_commands", Area::settings, kSync, kNoState, "", app::take_launch_commands},
    {"update_profile", Area::settings, kAsync, kState, "payload", app::update_profile},
    // Library browsing, search and pins
    {"create_library_cache", Area::browse, kAsync, kState, "payload", library::create_library_cache},
    {"get_album", Area::browse, kBlocking, kState, "libraryAlbumId", library::get_album},
    {"get_albums", Area::browse, kAsync, kState, "libraryId,missingCover?", library::get_albums},
    {"get_artist", Area::browse, kAsync, kState, "libraryArtistId", library::get_artist},
    {"get_artists", Area::browse, kAsync, kState, "libraryId", library::get_artists},
    {"get_composers", Area::browse, kAsync, kState, "libraryId", library::get_composers},
    {"get_genres", Area::browse, kAsync, kState, "libraryId", library::get_genres},
    {"get_library_cache_id_by_path", Area::browse, kAsync, kState, "path", library::get_library_cache_id_by_path},
    {"get_library_dirs", Area::browse, kAsync, kState, "libraryId", library::get_library_dirs},
    {"get_library_last_scan", Area::browse, kAsync, kState, "libraryId", library::get_library_last_scan},
    {"get_library_pins", Area::browse, kBlocking, kState, "libraryId", library::get_library_pins},
    {"get_library_stats", Area::browse, kAsync, kState, "libraryId", library::get_library_stats},
    {"get_library_tag_keys", Area::browse, kAsync, kState, "libraryId", library::get_library_tag_keys},
    {"get_sidebar_covers", Area::browse, kAsync, kState, "profilId,sourceId?", library::get_sidebar_covers},
    {"get_track", Area::browse, kBlocking, kState, "libraryTrackId", library::get_track},
    {"get_track_artists", Area::browse, kAsync, kState, "trackId", library::get_track_artists},
    {"get_track_locations", Area::browse, kAsync, kState, "paths", library::get_track_locations},
    {"get_tracks", Area::browse, kAsync, kState, "libraryId", library::get_tracks},
    {"get_tracks_by_album", Area::browse, kAsync, kState, "libraryId,libraryAlbumId", library::get_tracks_by_album},
    {"get_tracks_by_composer", Area::browse, kAsync, kState, "libraryId,name", library::get_tracks_by_composer},
    {"get_tracks_by_dir", Area::browse, kAsync, kState, "libraryId,dirId", library::get_tracks_by_dir},
    {"get_tracks_by_genre", Area::browse, kAsync, kState, "libraryId,genre", library::get_tracks_by_genre},
    {"get_tracks_paginated", Area::browse, kBlocking, kState, "libraryId,offset,limit,sortBy?,sortDir?,filter?,missingCover?,quality?,favorites?,genre?", library::get_tracks_paginated},
    {"get_tracks_under_path", Area::browse, kAsync, kState, "libraryId,path", library::get_tracks_under_path},
    {"mark_track_played", Area::browse, kAsync, kState, "path", library::mark_track_played},
    {"pin_album", Area::browse, kAsync, kState, "libraryId,albumId", library::pin_album},
    {"pin_artist", Area::browse, kAsync, kState, "libraryId,artistId", library::pin_artist},
    {"search", Area::browse, kBlocking, kState, "query,limit?,profilId,sourceId?", library::search},
    {"set_track_rating", Area::browse, kAsync, kState, "trackId,rating?", library::set_track_rating},
    {"unpin_album", Area::browse, kAsync, kState, "libraryId,albumId", library::unpin_album},
    {"unpin_artist", Area::browse, kAsync, kState, "libraryId,artistId", library::unpin_artist},
    // Audio output back ends and DSD
    {"get_output_devices", Area::output, kAsync, kNoState, "", audio::get_output_devices},
    {"set_dop_preference", Area::output, kSync, kNoState, "enabled", audio::set_dop_preference},
    {"set_wasapi_exclusive_preference", Area::output, kSync, kNoState, "enabled", audio::set_wasapi_exclusive_preference},
    {"wasapi_default_device_name", Area::output, kSync, kNoState, "", audio::wasapi_default_device_name},
    {"wasapi_list_output_devices", Area::output, kSync, kNoState, "", audio::wasapi_list_output_devices},
    {"wasapi_probe_device_capabilities", Area::output, kSync, kNoState, "deviceId", audio::wasapi_probe_device_capabilities},
    {"wasapi_test_format_negotiation", Area::output, kSync, kNoState, "sourceRate,channels", audio::wasapi_test_format_negotiation},
    // Playback control, queue, history and media controls
    {"add_queue_track", Area::playback, kAsync, kState, "profilId,payload", playback::add_queue_track},
    {"clear_queue", Area::playback, kAsync, kState, "profilId", playback::clear_queue},
    {"clear_recent_files", Area::playback, kAsync, kState, "profilId,sourceId?", playback::clear_recent_files},
    {"disable_media_controls", Area::playback, kSync, kNoState, "", playback::disable_media_controls},
    {"enable_media_controls", Area::playback, kSync, kNoState, "", playback::enable_media_controls},
    {"get_audio_quality_status", Area::playback, kAsync, kState, "", audio::get_audio_quality_status},
    {"get_devices", Area::playback, kAsync, kNoState, "", playback::get_devices},
    {"get_progress", Area::playback, kAsync, kNoState, "", playback::get_progress},
    {"get_queue", Area::playback, kAsync, kState, "profilId", playback::get_queue},
    {"get_recent_files", Area::playback, kAsync, kState, "profilId,sourceId?", playback::get_recent_files},
    {"get_replay_gain_settings", Area::playback, kAsync, kState, "", audio::get_replay_gain_settings},
    {"get_volume", Area::playback, kAsync, kNoState, "", playback::get_volume},
    {"insert_recent_file", Area::playback, kAsync, kState, "profilId,path", playback::insert_recent_file},
    {"is_media_controls_active", Area::playback, kSync, kNoState, "", playback::is_media_controls_active},
    {"log_player_event", Area::playback, kSync, kNoState, "message", audio::log_player_event},
    {"mute", Area::playback, kAsync, kNoState, "", playback::mute},
    {"open_file", Area::playback, kAsync, kNoState, "path", playback::open_file},
    {"open_files", Area::playback, kAsync, kNoState, "directory", playback::open_files},
    {"pause_play", Area::playback, kAsync, kNoState, "", playback::pause_play},
    {"play_file", Area::playback, kAsync, kNoState, "path", playback::play_file},
    {"playback_speed", Area::playback, kSync, kNoState, "", audio::playback_speed},
    {"remove_queue_track", Area::playback, kAsync, kState, "profilId,queueId", playback::remove_queue_track},
    {"remove_recent_file", Area::playback, kAsync, kState, "profilId,path", playback::remove_recent_file},
    {"replace_queue_tracks", Area::playback, kAsync, kState, "profilId,payload", playback::replace_queue_tracks},
    {"save_playback_position", Area::playback, kAsync, kState, "profilId,path,position,duration?", playback::save_playback_position},
    {"seek_to", Area::playback, kAsync, kNoState, "position", playback::seek_to},
    {"set_audio_quality_setting", Area::playback, kAsync, kState, "value", audio::set_audio_quality_setting},
    {"set_device", Area::playback, kAsync, kNoState, "deviceName?", playback::set_device},
    {"set_gapless", Area::playback, kSync, kNoState, "enabled", audio::set_gapless},
    {"set_next_track", Area::playback, kAsync, kState, "path?", audio::set_next_track},
    {"set_replay_gain_settings", Area::playback, kAsync, kState, "mode,preampDb", audio::set_replay_gain_settings},
    {"set_sleep_blocked", Area::playback, kSync, kNoState, "bloquer", playback::set_sleep_blocked},
    {"set_volume", Area::playback, kAsync, kNoState, "volume", playback::set_volume},
    {"stop_play", Area::playback, kAsync, kNoState, "", playback::stop_play},
    {"update_media_metadata", Area::playback, kSync, kNoState, "payload", playback::update_media_metadata},
    {"update_media_playback", Area::playback, kSync, kNoState, "payload", playback::update_media_playback},
    {"update_queue_state_index", Area::playback, kAsync, kState, "profilId,currentIndex", playback::update_queue_state_index},
    {"update_queue_state_repeat_mode", Area::playback, kAsync, kState, "profilId,repeatMode", playback::update_queue_state_repeat_mode},
    {"update_queue_state_shuffled", Area::playback, kAsync, kState, "profilId,isShuffled", playback::update_queue_state_shuffled},
    // Library management
    {"add_directory", Area::library, kAsync, kState, "libraryId,directory", library::add_directory},
    {"add_files", Area::library, kAsync, kState, "libraryId,files", library::add_files},
    {"artist_check_report", Area::library, kAsync, kState, "runId?", library::artist_check_report},
    {"artist_check_start", Area::library, kAsync, kState, "", library::artist_check_start},
    {"create_library", Area::library, kAsync, kState, "payload", library::create_library},
    {"get_libraries", Area::library, kAsync, kState, "profilId", library::get_libraries},
    {"get_library", Area::library, kAsync, kState, "libraryId", library::get_library},
    {"list_directory", Area::library, kAsync, kState, "libraryId,path", library::list_directory},
    {"relocate_library_root", Area::library, kAsync, kState, "oldRoot,newRoot", library::relocate_library_root},
    {"remove_library", Area::library, kAsync, kState, "libraryId", library::remove_library},
    {"remove_library_dir", Area::library, kAsync, kState, "dirId", library::remove_library_dir},
    {"rename_library", Area::library, kAsync, kState, "libraryId,name", library::rename_library},
    {"repair_artist_links", Area::library, kAsync, kState, "libraryId?", library::repair_artist_links},
    {"rescan_library", Area::library, kAsync, kState, "libraryId", library::rescan_library},
    {"rescan_library_dir", Area::library, kAsync, kState, "libraryId,dirId", library::rescan_library_dir},
    {"set_default_library", Area::library, kAsync, kState, "libraryId", library::set_default_library},
    // Covers, thumbnails and artist images
    {"apply_deezer_cover", Area::covers, kAsync, kState, "albumId,coverUrl", library::apply_deezer_cover},
    {"clean_image_cache", Area::covers, kAsync, kState, "", library::clean_image_cache},
    {"fetch_album_cover", Area::covers, kAsync, kState, "albumId,albumTitle,artistName?", library::fetch_album_cover},
    {"fetch_all_album_covers", Area::covers, kAsync, kState, "libraryId", library::fetch_all_album_covers},
    {"fetch_all_artist_images", Area::covers, kAsync, kState, "force", library::fetch_all_artist_images},
    {"fetch_artist_image", Area::covers, kAsync, kState, "artistId,artistName", library::fetch_artist_image},
    {"fetch_composer_image", Area::covers, kAsync, kState, "name", library::fetch_composer_image},
    {"get_albums_by_artist", Area::covers, kAsync, kState, "libraryId,artistId", library::get_albums_by_artist},
    {"get_mix_genres", Area::covers, kAsync, kState, "libraryId", library::get_mix_genres},
    {"get_mix_tracks", Area::covers, kAsync, kState, "libraryId,kind,genre?,decennie?,annee?,limit", library::get_mix_tracks},
    {"get_similar_artists", Area::covers, kAsync, kState, "libraryId,artistId,limit?", library::get_similar_artists},
    {"get_track_letter_offsets", Area::covers, kAsync, kState, "libraryId,sortDir?,filter?,missingCover?,quality?,favorites?,genre?", library::get_track_letter_offsets},
    {"get_tracks_by_artist", Area::covers, kAsync, kState, "libraryId,artistId", library::get_tracks_by_artist},
    {"get_tracks_by_artist_paginated", Area::covers, kAsync, kState, "libraryId,artistId,limit?,offset?", library::get_tracks_by_artist_paginated},
    {"get_tracks_by_years", Area::covers, kAsync, kState, "libraryId,debut,fin", library::get_tracks_by_years},
    {"read_cover_as_base64", Area::covers, kSync, kState, "path", library::read_cover_as_base64},
    {"resolve_blurred_cover", Area::covers, kAsync, kState, "path,saturation,flou", library::resolve_blurred_cover},
    {"resolve_cover_thumbnail", Area::covers, kSync, kNoState, "path", library::resolve_cover_thumbnail},
    {"search_deezer_covers", Area::covers, kAsync, kNoState, "query,limit?", library::search_deezer_covers},
    {"set_album_cover", Area::covers, kAsync, kState, "albumId,imagePath", library::set_album_cover},
    // Artist splitting, composers and album merging
    {"artist_check_name", Area::artists, kAsync, kState, "name", library::artist_check_name},
    {"artist_check_running", Area::artists, kSync, kNoState, "", library::artist_check_running},
    {"artist_is_doubtful", Area::artists, kSync, kNoState, "name", library::artist_is_doubtful},
    {"artist_rule_set", Area::artists, kAsync, kState, "name,decision,parts", library::artist_rule_set},
    {"cancel_task", Area::artists, kSync, kNoState, "taskId", library::cancel_task},
    {"composer_split_config", Area::artists, kSync, kNoState, "", library::composer_split_config},
    {"save_thumbnail", Area::artists, kSync, kNoState, "imageData", library::save_thumbnail},
    {"save_thumbnail_from_file", Area::artists, kSync, kNoState, "path", library::save_thumbnail_from_file},
    // Tag reading and writing
    typed_row<tags::PathArgs, tags::can_write_tags>("can_write_tags", Area::tags, kSync, kNoState),
    typed_row<tags::PathArgs, tags::get_file_tags>("get_file_tags", Area::tags, kAsync, kNoState),
    {"metadata_match_album", Area::tags, kAsync, kNoState, "source,albumId,tracks", tags::metadata_match_album},
    {"metadata_search_albums", Area::tags, kAsync, kNoState, "source,query,limit?", tags::metadata_search_albums},
    {"metadata_search_tracks", Area::tags, kAsync, kNoState, "source,query,limit?", tags::metadata_search_tracks},
    {"metadata_track_values", Area::tags, kAsync, kNoState, "source,trackId", tags::metadata_track_values},
    typed_row<tags::PathArgs, tags::prepare_image>("prepare_image", Area::tags, kAsync, kState),
    typed_row<tags::UrlArgs, tags::prepare_image_from_url>("prepare_image_from_url", Area::tags, kAsync, kNoState),
    typed_row<tags::PathArgs, tags::read_track_images>("read_track_images", Area::tags, kAsync, kNoState),
    typed_row<tags::PathArgs, tags::read_track_tags>("read_track_tags", Area::tags, kAsync, kNoState),
    typed_row<tags::PathsArgs, tags::read_workshop_tracks>("read_workshop_tracks", Area::tags, kAsync, kNoState),
    typed_row<tags::BatchEditArgs, tags::write_tags_batch>("write_tags_batch", Area::tags, kAsync, kState),
    typed_row<tags::EachEditArgs, tags::write_tags_each>("write_tags_each", Area::tags, kAsync, kState),
    typed_row<tags::TrackEditArgs, tags::write_track_tags>("write_track_tags", Area::tags, kAsync, kState),
    // Tag cleaning, renaming, audit and batch journal
    {"apply_rename", Area::batch, kAsync, kState, "libraryId?,pattern,restructure,moves,options?", tags::apply_rename},
    {"audit_library", Area::batch, kAsync, kState, "libraryId", library::audit_library},
    {"cancel_batch", Area::batch, kSync, kState, "jobId", tags::cancel_batch},
    {"check_pattern", Area::batch, kSync, kNoState, "pattern", tags::check_pattern},
    {"clean_tags", Area::batch, kSync, kNoState, "values,rules", tags::clean_tags},
    {"list_batch_journal", Area::batch, kAsync, kState, "limit?", tags::list_batch_journal},
    {"order_moves", Area::batch, kSync, kNoState, "moves", tags::order_moves},
    {"preview_rename", Area::batch, kAsync, kState, "files,pattern,restructure,libraryRoot?", tags::preview_rename},
    {"undo_batch", Area::batch, kAsync, kState, "batchId", tags::undo_batch},
    // Playlists, smart playlists, liked tracks and export/import
    {"add_track_liked", Area::playlists, kAsync, kState, "path,profilId", playlist::add_track_liked},
    {"add_track_to_playlist", Area::playlists, kAsync, kState, "playlistId,libraryTrackId?,path?", playlist::add_track_to_playlist},
    {"count_smart_playlist", Area::playlists, kAsync, kState, "rules,sourceId?", playlist::count_smart_playlist},
    {"create_playlist", Area::playlists, kAsync, kState, "payload", playlist::create_playlist},
    {"create_smart_playlist", Area::playlists, kAsync, kState, "profilId,name,color?,icon?,rules,isMix?,sourceId?", playlist::create_smart_playlist},
    {"delete_playlist", Area::playlists, kAsync, kState, "playlistId", playlist::delete_playlist},
    {"export_settings_and_playlists", Area::playlists, kAsync, kState, "path", playlist::export_settings_and_playlists},
    {"get_playlist", Area::playlists, kAsync, kState, "playlistId", playlist::get_playlist},
    {"get_playlist_tracks", Area::playlists, kAsync, kState, "playlistId", playlist::get_playlist_tracks},
    {"get_playlist_tracks_view", Area::playlists, kAsync, kState, "playlistId,offset?,limit?", playlist::get_playlist_tracks_view},
    {"get_playlists", Area::playlists, kAsync, kState, "profilId,sourceId?", playlist::get_playlists},
    {"get_rule_vocabulary", Area::playlists, kSync, kNoState, "", playlist::get_rule_vocabulary},
    {"get_smart_playlist_rules", Area::playlists, kAsync, kState, "playlistId", playlist::get_smart_playlist_rules},
    {"get_tracks_liked", Area::playlists, kAsync, kState, "profilId,sourceId?", playlist::get_tracks_liked},
    {"get_tracks_view_by_paths", Area::playlists, kAsync, kState, "paths", playlist::get_tracks_view_by_paths},
    {"import_settings_and_playlists", Area::playlists, kAsync, kState, "path,options?", playlist::import_settings_and_playlists},
    {"playlist_export_m3u", Area::playlists, kAsync, kState, "playlistId,dest", playlist::playlist_export_m3u},
    {"playlist_import_m3u", Area::playlists, kAsync, kState, "profilId,paths", playlist::playlist_import_m3u},
    {"preview_import", Area::playlists, kAsync, kState, "path,options?", playlist::preview_import},
    {"preview_smart_playlist", Area::playlists, kAsync, kState, "rules,sourceId?", playlist::preview_smart_playlist},
    {"remove_track_from_playlist", Area::playlists, kAsync, kState, "playlistItemId", playlist::remove_track_from_playlist},
    {"remove_track_liked", Area::playlists, kAsync, kState, "path,profilId", playlist::remove_track_liked},
    {"reorder_playlists", Area::playlists, kAsync, kState, "profilId,ids", playlist::reorder_playlists},
    {"set_playlist_pinned", Area::playlists, kAsync, kState, "playlistId,pinned", playlist::set_playlist_pinned},
    {"update_playlist", Area::playlists, kAsync, kState, "payload", playlist::update_playlist},
    {"update_smart_playlist", Area::playlists, kAsync, kState, "playlistId,name?,color?,icon?,rules", playlist::update_smart_playlist},
    // Lyrics and metadata sources
    typed_row<tags::PathArgs, tags::get_lyrics>("get_lyrics", Area::lyrics, kAsync, kState),
    typed_row<tags::PathArgs, tags::refresh_lyrics>("refresh_lyrics", Area::lyrics, kAsync, kState),
    // Podcast downloads and episode streaming
    {"podcast_clear_history", Area::podcast_downloads, kAsync, kState, "profilId", online::podcast_clear_history},
    {"podcast_refresh", Area::podcast_downloads, kAsync, kState, "podcastId?", online::podcast_refresh},
    // Podcast commands
    {"get_podcast", Area::podcasts, kAsync, kState, "podcastId", online::get_podcast},
    {"get_podcast_downloads", Area::podcasts, kAsync, kState, "profilId", online::get_podcast_downloads},
    {"get_podcast_episode", Area::podcasts, kAsync, kState, "episodeId", online::get_podcast_episode},
    {"get_podcast_episodes", Area::podcasts, kAsync, kState, "podcastId", online::get_podcast_episodes},
    {"get_podcast_latest", Area::podcasts, kAsync, kState, "profilId,limit?", online::get_podcast_latest},
    {"get_podcasts", Area::podcasts, kAsync, kState, "profilId", online::get_podcasts},
    {"podcast_chapters", Area::podcasts, kAsync, kState, "path", online::podcast_chapters},
    {"podcast_delete_download", Area::podcasts, kAsync, kState, "episodeId", online::podcast_delete_download},
    {"podcast_delete_downloads", Area::podcasts, kAsync, kState, "profilId,podcastId?,playedOnly", online::podcast_delete_downloads},
    {"podcast_download", Area::podcasts, kAsync, kState, "episodeId", online::podcast_download},
    {"podcast_empty_listen", Area::podcasts, kAsync, kState, "profilId", online::podcast_empty_listen},
    {"podcast_export_opml", Area::podcasts, kAsync, kState, "profilId,path", online::podcast_export_opml},
    {"podcast_hide_from_listen", Area::podcasts, kAsync, kState, "podcastId", online::podcast_hide_from_listen},
    {"podcast_import_opml", Area::podcasts, kAsync, kState, "profilId,path", online::podcast_import_opml},
    {"podcast_preview", Area::podcasts, kAsync, kNoState, "url", online::podcast_preview},
    {"podcast_resume_position", Area::podcasts, kAsync, kState, "path", online::podcast_resume_position},
    {"podcast_search", Area::podcasts, kAsync, kNoState, "term,country", online::podcast_search},
    {"podcast_set_all_played", Area::podcasts, kAsync, kState, "podcastId", online::podcast_set_all_played},
    {"podcast_set_played", Area::podcasts, kAsync, kState, "episodeId,played", online::podcast_set_played},
    {"podcast_set_position", Area::podcasts, kAsync, kState, "episodeId,position", online::podcast_set_position},
    {"podcast_set_speed", Area::podcasts, kAsync, kState, "path,speed", online::podcast_set_speed},
    {"podcast_subscribe", Area::podcasts, kAsync, kState, "profilId,url", online::podcast_subscribe},
    {"podcast_top", Area::podcasts, kAsync, kNoState, "country,genre?", online::podcast_top},
    {"podcast_unsubscribe", Area::podcasts, kAsync, kState, "podcastId", online::podcast_unsubscribe},
    {"set_podcast_auto_download", Area::podcasts, kAsync, kState, "podcastId,on", online::set_podcast_auto_download},
    {"set_podcast_pinned", Area::podcasts, kAsync, kState, "podcastId,pinned", online::set_podcast_pinned},
    {"set_podcasts_enabled", Area::podcasts, kSync, kNoState, "enabled", online::set_podcasts_enabled},
    // Internet radio
    typed_row<online::RadioProfileArgs, online::clear_radio_history>("clear_radio_history", Area::radio, kAsync, kState),
    typed_row<online::RadioProfileArgs, online::clear_radio_titles>("clear_radio_titles", Area::radio, kAsync, kState),
    typed_row<online::RadioProfileArgs, online::get_radio_recent>("get_radio_recent", Area::radio, kAsync, kState),
    typed_row<online::RadioProfileArgs, online::get_radio_titles>("get_radio_titles", Area::radio, kAsync, kState),
    typed_row<online::RadioProfileArgs, online::get_radios>("get_radios", Area::radio, kAsync, kState),
    typed_row<online::RadioAddArgs, online::radio_add>("radio_add", Area::radio, kAsync, kState),
    {"radio_go_live", Area::radio, kAsync, kNoState, "", online::radio_go_live},
    typed_row<online::RadioUrlArgs, online::radio_logo>("radio_logo", Area::radio, kAsync, kNoState),
    typed_row<online::RadioPlayArgs, online::radio_play>("radio_play", Area::radio, kAsync, kState),
    typed_row<online::RadioIdArgs, online::radio_remove>("radio_remove", Area::radio, kAsync, kState),
    typed_row<online::RadioRenameArgs, online::radio_rename>("radio_rename", Area::radio, kAsync, kState),
    typed_row<online::RadioUrlArgs, online::radio_resolve>("radio_resolve", Area::radio, kAsync, kNoState),
    typed_row<online::RadioSearchArgs, online::radio_search>("radio_search", Area::radio, kAsync, kNoState),
    typed_row<online::RadioStreamArgs, online::radio_set_stream>("radio_set_stream", Area::radio, kAsync, kState),
    {"radio_status", Area::radio, kAsync, kState, "", online::radio_status},
    {"radio_stop", Area::radio, kAsync, kNoState, "", online::radio_stop},
    typed_row<online::RadioTopArgs, online::radio_top>("radio_top", Area::radio, kAsync, kNoState),
    typed_row<online::RadioVariantsArgs, online::radio_variants>("radio_variants", Area::radio, kAsync, kNoState),
    {"reorder_radios", Area::radio, kAsync, kState, "profilId,ids", online::reorder_radios},
    typed_row<online::RadiosEnabledArgs, online::set_radios_enabled>("set_radios_enabled", Area::radio, kSync, kNoState),
    // Scrobbling
    {"lastfm_begin", Area::scrobbling, kAsync, kNoState, "profilId,apiKey?,apiSecret?", online::lastfm_begin},
    {"lastfm_cancel", Area::scrobbling, kSync, kNoState, "profilId", online::lastfm_cancel},
    {"lastfm_disconnect", Area::scrobbling, kAsync, kState, "profilId", online::lastfm_disconnect},
    {"lastfm_finish", Area::scrobbling, kAsync, kState, "profilId", online::lastfm_finish},
    {"lastfm_has_builtin_key", Area::scrobbling, kSync, kNoState, "", online::lastfm_has_builtin_key},
    {"lastfm_set_now_playing", Area::scrobbling, kAsync, kState, "profilId,on", online::lastfm_set_now_playing},
    {"lastfm_status", Area::scrobbling, kAsync, kState, "profilId", online::lastfm_status},
    {"listenbrainz_connect", Area::scrobbling, kAsync, kState, "profilId,token", online::listenbrainz_connect},
    {"listenbrainz_disconnect", Area::scrobbling, kAsync, kState, "profilId", online::listenbrainz_disconnect},
    {"listenbrainz_set_now_playing", Area::scrobbling, kAsync, kState, "profilId,on", online::listenbrainz_set_now_playing},
    {"listenbrainz_status", Area::scrobbling, kAsync, kState, "profilId", online::listenbrainz_status},
    {"scrobble_listen", Area::scrobbling, kAsync, kState, "profilId,path,listenedAt", online::scrobble_listen},
    {"scrobble_now_playing", Area::scrobbling, kAsync, kState, "profilId,path", online::scrobble_now_playing},
    // Media-server catalogue synchronisation
    {"server_add_libraries", Area::server_sync, kAsync, kState, "serverId,folderIds", network::server_add_libraries},
    {"server_remove", Area::server_sync, kAsync, kState, "serverId", network::server_remove},
    {"server_set_pin_playlists", Area::server_sync, kAsync, kState, "serverId,pin", network::server_set_pin_playlists},
    {"server_sync", Area::server_sync, kAsync, kState, "libraryId", network::server_sync},
    // Media-server commands and offline copies
    {"get_servers", Area::servers, kAsync, kState, "profilId", network::get_servers},
    {"offline_add", Area::servers, kAsync, kState, "paths", servers::offline_add},
    {"offline_list", Area::servers, kAsync, kState, "", servers::offline_list},
    {"offline_remove", Area::servers, kAsync, kState, "paths", servers::offline_remove},
    {"server_add", Area::servers, kAsync, kState, "profilId,kind?,url,username,password?,apiKey?,name?,folderIds", network::server_add},
    {"server_browse", Area::servers, kAsync, kNoState, "url,objectId", network::server_browse},
    {"server_discover", Area::servers, kAsync, kState, "", network::server_discover},
    {"server_folders", Area::servers, kAsync, kState, "serverId", network::server_folders},
    {"server_probe", Area::servers, kAsync, kNoState, "kind?,url,username,password?,apiKey?", network::server_probe},
    {"server_rename", Area::servers, kAsync, kState, "serverId,name", network::server_rename},
    {"server_set_enabled", Area::servers, kAsync, kState, "serverId,enabled", network::server_set_enabled},
    {"server_set_transcode", Area::servers, kAsync, kState, "serverId,format?,bitrate?", network::server_set_transcode},
    {"servers_check", Area::servers, kAsync, kState, "profilId", network::servers_check},
    // DLNA media server
    {"dlna_get_settings", Area::dlna, kAsync, kState, "", network::dlna_get_settings},
    {"dlna_start", Area::dlna, kAsync, kState, "", network::dlna_start},
    {"dlna_status", Area::dlna, kAsync, kState, "", network::dlna_status},
    {"dlna_stop", Area::dlna, kAsync, kState, "", network::dlna_stop},
    {"dlna_update_settings", Area::dlna, kAsync, kState, "friendlyName?,port?", network::dlna_update_settings},
    // Network renderers
    {"network_player_select", Area::renderers, kAsync, kState, "id?", network::network_player_select},
    {"network_player_selected", Area::renderers, kSync, kNoState, "", network::network_player_selected},
    // AirPlay sender
    {"network_players_discover", Area::airplay, kAsync, kNoState, "", network::network_players_discover},
    {"set_airplay_enabled", Area::airplay, kAsync, kNoState, "enabled", network::set_airplay_enabled},
    {"set_network_players_enabled", Area::airplay, kAsync, kNoState, "enabled", network::set_network_players_enabled},
    // Amplifier remote control
    {"amp_remote_cover", Area::amp, kSync, kNoState, "", network::amp_remote_cover},
    {"amp_remote_discover", Area::amp, kAsync, kNoState, "", network::amp_remote_discover},
    {"amp_remote_select", Area::amp, kAsync, kState, "amp?", network::amp_remote_select},
    {"amp_remote_send", Area::amp, kSync, kNoState, "command", network::amp_remote_send},
    {"amp_remote_status", Area::amp, kSync, kNoState, "", network::amp_remote_status},
    {"set_amp_remote_enabled", Area::amp, kAsync, kState, "enabled", network::set_amp_remote_enabled},
};

constexpr std::size_t kCommandCount = std::size(kCommands);

// ---- the name index -------------------------------------------------------
//
// Open addressing over a power-of-two slot array, built while compiling.
// The hash reads the name as two or three machine words (its first and last
// 4 or 8 bytes, and 8 from its middle when it is longer than 16) rather than
// byte by byte, because most names share long prefixes ("get_tracks_by_")
// and a byte loop would cost more than the rest of the lookup. With 287 names
// in 1024 slots a lookup is one length test, one hash and in the usual case
// one comparison; std::string_view's equality compares the lengths first, so
// only names of the call's length are ever compared byte by byte.

constexpr std::size_t kSlotBits = 10;
constexpr std::size_t kSlotCount = std::size_t{1} << kSlotBits;
constexpr std::uint16_t kEmptySlot = 0xffff;
static_assert(kCommandCount * 3 < kSlotCount, "the index must stay sparse");

// Loads `n` (4 or 8) bytes as one word. Only the build of the index needs the
// byte loop; at run time it is one unaligned load, which reads the same word
// only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "the name index loads little-endian words");
constexpr std::uint64_t load_word(std::string_view name, std::size_t at, std::size_t n) noexcept {
    if (std::is_constant_evaluated()) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < n; ++i)
            word |= std::uint64_t{static_cast<unsigned char>(name[at + i])} << (8 * i);
        return word;
    }
    if (n == 8) {
        std::uint64_t word;
        std::memcpy(&word, name.data() + at, 8);
        return word;
    }
    std::uint32_t word;
    std::memcpy(&word, name.data() + at, 4);
    return word;
}

// Needs at least 4 bytes: callers test the length first.
constexpr std::size_t name_slot(std::string_view name) noexcept {
    const std::size_t n = name.size();
    std::uint64_t first, last, middle = 0;
    if (n >= 8) {
        first = load_word(name, 0, 8);
        last = load_word(name, n - 8, 8);
        if (n > 16) middle = load_word(name, n / 2 - 4, 8);
    } else {
        first = load_word(name, 0, 4);
        last = load_word(name, n - 4, 4);
    }
    std::uint64_t h = (first * 0x9e3779b97f4a7c15ull) ^ (last * 0xc2b2ae3d27d4eb4full) ^
                      (middle * 0x165667b19e3779f9ull) ^ n;
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    // The high bits of a product depend on every bit of its factors.
    return static_cast<std::size_t>(h >> (64 - kSlotBits));
}

constexpr bool valid_name(std::string_view name) {
    if (name.size() < kMinCommandNameLength || name.size() > kMaxCommandNameLength) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

constexpr bool valid_keys(const CommandSpec& spec) {
    for (ArgKey key : spec.arg_keys()) {
        if (key.name.empty()) return false;
        for (char c : key.name)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

struct NameIndex {
    std::array<std::uint16_t, kSlotCount> slots{};
    std::size_t longest_probe = 0;  // slots visited by the worst hit
};

// A malformed name or key list, or a name given twice, stops the build here.
constexpr NameIndex build_index() {
    NameIndex index;
    for (auto& slot : index.slots) slot = kEmptySlot;
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        const CommandSpec& spec = kCommands[i];
        if (!valid_name(spec.name)) throw std::logic_error("malformed command name");
        if (!valid_keys(spec)) throw std::logic_error("malformed argument keys");
        std::size_t slot = name_slot(spec.name);
        std::size_t probe = 1;
        while (index.slots[slot] != kEmptySlot) {
            if (kCommands[index.slots[slot]].name == spec.name) throw std::logic_error("command listed twice");
            slot = (slot + 1) & (kSlotCount - 1);
            ++probe;
        }
        index.slots[slot] = static_cast<std::uint16_t>(i);
        if (probe > index.longest_probe) index.longest_probe = probe;
    }
    return index;
}

constexpr NameIndex kIndex = build_index();
// A new name that lengthens the chains this much calls for other multipliers.
static_assert(kIndex.longest_probe <= 8, "the name index hashes too many names together");

// ---- running a call -------------------------------------------------------

const state::AppState* state_for(const CommandSpec& spec, const AppHandle& app) {
    if (!spec.receives_state) return nullptr;
    const state::AppState* state = app.try_state();
    if (state == nullptr) throw CommandError(state_not_managed_text(spec.name));
    return state;
}

// The text a failure answers. Only an exception outside std::exception is a
// fault of the program rather than an answer, so only that one is logged.
Answer failure_answer(std::string_view name, std::exception_ptr error) {
    Answer answer;
    answer.ok = false;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        answer.error = e.what();
    } catch (...) {
        helper::task::log_task_panic(std::current_exception());
        answer.error = "la commande " + std::string(name) + " a échoué sans message";
    }
    return answer;
}

Answer value_answer(Json value) {
    Answer answer;
    answer.value = std::move(value);
    return answer;
}

// Answers the call once; a failing resolver is the shell's fault and must
// not reach the caller (for a task it would end the task root).
void resolve(Resolver& resolver, Answer answer) noexcept {
    try {
        if (resolver) resolver(std::move(answer));
    } catch (...) {
        helper::task::log_task_panic(std::current_exception());
    }
}

void run_sync(const CommandSpec& spec, AppHandle& app, CommandCall& call) {
    Answer answer;
    try {
        const state::AppState* state = state_for(spec, app);
        CommandArgs args(spec.name, call.args, call.bytes_payload);
        CommandContext context{args, state, &app};
        answer = value_answer(spec.body.sync()(context));
        answer.raw = std::move(context.raw_answer);
    } catch (...) {
        answer = failure_answer(spec.name, std::current_exception());
    }
    resolve(call.resolver, std::move(answer));
}

// The task of an asynchronous call: it owns the call (and a copy of its row,
// which may be a caller's own) from here to the answer. Nothing the command
// throws escapes it.
asio::awaitable<void> run_async(CommandSpec spec, AppHandle& app, CommandCall call) {
    Answer answer;
    try {
        const state::AppState* state = state_for(spec, app);
        CommandArgs args(spec.name, call.args, call.bytes_payload);
        CommandContext context{args, state, &app};
        // Named, not a temporary inside the co_await (GCC 12 may destroy
        // those twice).
        auto running = spec.body.async()(context);
        Json value = co_await std::move(running);
        answer = value_answer(std::move(value));
        answer.raw = std::move(context.raw_answer);
    } catch (...) {
        answer = failure_answer(spec.name, std::current_exception());
    }
    resolve(call.resolver, std::move(answer));
    // A task that never suspended would take one more trip through the
    // scheduler before its (empty) completion: with a worker per processor
    // that trip wakes an idle worker for nothing and doubles the latency of
    // the next call. Marking the task as switched completes it here.
    (co_await asio::detail::awaitable_thread_has_context_switched{}) = true;
}

std::string_view kind_name(CommandKind kind) noexcept {
    switch (kind) {
        case CommandKind::sync: return "sync";
        case CommandKind::async: return "async";
        case CommandKind::blocking: return "blocking";
    }
    return "?";
}

}  // namespace

std::span<const CommandSpec> command_table() noexcept { return kCommands; }

const CommandSpec* find_command(std::string_view name) noexcept {
    if (name.size() < kMinCommandNameLength || name.size() > kMaxCommandNameLength) return nullptr;
    for (std::size_t slot = name_slot(name);; slot = (slot + 1) & (kSlotCount - 1)) {
        std::uint16_t i = kIndex.slots[slot];
        if (i == kEmptySlot) return nullptr;
        if (kCommands[i].name == name) return &kCommands[i];
    }
}

void handle_call(const CommandSpec& spec, AppHandle& app, CommandCall&& call) {
    switch (spec.kind) {
        case CommandKind::sync: run_sync(spec, app, call); return;
        case CommandKind::async: helper::task::spawn_detached(app.runtime(), run_async(spec, app, std::move(call))); return;
        case CommandKind::blocking:
            // The row is copied, as for a task: it may be a caller's own.
            app.runtime().post_blocking(
                [spec, &app, call = std::move(call)]() mutable { run_sync(spec, app, call); });
            return;
    }
}

bool invoke_dispatch(AppHandle& app, CommandCall&& call) {
    const CommandSpec* spec = find_command(call.name);
    if (spec == nullptr) return false;
    handle_call(*spec, app, std::move(call));
    return true;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string state_not_managed_text(std::string_view name) {
    return "state `" + std::string(state::kAppStateTypeName) + "` is not managed for command `" + std::string(name) +
           "`: it must be managed before the command is called";
}

void write_command_table_tsv(std::ostream& out) {
    for (const CommandSpec& spec : kCommands) {
        out << spec.name << '\t' << kind_name(spec.kind) << '\t'
            << (spec.receives_state ? "state" : "nostate") << '\t';
        bool first = true;
        for (ArgKey key : spec.arg_keys()) {
            if (!first) out << ',';
            out << key.name;
            if (key.optional) out << '?';
            first = false;
        }
        if (!spec.key_types.empty()) out << '\t' << spec.key_types;
        out << '\n';
    }
}

}  // namespace tavrelo::commands
