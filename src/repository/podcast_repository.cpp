/*
 * Reads and writes podcasts and their episodes in SQLite, from feed refresh to listening state and
 * downloads. Column lists and statements stand as constants above the functions that bind them,
 * and rows become entity records by column name or are read one field at a time. A refresh inserts
 * or updates the channel, upserts the episodes, then gives those without a local_path a path of
 * their own. Two path columns run through the code: local_path is the name reserved for an
 * episode, file_path is set apart from it and marks a download.
 */
#include "repository/podcast_repository.hpp"

#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "entity/podcast_feed.hpp"
#include "entity/record/record.hpp"
#include "entity/record/row_stream.hpp"
#include "helper/string/ascii.hpp"
#include "helper/database/row_view.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/string/unicode.hpp"
#include "helper/time/internet_time.hpp"

namespace tavrelo::repository {

namespace db = helper::database;

// Needs the aliases p and e and a GROUP BY p.id around it. With a LEFT JOIN a podcast without
// episodes still gives one row: COUNT(e.id) is 0, the sums are NULL and become 0, latest_at stays
// NULL. Three episodes with played 0, 0, 1 and is_new 1, 0, 1 give episode_count 3, unplayed_count
// 2 and new_count 1, since the played one no longer counts as new.
const std::string_view kPodcastColumns =
    "p.id, p.feed_url, p.title, p.author, p.description, p.image_url, p.cover_path, p.link, p.checked_at, "
    "p.auto_download, p.pinned, COUNT(e.id) AS episode_count, COALESCE(SUM(e.played = 0), 0) AS unplayed_count, "
    "COALESCE(SUM(e.is_new = 1 AND e.played = 0), 0) AS new_count, MAX(e.published_at) AS latest_at, p.created_at";

// Selects NULL as description so that a list fills the same record as kEpisodeColumns without
// loading the long texts. Keep the two lists in step. An episode with no local_path yet has an
// empty path.
const std::string_view kEpisodeListColumns =
    "id, podcast_id, title, summary, NULL AS description, published_at, duration, audio_url, audio_type, "
    "audio_size, image_url, season, episode, file_path, position, played, is_new, COALESCE(local_path, '') AS path";

const std::string_view kEpisodeColumns =
    "id, podcast_id, title, summary, description, published_at, duration, audio_url, audio_type, "
    "audio_size, image_url, season, episode, file_path, position, played, is_new, COALESCE(local_path, '') AS path";

namespace {

// Built during static initialization from the column list above it, so it must not be used by the
// initializer of a static object elsewhere. SQLite sorts NULL lowest, so DESC puts podcasts
// without a dated episode last; equal dates fall back to the title, ignoring ASCII case.
const std::string kPodcastsOfProfile = fmt::format(
    "SELECT {} FROM podcasts p LEFT JOIN podcast_episodes e ON e.podcast_id = p.id WHERE p.profil_id = ? "
    "GROUP BY p.id ORDER BY latest_at DESC, p.title COLLATE NOCASE",
    kPodcastColumns);

// The GROUP BY matters even for one id: without it the aggregates would return a row of NULLs and
// zeros for an unknown podcast, instead of no row.
const std::string kPodcastById = fmt::format(
    "SELECT {} FROM podcasts p LEFT JOIN podcast_episodes e ON e.podcast_id = p.id WHERE p.id = ? GROUP BY p.id",
    kPodcastColumns);

// The IS NULL key is 0 for dated episodes and 1 for undated ones, which puts the undated last. The
// id settles equal dates, so the order is stable between calls.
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

// The podcast id is bound twice: NULL makes the first test true and lets every podcast of the
// profile through, a value leaves the second test to decide.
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

// Least recently checked first, and podcasts with a NULL checked_at before those. It has no
// profile filter, so it covers the podcasts of all profiles. It selects the same columns as
// kFeedStateById because both fill PodcastFeedState.
constexpr std::string_view kFeedStates =
    "SELECT id, feed_url, etag, last_modified, image_url, cover_path FROM podcasts ORDER BY checked_at";

// Turns "no row" into an empty optional, so the single-record getters below report an unknown id
// without an error.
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

// Leaves description empty; get_episode_row reads it for a single episode.
std::vector<entity::PodcastEpisode> get_podcast_episodes(Connection& db, std::int64_t podcast_id) {
    // Read straight from the statement: a long show has thousands of rows.
    return entity::record::select_records<entity::PodcastEpisode>(db, kEpisodesOfPodcast, db::params(podcast_id));
}

std::optional<entity::PodcastEpisode> get_episode_row(Connection& db, std::int64_t episode_id) {
    return optional_record<entity::PodcastEpisode>(db.fetch_optional(kEpisodeById, db::params(episode_id)));
}

// Gives at most one episode per podcast, and a started one wins over a newer one: with A at
// position 120 from 1 May and B at 0 from 3 May, A is kept. new_count is summed over all
// candidates of the podcast before the rank filter, not just the kept row. For a hidden podcast
// only episodes published after listen_hidden_at are candidates; an undated one compares as NULL
// and drops out.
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

// Two levels of absence: an empty outer optional means no such episode, an empty inner one means
// its podcast has no speed stored. Callers have to test both before they use the number.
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

// One bound path is tested against both columns, so an episode is found by its reserved name as
// well as by the file recorded for it. Without an ORDER BY, several matches give whichever row
// SQLite reaches first.
constexpr std::string_view kEpisodeByFile =
    "SELECT id FROM podcast_episodes WHERE local_path = ?1 OR file_path = ?1 LIMIT 1";
// Saving any position, even 0, ends the new state of the episode.
constexpr std::string_view kSetEpisodePosition = "UPDATE podcast_episodes SET position = ?, is_new = 0 WHERE id = ?";
// The IS NOT NULL test spares a write to the podcast on each position save when the show is not
// hidden.
constexpr std::string_view kShowPodcastAgain = R"(
            UPDATE podcasts SET listen_hidden_at = NULL
            WHERE id = (SELECT podcast_id FROM podcast_episodes WHERE id = ?)
              AND listen_hidden_at IS NOT NULL
            )";
// Numbered parameters, because the played flag is used twice. Either way the position returns to 0
// and the episode is no longer new. Marking an already played episode again moves played_at to
// now, which restarts the wait in list_played_downloads.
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
    // Listening to an episode brings its hidden show back. Without this, get_podcast_latest would
    // go on leaving out an episode older than listen_hidden_at although it is in progress.
    db.execute(kShowPodcastAgain, db::params(episode_id));
}

void set_episode_played(Connection& db, std::int64_t episode_id, bool played) {
    db.execute(kSetEpisodePlayed, db::params(played, episode_id));
}

// An empty path stores NULL: the episode leaves the downloaded list, and if it is still new and
// unplayed in a podcast with auto_download on, it becomes a download candidate again. local_path
// is not changed.
void set_episode_file_path(Connection& db, std::int64_t episode_id, std::optional<std::string_view> path) {
    db.execute("UPDATE podcast_episodes SET file_path = ? WHERE id = ?", db::params(path, episode_id));
}

// Looks within one profile only, so a feed that another profile follows is not found here.
std::optional<std::int64_t> find_podcast_by_feed_url(Connection& db, std::int64_t profil_id,
                                                     std::string_view feed_url) {
    auto row = db.fetch_optional("SELECT id FROM podcasts WHERE profil_id = ? AND feed_url = ?",
                                 db::params(profil_id, feed_url));
    if (!row) return std::nullopt;
    return row->get_int("id");
}

namespace {

// The new row starts with checked_at at the current time, which places it at the end of the order
// in list_podcast_feed_states.
constexpr std::string_view kInsertPodcast =
    "INSERT INTO podcasts (profil_id, feed_url, title, author, description, image_url, link, language, etag, "
    "last_modified, checked_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP) RETURNING id";

// Leaves feed_url, cover_path and the listener's own settings alone. The other channel fields are
// overwritten as they come, so a value the feed has dropped is dropped here too.
constexpr std::string_view kUpdateChannel =
    "UPDATE podcasts SET title = ?, author = ?, description = ?, image_url = ?, link = ?, language = ?,\n"
    "    etag = ?, last_modified = ?, checked_at = CURRENT_TIMESTAMP WHERE id = ?";

// An episode is identified by its guid within the podcast. On a conflict is_new, played, position,
// file_path and local_path are not in the SET list, so a refresh keeps the listening state and the
// files. A feed that stops giving a date or duration keeps the stored one. IS NOT compares NULLs
// as values: with stored chapters "[]" and no chapters in the feed, an unchanged link keeps "[]",
// a new or removed link sets NULL. The CASE sees the old chapters_url, since SET expressions read
// the row before the update.
constexpr std::string_view kUpsertEpisode = R"(
            INSERT INTO podcast_episodes (podcast_id, guid, title, description, summary, published_at, duration,
                audio_url, audio_type, audio_size, image_url, season, episode, is_new, chapters_url, chapters)
            VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)
            ON CONFLICT (podcast_id, guid) DO UPDATE SET
                title = excluded.title,
                description = excluded.description,
                summary = excluded.summary,
                published_at = COALESCE(excluded.published_at, podcast_episodes.published_at),
                duration = COALESCE(excluded.duration, podcast_episodes.duration),
                audio_url = excluded.audio_url,
                audio_type = excluded.audio_type,
                audio_size = excluded.audio_size,
                image_url = excluded.image_url,
                season = excluded.season,
                episode = excluded.episode,
                -- Liste du flux, sinon celle déjà trouvée (JSON, ID3) reste ; un lien changé la fait relire.
                chapters = CASE
                    WHEN excluded.chapters IS NOT NULL THEN excluded.chapters
                    WHEN excluded.chapters_url IS NOT podcast_episodes.chapters_url THEN NULL
                    ELSE podcast_episodes.chapters
                END,
                chapters_url = excluded.chapters_url
            )";

// The oldest come first, so in a name clash within one batch the older episode gets the plain name
// and the later one the name with an id. The id makes the order definite for equal dates.
constexpr std::string_view kEpisodesWithoutPath =
    "SELECT id, title, published_at, audio_url, audio_type FROM podcast_episodes\n"
    "    WHERE podcast_id = ? AND local_path IS NULL ORDER BY published_at, id";

// The auto_download test is part of the query, so a podcast with the flag off gives an empty list
// and callers need no check of their own. A recorded file_path takes an episode out.
constexpr std::string_view kAutoDownloadCandidates =
    "SELECT e.id FROM podcast_episodes e JOIN podcasts p ON p.id = e.podcast_id\n"
    "    WHERE e.podcast_id = ? AND p.auto_download = 1 AND e.is_new = 1 AND e.played = 0 AND e.file_path IS NULL\n"
    "    ORDER BY e.published_at DESC LIMIT ?";

}  // namespace

// The bound values follow the column order of kInsertPodcast; a column added there needs its value
// at the same place here.
std::int64_t insert_podcast(Connection& db, std::int64_t profil_id, std::string_view feed_url,
                            const entity::ParsedFeed& feed, const std::optional<std::string>& etag,
                            const std::optional<std::string>& last_modified) {
    return db
        .fetch_one(kInsertPodcast, db::params(profil_id, feed_url, feed.title, feed.author, feed.description,
                                              feed.image_url, feed.link, feed.language, etag, last_modified))
        .get_int("id");
}

// The podcast id is bound last, for the WHERE at the end of kUpdateChannel. An unknown id changes
// nothing and raises no error.
void update_podcast_channel(Connection& db, std::int64_t podcast_id, const entity::ParsedFeed& feed,
                            const std::optional<std::string>& etag, const std::optional<std::string>& last_modified) {
    db.execute(kUpdateChannel, db::params(feed.title, feed.author, feed.description, feed.image_url, feed.link,
                                          feed.language, etag, last_modified, podcast_id));
}

// Keeps the stored etag and last_modified, unlike update_podcast_channel, and moves the podcast to
// the back of the order in list_podcast_feed_states.
void mark_podcast_checked(Connection& db, std::int64_t podcast_id) {
    db.execute("UPDATE podcasts SET checked_at = CURRENT_TIMESTAMP WHERE id = ?", db::params(podcast_id));
}

// These guids are the key upsert_episodes merges on, so a feed episode whose guid is missing from
// this list will be inserted as a row of its own.
std::vector<std::string> list_episode_guids(Connection& db, std::int64_t podcast_id) {
    std::vector<std::string> guids;
    db.for_each("SELECT guid FROM podcast_episodes WHERE podcast_id = ?", db::params(podcast_id),
                [&](const db::Row& row) {
                    guids.push_back(row.get_text("guid"));
                    return true;
                });
    return guids;
}

// is_new takes effect only when the episode is inserted; for a known guid it is ignored.
void upsert_episodes(Connection& db, std::int64_t podcast_id, const entity::ParsedEpisode& episode,
                     bool is_new) {
    std::optional<std::string> chapters;
    // No chapters must be bound as NULL, not as the text "[]": kUpsertEpisode takes any non-NULL
    // value as the feed's own list and would overwrite chapters found by other means.
    if (!episode.chapters.empty()) chapters = entity::record::to_json_text(episode.chapters);
    db.execute(kUpsertEpisode,
               db::params(podcast_id, episode.guid, episode.title, episode.description, episode.summary,
                          helper::time::format_sql_timestamp(episode.published_at), episode.duration,
                          episode.audio_url, episode.audio_type, episode.audio_size, episode.image_url,
                          episode.season, episode.episode, is_new, episode.chapters_url, chapters));
}

// Gives every episode of the podcast that has no local_path a path that differs from the taken
// ones even when case is ignored. It first learns the show's folder, then collects the lowered
// paths already used in it, then names the waiting episodes one by one. Paths assigned earlier are
// never changed, so a retitled episode keeps its name.
void assign_episode_local_paths(Connection& db, std::int64_t podcast_id, const EpisodePathNamer& name) {
    const auto waiting = db.fetch_all(kEpisodesWithoutPath, db::params(podcast_id));
    // Spares the scan over all stored paths when there is nothing to name, and front() below needs
    // at least one row.
    if (waiting.empty()) return;
    const std::string show = db.fetch_one("SELECT title FROM podcasts WHERE id = ?", db::params(podcast_id))
                                 .get_text("title");
    // The cache folder may lie on a file system that ignores case: two
    // paths that differ only in case would be one file. Every path made
    // here lies in the show's own folder, so only the taken paths of a
    // folder that lowers to the same one can clash; the others (most of
    // a large library) are passed over without being lowered whole.
    const auto first = waiting.front();
    // Asks the namer itself for a sample path and takes its parent. This holds only while the
    // namer puts every episode of a show in one folder; a namer that used, say, the year as a
    // folder would make the clash test miss paths.
    const std::string folder = name(show, first.get_opt_text("published_at"),
                                                                first.get_text("title"), first.get_text("audio_url"),
                                                                first.get_opt_text("audio_type"), std::nullopt)
                                   .parent_path()
                                   .string();
    const std::string lower_folder = helper::string::to_lower_full(folder);
    std::unordered_set<std::string> taken;
    std::string lowered;
    // Reads the paths of all podcasts, not just this one, because two shows whose folder names
    // differ only in case, or not at all, share a folder.
    db::for_each_view(db, "SELECT local_path FROM podcast_episodes WHERE local_path IS NOT NULL", {},
                      [&](const db::RowView& row) {
        const std::string_view path = row.text(0);
        const std::size_t slash = path.rfind('/');
        // For "pods/Show A/ep1.mp3" the last slash is at 11 and the folder is "pods/Show A". A
        // path without a slash has an empty folder.
        const std::string_view path_folder = path.substr(0, slash == std::string_view::npos ? 0 : slash);
        // The common ASCII case is settled by length and single characters, with no lowered copy
        // made for each row.
        if (helper::string::is_ascii(path_folder)) {
            // ASCII lowers to ASCII of the same length.
            if (path_folder.size() != lower_folder.size()) return true;
            for (std::size_t i = 0; i < path_folder.size(); ++i) {
                const char c = path_folder[i];
                if (helper::string::ascii_lower_char(c) != lower_folder[i]) return true;
            }
        } else {
            // The buffer lives outside the callback so that its storage can be reused from row to
            // row. Lengths are not compared here, as lowering can change the byte count outside
            // ASCII.
            helper::string::to_lower_full_into(path_folder, lowered);
            if (lowered != lower_folder) return true;
        }
        // The whole path is lowered with the same function as the keys below; a different folding
        // on either side would let clashes through.
        taken.insert(helper::string::to_lower_full(path));
        return true;
    });
    // One transaction for the batch: either all waiting episodes get their path or, after an
    // error, none does and the next call starts over.
    db.transaction([&](Connection& tx) {
        for (const auto& row : waiting) {
            const std::int64_t id = row.get_int("id");
            const auto published_at = row.get_opt_text("published_at");
            const auto title = row.get_text("title");
            const auto audio_url = row.get_text("audio_url");
            const auto audio_type = row.get_opt_text("audio_type");
            std::string path =
                name(show, published_at, title, audio_url, audio_type, std::nullopt)
                    .string();
            std::string key = helper::string::to_lower_full(path);
            // If "Show/Intro.mp3" is taken and the next episode is named "Show/intro.mp3", both
            // have the key "show/intro.mp3", so the namer is called again with the episode's id to
            // tell them apart.
            if (taken.contains(key)) {
                path = name(show, published_at, title, audio_url, audio_type,
                                                        std::to_string(id))
                           .string();
                key = helper::string::to_lower_full(path);
            }
            // Adds the new key at once, so that later episodes of this batch are checked against
            // it as well as against the stored paths.
            taken.insert(std::move(key));
            tx.execute("UPDATE podcast_episodes SET local_path = ? WHERE id = ?", db::params(path, id));
        }
    });
}

// The newest episodes come first, so the limit cuts off the older ones.
std::vector<std::int64_t> list_auto_download_candidates(Connection& db, std::int64_t podcast_id,
                                                        std::int64_t limit) {
    std::vector<std::int64_t> ids;
    for (const auto& row : db.fetch_all(kAutoDownloadCandidates, db::params(podcast_id, limit)))
        ids.push_back(row.get_int("id"));
    return ids;
}

void set_podcast_cover_path(Connection& db, std::int64_t podcast_id, std::string_view cover_path) {
    db.execute("UPDATE podcasts SET cover_path = ? WHERE id = ?", db::params(cover_path, podcast_id));
}

// With hours = 24 the modifier becomes "-24 hours", and episodes played a day ago or earlier are
// listed. played_at comes from CURRENT_TIMESTAMP, which has the same UTC text form as datetime(),
// so comparing the texts compares the times. An episode without a played_at is left out, since its
// age is unknown.
std::vector<std::int64_t> list_played_downloads(Connection& db, std::int64_t hours) {
    std::vector<std::int64_t> ids;
    db.for_each("SELECT id FROM podcast_episodes\n"
                "    WHERE played = 1 AND file_path IS NOT NULL AND played_at IS NOT NULL\n"
                "    AND played_at <= datetime('now', '-' || ? || ' hours')",
                db::params(hours), [&](const db::Row& row) {
                    ids.push_back(row.get_int("id"));
                    return true;
                });
    return ids;
}

// The recorded file_path goes before the reserved local_path, so the list can name files that were
// never written; whoever uses it has to accept a missing file. Episodes with neither path are
// skipped.
std::vector<std::string> list_podcast_episode_files(Connection& db, std::int64_t podcast_id) {
    std::vector<std::string> files;
    db.for_each("SELECT COALESCE(file_path, local_path) AS file FROM podcast_episodes\n"
                "    WHERE podcast_id = ? AND COALESCE(file_path, local_path) IS NOT NULL",
                db::params(podcast_id), [&](const db::Row& row) {
                    files.push_back(row.get_text("file"));
                    return true;
                });
    return files;
}

// Here position is the podcast's place in the order, not the playback position that
// podcast_episodes keeps under the same name.
std::vector<entity::OpmlOutline> list_opml_outlines(Connection& db, std::int64_t profil_id) {
    std::vector<entity::OpmlOutline> outlines;
    db.for_each("SELECT title, feed_url, link FROM podcasts WHERE profil_id = ? ORDER BY position, title",
                db::params(profil_id), [&](const db::Row& row) {
                    outlines.push_back({row.get_text("title"), row.get_text("feed_url"), row.get_opt_text("link")});
                    return true;
                });
    return outlines;
}

// Resets progress for one profile and keeps downloads, is_new and the reserved paths. The reset
// episodes count as unplayed again, so list_played_downloads no longer returns them.
void clear_listening_history(Connection& db, std::int64_t profil_id) {
    db.transaction([&](Connection& tx) {
        // The last condition leaves episodes without any progress unwritten.
        tx.execute("UPDATE podcast_episodes SET played = 0, played_at = NULL, position = 0\n"
                   "    WHERE podcast_id IN (SELECT id FROM podcasts WHERE profil_id = ?) AND (played = 1 OR position > 0)",
                   db::params(profil_id));
        // Shows taken off the listen list return too; otherwise the episodes just reset would stay
        // out of get_podcast_latest when they are older than the hiding time. The shared
        // transaction keeps both changes together.
        tx.execute("UPDATE podcasts SET listen_hidden_at = NULL WHERE profil_id = ?", db::params(profil_id));
    });
}

// Touches the database only. Files on disk stay, so their paths have to be read with
// list_podcast_episode_files before this call.
void delete_podcast(Connection& db, std::int64_t podcast_id) {
    db.execute("DELETE FROM podcasts WHERE id = ?", db::params(podcast_id));
}

}  // namespace tavrelo::repository
