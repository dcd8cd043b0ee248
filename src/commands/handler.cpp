/*
 * Finds a command's row by name in a table fixed at compile time and runs its body, so that a call
 * ends in one Answer handed to its resolver. invoke_dispatch looks the name up in a hash index
 * built with the table; handle_call then picks the route: the calling thread, a spawned task or a
 * pool. Rows marked answered_where_called may be tried on the calling thread first, steered by the
 * time their last call took, which is kept in an array parallel to the table. What a body throws
 * becomes an error answer through failure_answer.
 */
#include "commands/handler.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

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
#include "commands/path_fence.hpp"
#include "commands/typed_args.hpp"
#include "entity/batch.hpp"
#include "entity/browse.hpp"
#include "entity/browse_payload.hpp"
#include "entity/catalogue_row.hpp"
#include "entity/curation.hpp"
#include "entity/device.hpp"
#include "entity/library.hpp"
#include "entity/metadata_match.hpp"
#include "entity/online.hpp"
#include "entity/podcast_row.hpp"
#include "entity/profile.hpp"
#include "entity/queue.hpp"
#include "entity/radio.hpp"
#include "entity/radio_station.hpp"
#include "entity/report_payload.hpp"
#include "entity/server_probe.hpp"
#include "entity/smart_rules.hpp"
#include "entity/split_rule_map.hpp"
#include "entity/status_payload.hpp"
#include "entity/tag_edit.hpp"
#include "entity/tag_preview.hpp"
#include "commands/online/radio_command.hpp"
#include "helper/database/local_read.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/task/runtime.hpp"

namespace tavrelo::commands {

namespace {

namespace asio = boost::asio;

// These short names fill the columns of the table below. A kSync body runs on the thread that
// calls handle_call and keeps it until the answer is resolved, so a slow body in such a row holds
// up whatever that thread has to do next.
constexpr CommandKind kSync = CommandKind::sync;
constexpr CommandKind kAsync = CommandKind::async;
// A kBlocking row has the same type of body as a kSync one, but handle_call can post it to a pool
// of the runtime. Moving a row between the two kinds leaves the body's signature alone; the body
// must only bear running on another thread.
constexpr CommandKind kBlocking = CommandKind::blocking;
// With kState a call fails before its body runs when no state is managed, because state_for
// throws. Such a body may therefore use ctx.state without testing it for null.
constexpr bool kState = true;
// With kNoState the body sees a null ctx.state even when the application holds one. The path fence
// does not depend on this column: it asks the application handle for the state itself.
constexpr bool kNoState = false;

// The command table. A command with arguments takes them as a record, from
// which its row's keys and body are made (commands/typed_args.hpp); a command
// without has a plain row of its body (its header included above),
// a SyncBody in a kSync or kBlocking row, an AsyncBody in a kAsync one; none,
// or the other kind, stops the build. A row may declare its answer's type for
// the page:
//     typed_row<library::LibraryIdArgs, library::get_library>("get_library", Area::library, kAsync, kState)
//         .answering<entity::Library>(),
//     plain_row("get_all_settings", Area::settings, kAsync, kState, app::get_all_settings),
// The names and keys are the page's; they are matched byte for byte. A key
// that the call may leave out ends in '?' ("path,options?"); the others are
// required. A malformed name or key, or a name listed twice, stops the build.
constexpr CommandSpec kCommands[] = {
    // Application state, database set-up and logging
    typed_row<app::ActiveArgs, app::set_compact_mode>("set_compact_mode", Area::app, kSync, kNoState).answering<std::nullptr_t>(),
    typed_row<app::CompactWindowSizeArgs, app::set_compact_window_size>("set_compact_window_size", Area::app, kSync, kNoState).answering<std::nullptr_t>(),
    // Settings, profiles and platform features
    typed_row<app::CreateProfileArgs, app::create_profile>("create_profile", Area::settings, kAsync, kState).answering<entity::Profil>(),
    typed_row<app::ProfilIdArgs, app::delete_profile>("delete_profile", Area::settings, kAsync, kState).answering<std::nullptr_t>(),
    plain_row("get_all_profiles", Area::settings, kAsync, kState, app::get_all_profiles).answering<std::vector<entity::Profil>>(),
    plain_row("get_all_settings", Area::settings, kAsync, kState, app::get_all_settings).answering<std::map<std::string, std::string>>(),
    plain_row("get_light_effects_auto", Area::settings, kSync, kNoState, app::get_light_effects_auto).answering<entity::LightEffectsAuto>(),
    plain_row("get_platform_features", Area::settings, kBlocking, kNoState, app::get_platform_features).answering<entity::PlatformFeatures>(),
    typed_row<app::ProfilIdArgs, app::get_profile>("get_profile", Area::settings, kAsync, kState).answering<entity::Profil>(),
    plain_row("get_render_mode", Area::settings, kAsync, kState, app::get_render_mode).answering<entity::RenderModeInfo>(),
    typed_row<app::KeyArgs, app::get_setting>("get_setting", Area::settings, kAsync, kState).answering<std::optional<std::string>>(),
    plain_row("notify_ui_ready", Area::settings, kAsync, kState, app::notify_ui_ready).answering<std::nullptr_t>(),
    typed_row<app::SourceArgs, app::profile_avatar_import>("profile_avatar_import", Area::settings, kAsync, kNoState).answering<std::string>(),
    plain_row("reset_application", Area::settings, kAsync, kState, app::reset_application).answering<std::nullptr_t>(),
    typed_row<app::EnabledArgs, app::set_autostart_portal>("set_autostart_portal", Area::settings, kAsync, kNoState).answering<std::nullptr_t>(),
    typed_row<app::ValueArgs, app::set_dmabuf_mode>("set_dmabuf_mode", Area::settings, kAsync, kState).answering<entity::RenderModeInfo>(),
    typed_row<app::ValueArgs, app::set_render_mode>("set_render_mode", Area::settings, kAsync, kState).answering<entity::RenderModeInfo>(),
    typed_row<app::KeyValueArgs, app::set_setting>("set_setting", Area::settings, kAsync, kState).answering<std::nullptr_t>(),
    plain_row("take_launch_commands", Area::settings, kSync, kNoState, app::take_launch_commands).answering<std::vector<std::string>>(),
    typed_row<app::UpdateProfileArgs, app::update_profile>("update_profile", Area::settings, kAsync, kState).answering<entity::Profil>(),
    // Library browsing, search and pins
    typed_row<library::CreateLibraryCacheArgs, library::create_library_cache>("create_library_cache", Area::browse, kAsync, kState).answering<entity::LibraryCacheEntry>(),
    typed_row<library::LibraryAlbumIdArgs, library::get_album>("get_album", Area::browse, kBlocking, kState).answering<entity::LibraryAlbumDetail>().answered_where_called(),
    plain_row("get_catalogue_generation", Area::browse, kBlocking, kState, library::get_catalogue_generation).answering<std::int64_t>().answered_where_called(),
    typed_row<library::LibraryIdMissingCoverArgs, library::get_albums>("get_albums", Area::browse, kBlocking, kState).answering<std::vector<entity::LibraryAlbum>>().answered_where_called(),
    typed_row<library::GetAlbumGridPageArgs, library::get_album_grid_page>("get_album_grid_page", Area::browse, kBlocking, kState).answering<entity::AlbumGridPage>().answered_where_called(),
    typed_row<library::LibraryIdArgs, library::get_home_albums>("get_home_albums", Area::browse, kBlocking, kState).answering<entity::HomeAlbums>().answered_where_called(),
    typed_row<library::LibraryArtistIdArgs, library::get_artist>("get_artist", Area::browse, kAsync, kState).answering<entity::ArtistSummary>(),
    typed_row<library::LibraryIdArgs, library::get_artists>("get_artists", Area::browse, kBlocking, kState).answering<std::vector<entity::ArtistSummary>>().answered_where_called(),
    typed_row<library::LibraryIdArgs, library::get_composers>("get_composers", Area::browse, kBlocking, kState).answering<std::vector<entity::ComposerSummary>>().answered_where_called(),
    typed_row<library::LibraryIdArgs, library::get_genres>("get_genres", Area::browse, kBlocking, kState).answering<std::vector<entity::LibraryOverview>>().answered_where_called(),
    typed_row<library::PathArgs, library::get_library_cache_id_by_path>("get_library_cache_id_by_path", Area::browse, kAsync, kState).answering<std::optional<std::int64_t>>(),
    typed_row<library::LibraryIdArgs, library::get_library_dirs>("get_library_dirs", Area::browse, kAsync, kState).answering<std::vector<entity::LibraryDir>>(),
    typed_row<library::LibraryIdArgs, library::get_library_last_scan>("get_library_last_scan", Area::browse, kAsync, kState).answering<std::optional<std::string>>(),
    typed_row<library::LibraryIdArgs, library::get_library_pins>("get_library_pins", Area::browse, kBlocking, kState).answering<std::vector<entity::LibraryPinItem>>().answered_where_called(),
    typed_row<library::LibraryIdArgs, library::get_library_stats>("get_library_stats", Area::browse, kBlocking, kState).answering<entity::LibraryStats>().answered_where_called(),
    typed_row<library::LibraryIdArgs, library::get_library_tag_keys>("get_library_tag_keys", Area::browse, kBlocking, kState).answering<std::vector<entity::TagKeyCount>>().answered_where_called(),
    typed_row<library::ProfilIdSourceIdArgs, library::get_sidebar_covers>("get_sidebar_covers", Area::browse, kAsync, kState).answering<std::vector<entity::SidebarCover>>(),
    typed_row<library::LibraryTrackIdArgs, library::get_track>("get_track", Area::browse, kBlocking, kState).answering<entity::TrackView>().answered_where_called(),
    typed_row<library::TrackIdArgs, library::get_track_artists>("get_track_artists", Area::browse, kAsync, kState).answering<std::vector<entity::ArtistRef>>(),
    typed_row<library::GetTrackLocationsArgs, library::get_track_locations>("get_track_locations", Area::browse, kAsync, kState).answering<std::vector<entity::TrackLinkRow>>(),
    typed_row<library::LibraryIdArgs, library::get_tracks>("get_tracks", Area::browse, kAsync, kState).answering<std::vector<entity::TrackListView>>(),
    typed_row<library::LibraryIdLibraryAlbumIdArgs, library::get_tracks_by_album>("get_tracks_by_album", Area::browse, kAsync, kState).answering<std::vector<entity::TrackListView>>(),
    typed_row<library::LibraryIdNameArgs, library::get_tracks_by_composer>("get_tracks_by_composer", Area::browse, kAsync, kState).answering<std::vector<entity::TrackListView>>(),
    typed_row<library::LibraryIdDirIdArgs, library::get_tracks_by_dir>("get_tracks_by_dir", Area::browse, kAsync, kState).answering<std::vector<entity::TrackListView>>(),
    typed_row<library::LibraryIdGenreArgs, library::get_tracks_by_genre>("get_tracks_by_genre", Area::browse, kAsync, kState).answering<std::vector<entity::TrackListView>>(),
    typed_row<library::GetTracksPaginatedArgs, library::get_tracks_paginated>("get_tracks_paginated", Area::browse, kBlocking, kState).answering<entity::TrackPage>(),
    typed_row<library::LibraryIdPathArgs, library::get_tracks_under_path>("get_tracks_under_path", Area::browse, kAsync, kState).answering<std::vector<entity::TrackListView>>(),
    typed_row<library::PathArgs, library::mark_track_played>("mark_track_played", Area::browse, kAsync, kState).answering<std::optional<entity::PlayStats>>(),
    typed_row<library::LibraryIdAlbumIdArgs, library::pin_album>("pin_album", Area::browse, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<library::LibraryIdArtistIdArgs, library::pin_artist>("pin_artist", Area::browse, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<library::SearchArgs, library::search>("search", Area::browse, kBlocking, kState).answering<std::vector<entity::SearchResult>>().answered_where_called().read_apart(),
    typed_row<library::TrackIdRatingArgs, library::set_track_rating>("set_track_rating", Area::browse, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<library::LibraryIdAlbumIdArgs, library::unpin_album>("unpin_album", Area::browse, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<library::LibraryIdArtistIdArgs, library::unpin_artist>("unpin_artist", Area::browse, kAsync, kState).answering<std::nullptr_t>(),
    // Audio output back ends and DSD
    plain_row("get_output_devices", Area::output, kAsync, kNoState, audio::get_output_devices).answering<std::vector<entity::AudioDevice>>(),
    typed_row<audio::EnabledArgs, audio::set_dop_preference>("set_dop_preference", Area::output, kSync, kNoState).answering<std::nullptr_t>(),
    typed_row<audio::EnabledArgs, audio::set_wasapi_exclusive_preference>("set_wasapi_exclusive_preference", Area::output, kSync, kNoState).answering<std::nullptr_t>(),
    plain_row("wasapi_default_device_name", Area::output, kSync, kNoState, audio::wasapi_default_device_name).answering<std::optional<std::string>>(),
    plain_row("wasapi_list_output_devices", Area::output, kSync, kNoState, audio::wasapi_list_output_devices).answering<std::vector<entity::OutputDeviceRef>>(),
    typed_row<audio::DeviceIdArgs, audio::wasapi_probe_device_capabilities>("wasapi_probe_device_capabilities", Area::output, kSync, kNoState).answering<entity::DeviceCapabilities>(),
    typed_row<audio::FormatNegotiationArgs, audio::wasapi_test_format_negotiation>("wasapi_test_format_negotiation", Area::output, kSync, kNoState).answering<entity::NegotiatedFormatInfo>(),
    // Playback control, queue, history and media controls
    typed_row<playback::AddQueueTrackArgs, playback::add_queue_track>("add_queue_track", Area::playback, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<playback::ProfilIdArgs, playback::clear_queue>("clear_queue", Area::playback, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<playback::ProfilIdSourceIdArgs, playback::clear_recent_files>("clear_recent_files", Area::playback, kAsync, kState).answering<std::nullptr_t>(),
    plain_row("disable_media_controls", Area::playback, kSync, kNoState, playback::disable_media_controls).answering<std::nullptr_t>(),
    plain_row("enable_media_controls", Area::playback, kSync, kNoState, playback::enable_media_controls).answering<std::nullptr_t>(),
    plain_row("get_audio_quality_status", Area::playback, kAsync, kState, audio::get_audio_quality_status).answering<entity::AudioQualityInfo>(),
    plain_row("get_devices", Area::playback, kAsync, kNoState, playback::get_devices).answering<std::vector<std::string>>(),
    plain_row("get_progress", Area::playback, kAsync, kNoState, playback::get_progress).answering<Pair<std::optional<double>, std::optional<double>>>(),
    typed_row<playback::ProfilIdArgs, playback::get_queue>("get_queue", Area::playback, kAsync, kState).answering<entity::QueueState>(),
    typed_row<playback::ProfilIdSourceIdArgs, playback::get_recent_files>("get_recent_files", Area::playback, kAsync, kState).answering<std::vector<entity::RecentFile>>(),
    plain_row("get_replay_gain_settings", Area::playback, kAsync, kState, audio::get_replay_gain_settings).answering<entity::ReplayGainSettings>(),
    plain_row("get_volume", Area::playback, kAsync, kNoState, playback::get_volume).answering<std::int64_t>(),
    typed_row<playback::ProfilIdPathArgs, playback::insert_recent_file>("insert_recent_file", Area::playback, kAsync, kState).answering<std::nullptr_t>(),
    plain_row("is_media_controls_active", Area::playback, kSync, kNoState, playback::is_media_controls_active).answering<bool>(),
    typed_row<audio::MessageArgs, audio::log_player_event>("log_player_event", Area::playback, kSync, kNoState).answering<std::nullptr_t>(),
    plain_row("mute", Area::playback, kAsync, kNoState, playback::mute).answering<std::nullptr_t>(),
    typed_row<playback::PathArgs, playback::open_file>("open_file", Area::playback, kAsync, kNoState).answering<entity::TrackFormatInfo>(),
    typed_row<playback::DirectoryArgs, playback::open_files>("open_files", Area::playback, kAsync, kNoState).answering<std::vector<entity::TrackFormatInfo>>(),
    plain_row("pause_play", Area::playback, kAsync, kNoState, playback::pause_play).answering<std::nullptr_t>(),
    typed_row<playback::PathArgs, playback::play_file>("play_file", Area::playback, kAsync, kNoState).answering<std::nullptr_t>(),
    plain_row("playback_speed", Area::playback, kSync, kNoState, audio::playback_speed).answering<std::optional<double>>(),
    typed_row<playback::ProfilIdQueueIdArgs, playback::remove_queue_track>("remove_queue_track", Area::playback, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<playback::ProfilIdPathArgs, playback::remove_recent_file>("remove_recent_file", Area::playback, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<playback::ReplaceQueueTracksArgs, playback::replace_queue_tracks>("replace_queue_tracks", Area::playback, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<playback::SavePlaybackPositionArgs, playback::save_playback_position>("save_playback_position", Area::playback, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<playback::PositionArgs, playback::seek_to>("seek_to", Area::playback, kAsync, kNoState).answering<std::nullptr_t>(),
    typed_row<audio::ValueArgs, audio::set_audio_quality_setting>("set_audio_quality_setting", Area::playback, kAsync, kState).answering<entity::AudioQualityInfo>(),
    typed_row<playback::SetDeviceArgs, playback::set_device>("set_device", Area::playback, kAsync, kNoState).answering<std::nullptr_t>(),
    typed_row<audio::EnabledArgs, audio::set_gapless>("set_gapless", Area::playback, kSync, kNoState).answering<std::nullptr_t>(),
    typed_row<audio::NextTrackArgs, audio::set_next_track>("set_next_track", Area::playback, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<audio::ModePreampDbArgs, audio::set_replay_gain_settings>("set_replay_gain_settings", Area::playback, kAsync, kState).answering<entity::ReplayGainSettings>(),
    typed_row<playback::BloquerArgs, playback::set_sleep_blocked>("set_sleep_blocked", Area::playback, kSync, kNoState).answering<std::nullptr_t>(),
    typed_row<playback::VolumeArgs, playback::set_volume>("set_volume", Area::playback, kAsync, kNoState).answering<std::nullptr_t>(),
    plain_row("stop_play", Area::playback, kAsync, kNoState, playback::stop_play).answering<std::nullptr_t>(),
    typed_row<playback::UpdateMediaMetadataArgs, playback::update_media_metadata>("update_media_metadata", Area::playback, kSync, kNoState).answering<std::nullptr_t>(),
    typed_row<playback::UpdateMediaPlaybackArgs, playback::update_media_playback>("update_media_playback", Area::playback, kSync, kNoState).answering<std::nullptr_t>(),
    typed_row<playback::ProfilIdCurrentIndexArgs, playback::update_queue_state_index>("update_queue_state_index", Area::playback, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<playback::ProfilIdRepeatModeArgs, playback::update_queue_state_repeat_mode>("update_queue_state_repeat_mode", Area::playback, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<playback::ProfilIdIsShuffledArgs, playback::update_queue_state_shuffled>("update_queue_state_shuffled", Area::playback, kAsync, kState).answering<std::nullptr_t>(),
    // Library management
    typed_row<library::LibraryIdDirectoryArgs, library::add_directory>("add_directory", Area::library, kAsync, kState).answering<OneOf<entity::ScanCounts, std::vector<entity::TrackDetails>>>(),
    typed_row<library::AddFilesArgs, library::add_files>("add_files", Area::library, kAsync, kState).answering<std::vector<entity::TrackDetails>>(),
    typed_row<library::RunIdArgs, library::artist_check_report>("artist_check_report", Area::library, kAsync, kState).answering<entity::ArtistCheckReport>(),
    plain_row("artist_check_start", Area::library, kAsync, kState, library::artist_check_start).answering<std::nullptr_t>(),
    typed_row<library::CreateLibraryArgs, library::create_library>("create_library", Area::library, kAsync, kState).answering<entity::Library>(),
    typed_row<library::ProfilIdArgs, library::get_libraries>("get_libraries", Area::library, kAsync, kState).answering<std::vector<entity::Library>>(),
    typed_row<library::LibraryIdArgs, library::get_library>("get_library", Area::library, kAsync, kState).answering<entity::Library>(),
    typed_row<library::LibraryIdPathArgs, library::list_directory>("list_directory", Area::library, kAsync, kState).answering<std::vector<entity::FolderEntry>>(),
    typed_row<library::OldRootNewRootArgs, library::relocate_library_root>("relocate_library_root", Area::library, kAsync, kState).answering<std::uint64_t>(),
    typed_row<library::LibraryIdArgs, library::remove_library>("remove_library", Area::library, kAsync, kState).answering<std::vector<std::string>>(),
    typed_row<library::DirIdArgs, library::remove_library_dir>("remove_library_dir", Area::library, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<library::LibraryIdNameArgs, library::rename_library>("rename_library", Area::library, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<library::RepairArtistLinksArgs, library::repair_artist_links>("repair_artist_links", Area::library, kAsync, kState).answering<entity::ArtistLinkRepairReport>(),
    typed_row<library::RescanLibraryArgs, library::rescan_library>("rescan_library", Area::library, kAsync, kState).answering<OneOf<entity::ScanCounts, std::vector<entity::TrackDetails>>>(),
    typed_row<library::RescanLibraryDirArgs, library::rescan_library_dir>("rescan_library_dir", Area::library, kAsync, kState).answering<OneOf<entity::ScanCounts, std::vector<entity::TrackDetails>>>(),
    typed_row<library::LibraryIdArgs, library::set_default_library>("set_default_library", Area::library, kAsync, kState).answering<std::nullptr_t>(),
    // Covers, thumbnails and artist images
    typed_row<library::AlbumIdCoverUrlArgs, library::apply_deezer_cover>("apply_deezer_cover", Area::covers, kAsync, kState).answering<std::string>(),
    plain_row("clean_image_cache", Area::covers, kAsync, kState, library::clean_image_cache).answering<entity::ImageCacheCleanReport>(),
    typed_row<library::FetchAlbumCoverArgs, library::fetch_album_cover>("fetch_album_cover", Area::covers, kAsync, kState).answering<std::optional<std::string>>(),
    typed_row<library::LibraryIdArgs, library::fetch_all_album_covers>("fetch_all_album_covers", Area::covers, kAsync, kState).answering<entity::CoverScanReport>(),
    typed_row<library::ForceArgs, library::fetch_all_artist_images>("fetch_all_artist_images", Area::covers, kAsync, kState).answering<entity::CoverScanReport>(),
    typed_row<library::ArtistIdArtistNameArgs, library::fetch_artist_image>("fetch_artist_image", Area::covers, kAsync, kState).answering<std::optional<std::string>>(),
    typed_row<library::NameArgs, library::fetch_composer_image>("fetch_composer_image", Area::covers, kAsync, kState).answering<std::optional<std::string>>(),
    typed_row<library::LibraryIdArtistIdArgs, library::get_albums_by_artist>("get_albums_by_artist", Area::covers, kAsync, kState).answering<std::vector<entity::LibraryAlbum>>(),
    typed_row<library::LibraryIdArgs, library::get_mix_genres>("get_mix_genres", Area::covers, kBlocking, kState).answering<std::vector<entity::MixGenre>>().answered_where_called(),
    typed_row<library::GetMixTracksArgs, library::get_mix_tracks>("get_mix_tracks", Area::covers, kAsync, kState).answering<std::vector<entity::TrackDetails>>(),
    typed_row<library::GetSimilarArtistsArgs, library::get_similar_artists>("get_similar_artists", Area::covers, kAsync, kState).answering<std::vector<entity::ArtistSummary>>(),
    typed_row<library::GetTrackLetterOffsetsArgs, library::get_track_letter_offsets>("get_track_letter_offsets", Area::covers, kAsync, kState).answering<std::vector<entity::LetterOffset>>(),
    typed_row<library::LibraryIdArtistIdArgs, library::get_tracks_by_artist>("get_tracks_by_artist", Area::covers, kAsync, kState).answering<std::vector<entity::TrackDetails>>(),
    typed_row<library::GetTracksByArtistPaginatedArgs, library::get_tracks_by_artist_paginated>("get_tracks_by_artist_paginated", Area::covers, kAsync, kState).answering<entity::TrackDetailsPage>(),
    typed_row<library::GetTracksByYearsArgs, library::get_tracks_by_years>("get_tracks_by_years", Area::covers, kAsync, kState).answering<std::vector<entity::TrackDetails>>(),
    typed_row<library::GetTracksByYearsPageArgs, library::get_tracks_by_years_page>("get_tracks_by_years_page", Area::covers, kAsync, kState).answering<entity::YearsTrackPage>(),
    typed_row<library::PathArgs, library::read_cover_as_base64>("read_cover_as_base64", Area::covers, kSync, kState).answering<std::string>(),
    typed_row<library::ResolveBlurredCoverArgs, library::resolve_blurred_cover>("resolve_blurred_cover", Area::covers, kAsync, kState).answering<std::string>(),
    typed_row<library::PathArgs, library::resolve_cover_thumbnail>("resolve_cover_thumbnail", Area::covers, kBlocking, kNoState).answering<std::string>(),
    typed_row<library::QueryLimitArgs, library::search_deezer_covers>("search_deezer_covers", Area::covers, kAsync, kNoState).answering<std::vector<entity::CoverCandidate>>(),
    typed_row<library::AlbumIdImagePathArgs, library::set_album_cover>("set_album_cover", Area::covers, kAsync, kState).answering<std::string>(),
    // Artist splitting, composers and album merging
    typed_row<library::NameArgs, library::artist_check_name>("artist_check_name", Area::artists, kAsync, kState).answering<std::int64_t>(),
    plain_row("artist_check_running", Area::artists, kSync, kNoState, library::artist_check_running).answering<bool>(),
    typed_row<library::NameArgs, library::artist_is_doubtful>("artist_is_doubtful", Area::artists, kSync, kNoState).answering<bool>(),
    typed_row<library::ArtistRuleSetArgs, library::artist_rule_set>("artist_rule_set", Area::artists, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<library::TaskIdArgs, library::cancel_task>("cancel_task", Area::artists, kSync, kNoState).answering<bool>(),
    plain_row("composer_split_config", Area::artists, kSync, kNoState, library::composer_split_config).answering<entity::ComposerSplitConfig>(),
    typed_row<library::SaveThumbnailArgs, library::save_thumbnail>("save_thumbnail", Area::artists, kSync, kNoState).answering<std::string>(),
    typed_row<library::PathArgs, library::save_thumbnail_from_file>("save_thumbnail_from_file", Area::artists, kBlocking, kNoState).answering<std::optional<std::string>>(),
    // Tag reading and writing
    typed_row<tags::PathArgs, tags::can_write_tags>("can_write_tags", Area::tags, kBlocking, kNoState).answering<bool>(),
    typed_row<tags::PathArgs, tags::get_file_tags>("get_file_tags", Area::tags, kAsync, kNoState).answering<entity::FileTags>(),
    typed_row<tags::MetadataMatchAlbumArgs, tags::metadata_match_album>("metadata_match_album", Area::tags, kAsync, kNoState).answering<entity::AlbumMatchReport>(),
    typed_row<tags::MetadataSearchArgs, tags::metadata_search_albums>("metadata_search_albums", Area::tags, kAsync, kNoState).answering<std::vector<entity::ReleaseCandidate>>(),
    typed_row<tags::MetadataSearchArgs, tags::metadata_search_tracks>("metadata_search_tracks", Area::tags, kAsync, kNoState).answering<std::vector<entity::RecordingCandidate>>(),
    typed_row<tags::MetadataTrackValuesArgs, tags::metadata_track_values>("metadata_track_values", Area::tags, kAsync, kNoState).answering<entity::TrackTagValues>(),
    typed_row<tags::PathArgs, tags::prepare_image>("prepare_image", Area::tags, kAsync, kState).answering<entity::PreparedImage>(),
    typed_row<tags::UrlArgs, tags::prepare_image_from_url>("prepare_image_from_url", Area::tags, kAsync, kNoState).answering<entity::DownloadedImage>(),
    typed_row<tags::PathArgs, tags::read_track_images>("read_track_images", Area::tags, kAsync, kNoState).answering<std::vector<entity::EmbeddedImage>>(),
    typed_row<tags::PathArgs, tags::read_track_tags>("read_track_tags", Area::tags, kAsync, kNoState).answering<entity::EditableTags>(),
    typed_row<tags::PathsArgs, tags::read_workshop_tracks>("read_workshop_tracks", Area::tags, kAsync, kNoState).answering<std::vector<entity::TagWritability>>(),
    typed_row<tags::BatchEditArgs, tags::write_tags_batch>("write_tags_batch", Area::tags, kAsync, kState).answering<std::string>(),
    typed_row<tags::EachEditArgs, tags::write_tags_each>("write_tags_each", Area::tags, kAsync, kState).answering<std::string>(),
    typed_row<tags::TrackEditArgs, tags::write_track_tags>("write_track_tags", Area::tags, kAsync, kState).answering<std::nullptr_t>(),
    // Tag cleaning, renaming, audit and batch journal
    typed_row<tags::ApplyRenameArgs, tags::apply_rename>("apply_rename", Area::batch, kAsync, kState).answering<entity::BatchResult>(),
    typed_row<library::LibraryIdArgs, library::audit_library>("audit_library", Area::batch, kAsync, kState).answering<entity::AuditSummary>(),
    typed_row<tags::JobIdArgs, tags::cancel_batch>("cancel_batch", Area::batch, kSync, kState).answering<bool>(),
    typed_row<tags::PatternArgs, tags::check_pattern>("check_pattern", Area::batch, kSync, kNoState).answering<std::vector<std::string>>(),
    typed_row<tags::CleanTagsArgs, tags::clean_tags>("clean_tags", Area::batch, kSync, kNoState).answering<std::vector<std::vector<std::string>>>(),
    typed_row<tags::LimitArgs, tags::list_batch_journal>("list_batch_journal", Area::batch, kAsync, kState).answering<std::vector<entity::BatchJournal>>(),
    typed_row<tags::MovesArgs, tags::order_moves>("order_moves", Area::batch, kSync, kNoState).answering<std::vector<std::vector<std::string>>>(),
    typed_row<tags::PreviewRenameArgs, tags::preview_rename>("preview_rename", Area::batch, kAsync, kState).answering<entity::RenamePlan>(),
    typed_row<tags::BatchIdArgs, tags::undo_batch>("undo_batch", Area::batch, kAsync, kState).answering<entity::BatchResult>(),
    // Playlists, smart playlists, liked tracks and export/import
    typed_row<playlist::PathProfilIdArgs, playlist::add_track_liked>("add_track_liked", Area::playlists, kAsync, kState).answering<entity::TrackLiked>(),
    typed_row<playlist::AddTrackToPlaylistArgs, playlist::add_track_to_playlist>("add_track_to_playlist", Area::playlists, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<playlist::RulesSourceIdArgs, playlist::count_smart_playlist>("count_smart_playlist", Area::playlists, kAsync, kState).answering<std::int64_t>(),
    typed_row<playlist::CreatePlaylistArgs, playlist::create_playlist>("create_playlist", Area::playlists, kAsync, kState).answering<entity::Playlist>(),
    typed_row<playlist::CreateSmartPlaylistArgs, playlist::create_smart_playlist>("create_smart_playlist", Area::playlists, kAsync, kState).answering<std::int64_t>(),
    typed_row<playlist::PlaylistIdArgs, playlist::delete_playlist>("delete_playlist", Area::playlists, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<playlist::PathArgs, playlist::export_settings_and_playlists>("export_settings_and_playlists", Area::playlists, kAsync, kState).answering<entity::ExportSummary>(),
    typed_row<playlist::PlaylistIdArgs, playlist::get_playlist>("get_playlist", Area::playlists, kAsync, kState).answering<entity::Playlist>(),
    typed_row<playlist::PlaylistIdArgs, playlist::get_playlist_tracks>("get_playlist_tracks", Area::playlists, kAsync, kState).answering<std::vector<entity::PlaylistTrack>>(),
    typed_row<playlist::PlaylistTracksViewArgs, playlist::get_playlist_tracks_view>("get_playlist_tracks_view", Area::playlists, kAsync, kState).answering<std::vector<entity::TrackListView>>(),
    typed_row<playlist::ProfilIdSourceIdArgs, playlist::get_playlists>("get_playlists", Area::playlists, kAsync, kState).answering<std::vector<entity::Playlist>>(),
    plain_row("get_rule_vocabulary", Area::playlists, kSync, kNoState, playlist::get_rule_vocabulary).answering<entity::RuleVocabulary>(),
    typed_row<playlist::PlaylistIdArgs, playlist::get_smart_playlist_rules>("get_smart_playlist_rules", Area::playlists, kAsync, kState).answering<std::optional<entity::SmartRuleTree>>(),
    typed_row<playlist::ProfilIdSourceIdArgs, playlist::get_tracks_liked>("get_tracks_liked", Area::playlists, kAsync, kState).answering<std::vector<entity::LikedTrack>>(),
    typed_row<playlist::GetTracksViewByPathsArgs, playlist::get_tracks_view_by_paths>("get_tracks_view_by_paths", Area::playlists, kAsync, kState).answering<std::vector<entity::TrackListView>>(),
    typed_row<playlist::ImportArgs, playlist::import_settings_and_playlists>("import_settings_and_playlists", Area::playlists, kAsync, kState).answering<entity::ImportSummary>(),
    typed_row<playlist::PlaylistIdDestArgs, playlist::playlist_export_m3u>("playlist_export_m3u", Area::playlists, kAsync, kState).answering<std::vector<std::int64_t>>(),
    typed_row<playlist::PlaylistImportM3uArgs, playlist::playlist_import_m3u>("playlist_import_m3u", Area::playlists, kAsync, kState).answering<std::vector<entity::M3uImportReport>>(),
    typed_row<playlist::ImportArgs, playlist::preview_import>("preview_import", Area::playlists, kAsync, kState).answering<entity::ImportSummary>(),
    typed_row<playlist::RulesSourceIdArgs, playlist::preview_smart_playlist>("preview_smart_playlist", Area::playlists, kAsync, kState).answering<std::vector<entity::PlaylistTrack>>(),
    typed_row<playlist::PlaylistItemIdArgs, playlist::remove_track_from_playlist>("remove_track_from_playlist", Area::playlists, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<playlist::PathProfilIdArgs, playlist::remove_track_liked>("remove_track_liked", Area::playlists, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<playlist::ProfilIdIdsArgs, playlist::reorder_playlists>("reorder_playlists", Area::playlists, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<playlist::PlaylistIdPinnedArgs, playlist::set_playlist_pinned>("set_playlist_pinned", Area::playlists, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<playlist::UpdatePlaylistArgs, playlist::update_playlist>("update_playlist", Area::playlists, kAsync, kState).answering<entity::Playlist>(),
    typed_row<playlist::UpdateSmartPlaylistArgs, playlist::update_smart_playlist>("update_smart_playlist", Area::playlists, kAsync, kState).answering<std::nullptr_t>(),
    // Lyrics and metadata sources
    typed_row<tags::PathArgs, tags::get_lyrics>("get_lyrics", Area::lyrics, kAsync, kState).answering<std::optional<entity::Lyrics>>(),
    typed_row<tags::PathArgs, tags::refresh_lyrics>("refresh_lyrics", Area::lyrics, kAsync, kState).answering<std::optional<entity::Lyrics>>(),
    // Podcast downloads and episode streaming
    typed_row<online::ProfilIdArgs, online::podcast_clear_history>("podcast_clear_history", Area::podcast_downloads, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::PodcastRefreshArgs, online::podcast_refresh>("podcast_refresh", Area::podcast_downloads, kAsync, kState).answering<std::int64_t>(),
    // Podcast commands
    typed_row<online::PodcastIdArgs, online::get_podcast>("get_podcast", Area::podcasts, kAsync, kState).answering<std::optional<entity::Podcast>>(),
    typed_row<online::ProfilIdArgs, online::get_podcast_downloads>("get_podcast_downloads", Area::podcasts, kAsync, kState).answering<std::vector<entity::DownloadedEpisode>>(),
    typed_row<online::EpisodeIdArgs, online::get_podcast_episode>("get_podcast_episode", Area::podcasts, kAsync, kState).answering<std::optional<entity::PodcastEpisode>>(),
    typed_row<online::PodcastIdArgs, online::get_podcast_episodes>("get_podcast_episodes", Area::podcasts, kAsync, kState).answering<std::vector<entity::PodcastEpisode>>(),
    typed_row<online::ProfilIdLimitArgs, online::get_podcast_latest>("get_podcast_latest", Area::podcasts, kAsync, kState).answering<std::vector<entity::LatestEpisode>>(),
    typed_row<online::ProfilIdArgs, online::get_podcasts>("get_podcasts", Area::podcasts, kAsync, kState).answering<std::vector<entity::Podcast>>(),
    typed_row<online::PathArgs, online::podcast_chapters>("podcast_chapters", Area::podcasts, kAsync, kState).answering<std::vector<entity::Chapter>>(),
    typed_row<online::EpisodeIdArgs, online::podcast_delete_download>("podcast_delete_download", Area::podcasts, kAsync, kState).answering<std::int64_t>(),
    typed_row<online::PodcastDeleteDownloadsArgs, online::podcast_delete_downloads>("podcast_delete_downloads", Area::podcasts, kAsync, kState).answering<std::vector<std::int64_t>>(),
    typed_row<online::EpisodeIdArgs, online::podcast_download>("podcast_download", Area::podcasts, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::ProfilIdArgs, online::podcast_empty_listen>("podcast_empty_listen", Area::podcasts, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::ProfilIdPathArgs, online::podcast_export_opml>("podcast_export_opml", Area::podcasts, kAsync, kState).answering<std::int64_t>(),
    typed_row<online::PodcastIdArgs, online::podcast_hide_from_listen>("podcast_hide_from_listen", Area::podcasts, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::ProfilIdPathArgs, online::podcast_import_opml>("podcast_import_opml", Area::podcasts, kAsync, kState).answering<entity::OpmlImportResult>(),
    typed_row<online::UrlArgs, online::podcast_preview>("podcast_preview", Area::podcasts, kAsync, kNoState).answering<entity::FeedPreview>(),
    typed_row<online::PathArgs, online::podcast_resume_position>("podcast_resume_position", Area::podcasts, kAsync, kState).answering<std::optional<double>>(),
    typed_row<online::TermCountryArgs, online::podcast_search>("podcast_search", Area::podcasts, kAsync, kNoState).answering<std::vector<entity::DirectoryPodcast>>(),
    typed_row<online::PodcastIdArgs, online::podcast_set_all_played>("podcast_set_all_played", Area::podcasts, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::EpisodeIdPlayedArgs, online::podcast_set_played>("podcast_set_played", Area::podcasts, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::EpisodeIdPositionArgs, online::podcast_set_position>("podcast_set_position", Area::podcasts, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::PathSpeedArgs, online::podcast_set_speed>("podcast_set_speed", Area::podcasts, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::ProfilIdUrlArgs, online::podcast_subscribe>("podcast_subscribe", Area::podcasts, kAsync, kState).answering<entity::Podcast>(),
    typed_row<online::CountryGenreArgs, online::podcast_top>("podcast_top", Area::podcasts, kAsync, kNoState).answering<std::vector<entity::DirectoryPodcast>>(),
    typed_row<online::PodcastIdArgs, online::podcast_unsubscribe>("podcast_unsubscribe", Area::podcasts, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::PodcastIdOnArgs, online::set_podcast_auto_download>("set_podcast_auto_download", Area::podcasts, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::PodcastIdPinnedArgs, online::set_podcast_pinned>("set_podcast_pinned", Area::podcasts, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::EnabledArgs, online::set_podcasts_enabled>("set_podcasts_enabled", Area::podcasts, kSync, kNoState).answering<std::nullptr_t>(),
    // Internet radio
    typed_row<online::RadioProfileArgs, online::clear_radio_history>("clear_radio_history", Area::radio, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::RadioProfileArgs, online::clear_radio_titles>("clear_radio_titles", Area::radio, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::RadioProfileArgs, online::get_radio_recent>("get_radio_recent", Area::radio, kAsync, kState).answering<std::vector<entity::RecentRadio>>(),
    typed_row<online::RadioProfileArgs, online::get_radio_titles>("get_radio_titles", Area::radio, kAsync, kState).answering<std::vector<entity::RadioTitle>>(),
    typed_row<online::RadioProfileArgs, online::get_radios>("get_radios", Area::radio, kAsync, kState).answering<std::vector<entity::RadioStation>>(),
    typed_row<online::RadioAddArgs, online::radio_add>("radio_add", Area::radio, kAsync, kState).answering<entity::RadioStation>(),
    plain_row("radio_go_live", Area::radio, kAsync, kNoState, online::radio_go_live).answering<std::nullptr_t>(),
    typed_row<online::RadioUrlArgs, online::radio_logo>("radio_logo", Area::radio, kAsync, kNoState).answering<std::optional<std::string>>(),
    typed_row<online::RadioPlayArgs, online::radio_play>("radio_play", Area::radio, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::RadioIdArgs, online::radio_remove>("radio_remove", Area::radio, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::RadioRenameArgs, online::radio_rename>("radio_rename", Area::radio, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::RadioUrlArgs, online::radio_resolve>("radio_resolve", Area::radio, kAsync, kNoState).answering<entity::RadioResult>(),
    typed_row<online::RadioSearchArgs, online::radio_search>("radio_search", Area::radio, kAsync, kNoState).answering<std::vector<entity::RadioResult>>(),
    typed_row<online::RadioStreamArgs, online::radio_set_stream>("radio_set_stream", Area::radio, kAsync, kState).answering<std::nullptr_t>(),
    plain_row("radio_status", Area::radio, kAsync, kState, online::radio_status).answering<std::optional<entity::RadioLiveStatus>>(),
    plain_row("radio_stop", Area::radio, kAsync, kNoState, online::radio_stop).answering<std::nullptr_t>(),
    typed_row<online::RadioTopArgs, online::radio_top>("radio_top", Area::radio, kAsync, kNoState).answering<std::vector<entity::RadioResult>>(),
    typed_row<online::RadioVariantsArgs, online::radio_variants>("radio_variants", Area::radio, kAsync, kNoState).answering<std::vector<entity::StreamVariant>>(),
    typed_row<online::RadioReorderArgs, online::reorder_radios>("reorder_radios", Area::radio, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::RadiosEnabledArgs, online::set_radios_enabled>("set_radios_enabled", Area::radio, kSync, kNoState).answering<std::nullptr_t>(),
    // Scrobbling
    typed_row<online::LastfmBeginArgs, online::lastfm_begin>("lastfm_begin", Area::scrobbling, kAsync, kNoState).answering<std::string>(),
    typed_row<online::ProfilIdArgs, online::lastfm_cancel>("lastfm_cancel", Area::scrobbling, kSync, kNoState).answering<std::nullptr_t>(),
    typed_row<online::ProfilIdArgs, online::lastfm_disconnect>("lastfm_disconnect", Area::scrobbling, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::ProfilIdArgs, online::lastfm_finish>("lastfm_finish", Area::scrobbling, kAsync, kState).answering<std::optional<std::string>>(),
    plain_row("lastfm_has_builtin_key", Area::scrobbling, kSync, kNoState, online::lastfm_has_builtin_key).answering<bool>(),
    typed_row<online::ProfilIdOnArgs, online::lastfm_set_now_playing>("lastfm_set_now_playing", Area::scrobbling, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::ProfilIdArgs, online::lastfm_status>("lastfm_status", Area::scrobbling, kAsync, kState).answering<std::optional<entity::ScrobbleStatus>>(),
    typed_row<online::ProfilIdTokenArgs, online::listenbrainz_connect>("listenbrainz_connect", Area::scrobbling, kAsync, kState).answering<std::string>(),
    typed_row<online::ProfilIdArgs, online::listenbrainz_disconnect>("listenbrainz_disconnect", Area::scrobbling, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::ProfilIdOnArgs, online::listenbrainz_set_now_playing>("listenbrainz_set_now_playing", Area::scrobbling, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::ProfilIdArgs, online::listenbrainz_status>("listenbrainz_status", Area::scrobbling, kAsync, kState).answering<std::optional<entity::ScrobbleStatus>>(),
    typed_row<online::ScrobbleListenArgs, online::scrobble_listen>("scrobble_listen", Area::scrobbling, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<online::ProfilIdPathArgs, online::scrobble_now_playing>("scrobble_now_playing", Area::scrobbling, kAsync, kState).answering<std::nullptr_t>(),
    // Media-server catalogue synchronisation
    typed_row<network::ServerLibrariesArgs, network::server_add_libraries>("server_add_libraries", Area::server_sync, kAsync, kState).answering<entity::MediaServerRow>(),
    typed_row<network::ServerIdArgs, network::server_remove>("server_remove", Area::server_sync, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<network::ServerIdPinArgs, network::server_set_pin_playlists>("server_set_pin_playlists", Area::server_sync, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<network::LibraryIdArgs, network::server_sync>("server_sync", Area::server_sync, kAsync, kState).answering<std::nullptr_t>(),
    // Media-server commands and offline copies
    typed_row<network::ProfilIdArgs, network::get_servers>("get_servers", Area::servers, kAsync, kState).answering<std::vector<entity::MediaServerRow>>(),
    typed_row<servers::OfflineAddArgs, servers::offline_add>("offline_add", Area::servers, kAsync, kState).answering<std::int64_t>(),
    plain_row("offline_list", Area::servers, kAsync, kState, servers::offline_list).answering<std::vector<entity::OfflineTrackStatus>>(),
    typed_row<servers::OfflineAddArgs, servers::offline_remove>("offline_remove", Area::servers, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<servers::OfflineAddArgs, servers::offline_retry>("offline_retry", Area::servers, kAsync, kState).answering<std::int64_t>(),
    typed_row<network::ServerAddArgs, network::server_add>("server_add", Area::servers, kAsync, kState).answering<entity::MediaServerRow>(),
    typed_row<network::UrlObjectIdArgs, network::server_browse>("server_browse", Area::servers, kAsync, kNoState).answering<std::vector<entity::FolderNode>>(),
    plain_row("server_discover", Area::servers, kAsync, kState, network::server_discover).answering<std::vector<entity::DiscoveredServerRow>>(),
    typed_row<network::ServerIdArgs, network::server_folders>("server_folders", Area::servers, kAsync, kState).answering<std::vector<entity::IdName>>(),
    typed_row<network::ServerProbeArgs, network::server_probe>("server_probe", Area::servers, kAsync, kNoState).answering<entity::ServerProbeResult>(),
    typed_row<network::ServerRenameArgs, network::server_rename>("server_rename", Area::servers, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<network::ServerEnabledArgs, network::server_set_enabled>("server_set_enabled", Area::servers, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<network::ServerTranscodeArgs, network::server_set_transcode>("server_set_transcode", Area::servers, kAsync, kState).answering<std::nullptr_t>(),
    typed_row<network::ProfilIdArgs, network::servers_check>("servers_check", Area::servers, kAsync, kState).answering<std::vector<Pair<std::int64_t, bool>>>(),
    // DLNA media server
    plain_row("dlna_get_settings", Area::dlna, kAsync, kState, network::dlna_get_settings).answering<entity::DlnaSettingsView>(),
    plain_row("dlna_start", Area::dlna, kAsync, kState, network::dlna_start).answering<entity::DlnaServerStatus>(),
    plain_row("dlna_status", Area::dlna, kAsync, kState, network::dlna_status).answering<entity::DlnaServerStatus>(),
    plain_row("dlna_stop", Area::dlna, kAsync, kState, network::dlna_stop).answering<entity::DlnaServerStatus>(),
    typed_row<network::DlnaSettingsArgs, network::dlna_update_settings>("dlna_update_settings", Area::dlna, kAsync, kState).answering<entity::DlnaServerStatus>(),
    // Network renderers
    typed_row<network::IdArgs, network::network_player_select>("network_player_select", Area::renderers, kAsync, kState).answering<std::optional<entity::NetworkRenderer>>(),
    plain_row("network_player_selected", Area::renderers, kSync, kNoState, network::network_player_selected).answering<std::optional<entity::NetworkRenderer>>(),
    // AirPlay sender
    plain_row("network_players_discover", Area::airplay, kAsync, kNoState, network::network_players_discover).answering<std::vector<entity::NetworkRenderer>>(),
    typed_row<network::EnabledArgs, network::set_airplay_enabled>("set_airplay_enabled", Area::airplay, kAsync, kNoState).answering<std::nullptr_t>(),
    typed_row<network::EnabledArgs, network::set_network_players_enabled>("set_network_players_enabled", Area::airplay, kAsync, kNoState).answering<std::nullptr_t>(),
    // Amplifier remote control
    plain_row("amp_remote_cover", Area::amp, kSync, kNoState, network::amp_remote_cover).answering<std::optional<std::string>>(),
    plain_row("amp_remote_discover", Area::amp, kAsync, kNoState, network::amp_remote_discover).answering<std::vector<entity::Amp>>(),
    typed_row<network::AmpSelectArgs, network::amp_remote_select>("amp_remote_select", Area::amp, kAsync, kState).answering<std::optional<entity::AmpView>>(),
    typed_row<network::AmpSendArgs, network::amp_remote_send>("amp_remote_send", Area::amp, kSync, kNoState).answering<std::nullptr_t>(),
    plain_row("amp_remote_status", Area::amp, kSync, kNoState, network::amp_remote_status).answering<std::optional<entity::AmpView>>(),
    typed_row<network::EnabledArgs, network::set_amp_remote_enabled>("set_amp_remote_enabled", Area::amp, kAsync, kState).answering<std::nullptr_t>(),
};

// Row numbers from 0 to kCommandCount - 1 tie three things together: the table, the slots of the
// name index and the cells of last_cost_ns. The last two are sized or filled from the table, so
// adding or moving a row needs no edit there.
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
// 1 shifted by 10 gives 1024. The count must stay a power of two, because probing wraps with a
// mask of kSlotCount - 1 and name_slot yields exactly kSlotBits bits. The build of the index and
// find_command share this one value, so they cannot drift apart.
constexpr std::size_t kSlotCount = std::size_t{1} << kSlotBits;
// Marks a slot that holds no row. It must differ from each row number; the assertion below keeps
// those at 340 or less, far from 65535, so a stored number cannot be mistaken for it.
constexpr std::uint16_t kEmptySlot = 0xffff;
// Keeps at least two slots in three free: 341 names pass (1023 < 1024), 342 do not (1026). The
// free slots matter for more than speed, since find_command ends an unsuccessful search only on
// reaching an empty one.
static_assert(kCommandCount * 3 < kSlotCount, "the index must stay sparse");

// Loads `n` (4 or 8) bytes as one word. Only the build of the index needs the
// byte loop; at run time it is one unaligned load, which reads the same word
// only on a little-endian machine.
static_assert(std::endian::native == std::endian::little, "the name index loads little-endian words");
// Reads n bytes from offset at, with the first byte lowest in the word: "mute" gives 0x6574756d,
// where m is the 0x6d at the bottom. The caller must keep at + n within the name, as nothing here
// tests it.
constexpr std::uint64_t load_word(std::string_view name, std::size_t at, std::size_t n) noexcept {
    // The index is filled by the compiler, where memcpy cannot run, while calls are looked up at
    // run time. Both branches have to give the same word for the same bytes, or a name would be
    // sought from another slot than the one it was stored from.
    if (std::is_constant_evaluated()) {
        std::uint64_t word = 0;
        for (std::size_t i = 0; i < n; ++i)
            word |= std::uint64_t{static_cast<unsigned char>(name[at + i])} << (8 * i);
        return word;
    }
    // name_slot passes 8 or 4, the two lengths handled from here on. Any other n would be read as
    // 4 bytes, unlike in the loop above, which follows n exactly.
    if (n == 8) {
        std::uint64_t word;
        // A memcpy and not a pointer cast, because the offset need not be aligned: the middle word
        // of a 19-byte name starts at byte 5, and reading that through a 64-bit pointer would be
        // undefined.
        std::memcpy(&word, name.data() + at, 8);
        return word;
    }
    std::uint32_t word;
    std::memcpy(&word, name.data() + at, 4);
    // Widened to 64 bits with zeros on top, just as the loop leaves the upper four bytes when n is
    // 4.
    return word;
}

// Needs at least 4 bytes: callers test the length first.
constexpr std::size_t name_slot(std::string_view name) noexcept {
    // The length decides which bytes are read and also goes into the hash itself, so two names
    // whose sampled words agree but whose lengths differ still enter the final mixing with
    // different values.
    const std::size_t n = name.size();
    // middle stays 0 for names of up to 16 bytes, whose first and last words already cover each
    // byte: get_volume, at 10 bytes, is read as bytes 0 to 7 and 2 to 9. first and last are set by
    // both branches below.
    std::uint64_t first, last, middle = 0;
    if (n >= 8) {
        first = load_word(name, 0, 8);
        last = load_word(name, n - 8, 8);
        // From 17 to 24 bytes the three words still cover the whole name. get_tracks_by_album has
        // 19: bytes 0 to 7 (get_trac), 5 to 12 (racks_by) and 11 to 18 (by_album). Longer names
        // leave some bytes unread. Names of one length that differ only there share a starting
        // slot, which costs a further probe but gives no wrong row, as the full name is compared.
        if (n > 16) middle = load_word(name, n / 2 - 4, 8);
    } else {
        // From 4 to 7 bytes the two short words overlap: search is read as sear and arch. At
        // exactly 4 bytes, as with mute, both are the same word.
        first = load_word(name, 0, 4);
        last = load_word(name, n - 4, 4);
    }
    // The words get different multipliers so that they do not cancel in the exclusive or: for
    // mute, first equals last, and one shared multiplier would leave nothing but the length.
    // Unsigned products wrap by definition, so the compiler and the running program arrive at the
    // same value.
    std::uint64_t h = (first * 0x9e3779b97f4a7c15ull) ^ (last * 0xc2b2ae3d27d4eb4full) ^
                      (middle * 0x165667b19e3779f9ull) ^ n;
    // A product carries upwards only, so a high bit of h would touch few bits of the result;
    // shifting it down by 29 first lets it act on many more. The slot is then the top 10 bits, h
    // shifted down by 54, hence a number from 0 to 1023.
    h ^= h >> 29;
    h *= 0xbf58476d1ce4e5b9ull;
    // The high bits of a product depend on every bit of its factors.
    return static_cast<std::size_t>(h >> (64 - kSlotBits));
}

// Judges the names of the table while compiling. The name in a call is not judged by it: one with
// other characters simply matches no row in find_command.
constexpr bool valid_name(std::string_view name) {
    // The lower limit is more than style. name_slot loads 4 bytes at once, so
    // kMinCommandNameLength must be at least 4. find_command tests the same two limits, which
    // means that a row outside them could not be found by its name.
    if (name.size() < kMinCommandNameLength || name.size() > kMaxCommandNameLength) return false;
    // The ranges are spelled out because isalnum and its kin depend on the locale and cannot be
    // used in a constant expression.
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

// A row without arguments has no keys and passes. The question mark of a key that may be left out
// is kept as key.optional and not as part of key.name, so it does not trip the character test.
constexpr bool valid_keys(const CommandSpec& spec) {
    for (ArgKey key : spec.arg_keys()) {
        if (key.name.empty()) return false;
        // Capitals are allowed here and the underscore is not, the reverse of the rule for command
        // names: libraryId passes, library_id would stop the build.
        for (char c : key.name)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Leads from a hash slot to a row number of kCommands. Storing 16-bit numbers and not pointers or
// names keeps the whole array at 2048 bytes.
struct NameIndex {
    std::array<std::uint16_t, kSlotCount> slots{};
    // Counted so that the assertion after kIndex can bound it: 1 would mean that each name sits in
    // its own first slot, 8 that some name is found only at the eighth slot visited.
    std::size_t longest_probe = 0;  // slots visited by the worst hit
};

// A malformed name or key list, or a name given twice, stops the build here.
constexpr NameIndex build_index() {
    NameIndex index;
    // The braces in NameIndex set the slots to 0, which is the number of the first row, so they
    // have to be marked empty before anything is put in. Without this loop the first row would
    // meet its own number in its slot and be reported as listed twice.
    for (auto& slot : index.slots) slot = kEmptySlot;
    for (std::size_t i = 0; i < kCommandCount; ++i) {
        const CommandSpec& spec = kCommands[i];
        // A throw reached during constant evaluation makes the initialiser of kIndex invalid,
        // which is how the build stops. The test has to come before name_slot, since a name under
        // 4 bytes would be read past its end there.
        if (!valid_name(spec.name)) throw std::logic_error("malformed command name");
        if (!valid_keys(spec)) throw std::logic_error("malformed argument keys");
        std::size_t slot = name_slot(spec.name);
        std::size_t probe = 1;
        // Linear probing: a name moves on from its own slot until it meets a free one. Rows are
        // not removed afterwards, so the slots between a name's first slot and its final one stay
        // occupied, and find_command may stop at the first empty slot.
        while (index.slots[slot] != kEmptySlot) {
            // Equal names start from the same slot and take the same steps, so the second one must
            // pass over the first before it can reach a free slot. Comparing on the way is
            // therefore enough to catch a duplicate, without a search of the whole table.
            if (kCommands[index.slots[slot]].name == spec.name) throw std::logic_error("command listed twice");
            // The mask wraps from the last slot to the first: (1023 + 1) & 1023 is 0.
            slot = (slot + 1) & (kSlotCount - 1);
            ++probe;
        }
        index.slots[slot] = static_cast<std::uint16_t>(i);
        // A name placed at once counts 1, one that first met two occupied slots counts 3.
        // find_command visits the same number of slots to find it.
        if (probe > index.longest_probe) index.longest_probe = probe;
    }
    return index;
}

// constexpr forces the index to be built by the compiler. It costs nothing at start-up, is ready
// before any static object's constructor runs, and is constant, so threads can search it together
// without a lock.
constexpr NameIndex kIndex = build_index();
// A new name that lengthens the chains this much calls for other multipliers.
static_assert(kIndex.longest_probe <= 8, "the name index hashes too many names together");

// ---- running a call -------------------------------------------------------

const state::AppState* state_for(const CommandSpec& spec, const AppHandle& app) {
    // Decides what the body will see as ctx.state. Null is a regular result for a row without
    // state; for the others it would leave the body with a pointer it does not expect, so there
    // the absence becomes an error naming the command before the body is entered.
    if (!spec.receives_state) return nullptr;
    const state::AppState* state = app.try_state();
    if (state == nullptr) throw CommandError(state_not_managed_text(spec.name));
    return state;
}

// Put in front of the message when a DatabaseError gets as far as failure_answer. A command that
// wants its own words has to turn the failure into a CommandError before that, which run_or_fail
// and or_command_error do for exceptions derived from std::exception.
constexpr std::string_view kDatabaseFailure = "Erreur de la base de données : ";

// The text a failure answers. Only an exception outside std::exception is a
// fault of the program rather than an answer, so only that one is logged.
Answer failure_answer(std::string_view name, std::exception_ptr error) {
    // Sorts an exception by throwing it again and letting the handlers below match its type. It is
    // called from catch blocks with std::current_exception(), so error is not null; rethrowing a
    // null pointer would be undefined.
    Answer answer;
    answer.ok = false;
    try {
        std::rethrow_exception(error);
    } catch (const helper::database::DatabaseError& e) {
        // A database failure that no command put into words of its own:
        // SQLite's words follow a French head as the detail.
        answer.error = std::string(kDatabaseFailure) + e.what();
    } catch (const std::exception& e) {
        // A CommandError lands here and its text goes out unchanged, as it is already worded for
        // the page. Handlers are tried in order, which is why the database one stands before this
        // broader one.
        answer.error = e.what();
    } catch (...) {
        // Such an object need not have a message that could be read, so the exception goes to the
        // log and the page gets a text made from the command's name.
        helper::task::log_task_panic(std::current_exception());
        answer.error = "la commande " + std::string(name) + " a échoué sans message";
    }
    return answer;
}

// Wraps a body's value as a success: ok keeps its default of true, and raw stays unset until the
// caller moves the body's own JSON text into it.
Answer value_answer(Json value) {
    Answer answer;
    answer.value = std::move(value);
    return answer;
}

// Answers the call once; a failing resolver is the shell's fault and must
// not reach the caller (for a task it would end the task root).
void resolve(Resolver& resolver, Answer answer) noexcept {
    // This function is noexcept, so an exception leaving it would end the program. The block keeps
    // in whatever the resolver throws, and a failed delivery is logged without a second attempt.
    try {
        // An empty resolver means that the answer is dropped; calling an empty std::function would
        // throw std::bad_function_call.
        if (resolver) resolver(std::move(answer));
    } catch (...) {
        helper::task::log_task_panic(std::current_exception());
    }
}

// How long the last call of each row `answered_where_called` took, here or
// on the blocking pool (nanoseconds). A call whose row last took longer
// than the thread's budget goes to the pool at once: started here it would
// most likely be interrupted at the budget and begun again there, and
// calls as one types cost alike from one key to the next.
std::atomic<std::int64_t> last_cost_ns[kCommandCount] = {};

// Gives the cell of last_cost_ns at the same position as the row has in kCommands, or null when
// the row is not in the table and shares no name with one that is. The users test for null. A cell
// that was not written yet holds 0, which answer_where_called reads as not timed.
std::atomic<std::int64_t>* last_cost_of(const CommandSpec& spec) noexcept {
    // The table's own row needs no look-up by name (a copy, as the blocking
    // pool's job holds, does).
    const std::less<const CommandSpec*> before;
    // std::less orders any two pointers, whereas a plain comparison between a copy held elsewhere
    // and the table has no specified result. The two tests together ask whether spec lies from
    // kCommands up to, but not including, kCommands + kCommandCount.
    const CommandSpec* row = !before(&spec, kCommands) && before(&spec, kCommands + kCommandCount)
                                 ? &spec
                                 : find_command(spec.name);
    // row points into the table on either path, so the difference is a valid position: 4 for the
    // fifth row.
    return row == nullptr ? nullptr : &last_cost_ns[static_cast<std::size_t>(row - kCommands)];
}

// steady_clock does not go back when the system's time is set, so the difference is not negative
// and can be compared with a thread's budget.
std::int64_t ns_since(std::chrono::steady_clock::time_point start) noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count();
}

// A call whose answer was not made on its thread (`reader_for`, none for
// the others) has its time kept for the next, and, when that thread has no
// reader yet, one opened by the job that answers it, before the answer:
// the thread's next call is then read there.
// The answer of a synchronous body to `call`; what the body throws passes on.
Answer body_answer(const CommandSpec& spec, AppHandle& app, const state::AppState* state, CommandCall& call) {
    // The paths a call names are judged before its body touches any.
    if (has_fenced_paths(spec.name)) check_call_paths(spec.name, call.args, app.try_state(), call.from_page);
    // args keeps a reference to call.args and a view of the name, not copies, and context refers
    // to args in turn. A synchronous body is done when it returns, so locals of this function live
    // long enough for it.
    CommandArgs args(spec.name, call.args, call.bytes_payload);
    CommandContext context{args, state, &app};
    // sync() serves kSync and kBlocking rows alike, as both hold a SyncBody. The returned value is
    // stored even when the body also wrote raw text; Answer::value_text then passes over it.
    Answer answer = value_answer(spec.body.sync()(context));
    // Taken after the body has returned, since it is the body that fills raw_answer. If it did
    // not, an empty optional is moved and the value stands.
    answer.raw = std::move(context.raw_answer);
    return answer;
}

// Takes a synchronous body from the state check to the answer on whichever thread it is called:
// the caller's for a kSync row, a pool's for a posted kBlocking one. The default reader_for is the
// id of no thread and means that there is no reader to open. call is used in place and must live
// until the return.
void run_sync(const CommandSpec& spec, AppHandle& app, CommandCall& call, std::thread::id reader_for = {}) {
    Answer answer;
    const auto start = std::chrono::steady_clock::now();
    try {
        // Stands inside the try so that a missing state is answered to the page as an error, like
        // a failure of the body itself. Outside it, the exception would leave through the thread
        // that runs the job and the call would get no answer.
        const state::AppState* state = state_for(spec, app);
        // When the body throws, the steps below are skipped: the row keeps its earlier time and no
        // reader is opened for the calling thread.
        answer = body_answer(spec, app, state, call);
        // A read apart is timed wherever it ran: until then its calls skip
        // the window's thread (answer_where_called).
        if ((reader_for != std::thread::id{} || spec.reads_apart) && spec.answers_where_called)
            if (auto* cost = last_cost_of(spec)) cost->store(ns_since(start), std::memory_order_relaxed);
        // handle_call sets reader_for only after it has found a state with a database for a row
        // that receives one, so state is not null when the left test holds. The id names the
        // thread that posted the job, not the one that runs it here.
        if (reader_for != std::thread::id{} && state->db) helper::database::open_local_reader(*state->db, reader_for);
    } catch (...) {
        answer = failure_answer(spec.name, std::current_exception());
    }
    // Comes last and outside the try: success and failure meet here, so the call is resolved in
    // one place whichever way the body ended.
    resolve(call.resolver, std::move(answer));
}

// Answers a row `answered_where_called` on the calling thread from its
// reader; false, with the call untouched, when the read was declined or
// the row's last call took longer than this thread's budget on the pool.
bool answer_where_called(const CommandSpec& spec, AppHandle& app, const state::AppState* state,
                         std::chrono::microseconds budget, CommandCall& call) {
    // Without a cell there is no history to go by, so the two tests below are passed over and the
    // read is tried.
    std::atomic<std::int64_t>* cost = last_cost_of(spec);
    // Both sides are nanoseconds. With a budget of 2000 microseconds, or 2000000, a last time of
    // 2500000 sends the call to the pool and one of 1500000 lets it be tried here. The pool's run
    // stores its own time, so a row that has become quick again returns to this thread. Relaxed
    // order is enough, as the number is a hint and guards no other data.
    if (cost != nullptr && cost->load(std::memory_order_relaxed) > std::chrono::nanoseconds(budget).count())
        return false;
    // A read apart not timed yet goes to its lane: its first read, on cold
    // pages (the first search after the start), is the one most likely to
    // pass the budget after holding the window, then be read again there.
    if (cost != nullptr && spec.reads_apart && cost->load(std::memory_order_relaxed) == 0) return false;
    // Started before the read, so that the time lost on a read that ends up declined is counted
    // too.
    const auto start = std::chrono::steady_clock::now();
    Answer answer;
    // state->db is used untested because handle_call comes here only with a budget of 0 or more,
    // which it works out only from a state that has a database. The job fills answer by reference;
    // that object is used further down only when the read was carried through.
    const bool answered = helper::database::read_locally(*state->db, [&] {
        try {
            // call is lent and not moved from, so after a declined read handle_call can still send
            // the same call to the pool. A body in a row marked answered_where_called must
            // therefore bear being begun, dropped and begun again.
            answer = body_answer(spec, app, state, call);
        } catch (const helper::database::LocalReadDeclined&) {
            // Has to stand before the catch-all below. Caught there, a declined read would be
            // answered to the page as a failure and not be run on the pool.
            throw;
        } catch (...) {
            // A real failure of the body is a finished answer and no reason to try again: the job
            // returns normally with the error text in answer.
            answer = failure_answer(spec.name, std::current_exception());
        }
    });
    // Stored for declined reads as well. One stopped at the budget leaves about that much time
    // behind; the run on the pool that follows replaces it with the time of the full call once its
    // body succeeds.
    if (cost != nullptr) cost->store(ns_since(start), std::memory_order_relaxed);
    // The resolver has not been called yet, so the call is still open and the pool can answer it.
    // Resolving before this test would answer such a call twice.
    if (!answered) return false;
    resolve(call.resolver, std::move(answer));
    return true;
}

// The task of an asynchronous call: it owns the call (and a copy of its row,
// which may be a caller's own) from here to the answer. Nothing the command
// throws escapes it.
asio::awaitable<void> run_async(CommandSpec spec, AppHandle& app, CommandCall call) {
    // app is held by reference, unlike spec and call, so the application handle must outlive the
    // tasks spawned with it. answer stands outside the try because the normal path and the handler
    // both fill it and the resolver is called after either.
    Answer answer;
    try {
        // The pointer is fetched once and kept across the suspensions below, so the state has to
        // stay managed until the body has ended.
        const state::AppState* state = state_for(spec, app);
        // Rows without fenced paths are spared the trip to the pool. For the others the body is
        // not created until the judgement is back: a refusal thrown by the job comes out of the
        // co_await and ends in the handler below.
        if (has_fenced_paths(spec.name)) {
            // Judged on the blocking pool: it reads the library folders and
            // stats the paths.
            auto judging = helper::task::on_blocking_pool(
                &app.runtime(), [&spec, &call, fence_state = app.try_state()] {
                    // spec and call are captured by reference, which works because the coroutine
                    // that owns them stays suspended until this job is done. The state is asked
                    // from app and not taken from the variable above, which is null for a row
                    // without state.
                    check_call_paths(spec.name, call.args, fence_state, call.from_page);
                });
            co_await std::move(judging);
        }
        // An AsyncBody receives its context by reference, so args and context must stay alive
        // while the body is suspended. As locals of this coroutine they do, provided that the body
        // is awaited within this same block.
        CommandArgs args(spec.name, call.args, call.bytes_payload);
        CommandContext context{args, state, &app};
        // Named, not a temporary inside the co_await (GCC 12 may destroy
        // those twice).
        auto running = spec.body.async()(context);
        // An Asio coroutine starts suspended, so a body written as one does its work from this
        // co_await on and not at the call above. What it throws comes out here.
        Json value = co_await std::move(running);
        answer = value_answer(std::move(value));
        // As in body_answer, the text is taken only after the body has ended, when it can no
        // longer be written to.
        answer.raw = std::move(context.raw_answer);
    } catch (...) {
        // A handler cannot contain a co_await, so it only makes the answer; the last steps are
        // shared with the normal path and follow after it.
        answer = failure_answer(spec.name, std::current_exception());
    }
    // Runs on the thread where the task has ended up, which need not be the one that called
    // handle_call. A resolver must therefore bear being called from a thread of the runtime.
    resolve(call.resolver, std::move(answer));
    // A task that never suspended would take one more trip through the
    // scheduler before its (empty) completion: with a worker per processor
    // that trip wakes an idle worker for nothing and doubles the latency of
    // the next call. Marking the task as switched completes it here.
    (co_await asio::detail::awaitable_thread_has_context_switched{}) = true;
}

// Gives the words of the second column in write_command_table_tsv. The switch has no default case,
// so a compiler that warns about unhandled enumerators points here when a kind is added.
std::string_view kind_name(CommandKind kind) noexcept {
    switch (kind) {
        case CommandKind::sync: return "sync";
        case CommandKind::async: return "async";
        case CommandKind::blocking: return "blocking";
    }
    // Reached only with a value outside the three enumerators, as each case returns.
    return "?";
}

}  // namespace

// A view of the table itself in its written order. The array has static storage, so the span stays
// valid for the whole run.
std::span<const CommandSpec> command_table() noexcept { return kCommands; }

// Answers the table's own row for a name, or null. The search reads constant data and allocates
// nothing, so threads may call it together. The pointer stays valid for the whole run, and
// last_cost_of relies on its leading into kCommands to get a row number from it.
const CommandSpec* find_command(std::string_view name) noexcept {
    // Must come before name_slot, which reads at least 4 bytes and would run past the end of a
    // shorter name. A name longer than the table allows is turned away here without being hashed.
    if (name.size() < kMinCommandNameLength || name.size() > kMaxCommandNameLength) return nullptr;
    // Same start and same step as in build_index, so the walk follows the slots where the name
    // would have been put. The loop has no bound of its own: it ends because the sparse index is
    // certain to have an empty slot.
    for (std::size_t slot = name_slot(name);; slot = (slot + 1) & (kSlotCount - 1)) {
        std::uint16_t i = kIndex.slots[slot];
        // A free slot settles the matter: had the name been in the table, build_index would have
        // put it here or in a slot already visited.
        if (i == kEmptySlot) return nullptr;
        // An occupied slot may belong to another name that hashed here or was pushed along from an
        // earlier slot, so the full name decides, not the hash.
        if (kCommands[i].name == name) return &kCommands[i];
    }
}

// Takes the call over and sees to its answer, before returning for a kSync row or a read answered
// on the spot, or later from a task or a pool. The resolver may thus run while this function is
// still active, so a caller must not hold a lock that its resolver takes.
void handle_call(const CommandSpec& spec, AppHandle& app, CommandCall&& call) {
    switch (spec.kind) {
        // call has a name and is therefore an lvalue here: run_sync works on the caller's object
        // without moving it and is finished with it on return.
        case CommandKind::sync: run_sync(spec, app, call); return;
        // run_async takes its row and call by value, so they are copied and moved into the
        // coroutine's frame while this line runs. Neither has to outlive handle_call.
        case CommandKind::async: helper::task::spawn_detached(app.runtime(), run_async(spec, app, std::move(call))); return;
        case CommandKind::blocking: {
            // Remains the id of no thread unless a read on this thread was allowed but not
            // answered; run_sync takes that default to mean that it has no reader to open.
            std::thread::id reader_for;
            if (spec.answers_where_called) {
                // try_state and not state_for, because a missing state is no error at this point:
                // the call goes on to the pool, where run_sync makes the error answer.
                const state::AppState* state = spec.receives_state ? app.try_state() : nullptr;
                // -1 stands for no reading on this thread, as there is nothing to read from
                // without a state and its database. Only the sign is looked at below, and the
                // value goes on to answer_where_called as its limit.
                const auto budget = state != nullptr && state->db ? helper::database::local_read_budget(*state->db)
                                                                 : std::chrono::microseconds{-1};
                // A budget of 0 passes too. A recorded time above 0 then still keeps the call off
                // this thread, but reader_for gets set, so the pool's job opens a reader for later
                // calls.
                if (budget.count() >= 0) {
                    // true means that the resolver has already been called, so nothing may be
                    // posted after it. false leaves call whole, which the move into the job below
                    // depends on.
                    if (answer_where_called(spec, app, state, budget, call)) return;
                    // Read here, on the thread that made the call; inside the job the same
                    // expression would give the id of the pool's thread.
                    reader_for = std::this_thread::get_id();
                }
            }
            // The row is copied, as for a task: it may be a caller's own.
            auto work = [spec, &app, call = std::move(call), reader_for]() mutable {
                // The job owns its call and is mutable so that it can lend it to run_sync as a
                // non-const reference. app is captured by reference and must outlive the queued
                // job.
                run_sync(spec, app, call, reader_for);
            };
            // The mark chooses the queue and nothing else; the job is the same for both. post_read
            // leads to the lane that answer_where_called speaks of for reads that were not timed
            // yet.
            if (spec.reads_apart) app.runtime().post_read(std::move(work));
            else app.runtime().post_blocking(std::move(work));
            return;
        }
    }
}

// false means that no row bears this name. call has then not been moved from and its resolver has
// not been called, so the answer is left to the caller, for whom not_found_text has the words.
bool invoke_dispatch(AppHandle& app, CommandCall&& call) {
    const CommandSpec* spec = find_command(call.name);
    if (spec == nullptr) return false;
    // spec points into the table and not into call, so it stays valid while the call is moved
    // away.
    handle_call(*spec, app, std::move(call));
    return true;
}

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

std::string state_not_managed_text(std::string_view name) {
    return "state `" + std::string(state::kAppStateTypeName) + "` is not managed for command `" + std::string(name) +
           "`: it must be managed before the command is called";
}

// Writes a line per row in table order, with four columns in each (name, kind, state, keys) and up
// to two more. Names and keys need no escaping: valid_name and valid_keys have limited their
// characters, so they hold no tab, comma or line break.
void write_command_table_tsv(std::ostream& out) {
    for (const CommandSpec& spec : kCommands) {
        out << spec.name << '\t' << kind_name(spec.kind) << '\t'
            << (spec.receives_state ? "state" : "nostate") << '\t';
        // The comma goes in front of each key but the first, so the list has none at either end. A
        // row without keys leaves its column empty, but the tab before it is still written.
        bool first = true;
        for (ArgKey key : spec.arg_keys()) {
            if (!first) out << ',';
            out << key.name;
            if (key.optional) out << '?';
            first = false;
        }
        // The column of key types is also written, empty, when only an answer type is known, so
        // that the answer stays in the sixth column. A row with neither ends after the fourth.
        if (!spec.key_types.empty() || !spec.answer.empty()) out << '\t' << spec.key_types;
        if (!spec.answer.empty()) out << '\t' << spec.answer;
        // A plain newline, since std::endl would flush the stream once per row.
        out << '\n';
    }
}

}  // namespace tavrelo::commands
