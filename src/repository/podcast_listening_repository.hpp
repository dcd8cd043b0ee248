#pragma once
// The SQL of what a listener changes on podcasts and their episodes: the
// podcast flags, the listen list, the playback speed of a show, and the
// chapter list found for an episode. Every call blocks; run it on the
// blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavrelo::helper::database {
class Connection;
}

namespace tavrelo::repository {

using helper::database::Connection;

void set_podcast_auto_download(Connection& db, std::int64_t podcast_id, bool on);
void set_podcast_pinned(Connection& db, std::int64_t podcast_id, bool pinned);

// Every unplayed episode of the podcast becomes played now, not new, at 0;
// played ones keep their time.
void set_podcast_all_played(Connection& db, std::int64_t podcast_id);
// Takes one podcast, or every podcast of a profile, out of the listen list
// as of now (again, when it already was).
void hide_podcast_from_listen(Connection& db, std::int64_t podcast_id);
void hide_profile_podcasts_from_listen(Connection& db, std::int64_t profil_id);

// The podcast of an episode, or none.
std::optional<std::int64_t> find_episode_podcast(Connection& db, std::int64_t episode_id);
void set_podcast_playback_speed(Connection& db, std::int64_t podcast_id, double speed);

// The stored chapter list (JSON text, "[]" for none found, none while not
// looked up) and the chapters file address of an episode; none without
// such an episode.
struct EpisodeChapterSources {
    std::optional<std::string> chapters;
    std::optional<std::string> chapters_url;
};
std::optional<EpisodeChapterSources> get_episode_chapter_sources(Connection& db, std::int64_t episode_id);
void set_episode_chapters(Connection& db, std::int64_t episode_id, std::string_view chapters_json);

}  // namespace tavrelo::repository
