/*
 * Covers the podcast queries and the small episode updates against a real database file. SetUp
 * fills the same rows for each test; a test then adds or changes what it needs with plain SQL and
 * calls the repository. Reads are compared with the returned records, while most writes are read
 * back through the sqlite3 program, so that a mistake shared by the write and the read code can't
 * hide. Expected ids and orders follow from the fixture dates, flags and paths, so a change to one
 * row there can shift several tests.
 */
#include "repository/podcast_repository.hpp"

#include <cmath>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "repository/repository_support.hpp"

namespace repo = tavrelo::repository;
namespace entity = tavrelo::entity;
using tavrelo::helper::database::DatabaseError;
using tavrelo::test::SchemaDatabase;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Profile 1 has three podcasts: "Alpha" with dated episodes, "beta" with
// only undated ones and "Gamma" with none; profile 2 has one of its own.
class PodcastRepository : public ::testing::Test {
protected:
    // The rows are chosen so that each rule has a counterexample. Episode 10 is played and has
    // both paths, 11 is the newest and has neither, 12 is the oldest of its show but started at
    // 125.5. Of the undated ones, 20 is new and downloaded, and 21 is neither. Episode 40 is the
    // newest of all but belongs to profile 2, so it must not show up in anything asked for profile
    // 1.
    void SetUp() override {
        db.exec(R"sql(
            INSERT INTO profil (id, name) VALUES (2, 'Autre');
            INSERT INTO podcasts (id, profil_id, feed_url, title, author, cover_path, checked_at, created_at,
                                  etag, last_modified) VALUES
              (1, 1, 'https://a/feed', 'Alpha', 'Ann', '/c/a.jpg', '2026-03-02 08:00:00', '2026-01-01 00:00:00',
               '"v1"', 'Mon, 02 Mar 2026 08:00:00 GMT'),
              (2, 1, 'https://b/feed', 'beta', NULL, NULL, NULL, '2026-01-02 00:00:00', NULL, NULL),
              (3, 1, 'https://c/feed', 'Gamma', NULL, NULL, '2026-03-01 08:00:00', '2026-01-03 00:00:00', NULL, NULL),
              (4, 2, 'https://d/feed', 'Delta', NULL, NULL, '2026-02-01 08:00:00', '2026-01-04 00:00:00', NULL, NULL);
            INSERT INTO podcast_episodes (id, podcast_id, guid, title, description, summary, published_at, duration,
                                          audio_url, position, played, is_new, local_path, file_path) VALUES
              (10, 1, 'g10', 'A1', '<p>un</p>', 's1', '2026-03-01 10:00:00', 600, 'https://a/1.mp3', 0, 1, 0,
               '/cache/a1.mp3', '/dl/a1.mp3'),
              (11, 1, 'g11', 'A2', '<p>deux</p>', NULL, '2026-03-02 10:00:00', NULL, 'https://a/2.mp3', 0, 0, 1,
               NULL, NULL),
              (12, 1, 'g12', 'A3', NULL, NULL, '2026-02-20 10:00:00', NULL, 'https://a/3.mp3', 125.5, 0, 1,
               NULL, '/dl/a3.mp3'),
              (20, 2, 'g20', 'B1', NULL, NULL, NULL, NULL, 'https://b/1.mp3', 0, 0, 1, NULL, '/dl/b1.mp3'),
              (21, 2, 'g21', 'B2', NULL, NULL, NULL, NULL, 'https://b/2.mp3', 0, 0, 0, NULL, NULL),
              (40, 4, 'g40', 'D1', NULL, NULL, '2026-03-05 10:00:00', NULL, 'https://d/1.mp3', 0, 0, 1,
               NULL, '/dl/d1.mp3');
        )sql");
    }

    SchemaDatabase db;
};

// Alpha has episodes 10, 11 and 12. Only 10 is played and only 10 isn't new, which gives 3
// episodes, 2 unplayed and 2 new, and latest_at is the date of 11.
TEST_F(PodcastRepository, PodcastsCarryCountersComputedFromTheirEpisodes) {
    const auto podcasts = repo::get_podcasts(db.db(), 1);
    ASSERT_EQ(podcasts.size(), 3u);
    // Newest episode first; a podcast without any dated episode comes last.
    EXPECT_EQ(podcasts[0].title, "Alpha");
    EXPECT_EQ(podcasts[1].title, "beta");
    EXPECT_EQ(podcasts[2].title, "Gamma");

    const auto& alpha = podcasts[0];
    EXPECT_EQ(alpha.episode_count, 3);
    EXPECT_EQ(alpha.unplayed_count, 2);
    EXPECT_EQ(alpha.new_count, 2);
    EXPECT_EQ(alpha.latest_at, "2026-03-02 10:00:00");
    EXPECT_EQ(alpha.checked_at, "2026-03-02 08:00:00");
    EXPECT_EQ(alpha.created_at, "2026-01-01 00:00:00");

    EXPECT_EQ(podcasts[1].episode_count, 2);
    EXPECT_FALSE(podcasts[1].latest_at.has_value());

    const auto gamma = repo::get_podcast(db.db(), 3);
    ASSERT_TRUE(gamma.has_value());
    // In SQL a SUM over no rows is NULL, so a show without episodes is the case where a counter
    // could fail to come out as 0.
    EXPECT_EQ(gamma->episode_count, 0);
    EXPECT_EQ(gamma->unplayed_count, 0);
    EXPECT_EQ(gamma->new_count, 0);
    EXPECT_FALSE(gamma->latest_at.has_value());
    EXPECT_FALSE(repo::get_podcast(db.db(), 99).has_value());
}

// "Alpha" leads because it has dated episodes; the other three are ordered by title alone. In byte
// order "Gamma" would come before "alpha bis", as capitals sort below small letters.
TEST_F(PodcastRepository, UndatedPodcastsSortByTitleWithCaseFolded) {
    db.exec("INSERT INTO podcasts (id, profil_id, feed_url, title) VALUES (5, 1, 'https://e/feed', 'alpha bis')");
    std::vector<std::string> titles;
    for (const auto& p : repo::get_podcasts(db.db(), 1)) titles.push_back(p.title);
    EXPECT_THAT(titles, ElementsAre("Alpha", "alpha bis", "beta", "Gamma"));
}

TEST_F(PodcastRepository, EpisodeListsLeaveTheDescriptionOut) {
    const auto episodes = repo::get_podcast_episodes(db.db(), 1);
    ASSERT_EQ(episodes.size(), 3u);
    EXPECT_EQ(episodes[0].id, 11);
    EXPECT_EQ(episodes[1].id, 10);
    EXPECT_EQ(episodes[2].id, 12);
    // Episodes 10 and 11 do have a description in the table, so its absence comes from the list
    // query. The single read below returns it.
    for (const auto& e : episodes) EXPECT_FALSE(e.description.has_value()) << e.id;
    // Episode 10 has both a local_path and a file_path, and path must carry the first. Episode 12
    // has a file_path only, which is read by the downloads list instead.
    EXPECT_EQ(episodes[1].path, "/cache/a1.mp3");
    EXPECT_EQ(episodes[0].path, "");  // no local_path
    EXPECT_EQ(episodes[2].position, 125.5);

    const auto one = repo::get_episode_row(db.db(), 10);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(one->description, "<p>un</p>");
    EXPECT_EQ(one->duration, 600);
    EXPECT_TRUE(one->played);
}

// Episodes 14 and 11 have the same date, so the higher id goes first. Episode 13 has a higher id
// than 10, 11 and 12 but no date, which still puts it last.
TEST_F(PodcastRepository, UndatedEpisodesComeLastThenByIdDescending) {
    db.exec("INSERT INTO podcast_episodes (id, podcast_id, guid, title, audio_url, published_at) VALUES "
            "(13, 1, 'g13', 'A4', 'u', NULL), (14, 1, 'g14', 'A5', 'u', '2026-03-02 10:00:00')");
    std::vector<std::int64_t> ids;
    for (const auto& e : repo::get_podcast_episodes(db.db(), 1)) ids.push_back(e.id);
    EXPECT_THAT(ids, ElementsAre(14, 11, 10, 12, 13));
}

// At most one episode comes back for each podcast. Gamma has no episodes and gives no entry, and
// Delta belongs to another profile.
TEST_F(PodcastRepository, UpNextKeepsTheStartedEpisodeOfEachPodcast) {
    const auto latest = repo::get_podcast_latest(db.db(), 1, 10);
    ASSERT_EQ(latest.size(), 2u);
    // Alpha: A3 is started, so it wins over the newer A2; started first overall.
    EXPECT_EQ(latest[0].id, 12);
    EXPECT_EQ(latest[0].podcast_title, "Alpha");
    EXPECT_EQ(latest[0].cover_path, "/c/a.jpg");
    EXPECT_EQ(latest[0].new_count, 2);
    // Episode 20 is flagged new and 21 is not, yet 21 is chosen: the flag doesn't influence the
    // choice.
    EXPECT_EQ(latest[1].id, 21);  // beta: undated, highest id
    // The count is that of the show, not of the chosen episode: the one new episode is 20.
    EXPECT_EQ(latest[1].new_count, 1);
    for (const auto& e : latest) EXPECT_FALSE(e.description.has_value());

    // The limit counts the entries returned, so with 1 only one of the two shows is left.
    EXPECT_EQ(repo::get_podcast_latest(db.db(), 1, 1).size(), 1u);
}

// The mark lies between A1, published two hours earlier, and A2, published the next day. Only A2
// stays visible in Alpha, so being started no longer helps A3.
TEST_F(PodcastRepository, UpNextHidesEpisodesPublishedBeforeTheHiddenMark) {
    db.exec("UPDATE podcasts SET listen_hidden_at = '2026-03-01 12:00:00' WHERE id = 1");
    auto latest = repo::get_podcast_latest(db.db(), 1, 10);
    ASSERT_EQ(latest.size(), 2u);
    EXPECT_EQ(latest[0].id, 11);  // A3, started but older than the mark, is hidden
    EXPECT_EQ(latest[0].new_count, 1);  // counted among the visible candidates only
    // Beta has no mark yet, and its undated episodes stay visible.
    EXPECT_EQ(latest[1].id, 21);

    // Under a mark, an undated episode is hidden too.
    db.exec("UPDATE podcasts SET listen_hidden_at = '2026-01-01 00:00:00' WHERE id = 2");
    // Both episodes of beta are undated, so the whole show drops out and only Alpha's entry
    // remains.
    latest = repo::get_podcast_latest(db.db(), 1, 10);
    ASSERT_EQ(latest.size(), 1u);
    EXPECT_EQ(latest[0].id, 11);
}

// A download is an episode with a file_path; local_path alone doesn't count. That leaves 10, 12
// and 20 for profile 1, and keeps out 40, which is downloaded but belongs to profile 2.
TEST_F(PodcastRepository, DownloadsOfAProfileOptionallyOfOnePodcast) {
    const auto all = repo::list_downloaded_episodes(db.db(), 1, std::nullopt);
    std::vector<std::int64_t> ids;
    for (const auto& e : all) ids.push_back(e.id);
    // Newest first; an undated episode sorts as the smallest.
    EXPECT_THAT(ids, ElementsAre(10, 12, 20));
    EXPECT_EQ(all[0].podcast_title, "Alpha");
    EXPECT_EQ(all[0].file_path, "/dl/a1.mp3");
    // The paths name files the test never creates, and the size is expected to be 0 for them.
    EXPECT_EQ(all[0].size, 0u);

    const auto one = repo::list_downloaded_episodes(db.db(), 1, 2);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].id, 20);
    // Podcast 4 does have a downloaded episode, so the empty result shows that the profile is
    // checked along with the podcast.
    EXPECT_TRUE(repo::list_downloaded_episodes(db.db(), 1, 4).empty());  // another profile's podcast
}

TEST_F(PodcastRepository, PlayInfoAndFeedStates) {
    const auto info = repo::get_episode_play_info(db.db(), 12);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->title, "A3");
    EXPECT_EQ(info->podcast_title, "Alpha");
    EXPECT_EQ(info->author, "Ann");
    EXPECT_EQ(info->position, 125.5);
    EXPECT_FALSE(repo::get_episode_play_info(db.db(), 99).has_value());

    const auto state = repo::get_podcast_feed_state(db.db(), 1);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->etag, "\"v1\"");
    EXPECT_EQ(state->last_modified, "Mon, 02 Mar 2026 08:00:00 GMT");

    // All profiles, never checked first, then the oldest check.
    std::vector<std::int64_t> ids;
    // Podcast 2 was never checked; then come 4 in February, 3 on 1 March and 1 on 2 March. Podcast
    // 4 is of profile 2, which shows that the list isn't limited to one profile.
    for (const auto& s : repo::list_podcast_feed_states(db.db())) ids.push_back(s.id);
    EXPECT_THAT(ids, ElementsAre(2, 4, 3, 1));
}

// SQLite can hold a value of another type than the column suggests. The read must refuse such a
// row with an error naming the column, not convert the number to text.
TEST_F(PodcastRepository, ATimeStampStoredAsANumberFailsTheRead) {
    db.exec("UPDATE podcasts SET checked_at = 1767225600 WHERE id = 3");
    try {
        repo::get_podcast(db.db(), 3);
        ADD_FAILURE() << "a number was read as the checked_at text";
    } catch (const DatabaseError& e) {
        EXPECT_THAT(e.what(), HasSubstr("checked_at"));
    }
}

TEST_F(PodcastRepository, PositionsAreNeverNegativeAndBringAHiddenShowBack) {
    db.exec("UPDATE podcasts SET listen_hidden_at = '2026-03-03 00:00:00' WHERE id = 1");
    // Negative, NaN and minus zero all end as a plain 0.0. NaN needs care because SQLite stores it
    // as NULL. The large value shows that positions aren't capped at the top; episode 11 has no
    // known duration.
    const std::pair<double, const char*> cases[] = {
        {-5.0, "0.0|0"}, {std::nan(""), "0.0|0"}, {-0.0, "0.0|0"}, {12.5, "12.5|0"}, {1e9, "1000000000.0|0"}};
    for (const auto& [position, stored] : cases) {
        // The flag is raised again before each case, because the previous write cleared it.
        // Without this only the first case would prove that a position write takes the new mark
        // away.
        db.exec("UPDATE podcast_episodes SET is_new = 1 WHERE id = 11");
        repo::set_episode_position(db.db(), 11, position);
        EXPECT_EQ(db.cli("SELECT position, is_new FROM podcast_episodes WHERE id = 11"), std::string(stored) + "\n")
            << position;
    }
    // Writing a position for one episode clears the mark on its podcast, so the show can appear in
    // the up next list again.
    EXPECT_EQ(db.cli("SELECT listen_hidden_at IS NULL FROM podcasts WHERE id = 1"), "1\n");
}

// Marking as played also drops the new flag, resets the position from 125.5 to 0 and sets
// played_at. Marking as unplayed resets the position too and clears played_at.
TEST_F(PodcastRepository, UnplayedRestartsTheEpisode) {
    repo::set_episode_played(db.db(), 12, true);
    EXPECT_EQ(db.cli("SELECT played, is_new, position, played_at IS NOT NULL FROM podcast_episodes WHERE id = 12"),
              "1|0|0.0|1\n");
    // The first call already left the position at 0, so it is set to 40 again to make the second
    // reset visible.
    db.exec("UPDATE podcast_episodes SET position = 40 WHERE id = 12");
    repo::set_episode_played(db.db(), 12, false);
    EXPECT_EQ(db.cli("SELECT played, position, played_at IS NULL FROM podcast_episodes WHERE id = 12"), "0|0.0|1\n");
}

TEST_F(PodcastRepository, FilePathsAndFeedAddresses) {
    repo::set_episode_file_path(db.db(), 11, "/dl/a2.mp3");
    repo::set_episode_file_path(db.db(), 10, std::nullopt);
    repo::set_episode_file_path(db.db(), 99, "/dl/none.mp3");  // no such episode: nothing happens
    // quote() prints NULL as a word and puts text in quotes, so a cleared path can't be mistaken
    // for an empty one.
    EXPECT_EQ(db.cli("SELECT id, quote(file_path) FROM podcast_episodes WHERE id IN (10, 11) ORDER BY id"),
              "10|NULL\n11|'/dl/a2.mp3'\n");

    // The same address can be looked up for each profile separately: the result is the podcast id
    // within the given profile, or nothing. No letter case is folded, not even in the host name.
    EXPECT_EQ(repo::find_podcast_by_feed_url(db.db(), 1, "https://a/feed"), 1);
    EXPECT_EQ(repo::find_podcast_by_feed_url(db.db(), 2, "https://a/feed"), std::nullopt);  // another profile
    EXPECT_EQ(repo::find_podcast_by_feed_url(db.db(), 2, "https://d/feed"), 4);
    EXPECT_EQ(repo::find_podcast_by_feed_url(db.db(), 1, "https://A/feed"), std::nullopt);  // exact text
}

}  // namespace
