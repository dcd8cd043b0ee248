// The play history through the real command table on a real database:
// plays, positions, the listing by source, removals, and podcast files,
// whose progress goes to their episode.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>
#include <vector>

#include "commands/library/browse_support.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;

class RecentTest : public BrowseTest {
protected:
    void play(std::string_view path) {
        ok("insert_recent_file", R"({"profilId":1,"path":)" + json::serialize(json::string(path)) + "}");
    }
    std::string podcast_file(std::string_view name) { return (data_dir / "podcasts" / name).string(); }
    std::vector<std::string> listed(std::string_view extra = "") {
        std::vector<std::string> out;
        const json::value answer = ok("get_recent_files", R"({"profilId":1)" + std::string(extra) + "}");
        for (const auto& r : answer.as_array())
            out.emplace_back(r.at("path").as_string());
        return out;
    }
};

TEST_F(RecentTest, APlayIsOneUpsert) {
    sql("INSERT INTO library_cache (path, title) VALUES ('/m/a.flac', 'A')");
    play("/m/a.flac");
    const std::string first = cli("SELECT id, play_count, last_position, library_cache_id IS NOT NULL, "
                                  "last_played_at >= datetime('now', '-1 minute') FROM recent_files");
    EXPECT_EQ(first, "1|1|0.0|1|1\n");
    ok("save_playback_position", R"({"profilId":1,"path":"/m/a.flac","position":120,"duration":300})");
    EXPECT_EQ(cli("SELECT last_position FROM recent_files"), "120.0\n");
    play("/m/a.flac");
    EXPECT_EQ(cli("SELECT id, play_count, last_position FROM recent_files"), "1|2|0.0\n");

    // Sources from the path; unknown files keep no position.
    struct Case {
        const char* path;
        const char* source;
    };
    for (const Case& c : {Case{"remote://12/x/y", "12"}, Case{"remote://abc/x", "0"}, Case{"remote://-3", "-3"},
                          Case{"remote://99999999999999999999/x", "0"}, Case{"/m/b.flac", "0"}}) {
        play(c.path);
        EXPECT_EQ(cli("SELECT source_id FROM recent_files WHERE path = " + sql_text(std::string(c.path))),
                  std::string(c.source) + "\n")
            << c.path;
    }
    ok("save_playback_position", R"({"profilId":1,"path":"/never.flac","position":5})");
    EXPECT_EQ(cli("SELECT count(*) FROM recent_files WHERE path = '/never.flac'"), "0\n");
}

TEST_F(RecentTest, ListingBySourceWithTagsAndLikes) {
    server(5, true);
    server(6, false);
    for (int i = 0; i < 60; ++i)
        sql("INSERT INTO recent_files (profil_id, path, last_played_at, source_id) VALUES (1, '/m/" +
            std::to_string(i) + ".flac', datetime('2026-01-01', '+" + std::to_string(i) + " minutes'), 0)");
    sql("INSERT INTO recent_files (profil_id, path, last_played_at, source_id) VALUES "
        "(1, 'remote://5/on', '2027-01-01 00:00:00', 5), (1, 'remote://6/off', '2027-01-02 00:00:00', 6), "
        "(1, 'remote://8/gone', '2027-01-03 00:00:00', 8)");
    sql("INSERT INTO library_cache (path, title, track_number) VALUES ('/m/59.flac', 'Fifty-nine', 3)");
    sql("INSERT INTO track_liked (profil_id, path) VALUES (1, '/m/59.flac')");

    auto all = listed();
    ASSERT_EQ(all.size(), 50u);
    EXPECT_EQ(all[0], "remote://5/on");
    EXPECT_EQ(all[1], "/m/59.flac");
    EXPECT_EQ(all[49], "/m/11.flac");

    const json::array local = ok("get_recent_files", R"({"profilId":1,"sourceId":0})").as_array();
    EXPECT_EQ(local.at(0).at("path"), "/m/59.flac");
    EXPECT_EQ(local.at(0).at("title"), "Fifty-nine");
    EXPECT_EQ(local.at(0).at("track_number"), 3);
    EXPECT_EQ(local.at(0).at("liked"), true);
    EXPECT_TRUE(local.at(1).at("cache_id").is_null());
    EXPECT_TRUE(local.at(1).at("title").is_null());
    EXPECT_EQ(local.at(1).at("liked"), false);
    EXPECT_EQ(listed(R"(,"sourceId":6)"), std::vector<std::string>{"remote://6/off"});

    ok("clear_recent_files", R"({"profilId":1,"sourceId":5})");
    EXPECT_EQ(cli("SELECT count(*) FROM recent_files WHERE source_id = 5"), "0\n");
    ok("remove_recent_file", R"({"profilId":1,"path":"/m/59.flac"})");
    EXPECT_EQ(cli("SELECT count(*) FROM recent_files"), "61\n");
    ok("clear_recent_files", R"({"profilId":1})");
    EXPECT_EQ(cli("SELECT count(*) FROM recent_files"), "0\n");
}

TEST_F(RecentTest, PodcastFilesGoToTheirEpisode) {
    sql("INSERT INTO podcasts (id, profil_id, feed_url, title, listen_hidden_at) VALUES "
        "(1, 1, 'http://127.0.0.1/f', 'Show', '2026-01-01')");
    const std::string file = podcast_file("ep.mp3");
    sql("INSERT INTO podcast_episodes (id, podcast_id, guid, title, audio_url, duration, local_path, is_new) VALUES "
        "(1, 1, 'g', 'Ep', 'http://127.0.0.1/ep.mp3', 1800, " + sql_text(file) + ", 1)");
    play(file);
    EXPECT_EQ(cli("SELECT count(*) FROM recent_files"), "0\n");

    const std::string path = json::serialize(json::string(file));
    struct Step {
        std::string args;
        std::string episode;  // position|played|is_new
    };
    const Step steps[] = {
        {R"("position":1769.9,"duration":1800)", "1769.9|0|0"},
        {R"("position":1770,"duration":1800)", "0.0|1|0"},
        {R"("position":12)", "12.0|1|0"},  // already played: position only
    };
    for (const auto& s : steps) {
        ok("save_playback_position", R"({"profilId":1,"path":)" + path + "," + s.args + "}");
        EXPECT_EQ(cli("SELECT position, played, is_new FROM podcast_episodes"), s.episode + "\n") << s.args;
    }
    EXPECT_EQ(cli("SELECT listen_hidden_at IS NULL FROM podcasts"), "1\n");

    // Duration 0 falls back to the stored length; 60 s or less never marks.
    sql("UPDATE podcast_episodes SET played = 0");
    ok("save_playback_position", R"({"profilId":1,"path":)" + path + R"(,"position":1790,"duration":0})");
    EXPECT_EQ(cli("SELECT played FROM podcast_episodes"), "1\n");
    sql("UPDATE podcast_episodes SET played = 0, duration = 60");
    ok("save_playback_position", R"({"profilId":1,"path":)" + path + R"(,"position":59})");
    EXPECT_EQ(cli("SELECT played FROM podcast_episodes"), "0\n");
    EXPECT_EQ(cli("SELECT count(*) FROM recent_files"), "0\n");
}

}  // namespace
}  // namespace tavrelo::test
