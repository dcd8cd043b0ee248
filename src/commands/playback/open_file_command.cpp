#include "commands/playback/open_file_command.hpp"

#include <boost/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "helper/files/bounded_read.hpp"
#include "app/app_handle.hpp"
#include "core/audio_metadata/audio_format.hpp"
#include "core/audio_metadata/audio_probe.hpp"
#include "core/audio_metadata/folder_cover.hpp"
#include "core/media_server/stored_format.hpp"
#include "core/podcast/podcast_files.hpp"
#include "entity/track_format.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/files/reader.hpp"
#include "helper/log/log.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "repository/library/library_cache_repository.hpp"
#include "repository/podcast_repository.hpp"

namespace tavrelo::commands::playback {

namespace fs = std::filesystem;
namespace meta = core::audio_metadata;
using entity::AttachedImage;
using entity::TrackFormatInfo;
using helper::task::on_blocking_pool;

namespace {

constexpr std::string_view kLog = "tavrelo_lib::commands::playback::player_command";

// A BoundedReadError becomes nullopt, so a picture that cannot be read, or not within the limit,
// costs the record its picture and nothing else. Other exceptions pass through to the caller.
std::optional<std::vector<std::uint8_t>> read_whole(const fs::path& file) {
    try {
        return helper::files::read_bounded_bytes(file.string(), helper::files::kMaxPictureFileBytes);
    } catch (const helper::files::BoundedReadError&) {
        return std::nullopt;
    }
}

// A thumbnail as a data URL, its double-resolution sibling ("<grandparent>/
// 2x/<name>") preferred; none when neither can be read.
std::optional<std::string> thumbnail_data_url(const std::string& path) {
    // Tested before the path is taken apart, since the "2x" sibling below is built from the same
    // bytes.
    if (path.find('\0') != std::string::npos) return std::nullopt;
    const fs::path file(path);
    std::optional<std::vector<std::uint8_t>> bytes;
    // For "/c/thumbs/1x/a.jpg" this tries "/c/thumbs/2x/a.jpg" first. A path too short to have a
    // grandparent, such as "a.jpg" or "1x/a.jpg", skips the attempt and is read as it stands.
    if (file.has_filename() && file.has_parent_path() && file.parent_path().has_parent_path())
        bytes = read_whole(file.parent_path().parent_path() / "2x" / file.filename());
    if (!bytes) bytes = read_whole(file);
    if (!bytes) return std::nullopt;
    // The type is fixed, not detected from the bytes: thumbnails are taken to be JPEG, here and in
    // cover_image_from_data_url.
    return meta::data_url("image/jpeg", *bytes);
}

AttachedImage cover_image_from_data_url(std::string url) {
    AttachedImage image;
    image.image_type = entity::ImageType::CoverFront;
    image.mime_type = "image/jpeg";
    image.image_src = std::move(url);
    return image;
}

// Null, zero and negative columns all become 0. Without the sign test a stored -1 would turn into
// 4294967295.
template <class T>
std::uint32_t positive_or_zero(const std::optional<T>& value) {
    return value && *value > 0 ? static_cast<std::uint32_t>(*value) : 0;
}

// A value outside 0 to 65535 is dropped rather than narrowed: 65536 would otherwise wrap to 0 and
// pass for a real number.
std::optional<std::uint16_t> tag_number(const std::optional<std::int32_t>& value) {
    if (!value || *value < 0 || *value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

// Drops the fraction: 215.9 gives 215. The negated test sends NaN to 0 along with negatives, and
// the upper clamp is needed because converting a double beyond the target's range is undefined
// behaviour.
std::uint32_t whole_seconds(double seconds) {
    if (!(seconds > 0.0)) return 0;
    if (seconds >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(seconds);
}

// Builds the record from the database; the track itself is not opened, only its thumbnail file is
// read. The duration is given twice: 215.6 becomes 215.6 in info.duration and 215 in the tags. A
// null duration gives 0 in the first and leaves the tag unset.
TrackFormatInfo from_cache_row(helper::database::Pool& pool, const std::string& path,
                               const entity::LibraryCacheEntry& row) {
    std::optional<std::string> extension;
    try {
        // A second query, with its own catch: if it fails, the format is decided from an absent
        // extension and the rest of the row is still used.
        extension = repository::library::get_file_extension(pool, path);
    } catch (const std::exception&) {
    }
    TrackFormatInfo info;
    info.path = path;
    info.audio_format = core::media_server::format_for_stored_extension(extension);
    info.file_size = row.file_size && *row.file_size > 0 ? static_cast<std::uint64_t>(*row.file_size) : 0;
    info.duration = row.duration ? static_cast<float>(*row.duration) : 0.0F;
    info.bits_per_sample = positive_or_zero(row.bits_per_sample);
    info.bitrate = positive_or_zero(row.bitrate);
    info.sample_rate = positive_or_zero(row.sample_rate);
    info.channels = positive_or_zero(row.channels);
    auto& tags = info.tags;
    tags.title = row.title;
    tags.artist = row.artist;
    tags.album = row.album;
    tags.album_artist = row.album_artist;
    tags.year = row.year;
    tags.genre = row.genre;
    tags.track_number = tag_number(row.track_number);
    tags.disc_number = tag_number(row.disc_number);
    if (row.duration) tags.duration = whole_seconds(*row.duration);
    if (row.thumbnail_path)
        if (auto url = thumbnail_data_url(*row.thumbnail_path))
            tags.attached_images.push_back(cover_image_from_data_url(std::move(*url)));
    return info;
}

// Mixes two sources: the stream facts (format, bitrate, channels) come from the file when it can
// be probed, the tags from the episode alone. A missing or broken file still gives a usable
// record.
TrackFormatInfo from_episode(const std::string& path, const entity::EpisodePlayInfo& episode) {
    TrackFormatInfo info;
    std::error_code ec;
    // The error_code form does not throw; a missing file skips the probe, and with it the
    // exception it would end in.
    if (fs::status(path, ec).type() != fs::file_type::not_found && !ec) {
        try {
            info = meta::probe_audio_file(path, {.light = false, .folder_cover = true});
        } catch (const std::exception&) {
            info = TrackFormatInfo{};
        }
    }
    // After a skipped or failed probe the record is blank, so the path, the format (from the
    // extension) and the duration (from the episode) are filled in here. After a good probe these
    // lines only fill what it left open.
    if (info.path.empty()) info.path = helper::string::utf8_lossy(path);
    if (info.audio_format == meta::AudioFormat::Unknown) info.audio_format = meta::format_from_extension(path);
    if (!(info.duration > 0.0F)) info.duration = episode.duration ? static_cast<float>(*episode.duration) : 0.0F;
    entity::FileTagDetails tags;
    tags.title = episode.title;
    // An episode without an author shows the podcast's title as its artist, so the field is not
    // left blank.
    tags.artist = episode.author ? *episode.author : episode.podcast_title;
    tags.album = episode.podcast_title;
    tags.genre = "Podcast";
    tags.media_type = "podcast";
    if (episode.duration) tags.duration = whole_seconds(static_cast<double>(*episode.duration));
    if (episode.cover_path)
        if (auto url = thumbnail_data_url(*episode.cover_path))
            tags.attached_images.push_back(cover_image_from_data_url(std::move(*url)));
    // Replaces the tags as a whole, pictures included: an episode without a readable cover has no
    // picture, even if the probe found one in the file or its folder.
    info.tags = std::move(tags);
    return info;
}

// Turns a failure into a log line and nullopt, leaving the consequence to the caller:
// describe_file answers an empty record, describe_folder leaves the file out.
std::optional<TrackFormatInfo> probe(const std::string& path) {
    try {
        // A NUL would cut the path short at the file call: another file.
        if (path.find('\0') != std::string::npos) throw std::runtime_error("chemin invalide (caractère nul)");
        TrackFormatInfo info = meta::probe_audio_file(path, {.light = false, .folder_cover = true});
        LOG_DEBUG(kLog, "✅ Analyse réussie : {}", info.path);
        return info;
    } catch (const std::exception& e) {
        LOG_ERROR(kLog, "❌ Erreur d'analyse : {}", e.what());
        return std::nullopt;
    }
}

TrackFormatInfo describe_file(helper::database::Pool& pool, const std::string& path) {
    if (path.size() >= 9 && path.starts_with("remote://")) {
        std::optional<entity::LibraryCacheEntry> row;
        try {
            row = repository::library::get_cache_by_path(pool, path);
        } catch (const std::exception&) {
        }
        if (row) return from_cache_row(pool, path, *row);
    }
    // The NUL test comes first, so is_in_podcasts_dir is not given such a path; it falls to probe,
    // which refuses it.
    if (path.find('\0') == std::string::npos && core::podcast::is_in_podcasts_dir(path)) {
        std::optional<entity::EpisodePlayInfo> episode;
        try {
            // One connection serves both queries. It goes out of scope with this block, before
            // from_episode starts reading the file.
            auto conn = pool.acquire();
            if (auto id = repository::find_episode_id_by_file(*conn, path))
                episode = repository::get_episode_play_info(*conn, *id);
        } catch (const std::exception&) {
        }
        if (episode) return from_episode(path, *episode);
    }
    if (auto info = probe(path)) return std::move(*info);
    return TrackFormatInfo{};
}

// Splits the folder part of a path: "/music/A/01.flac" gives {"music", "A"}. Empty pieces from
// leading or doubled slashes are dropped. An empty result means the path has no slash at all.
std::vector<std::string> folder_components(std::string_view path) {
    std::vector<std::string> parts;
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return parts;
    std::string_view folder = path.substr(0, slash);
    std::size_t at = 0;
    while (at <= folder.size()) {
        std::size_t next = folder.find('/', at);
        if (next == std::string_view::npos) next = folder.size();
        if (next > at) parts.emplace_back(folder.substr(at, next - at));
        at = next + 1;
    }
    // A file directly under the root, like "/x.flac", leaves no piece; the "/" entry keeps it
    // apart from a path without a folder.
    if (parts.empty()) parts.emplace_back("/");
    return parts;
}

// Folder (component by component, bytes), disc (absent = 1), track
// (absent = 65535, after the tagged ones), then the path's bytes.
void sort_by_track_order(std::vector<TrackFormatInfo>& records) {
    struct Key {
        bool has_folder;
        std::vector<std::string> folder;
        std::uint16_t disc;
        std::uint16_t track;
    };
    // Sorting keys with indices splits each path once, not at each comparison, and spares moving
    // the records, with their pictures, during the sort.
    std::vector<std::pair<Key, std::size_t>> keys;
    keys.reserve(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        const auto& r = records[i];
        auto folder = folder_components(r.path);
        const bool has = !folder.empty();
        keys.push_back({Key{has, std::move(folder), r.tags.disc_number.value_or(1), r.tags.track_number.value_or(65535)}, i});
    }
    std::stable_sort(keys.begin(), keys.end(), [&records](const auto& a, const auto& b) {
        // Paths without a folder come first.
        if (a.first.has_folder != b.first.has_folder) return !a.first.has_folder;
        // Comparing by component keeps subfolders next to their parent: "/m/A", "/m/A/CD1", "/m/A
        // b". As plain strings "/m/A b" would come before "/m/A/CD1", since a space sorts below a
        // slash.
        if (a.first.folder != b.first.folder) return a.first.folder < b.first.folder;
        if (a.first.disc != b.first.disc) return a.first.disc < b.first.disc;
        if (a.first.track != b.first.track) return a.first.track < b.first.track;
        return records[a.second].path < records[b.second].path;
    });
    std::vector<TrackFormatInfo> sorted;
    sorted.reserve(records.size());
    // The records may be moved only now that the sort is over, because its comparator reads their
    // paths.
    for (auto& [key, index] : keys) sorted.push_back(std::move(records[index]));
    records = std::move(sorted);
}

// Each file is probed for its own tags; the catalogue and the podcast episodes are not consulted,
// unlike in describe_file. A folder name holding a NUL gives an empty list.
std::vector<TrackFormatInfo> describe_folder(const std::string& directory) {
    std::vector<std::string> files;
    std::vector<std::string> unreadable;
    if (directory.find('\0') == std::string::npos)
        helper::files::list_audio_files(directory, files, unreadable, [](std::size_t) { return true; });
    std::vector<TrackFormatInfo> records;
    for (const auto& file : files)
        if (auto info = probe(file)) records.push_back(std::move(*info));
    sort_by_track_order(records);
    return records;
}

}  // namespace

boost::asio::awaitable<Json> open_file(CommandContext& ctx, PathArgs args) {
    std::string path = args.path;
    LOG_DEBUG(kLog, "Fichier sélectionné : {}", path);
    // The row takes no state: the catalogue is read when the application
    // has one, else the file alone is probed.
    std::shared_ptr<helper::database::Pool> pool;
    // The call's own application is preferred to the global one. With neither, or before its state
    // exists, pool stays null.
    if (AppHandle* app = ctx.app != nullptr ? ctx.app : app_handle())
        if (const state::AppState* state = app->try_state()) pool = state->db;
    // The job holds its own reference to the pool, so the database stays open until the job ends,
    // whatever happens to the state meanwhile.
    auto job = on_blocking_pool([pool, path = std::move(path)] {
        if (pool == nullptr) {
            auto info = probe(path);
            return info ? std::move(*info) : TrackFormatInfo{};
        }
        return describe_file(*pool, path);
    });
    TrackFormatInfo info = co_await std::move(job);
    ctx.raw_answer = entity::record::to_json_text(info);
    co_return nullptr;
}

boost::asio::awaitable<Json> open_files(CommandContext& ctx, DirectoryArgs args) {
    std::string directory = args.directory;
    auto job = on_blocking_pool([directory = std::move(directory)] { return describe_folder(directory); });
    std::vector<TrackFormatInfo> records = co_await std::move(job);
    ctx.raw_answer = entity::record::to_json_text(records);
    co_return nullptr;
}

}  // namespace tavrelo::commands::playback
