// The offline-copy commands through the real dispatch, and the worker they
// start, against a real database and a stream server on 127.0.0.1.

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <filesystem>
#include <fstream>
#include <atomic>
#include <future>

#include "commands/handler.hpp"
#include "core/podcast/download_registry.hpp"
#include "entity/record/json_parse.hpp"
#include "service/external_server/offline_service.hpp"
#include "support/log_capture.hpp"
#include "support/remote_stream_fixture.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
namespace offline = service::external_server;
using namespace std::chrono_literals;

// Tail of a listed row that has no failure. It is appended right after the size number, so it
// starts with a comma and closes the object.
constexpr const char* kNoFailure = R"(,"failure":null,"refused":false})";
constexpr std::string_view kOfflineTarget = "tavrelo_lib::service::external_server::offline_service";

// The commands return while the worker may still be running in the background, so the tests wait
// for `idle()` together with an event count or a log line before they look at files or rows.
class OfflineCommands : public RemoteStreamFixture {
protected:
    OfflineCommands() { add_server(1); }
    // This body runs before the base fixture is torn down, so a worker still busy here finds the
    // database and server in place.
    ~OfflineCommands() override {
        // No run outlives its test's database.
        EXPECT_TRUE(eventually([] { return !offline::offline_worker_running.load(); }, 30s));
        // The limits outlive a test, and one test shortens them. They are reset after the wait so
        // that a run in progress keeps the values it started under.
        offline::offline_worker_limits() = {};
    }

    // Builds the commands' argument: `paths({"a", "b"})` gives `{"paths":["a","b"]}`.
    std::string paths(std::initializer_list<std::string> list) {
        boost::json::array a;
        for (const auto& p : list) a.emplace_back(p);
        return boost::json::serialize(boost::json::object{{"paths", a}});
    }
    // Reads the database file from outside the pool, so it shows what was really committed.
    // Columns come back separated by `|`, with a newline after each row.
    std::string sql(std::string_view statement) const { return sqlite_cli(root.path() / "db.sqlite", statement); }
    bool idle() const { return !offline::offline_worker_running.load(); }
    // The count runs from the start of the test, so expected values add up over successive calls.
    int changed_events() const {
        int n = 0;
        for (const auto& e : events->taken()) n += e == "offline-changed:null";
        return n;
    }
};

TEST_F(OfflineCommands, MarksAreKeptOnceAndOnlyForRemotePaths) {
    // Server 7 exists for the `+7` path. Of the five paths below, the repeated one, the local file
    // and the one with a non-numeric server id are dropped, which leaves 2.
    add_server(7);
    // Nothing is served: the worker's attempts fail, the marks stay.
    EXPECT_EQ(call("offline_add", paths({"remote://1/_/a", "remote://1/_/a", "/music/x.flac", "remote://x/1",
                                          "remote://+7/abc"})),
              "ok:2");
    // The path is stored as it was given while its id is parsed: `+7` becomes server 7. The last
    // column is 1 while no copy is recorded. `+` sorts before `1`.
    EXPECT_EQ(sql("SELECT path, server_id, file IS NULL FROM offline_tracks ORDER BY path"),
              "remote://+7/abc|7|1\nremote://1/_/a|1|1\n");
    // A list with nothing to keep is a success with a count of zero, whereas a `paths` that is not
    // an array is an error that names the argument.
    EXPECT_EQ(call("offline_add", paths({"/music/x.flac"})), "ok:0");
    const std::string refused = call("offline_add", R"({"paths": "remote://1/_/a"})");
    EXPECT_FALSE(refused.starts_with("ok:")) << refused;
    EXPECT_NE(refused.find("paths"), std::string::npos) << refused;
}

TEST_F(OfflineCommands, RemoveDeletesOnlyCopiesInsideTheOfflineFolder) {
    TempDir outside;
    const fs::path precious = outside.path() / "precious.flac";
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // the command runs.
    std::ofstream(precious) << "keep";
    fs::create_directories(offline_dir() / "1");
    const fs::path copy = offline_dir() / "1" / "a.flac";
    std::ofstream(copy) << "copy";
    // A file reached through this link has a path that starts with the offline folder but resolves
    // outside it, so comparing path text alone would not protect it.
    fs::create_directory_symlink(outside.path(), offline_dir() / "1" / "escape");
    // The four rows cover a copy inside the folder, a file plainly outside, the same file through
    // the link, and a mark without a copy.
    pool->execute(
        "INSERT INTO offline_tracks (path, server_id, file, size) VALUES ('remote://1/_/a', 1, ?, 4), "
        "('remote://1/_/b', 1, ?, 4), ('remote://1/_/c', 1, ?, 4), ('remote://1/_/d', 1, NULL, NULL)",
        {copy.string(), precious.string(), (offline_dir() / "1" / "escape" / "precious.flac").string()});
    EXPECT_EQ(call("offline_remove", paths({"remote://1/_/a", "remote://1/_/b", "remote://1/_/c", "remote://1/_/d",
                                             "remote://1/_/never"})),
              "ok:null");
    // The marks go in all four cases, including those whose file is left alone.
    EXPECT_EQ(sql("SELECT count(*) FROM offline_tracks"), "0\n");
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_EQ(read_file(precious), "keep");
    // One event for the whole call, not one per row.
    EXPECT_EQ(changed_events(), 1);
}

TEST_F(OfflineCommands, TheWorkerCopiesEachTrackAndListsThemReady) {
    // Different lengths give different bytes and sizes, so swapped copies would show.
    const std::string one = wav_bytes(1), two = wav_bytes(1.5);
    serve("one", one);
    serve("two", two);
    // The known format gives this copy its `.wav` extension. `two` has no track row and ends up as
    // `.mp3`.
    add_track("remote://1/_/one", "wav", 1.0);
    // A complete stream-cache copy is taken over without a request.
    fs::create_directories(cache_dir() / "1");
    std::ofstream(cache_dir() / "1" / "three.flac", std::ios::binary) << "cached";
    add_track("remote://1/_/three", "flac");
    LogCapture logs;
    // With nothing marked, listing must not start a worker.
    EXPECT_EQ(call("offline_list"), "ok:[]");
    EXPECT_TRUE(idle());
    EXPECT_EQ(call("offline_add", paths({"remote://1/_/one", "remote://1/_/two", "remote://1/_/three"})), "ok:3");
    // Four events: one from the command and one for each of the three tracks.
    ASSERT_TRUE(eventually([&] { return idle() && changed_events() == 4; }, 30s)) << changed_events();
    EXPECT_EQ(read_file(offline_dir() / "1" / "one.wav"), one);
    EXPECT_EQ(read_file(offline_dir() / "1" / "two.mp3"), two);
    EXPECT_EQ(read_file(offline_dir() / "1" / "three.flac"), "cached");
    // The cached file is moved, not duplicated.
    EXPECT_FALSE(fs::exists(cache_dir() / "1" / "three.flac"));
    EXPECT_EQ(stream_requests("three"), 0);
    const auto r = run_process({"ffprobe", "-v", "error", (offline_dir() / "1" / "one.wav").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    // Rows added in one call share their time: their order is open.
    const std::string listed = call("offline_list");
    for (const std::string& row :
         {"{\"path\":\"remote://1/_/one\",\"server_id\":1,\"ready\":true,\"size\":" + std::to_string(one.size()) + kNoFailure,
          "{\"path\":\"remote://1/_/two\",\"server_id\":1,\"ready\":true,\"size\":" + std::to_string(two.size()) + kNoFailure,
          "{\"path\":\"remote://1/_/three\",\"server_id\":1,\"ready\":true,\"size\":6" + std::string(kNoFailure)})
        EXPECT_NE(listed.find(row), std::string::npos) << listed;
    EXPECT_EQ(logs.messages(kOfflineTarget), std::vector<std::string>{"☁️  3 morceau(x) gardé(s) hors ligne"});
}

TEST_F(OfflineCommands, FailuresSkipTheTrackAndUnreachableServersPause) {
    serve("good", wav_bytes(1));
    serve("gone", "", StreamMode::missing);
    LogCapture logs;
    EXPECT_EQ(call("offline_add", paths({"remote://1/_/gone", "remote://1/_/good"})), "ok:2");
    // Three events: one from the command, one for the failed track and one for the copied one.
    ASSERT_TRUE(eventually([&] { return idle() && changed_events() == 3; }, 30s)) << changed_events();
    EXPECT_EQ(sql("SELECT path FROM offline_tracks WHERE file IS NULL"), "remote://1/_/gone\n");
    bool warned = false;
    for (const auto& m : logs.messages(kOfflineTarget))
        warned |= m.starts_with("☁️  Hors-ligne impossible pour remote://1/_/gone : ");
    EXPECT_TRUE(warned);

    // A server nobody answers for: one pause line, no event, rows stay pending.
    pool->execute("INSERT INTO media_servers (id, profil_id, kind, name, url, username, token, user_id) VALUES "
                  "(2, 1, 'jellyfin', 'off', ?, 'ann', 'tok', 'u1')",
                  {"http://127.0.0.1:" + std::to_string(free_loopback_port())});
    // Clears the earlier marks so that the final count of 2 covers just the two rows added below.
    pool->execute("DELETE FROM offline_tracks");
    // Queued after the unreachable one: it waits for the next run too.
    pool->execute("INSERT INTO offline_tracks (path, server_id, added_at) VALUES ('remote://1/_/good', 1, '2999-01-01')");
    logs.clear();
    const int before = changed_events();
    EXPECT_EQ(call("offline_add", paths({"remote://2/_/x"})), "ok:1");
    ASSERT_TRUE(eventually([&] { return idle() && logs.contains("Hors-ligne en pause : "); }, 30s));
    EXPECT_EQ(changed_events(), before + 1);  // the command's own event only
    EXPECT_EQ(sql("SELECT count(*) FROM offline_tracks WHERE file IS NULL"), "2\n");
}

TEST_F(OfflineCommands, ARefusedCopyKeepsItsReasonAndWaitsForARetry) {
    serve("gone", "", StreamMode::missing);
    serve("flaky", "", StreamMode::html_page);
    const std::string denied_body = wav_bytes(1);
    // Atomic because the server's handler reads it while the test changes it.
    std::atomic<bool> deny{true};
    other_routes = [&](const SeenRequest& r, LoopbackConnection& c) {
        // Returning false hands the request on to the normal stream, so clearing `deny` is enough
        // to make the track available.
        if (!r.target.starts_with("/Audio/denied/") || !deny) return false;
        c.respond(401, "");
        return true;
    };
    serve("denied", denied_body);
    EXPECT_EQ(call("offline_add", paths({"remote://1/_/gone", "remote://1/_/denied", "remote://1/_/flaky"})), "ok:3");
    // A failed attempt also sends an event: one from the command plus three tracks gives 4.
    ASSERT_TRUE(eventually([&] { return idle() && changed_events() == 4; }, 30s)) << changed_events();
    const std::string listed = call("offline_list");
    for (const std::string row :
         {R"({"path":"remote://1/_/gone","server_id":1,"ready":false,"size":null,"failure":"fichier refusé : HTTP 404","refused":true})",
          R"({"path":"remote://1/_/denied","server_id":1,"ready":false,"size":null,"failure":"fichier refusé : HTTP 401","refused":true})"})
        EXPECT_NE(listed.find(row), std::string::npos) << listed;
    // A failure that may pass is kept too, and tried again by the next run.
    EXPECT_NE(listed.find(R"("path":"remote://1/_/flaky","server_id":1,"ready":false,"size":null,"failure":")"),
              std::string::npos)
        << listed;
    EXPECT_NE(listed.find(R"("refused":false)"), std::string::npos) << listed;
    ASSERT_TRUE(eventually([&] { return idle(); }, 30s));
    // One request from the run `offline_add` started, and one from the run the listing started
    // because this row was still pending.
    EXPECT_EQ(stream_requests("flaky"), 2);
    // The refusals are not asked again, by this process or the next.
    EXPECT_EQ(stream_requests("gone"), 1);
    EXPECT_EQ(stream_requests("denied"), 1);
    EXPECT_EQ(sql("SELECT path, refused FROM offline_tracks WHERE failure IS NOT NULL ORDER BY path"),
              "remote://1/_/denied|1\nremote://1/_/flaky|0\nremote://1/_/gone|1\n");

    // The listener's retry: the server now answers for one of them.
    deny = false;
    // The path that was never marked is not counted. The new run also picks up `flaky`, which
    // brings it to its third request.
    EXPECT_EQ(call("offline_retry", paths({"remote://1/_/denied", "remote://1/_/never"})), "ok:1");
    ASSERT_TRUE(eventually([&] { return idle() && stream_requests("flaky") == 3; }, 30s));
    EXPECT_EQ(stream_requests("denied"), 2);
    EXPECT_EQ(read_file(offline_dir() / "1" / "denied.mp3"), denied_body);
    // A successful copy clears both the reason and the refusal.
    EXPECT_EQ(sql("SELECT file IS NOT NULL, failure IS NULL, refused FROM offline_tracks WHERE path = 'remote://1/_/denied'"),
              "1|1|0\n");
    // `gone` was not named in the retry, so its refusal still holds.
    EXPECT_EQ(stream_requests("gone"), 1);
}

TEST_F(OfflineCommands, ASlowCopyIsJoinedByTheNextRun) {
    const std::string body = wav_bytes(2);
    serve("slow", body, StreamMode::stall);
    core::podcast::DownloadTimings t = core::podcast::download_timings();
    const auto saved = t;
    // The download may wait 3 s for a piece while the run waits 300 ms for the whole file, so the
    // run gives up first and the transfer stays alive.
    t.piece_limit = 3s;
    core::podcast::set_download_timings(t);
    offline::offline_worker_limits().download_limit = 300ms;
    LogCapture logs;
    EXPECT_EQ(call("offline_add", paths({"remote://1/_/slow"})), "ok:1");
    ASSERT_TRUE(eventually([&] { return idle() && logs.contains("téléchargement trop lent"); }, 30s));
    // The download goes on; a new run waits for it and starts no other.
    EXPECT_NE(call("offline_list").find("\"ready\":false"), std::string::npos);
    ASSERT_TRUE(eventually([&] { return idle(); }, 30s));
    EXPECT_EQ(stream_requests("slow"), 1);
    core::podcast::set_download_timings(saved);
}

TEST_F(OfflineCommands, ACopyThatCannotBeRecordedIsNotRetriedWithoutEnd) {
    serve("song", wav_bytes(1));
    // Inserting the mark still works, but any update of the row aborts, so the worker can store
    // the file and not record it.
    sql("CREATE TRIGGER refuse BEFORE UPDATE ON offline_tracks BEGIN SELECT RAISE(ABORT, 'refusé'); END;");
    LogCapture logs;
    EXPECT_EQ(call("offline_add", paths({"remote://1/_/song"})), "ok:1");
    // Two events: the command's own and one for the single attempt. A worker that kept taking the
    // pending row would never become idle.
    ASSERT_TRUE(eventually([&] { return idle() && changed_events() == 2; }, 30s));
    EXPECT_TRUE(fs::exists(offline_dir() / "1" / "song.mp3"));
    EXPECT_EQ(stream_requests("song"), 1);
    // The summary counts the stored file even though its row was not updated.
    EXPECT_TRUE(logs.contains("☁️  1 morceau(x) gardé(s) hors ligne"));
}

}  // namespace
}  // namespace tavrelo::test
