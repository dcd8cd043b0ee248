/*
 * Small single-statement reads and writes on podcasts and podcast_episodes; the values set here
 * steer the listen list and the feed refresh in podcast_repository.cpp.
 */
#include "repository/podcast_listening_repository.hpp"

#include "helper/database/sqlite.hpp"

namespace tavrelo::repository {

namespace db = helper::database;

void set_podcast_auto_download(Connection& db, std::int64_t podcast_id, bool on) {
    db.execute("UPDATE podcasts SET auto_download = ? WHERE id = ?", db::params(on, podcast_id));
}

void set_podcast_pinned(Connection& db, std::int64_t podcast_id, bool pinned) {
    db.execute("UPDATE podcasts SET pinned = ? WHERE id = ?", db::params(pinned, podcast_id));
}

void set_podcast_all_played(Connection& db, std::int64_t podcast_id) {
    // The played = 0 filter is what protects the played_at of episodes finished earlier, the time
    // list_played_downloads measures their age from.
    db.execute(
        "UPDATE podcast_episodes SET played = 1, is_new = 0, position = 0, played_at = CURRENT_TIMESTAMP\n"
        "WHERE podcast_id = ? AND played = 0",
        db::params(podcast_id));
}

// The time acts as a threshold, not a flag: get_podcast_latest still shows unplayed episodes
// published after it, and set_episode_position clears it.
void hide_podcast_from_listen(Connection& db, std::int64_t podcast_id) {
    db.execute("UPDATE podcasts SET listen_hidden_at = CURRENT_TIMESTAMP WHERE id = ?", db::params(podcast_id));
}

void hide_profile_podcasts_from_listen(Connection& db, std::int64_t profil_id) {
    db.execute("UPDATE podcasts SET listen_hidden_at = CURRENT_TIMESTAMP WHERE profil_id = ?", db::params(profil_id));
}

std::optional<std::int64_t> find_episode_podcast(Connection& db, std::int64_t episode_id) {
    // The statement the player reads a show's speed with.
    auto row = db.fetch_optional(
        "SELECT p.id, p.playback_speed FROM podcast_episodes e JOIN podcasts p ON p.id = e.podcast_id WHERE e.id = ?",
        db::params(episode_id));
    if (!row) return std::nullopt;
    return row->get_int("id");
}

void set_podcast_playback_speed(Connection& db, std::int64_t podcast_id, double speed) {
    db.execute("UPDATE podcasts SET playback_speed = ? WHERE id = ?", db::params(speed, podcast_id));
}

// An empty result means no such episode; a result with empty fields means the episode exists but
// those columns are NULL.
std::optional<EpisodeChapterSources> get_episode_chapter_sources(Connection& db, std::int64_t episode_id) {
    auto row = db.fetch_optional("SELECT chapters, chapters_url FROM podcast_episodes WHERE id = ?",
                                 db::params(episode_id));
    if (!row) return std::nullopt;
    return EpisodeChapterSources{row->get_opt_text("chapters"), row->get_opt_text("chapters_url")};
}

// The stored list outlives a feed refresh as long as the feed brings no chapters of its own and
// the same chapters_url; otherwise upsert_episodes replaces or clears it.
void set_episode_chapters(Connection& db, std::int64_t episode_id, std::string_view chapters_json) {
    db.execute("UPDATE podcast_episodes SET chapters = ? WHERE id = ?", db::params(chapters_json, episode_id));
}

}  // namespace tavrelo::repository
