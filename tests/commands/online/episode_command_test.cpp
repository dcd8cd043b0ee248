// The episode commands through the real command table on a real migrated
// database: downloads, flags and resume, listening state and speed, and
// chapters (the stored list, a chapters file served on 127.0.0.1, the ID3
// tag made by mutagen); a few through the tavrelo_invoke driver.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commands/library/browse_support.hpp"
#include "core/audio_player/time_stretch.hpp"
#include "core/podcast/download_registry.hpp"
#include "core/podcast/podcast_switch.hpp"
#include "support/chapter_files.hpp"
#include "support/loopback_http_server.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs the episode commands by name with JSON arguments and compares the whole answer text: "ok:"
// plus JSON, or a French error message. The fixture seeds two profiles and three podcasts; the
// tests add rows with episode(), call a command, then check its effect through row() and the files
// on disk. The podcasts switch and the playback speed live in the process, outside the database,
// so a test that changes them has to put them back. The last test goes through invoke(), where the
// settings row sets the switch.
class EpisodeCommands : public BrowseTest {
protected:
    // Podcasts 1 and 2 belong to profile 1 and podcast 3 to profile 2, so each test can show that
    // a profile's command leaves podcast 3 alone. Profile 1 is used without being inserted here.
    EpisodeCommands() {
        podcasts = data_dir / "podcasts";
        sql("INSERT INTO profil (id, name) VALUES (2, 'Deux')");
        sql("INSERT INTO podcasts (id, profil_id, feed_url, title) VALUES "
            "(1, 1, 'http://127.0.0.1/a', 'A'), (2, 1, 'http://127.0.0.1/b', 'B'), (3, 2, 'http://127.0.0.1/c', 'C')");
    }
    // The switch outlives the fixture; left on, it would change the answers of a later test in the
    // same process that expects the refusal.
    ~EpisodeCommands() override { core::podcast::set_podcasts_enabled(false); }

    // An episode; `file` relative to the podcasts folder, or none.
    void episode(int id, int podcast, const char* published, std::optional<std::string> file, bool played = false,
                 std::optional<std::string> local = {}) {
        // Turns a path relative to the podcasts folder into an absolute one and passes "none"
        // through, so the column stays NULL instead of holding the bare folder.
        auto in = [&](const std::optional<std::string>& f) {
            return f ? std::optional<std::string>((podcasts / *f).string()) : std::nullopt;
        };
        // Without `local`, both path columns get the same file, as for an ordinary downloaded
        // episode. Giving only `local` makes an episode whose readable path is known but which has
        // no recorded download. The guid, title and audio address derive from the id, so ids must
        // differ within a test.
        sql("INSERT INTO podcast_episodes (id, podcast_id, guid, title, audio_url, published_at, file_path, "
            "local_path, played) VALUES (" + std::to_string(id) + ", " + std::to_string(podcast) + ", 'g" +
            std::to_string(id) + "', 'E" + std::to_string(id) + "', 'http://127.0.0.1:1/" + std::to_string(id) +
            ".mp3', " + sql_text(published ? std::optional<std::string>(published) : std::nullopt) + ", " +
            sql_text(in(file)) + ", " + sql_text(in(local ? local : file)) + ", " + (played ? "1" : "0") + ")");
    }
    // Only the trailing newlines go; those between rows stay, so ids 2 and 5 read "2\n5". A NULL
    // reads as empty text, and queries that must tell the two apart use COALESCE.
    std::string row(std::string_view query) {
        std::string out = cli(query);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    // Serializing through the JSON library escapes quotes and backslashes in the path. The result
    // has its opening brace at index 0, which the speed test relies on to insert a second key at
    // index 1.
    std::string path_arg(const fs::path& p) { return R"({"path":)" + boost::json::serialize(boost::json::value(p.string())) + "}"; }

    fs::path podcasts;
};

TEST_F(EpisodeCommands, DownloadsAreListedWithTheirSizesAndDeleted) {
    EXPECT_EQ(call("get_podcast_downloads", R"({"profilId":1})"), "ok:[]");
    EXPECT_EQ(call("podcast_delete_downloads", R"({"profilId":1,"playedOnly":false})"), "ok:[0,0]");

    // The four sizes differ, so a byte total tells which files were counted: 100 can only be
    // episode 1, and 400 only episode 4.
    write_whole_file(podcasts / "A" / "1.mp3", std::string(100, 'x'));
    write_whole_file(podcasts / "A" / "2.mp3", std::string(200, 'x'));
    write_whole_file(podcasts / "B" / "4.mp3", std::string(400, 'x'));
    write_whole_file(podcasts / "C" / "5.mp3", std::string(500, 'x'));
    episode(1, 1, "2026-01-03 10:00:00", "A/1.mp3", true);
    episode(2, 1, "2026-01-03 10:00:00", "A/2.mp3");
    // The row names a file that was never written: it is still listed, with size 0, and still
    // counts as one deleted episode of 0 bytes.
    episode(3, 1, nullptr, "A/gone.mp3", true);  // removed by hand
    episode(4, 2, "2026-01-01 10:00:00", "B/4.mp3", true);
    episode(5, 3, "2026-01-05 10:00:00", "C/5.mp3", true);  // another profile
    episode(6, 1, "2026-01-06 10:00:00", std::nullopt);

    const auto list = ok("get_podcast_downloads", R"({"profilId":1})").as_array();
    std::vector<std::string> seen;
    for (const auto& e : list) seen.push_back(std::to_string(e.at("id").as_int64()) + ":" + std::to_string(e.at("size").as_int64()));
    // Newest publication first; episodes 1 and 2 share a date, and the higher id comes first; the
    // undated one is last. Episode 5 belongs to the other profile and 6 has no file, so neither
    // appears.
    EXPECT_EQ(seen, (std::vector<std::string>{"2:200", "1:100", "4:400", "3:0"}));
    EXPECT_EQ(list[0].at("podcast_title"), "A");

    // Played ones of one podcast, then of the whole profile.
    EXPECT_EQ(call("podcast_delete_downloads", R"({"profilId":1,"podcastId":1,"playedOnly":true})"), "ok:[2,100]");
    EXPECT_FALSE(fs::exists(podcasts / "A" / "1.mp3"));
    EXPECT_TRUE(fs::exists(podcasts / "A" / "2.mp3"));
    // A null podcastId means the whole profile. Episodes 1 and 3 lost their file_path in the call
    // before, which answered [2,100] for them, so only episode 4 is left to count here.
    EXPECT_EQ(call("podcast_delete_downloads", R"({"profilId":1,"podcastId":null,"playedOnly":true})"), "ok:[1,400]");
    // Deleting the last file of a show's folder removes the folder too, while A stays as long as
    // 2.mp3 is in it.
    EXPECT_FALSE(fs::exists(podcasts / "B"));
    EXPECT_TRUE(fs::exists(podcasts / "C" / "5.mp3"));
    EXPECT_EQ(row("SELECT id FROM podcast_episodes WHERE file_path IS NOT NULL ORDER BY id"), "2\n5");
    // The readable path stays with the episode.
    EXPECT_EQ(row("SELECT local_path IS NOT NULL FROM podcast_episodes WHERE id = 1"), "1");

    // One at a time: its bytes, 0 when there is nothing to delete.
    EXPECT_EQ(call("podcast_delete_download", R"({"episodeId":2})"), "ok:200");
    EXPECT_FALSE(fs::exists(podcasts / "A"));
    EXPECT_EQ(call("podcast_delete_download", R"({"episodeId":2})"), "ok:0");
    EXPECT_EQ(call("podcast_delete_download", R"({"episodeId":6})"), "ok:0");
    // An unknown episode is an error, whereas a known one without a download answers 0.
    EXPECT_EQ(call("podcast_delete_download", R"({"episodeId":99})"), "épisode inconnu");
}

TEST_F(EpisodeCommands, DownloadStartsBehindTheSwitch) {
    // Declared before the server, whose handler holds a reference to it, so that it is destroyed
    // after the server.
    ServedFile audio;
    audio.body = std::string(300'000, 'm');
    LoopbackHttpServer server([&](const auto& r, auto& c) { audio.serve(r, c); });
    // file_path is left out, so the episode starts as not downloaded; local_path is where the file
    // is expected to arrive.
    sql("INSERT INTO podcast_episodes (id, podcast_id, guid, title, audio_url, duration, local_path) VALUES "
        "(7, 1, 'g7', 'E7', " + sql_text(server.url("/7.mp3")) + ", 60, " +
        sql_text((podcasts / "A" / "7.mp3").string()) + ")");

    // The switch is tested before the episode is looked up: unknown id 99 gets the "désactivés"
    // message here and "épisode inconnu" only once the switch is on.
    EXPECT_EQ(call("podcast_download", R"({"episodeId":99})"), "podcasts désactivés dans les réglages");
    EXPECT_EQ(call("podcast_download", R"({"episodeId":7})"), "podcasts désactivés dans les réglages");
    core::podcast::set_podcasts_enabled(true);
    EXPECT_EQ(call("podcast_download", R"({"episodeId":99})"), "épisode inconnu");
    EXPECT_EQ(call("podcast_download", R"({"episodeId":7})"), "ok:null");
    // The command answers before the transfer has ended, so the test polls until file_path is
    // filled, for up to 20 seconds. The size check must wait for this, as the file may be
    // incomplete until then.
    ASSERT_TRUE(eventually([&] { return row("SELECT file_path FROM podcast_episodes WHERE id = 7") != ""; }, 20s));
    EXPECT_EQ(fs::file_size(podcasts / "A" / "7.mp3"), audio.body.size());
    EXPECT_EQ(call("podcast_download", R"({"episodeId":7})"), "ok:null");  // there already
    // Counts both accepted calls: the second found the file in place and sent no request of its
    // own.
    EXPECT_EQ(server.request_count(), 1u);
    EXPECT_EQ(call("get_podcast_downloads", R"({"profilId":1})").find(R"("size":300000)") != std::string::npos, true);
}

TEST_F(EpisodeCommands, FlagsAndTheResumePosition) {
    EXPECT_EQ(call("set_podcast_pinned", R"({"podcastId":1,"pinned":true})"), "ok:null");
    EXPECT_EQ(call("set_podcast_auto_download", R"({"podcastId":2,"on":true})"), "ok:null");
    // Repeating the call shows that the flag is set to the given value and not toggled.
    EXPECT_EQ(call("set_podcast_auto_download", R"({"podcastId":2,"on":true})"), "ok:null");
    EXPECT_EQ(call("set_podcast_pinned", R"({"podcastId":99,"pinned":true})"), "ok:null");
    // Each row reads id, then pinned and auto_download as two digits: "1:10" is pinned without
    // automatic download, "2:01" the reverse. The call for podcast 99 answered ok and left no row
    // behind.
    EXPECT_EQ(row("SELECT id || ':' || pinned || auto_download FROM podcasts ORDER BY id"), "1:10\n2:01\n3:00");
    EXPECT_EQ(call("set_podcast_pinned", R"({"podcastId":1,"pinned":false})"), "ok:null");
    EXPECT_EQ(row("SELECT pinned FROM podcasts WHERE id = 1"), "0");

    // The two path columns differ here on purpose, so the lookups below show that either one finds
    // the episode.
    episode(1, 1, nullptr, "A/1-file.mp3", false, "A/1.mp3");
    episode(2, 1, nullptr, "A/2.mp3", true);
    // Gives the played episode 2 a position as well; its answer of 0.0 therefore comes from the
    // played flag and not from an empty column.
    sql("UPDATE podcast_episodes SET position = 754.25");
    sql("INSERT INTO podcast_episodes (id, podcast_id, guid, title, audio_url, file_path) VALUES "
        "(3, 1, 'g3', 'E3', 'http://h/3', '/music/outside.mp3')");
    // 0.0 means a known episode to start from the beginning, null that the path is no podcast
    // episode.
    struct Case {
        fs::path path;
        const char* answer;
    } cases[] = {
        {podcasts / "A" / "1.mp3", "ok:754.25"},       // its readable path
        {podcasts / "A" / "1-file.mp3", "ok:754.25"},  // its downloaded file
        {podcasts / "A" / "2.mp3", "ok:0.0"},          // played
        {podcasts / "A" / "none.mp3", "ok:null"},
        {"/music/outside.mp3", "ok:null"},  // outside the podcasts folder, whatever the rows say
    };
    for (const auto& c : cases) EXPECT_EQ(call("podcast_resume_position", path_arg(c.path)), c.answer) << c.path;
    // A path of the wrong JSON type must not pass for an unknown path.
    EXPECT_NE(call("podcast_resume_position", R"({"path":5})"), "ok:null");
}

TEST_F(EpisodeCommands, ListeningStateAndTheShowSpeed) {
    episode(1, 1, "2026-01-01 10:00:00", std::nullopt, true, "A/1.mp3");
    episode(2, 1, "2026-01-02 10:00:00", std::nullopt, false, "A/2.mp3");
    episode(3, 2, "2026-01-02 10:00:00", std::nullopt, false, "B/3.mp3");
    // Every field starts at a value the commands have to change: position 600, the new mark set,
    // and a 2020 date on the played episode. A reset that did nothing would show.
    sql("UPDATE podcast_episodes SET position = 600, is_new = 1, played_at = CASE WHEN played THEN '2020-01-01 00:00:00' END");
    // Joins the state as played, played_at, position and is_new: an episode reset to nothing reads
    // "0|null|0.0|0".
    auto state = [&](int id) {
        return row("SELECT played || '|' || COALESCE(played_at, 'null') || '|' || position || '|' || is_new FROM "
                   "podcast_episodes WHERE id = " + std::to_string(id));
    };

    EXPECT_EQ(call("podcast_set_played", R"({"episodeId":1,"played":false})"), "ok:null");
    EXPECT_EQ(state(1), "0|null|0.0|0");
    EXPECT_EQ(call("podcast_set_played", R"({"episodeId":1,"played":true})"), "ok:null");
    const std::string played_at = row("SELECT played_at FROM podcast_episodes WHERE id = 1");
    // The time is the current one and can't be compared, so only its length is: "2020-01-01
    // 00:00:00" has 19 characters.
    EXPECT_EQ(played_at.size(), 19u) << played_at;
    // An old date makes a rewrite visible: marking the whole show as played must leave the date of
    // an episode already played.
    sql("UPDATE podcast_episodes SET played_at = '2020-01-01 00:00:00' WHERE id = 1");
    EXPECT_EQ(call("podcast_set_all_played", R"({"podcastId":1})"), "ok:null");
    EXPECT_EQ(state(1), "1|2020-01-01 00:00:00|0.0|0");  // already played: kept
    // The four values run together: played 1, a date present 1, position 0.0, is_new 0, hence
    // "110.00".
    EXPECT_EQ(row("SELECT played || (played_at IS NOT NULL) || position || is_new FROM podcast_episodes WHERE id = 2"), "110.00");
    EXPECT_EQ(state(3), "0|null|600.0|1");

    // Positions, and the listen list of the show.
    EXPECT_EQ(call("podcast_hide_from_listen", R"({"podcastId":2})"), "ok:null");
    // Backdated because two hides within the same second could write equal times, and the second
    // one would look as if it had done nothing.
    sql("UPDATE podcasts SET listen_hidden_at = '2020-01-01 00:00:00' WHERE id = 2");
    EXPECT_EQ(call("podcast_hide_from_listen", R"({"podcastId":2})"), "ok:null");
    EXPECT_NE(row("SELECT listen_hidden_at FROM podcasts WHERE id = 2"), "2020-01-01 00:00:00");  // moved to now
    struct Position {
        const char* given;
        const char* stored;
    } positions[] = {{"-3", "0.0"}, {"125.5", "125.5"}, {"0", "0.0"}};
    for (const auto& p : positions) {
        EXPECT_EQ(call("podcast_set_position", std::string(R"({"episodeId":3,"position":)") + p.given + "}"), "ok:null");
        // A negative position is stored as 0.0. Setting a position also clears the new mark, which
        // was still 1 before the first case, and leaves played alone.
        EXPECT_EQ(state(3), std::string("0|null|") + p.stored + "|0") << p.given;
    }
    // Setting a position has brought the hidden show back into the listen list.
    EXPECT_EQ(row("SELECT COALESCE(listen_hidden_at, 'null') FROM podcasts WHERE id = 2"), "null");
    EXPECT_EQ(call("podcast_empty_listen", R"({"profilId":1})"), "ok:null");
    // Emptying the list hides the shows of profile 1 only; podcast 3 of profile 2 keeps no hidden
    // date.
    EXPECT_EQ(row("SELECT id || ':' || (listen_hidden_at IS NOT NULL) FROM podcasts ORDER BY id"), "1:1\n2:1\n3:0");
    EXPECT_EQ(call("podcast_set_position", R"({"episodeId":99,"position":5})"), "ok:null");

    // Speeds: clamped, applied at once, kept on the show of the episode.
    struct Speed {
        const char* given;
        float applied;
        // The text as the database prints it. 1.1 has no exact float form, so the nearest float,
        // widened to a double, reads 1.10000002384186.
        const char* stored;
    } speeds[] = {{"0.25", 0.5F, "0.5"}, {"4", 3.0F, "3.0"}, {"1.5", 1.5F, "1.5"}, {"1.1", 1.1F, "1.10000002384186"}};
    for (const auto& s : speeds) {
        // Inserting after the opening brace gives {"speed":0.25,"path":"..."}. The bounds are 0.5
        // and 3: 0.25 is raised to 0.5 and 4 lowered to 3.0.
        EXPECT_EQ(call("podcast_set_speed", path_arg(podcasts / "B" / "3.mp3").insert(1, std::string(R"("speed":)") + s.given + ","))
                  , "ok:null");
        EXPECT_EQ(core::audio_player::playback_speed(), s.applied) << s.given;
        EXPECT_EQ(row("SELECT playback_speed FROM podcasts WHERE id = 2"), s.stored) << s.given;
    }
    EXPECT_EQ(call("podcast_set_speed", R"({"speed":2,"path":"/music/x.flac"})"), "ok:null");
    EXPECT_EQ(core::audio_player::playback_speed(), 2.0F);
    // A path that is no episode still changes the speed being played, but no show stores it:
    // podcast 2 keeps the 1.1 of the last case.
    EXPECT_EQ(row("SELECT COALESCE(playback_speed, 'null') FROM podcasts ORDER BY id"), "null\n1.10000002384186\nnull");
    // Puts back normal speed for later tests in this process.
    core::audio_player::set_playback_speed(1.0F);
}

TEST_F(EpisodeCommands, ChaptersComeFromTheStoredListTheFileOrTheTag) {
    const std::string three =
        R"({"version":"1.2.0","chapters":[{"startTime":0,"title":"Un"},{"startTime":60,"title":"Deux"},)"
        R"({"startTime":120,"title":"Trois","url":"https://example.com/3"}]})";
    LoopbackHttpServer server([&](const SeenRequest& r, LoopbackConnection& c) {
        if (r.target == "/three.json") return c.respond(200, three, {{"Content-Type", "application/json+chapters"}});
        // A good document behind 5 MiB of padding: more than a chapters file may hold.
        if (r.target == "/huge.json") return c.respond(200, three + std::string(5 * 1024 * 1024, ' '));
        if (r.target == "/one.json") return c.respond(200, R"({"chapters":[{"startTime":5,"title":"Seul"}]})");
        c.respond(404, "absent");
    });
    ASSERT_TRUE(make_chaptered_mp3(podcasts / "A" / "tagged.mp3", 4, {"0:a", "1000:b", "2000:c", "3000:d"}));
    struct Case {
        const char* name;
        // Any value here, even "[]" or broken JSON, settles the matter: neither the chapters file
        // nor the tag is consulted.
        std::optional<std::string> stored;  // the chapters column before
        std::optional<std::string> url;
        const char* answer;
        // NULL stays NULL when no source could be read, so a later call tries again. A readable
        // file with a single chapter gives "[]", which is stored and ends the search. A stored
        // list is answered in tidied form, 12 as 12.0 and without the extra key, but the column
        // itself is not rewritten.
        std::optional<std::string> stored_after;
    } cases[] = {
        {"kept-none.mp3", "[]", "/three.json", "[]", "[]"},
        {"kept-bad.mp3", "{not json", std::nullopt, "[]", "{not json"},
        {"kept.mp3", R"([{"start":12,"title":"X","url":null,"extra":1}])", std::nullopt, R"([{"start":12.0,"title":"X"}])",
         R"([{"start":12,"title":"X","url":null,"extra":1}])"},
        {"file.mp3", std::nullopt, "/three.json",
         R"([{"start":0.0,"title":"Un"},{"start":60.0,"title":"Deux"},{"start":120.0,"title":"Trois","url":"https://example.com/3"}])",
         R"([{"start":0.0,"title":"Un"},{"start":60.0,"title":"Deux"},{"start":120.0,"title":"Trois","url":"https://example.com/3"}])"},
        {"tagged.mp3", std::nullopt, "/missing.json",
         R"([{"start":0.0,"title":"a"},{"start":1.0,"title":"b"},{"start":2.0,"title":"c"},{"start":3.0,"title":"d"}])",
         R"([{"start":0.0,"title":"a"},{"start":1.0,"title":"b"},{"start":2.0,"title":"c"},{"start":3.0,"title":"d"}])"},
        {"absent.mp3", std::nullopt, std::nullopt, "[]", std::nullopt},  // looked at again later
        {"absent-one.mp3", std::nullopt, "/one.json", "[]", "[]"},
        {"absent-huge.mp3", std::nullopt, "/huge.json", "[]", std::nullopt},
    };
    int id = 10;
    for (const auto& c : cases) {
        ++id;
        // The table holds only the path of the chapters address, because the server's port is
        // known only at run time.
        sql("INSERT INTO podcast_episodes (id, podcast_id, guid, title, audio_url, local_path, chapters, chapters_url) "
            "VALUES (" + std::to_string(id) + ", 1, 'g" + std::to_string(id) + "', 'E', 'http://h/e', " +
            sql_text((podcasts / "A" / c.name).string()) + ", " + sql_text(c.stored) + ", " +
            sql_text(c.url ? std::optional(server.url(*c.url)) : std::nullopt) + ")");
        const auto before = server.request_count();
        EXPECT_EQ(call("podcast_chapters", path_arg(podcasts / "A" / c.name)), std::string("ok:") + c.answer) << c.name;
        EXPECT_EQ(row("SELECT COALESCE(chapters, '<null>') FROM podcast_episodes WHERE id = " + std::to_string(id)),
                  c.stored_after.value_or("<null>"))
            << c.name;
        // kept-none.mp3 has a working chapters address as well as its stored "[]", so a needless
        // fetch would raise the count.
        if (c.stored) EXPECT_EQ(server.request_count(), before) << c.name;
    }
    // A second request answers from the stored list.
    const auto before = server.request_count();
    // Needs the loop above, where the chapters of file.mp3 were fetched and stored.
    EXPECT_NE(call("podcast_chapters", path_arg(podcasts / "A" / "file.mp3")).find("Trois"), std::string::npos);
    EXPECT_EQ(server.request_count(), before);
    // A library file is no episode.
    EXPECT_EQ(call("podcast_chapters", R"({"path":"/music/a.mp3"})"), "ok:[]");
}

TEST_F(EpisodeCommands, ThroughTheDriverWithTheSwitchOffAndOn) {
    write_whole_file(podcasts / "A" / "1.mp3", "x");
    episode(1, 1, nullptr, std::nullopt, false, "A/1.mp3");
    // The switch is given to the driver through the settings row, not through
    // set_podcasts_enabled. Replacing works whether or not the row exists yet.
    sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('podcasts', 'false')");
    EXPECT_EQ(invoke("podcast_download", R"({"episodeId":1})"), "podcasts désactivés dans les réglages");
    // Listening state can be written with the feature off; only the download is refused.
    EXPECT_EQ(invoke("podcast_set_position", R"({"episodeId":1,"position":42.5})"), "ok:null");
    sql("INSERT OR REPLACE INTO settings (key, value) VALUES ('podcasts', 'true')");
    EXPECT_EQ(invoke("podcast_download", R"({"episodeId":1})"), "ok:null");  // the file is there already
    EXPECT_EQ(invoke("podcast_resume_position", path_arg(podcasts / "A" / "1.mp3")), "ok:42.5");
    // The episode was inserted without a file_path, and a file merely lying at its local_path is
    // not counted: no episodes, no bytes.
    EXPECT_EQ(invoke("podcast_delete_downloads", R"({"profilId":1,"playedOnly":false})"), "ok:[0,0]");
}

}  // namespace
}  // namespace tavrelo::test
