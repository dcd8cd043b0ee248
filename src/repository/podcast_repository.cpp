#include "repository/podcast_repository.hpp"

#include <string>

#include <fmt/format.h>

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository {

namespace db = helper::database;

const std::string_view kPodcastColumns =
    "p.id, p.feed_url, p.title, p.author, p.description, p.image_url, p.cover_path, p.link, p.checked_at, "
    "p.auto_download, p.pinned, COUNT(e.id) AS episode_count, COALESCE(SUM(e.played = 0), 0) AS unplayed_count, "
    "COALESCE(SUM(e.is_new = 1 AND e.played = 0), 0) AS new_count, MAX(e.published_at) AS latest_at, p.created_at";

const std::string_view kEpisodeListColumns =
    "id, podcast_id, title, summary, NULL AS description, published_at, duration, audio_url, audio_type, "
    "audio_size, image_url, season, episode, file_path, position, played, is_new, COALESCE(local_path, '') AS path";

const std::string_view kEpisodeColumns =
    "id, podcast_id, title, summary, description, published_at, duration, audio_url, audio_type, "
    "audio_size, image_url, season, episode, file_path, position, played, is_new, COALESCE(local_path, '') AS path";

namespace {

const std::string kPodcastsOfProfile = fmt::format(
    "SELECT {} FROM podcasts p LEFT JOIN podcast_episodes e ON e.podcast_id = p.id WHERE p.profil_id = ? "
    "GROUP BY p.id ORDER BY latest_at DESC, p.title COLLATE NOCASE",
    kPodcastColumns);

const std::string kPodcastById = fmt::format(
    "SELECT {} FROM podcasts p LEFT JOIN podcast_episodes e ON e.podcast_id = p.id WHERE p.id = ? GROUP BY p.id",
    kPodcastColumns);

const std::string kEpisodesOfPodcast = fmt::format(
    "SELECT {} FROM podcast_episodes WHERE podcast_id = ? "
    "ORDER BY published_at IS NULL, published_at DESC, id DESC",
    kEpisodeListColumns);

const std::string kEpisodeById = fmt::format("SELECT {} FROM podcast_episodes WHERE id = ?", kEpisodeColumns);

// The window ranks each podcast's candidates; the outer query keeps the
// first of each and orders them with the same three keys.
constexpr std::string_view kLatestEpisodes =
    "SELECT id, podcast_id, title, summary, description, published_at, duration, audio_url, audio_type, "
    "audio_size, image_url, season, episode, file_path, position, played, is_new, path, podcast_title, "
    "cover_path, new_count FROM ("
    "SELECT e.id, e.podcast_id, e.title, e.summary, NULL AS description, e.published_at, e.duration, "
    "e.audio_url, e.audio_type, e.audio_size, e.image_url, e.season, e.episode, e.file_path, e.position, "
    "e.played, e.is_new, COALESCE(e.local_path, '') AS path, p.title AS podcast_title, p.cover_path, "
    "SUM(e.is_new) OVER (PARTITION BY e.podcast_id) AS new_count, "
    "ROW_NUMBER() OVER (PARTITION BY e.podcast_id "
    "ORDER BY e.position > 0 DESC, e.published_at DESC, e.id DESC) AS rank_in_podcast "
    "FROM podcast_episodes e JOIN podcasts p ON p.id = e.podcast_id "
    "WHERE p.profil_id = ? AND e.played = 0 "
    "AND (p.listen_hidden_at IS NULL OR datetime(e.published_at) > datetime(p.listen_hidden_at))"
    ") WHERE rank_in_podcast = 1 "
    "ORDER BY position > 0 DESC, published_at DESC, id DESC LIMIT ?";

constexpr std::string_view kDownloadedEpisodes =
    "SELECT e.id, e.podcast_id, p.title AS podcast_title, p.cover_path, e.title, e.published_at, e.duration, "
    "e.file_path, e.position, e.played "
    "FROM podcast_episodes e JOIN podcasts p ON p.id = e.podcast_id "
    "WHERE p.profil_id = ? AND e.file_path IS NOT NULL AND (? IS NULL OR e.podcast_id = ?) "
    "ORDER BY e.published_at DESC, e.id DESC";

constexpr std::string_view kEpisodePlayInfo =
    "SELECT e.title, e.audio_url, e.duration, e.position, e.played, p.title AS podcast_title, p.author, "
    "p.cover_path FROM podcast_episodes e JOIN podcasts p ON p.id = e.podcast_id WHERE e.id = ?";

constexpr std::string_view kFeedStateById =
    "SELECT id, feed_url, etag, last_modified, image_url, cover_path FROM podcasts WHERE id = ?";

constexpr std::string_view kFeedStates =
    "SELECT id, feed_url, etag, last_modified, image_url, cover_path FROM podcasts ORDER BY checked_at";

template <class T>
std::optional<T> optional_record(std::optional<db::Row> row) {
    if (!row)
        return std::nullopt;
    return entity::record::from_row<T>(*row);
}

}  // namespace

std::vector<entity::Podcast> get_podcasts(Connection& db, std::int64_t profil_id) {
    return entity::record::from_rows<entity::Podcast>(db.fetch_all(kPodcastsOfProfile, db::params(profil_id)));
}

std::optional<entity::Podcast> get_podcast(Connection& db, std::int64_t podcast_id) {
    return optional_record<entity::Podcast>(db.fetch_optional(kPodcastById, db::params(podcast_id)));
}

std::vector<entity::PodcastEpisode> get_podcast_episodes(Connection& db, std::int64_t podcast_id) {
    return entity::record::from_rows<entity::PodcastEpisode>(
        db.fetch_all(kEpisodesOfPodcast, db::params(podcast_id)));
}

std::optional<entity::PodcastEpisode> get_episode_row(Connection& db, std::int64_t episode_id) {
    return optional_record<entity::PodcastEpisode>(db.fetch_optional(kEpisodeById, db::params(episode_id)));
}

std::vector<entity::LatestEpisode> get_podcast_latest(Connection& db, std::int64_t profil_id, std::int64_t limit) {
    return entity::record::from_rows<entity::LatestEpisode>(
        db.fetch_all(kLatestEpisodes, db::params(profil_id, limit)));
}

std::vector<entity::DownloadedEpisode> list_downloaded_episodes(Connection& db, std::int64_t profil_id,
                                                                std::optional<std::int64_t> podcast_id) {
    return entity::record::from_rows<entity::DownloadedEpisode>(
        db.fetch_all(kDownloadedEpisodes, db::params(profil_id, podcast_id, podcast_id)));
}

std::optional<entity::EpisodePlayInfo> get_episode_play_info(Connection& db, std::int64_t episode_id) {
    return optional_record<entity::EpisodePlayInfo>(db.fetch_optional(kEpisodePlayInfo, db::params(episode_id)));
}

std::optional<std::optional<double>> get_episode_podcast_speed(Connection& db, std::int64_t episode_id) {
    auto row = db.fetch_optional(
        "SELECT p.id, p.playback_speed FROM podcast_episodes e JOIN podcasts p ON p.id = e.podcast_id WHERE e.id = ?",
        db::params(episode_id));
    if (!row) return std::nullopt;
    return std::optional<std::optional<double>>{row->get_opt_real("playback_speed")};
}

std::optional<entity::PodcastFeedState> get_podcast_feed_state(Connection& db, std::int64_t podcast_id) {
    return optional_record<entity::PodcastFeedState>(db.fetch_optional(kFeedStateById, db::params(podcast_id)));
}

std::vector<entity::PodcastFeedState> list_podcast_feed_states(Connection& db) {
    return entity::record::from_rows<entity::PodcastFeedState>(db.fetch_all(kFeedStates));
}

namespace {

constexpr std::string_view kEpisodeByFile =
    "SELECT id FROM podcast_episodes WHERE local_path = ?1 OR file_path = ?1 LIMIT 1";
constexpr std::string_view kSetEpisodePosition = "UPDATE podcast_episodes SET position = ?, is_new = 0 WHERE id = ?";
constexpr std::string_view kShowPodcastAgain = R"(
            UPDATE podcasts SET listen_hidden_at = NULL
            WHERE id = (SELECT podcast_id FROM podcast_episodes WHERE id = ?)
              AND listen_hidden_at IS NOT NULL
            )";
constexpr std::string_view kSetEpisodePlayed = R"(
            UPDATE podcast_episodes
            SET played = ?1, is_new = 0, position = 0,
                played_at = CASE WHEN ?1 THEN CURRENT_TIMESTAMP ELSE NULL END
            WHERE id = ?2
            )";

}  // namespace

std::optional<std::int64_t> find_episode_id_by_file(Connection& db, std::string_view path) {
    auto row = db.fetch_optional(kEpisodeByFile, db::params(path));
    if (!row) return std::nullopt;
    return row->get_int("id");
}

void set_episode_position(Connection& db, std::int64_t episode_id, double position) {
    // NaN fails every comparison: it is stored as 0 too.
    db.execute(kSetEpisodePosition, db::params(position >= 0.0 ? position : 0.0, episode_id));
    db.execute(kShowPodcastAgain, db::params(episode_id));
}

void set_episode_played(Connection& db, std::int64_t episode_id, bool played) {
    db.execute(kSetEpisodePlayed, db::params(played, episode_id));
}

void set_episode_file_path(Connection& db, std::int64_t episode_id, std::optional<std::string_view> path) {
    db.execute("UPDATE podcast_episodes SET file_path = ? WHERE id = ?", db::params(path, episode_id));
}

std::optional<std::int64_t> find_podcast_by_feed_url(Connection& db, std::int64_t profil_id,
                                                     std::string_view feed_url) {
    auto row = db.fetch_optional("SELECT id FROM podcasts WHERE profil_id = ? AND feed_url = ?",
                                 db::params(profil_id, feed_url));
    if (!row) return std::nullopt;
    return row->get_int("id");
}

}  // namespace tavrelo::repository
