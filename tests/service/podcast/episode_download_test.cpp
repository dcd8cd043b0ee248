// Episode files against a real migrated database, the real download
// registry and a loopback server of the test: starting a download once,
// recording the finished file, deleting files, and the play path's wait.

#include "service/podcast/episode_download.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/app_handle.hpp"
#include "core/podcast/podcast_files.hpp"
#include "core/podcast/podcast_switch.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/files/app_dirs.hpp"
#include "helper/task/runtime.hpp"
#include "support/event_lines.hpp"
#include "support/loopback_http_server.hpp"
#include "support/test_support.hpp"

namespace tavrelo::service::podcast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test owns its directory, database copy, pool and runtime, so rows and files never leak from
// one case to the next. Members are destroyed in reverse order of declaration: app goes before the
// events and runtime it was built from, and root, which holds the files of all the others, goes
// last.
class EpisodeFiles : public ::testing::Test {
protected:
    // XDG_DATA_HOME is set before podcasts_dir() is asked, so that the folder lies in the
    // temporary root. The database file is copied before the pool opens it, and the runtime and
    // app handle are installed before a test can start a download.
    EpisodeFiles() {
        ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        podcasts = core::podcast::podcasts_dir();
        fs::create_directories(podcasts);
        const fs::path db_file = root / "tavrelo.db";
        fs::copy_file(test::migrated_database_template(), db_file);
        pool = test::open_test_pool(db_file);
        helper::task::set_current_runtime(&runtime);
        set_app_handle(&app);
        core::podcast::set_podcasts_enabled(true);
        // The parent row of every episode here: episode() writes podcast_id 1 into each row.
        sql("INSERT INTO podcasts (id, profil_id, feed_url, title) VALUES (1, 1, 'http://127.0.0.1/f', 'Show')");
    }
    // The globals hold plain pointers to app and runtime, so they are reset before those members
    // die. The pool is closed and the runtime stopped first, while the objects their work may use
    // still exist.
    ~EpisodeFiles() override {
        core::podcast::set_podcasts_enabled(false);
        set_app_handle(nullptr);
        pool->close();
        runtime.shutdown();
        helper::task::set_current_runtime(nullptr);
    }

    void sql(std::string_view statement) { pool->execute(statement); }
    // Inserts a 120 second episode. local is the path a download is to be written to, file the
    // path recorded once it is there; nullopt stores NULL. The guid comes from the id, so id 7
    // gets "g7".
    void episode(std::int64_t id, const std::string& audio_url, const std::optional<fs::path>& local,
                 const std::optional<fs::path>& file = {}) {
        pool->execute("INSERT INTO podcast_episodes (id, podcast_id, guid, title, audio_url, duration, local_path, "
                      "file_path) VALUES (?, 1, ?, 'E', ?, 120, ?, ?)",
                      helper::database::params(id, "g" + std::to_string(id), audio_url,
                                               local ? std::optional(local->string()) : std::nullopt,
                                               file ? std::optional(file->string()) : std::nullopt));
    }
    // nullopt means the column is NULL, which the tests read as no finished file.
    std::optional<std::string> file_path_of(std::int64_t id) {
        return pool->fetch_one("SELECT file_path FROM podcast_episodes WHERE id = ?", helper::database::params(id))
            .get_opt_text("file_path");
    }
    // Blocks until the start is answered, not until the download is over. nullopt means accepted
    // and a string is the refusal, so tests poll for the outcome afterwards.
    std::optional<std::string> start(std::int64_t id) {
        return runtime.block_on(start_episode_download(pool, id));
    }
    std::optional<std::uint64_t> remove(std::int64_t id) { return delete_episode_file(*pool, id); }
    // Turns the exception into its text. The fallback equals none of the expected messages, so a
    // deletion that wrongly succeeds fails the comparison.
    std::string remove_error(std::int64_t id) {
        try {
            remove(id);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "<no error>";
    }
    // Filters a local copy of the lines, so the recorder keeps them and other kinds of event
    // cannot disturb an exact comparison.
    std::vector<std::string> downloaded_events() {
        auto lines = events->lines();
        std::erase_if(lines, [](const std::string& l) { return !l.starts_with("podcast-downloaded"); });
        return lines;
    }

    test::TempDir root;
    fs::path podcasts;
    std::shared_ptr<helper::database::Pool> pool;
    helper::task::Runtime runtime{2, 2};
    std::shared_ptr<test::EventLines> events = std::make_shared<test::EventLines>();
    AppHandle app{events, &runtime};
};

// The stream is a temporary that closes at the end of the statement, so all bytes are in the file
// when this returns.
void write_file(const fs::path& p, std::string_view bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST_F(EpisodeFiles, ADownloadStartsOnceAndRecordsItsFile) {
    test::ServedFile audio;
    audio.body = std::string(600'000, 'a');
    // 600,000 bytes in pieces of 16,384 make 37 pieces. With 5 ms between them the transfer lasts
    // long enough for the second start and the registry lookup to meet it still running.
    audio.piece = 16'384;
    audio.pause = 5ms;
    test::LoopbackHttpServer server([&](const auto& r, auto& c) {
        if (r.target == "/missing.mp3") return c.respond(404, "absent");
        audio.serve(r, c);
    });
    const fs::path dest = podcasts / "Show" / "2026-01-01 E.mp3";
    episode(1, server.url("/e.mp3"), dest);

    EXPECT_EQ(start(1), std::nullopt);
    EXPECT_EQ(start(1), std::nullopt);  // joins the running one
    // The registry is keyed by the destination path as a string. The entry's duration hint is the
    // 120 that episode() stored.
    auto running = core::podcast::find_active_download(dest.string());
    ASSERT_NE(running, nullptr);
    EXPECT_EQ(running->duration_hint(), 120.0);
    ASSERT_TRUE(test::eventually([&] { return file_path_of(1).has_value(); }, 20s));
    EXPECT_EQ(file_path_of(1), dest.string());
    EXPECT_EQ(fs::file_size(dest), audio.body.size());
    // Polled apart from file_path, since the event may come after the row is written.
    ASSERT_TRUE(test::eventually([&] { return !downloaded_events().empty(); }));
    EXPECT_EQ(downloaded_events(), std::vector<std::string>{"podcast-downloaded 1"});
    // Requests with a Range header are left out, so the count covers fetches of the whole file.
    // One means that the second start opened no transfer of its own.
    std::size_t whole_requests = 0;
    for (const auto& r : server.requests()) whole_requests += r.headers.count("range") == 0;
    EXPECT_EQ(whole_requests, 1u);

    // The file is there: nothing is asked of the server any more, and
    // file_path is left as it is.
    sql("UPDATE podcast_episodes SET file_path = NULL WHERE id = 1");
    const auto before = server.request_count();
    EXPECT_EQ(start(1), std::nullopt);
    EXPECT_EQ(server.request_count(), before);
    EXPECT_EQ(file_path_of(1), std::nullopt);

    // A failed download stores nothing, leaves no file and emits nothing.
    const fs::path missing = podcasts / "Show" / "missing.mp3";
    episode(2, server.url("/missing.mp3"), missing);
    EXPECT_EQ(start(2), std::nullopt);
    // Leaving the registry is the sign that the attempt is over; the checks for missing files
    // would prove nothing before that.
    ASSERT_TRUE(test::eventually([&] { return core::podcast::find_active_download(missing.string()) == nullptr; }));
    EXPECT_FALSE(fs::exists(missing));
    EXPECT_FALSE(fs::exists(missing.string() + ".part"));
    EXPECT_EQ(file_path_of(2), std::nullopt);
    // The one event is still that of the first episode.
    EXPECT_EQ(downloaded_events().size(), 1u);
}

// The same unknown id 99 is asked with the switch off and on. The first answer names the switch,
// which shows that it is checked before the episode is looked up.
TEST_F(EpisodeFiles, StartsAreRefusedWithTheirMessages) {
    episode(3, "http://127.0.0.1:1/e.mp3", std::nullopt);  // no readable path yet
    episode(4, "file:///etc/passwd", podcasts / "Show" / "local.mp3");
    struct Case {
        std::int64_t id;
        bool enabled;
        std::optional<std::string> answer;
    } cases[] = {
        {99, false, "podcasts désactivés dans les réglages"},
        {99, true, "épisode inconnu"},
        {3, true, "épisode sans chemin de fichier"},
        {4, true, std::nullopt},  // started; the download itself fails
    };
    for (const auto& c : cases) {
        core::podcast::set_podcasts_enabled(c.enabled);
        EXPECT_EQ(start(c.id), c.answer) << c.id;
    }
    // Only http and https are fetched: the other schemes fail the download.
    ASSERT_TRUE(test::eventually(
        [&] { return core::podcast::find_active_download((podcasts / "Show" / "local.mp3").string()) == nullptr; }));
    EXPECT_FALSE(fs::exists(podcasts / "Show" / "local.mp3"));
    EXPECT_EQ(file_path_of(4), std::nullopt);
}

TEST_F(EpisodeFiles, DeletingFilesFreesTheirBytesAndTheEmptiedShowFolder) {
    const fs::path a = podcasts / "Show" / "a.mp3";
    const fs::path b = podcasts / "Show" / "b.mp3";
    const fs::path gone = podcasts / "Other" / "gone.mp3";
    const fs::path busy = podcasts / "Busy" / "busy.mp3";
    write_file(a, std::string(1000, 'a'));
    write_file(b, std::string(2500, 'b'));
    write_file(busy, std::string(10, 'x'));
    // Both paths are the same here, as after a finished download. Episode 5 below has just a
    // destination, so there is nothing to delete for it.
    episode(1, "http://h/a", a, a);
    episode(2, "http://h/b", b, b);
    episode(3, "http://h/g", gone, gone);
    episode(4, "http://h/busy", busy, busy);
    episode(5, "http://h/never", podcasts / "Show" / "never.mp3");

    EXPECT_EQ(remove(1), 1000u);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_TRUE(fs::exists(podcasts / "Show"));  // b is still there
    EXPECT_EQ(file_path_of(1), std::nullopt);
    EXPECT_EQ(remove(1), std::nullopt);  // nothing recorded any more
    EXPECT_EQ(remove(2), 2500u);
    EXPECT_FALSE(fs::exists(podcasts / "Show"));
    EXPECT_TRUE(fs::exists(podcasts));
    EXPECT_EQ(remove(3), 0u);  // removed by hand: forgotten all the same
    EXPECT_EQ(file_path_of(3), std::nullopt);
    EXPECT_EQ(remove(5), std::nullopt);

    // A file still being written stays, and so does its record.
    core::podcast::register_active_download(busy.string(), std::make_shared<core::podcast::ProgressiveDownload>(),
                                            busy.string() + ".part");
    EXPECT_EQ(remove(4), std::nullopt);
    EXPECT_TRUE(fs::exists(busy));
    EXPECT_EQ(file_path_of(4), busy.string());
    // The registry is reached through free functions and not owned by the fixture, so the entry is
    // taken out by hand.
    core::podcast::unregister_active_download(busy.string());

    // What cannot be removed keeps its record.
    const fs::path stuck = podcasts / "Stuck" / "dir.mp3";
    // Makes dir.mp3 a directory with a file inside. Removing a non-empty directory fails whatever
    // the user's rights, which gives a dependable error.
    write_file(stuck / "inside", "x");
    episode(6, "http://h/s", stuck, stuck);
    EXPECT_EQ(remove_error(6), "fichier non supprimé : Directory not empty");
    EXPECT_EQ(file_path_of(6), stuck.string());
    EXPECT_EQ(remove_error(99), "épisode inconnu");
}

TEST_F(EpisodeFiles, TheDownloadWaitEndsWithItsOutcome) {
    auto await_wait = [&](const DownloadWaitHandle& handle) {
        return runtime.block_on(handle.wait());
    };
    auto done = std::make_shared<core::podcast::ProgressiveDownload>();
    done->add_written(10);
    done->mark_finished();
    auto failed = std::make_shared<core::podcast::ProgressiveDownload>();
    // A million bytes are far past the threshold of 10 used below, yet the error is the answer: a
    // failure outranks the bytes already written.
    failed->add_written(1'000'000);
    failed->set_error("fichier refusé : HTTP 404");
    // Receives no byte and never ends, so its wait can finish only by the 100 ms limit.
    auto slow = std::make_shared<core::podcast::ProgressiveDownload>();

    EXPECT_EQ(await_wait(spawn_download_wait(done, helper::download::whole_download, 1h)), std::nullopt);
    EXPECT_EQ(await_wait(spawn_download_wait(failed, 10, 1h)), "fichier refusé : HTTP 404");
    EXPECT_EQ(await_wait(spawn_download_wait(slow, 100, 100ms)), "téléchargement trop lent");

    // Started at once: it ends while nobody awaits it, and two tasks hear it.
    auto growing = std::make_shared<core::podcast::ProgressiveDownload>();
    // The threshold is reached after the wait was spawned and before anyone awaits it. Awaiting
    // the same handle twice gives the same answer, so the outcome is kept and not consumed.
    const auto handle = spawn_download_wait(growing, kStreamStartBytes, 1h);
    growing->add_written(kStreamStartBytes);
    EXPECT_EQ(await_wait(handle), std::nullopt);
    EXPECT_EQ(await_wait(handle), std::nullopt);
}

TEST_F(EpisodeFiles, EpisodesAreFoundByEitherPathInsideThePodcastsFolderOnly) {
    const fs::path local = podcasts / "Show" / "readable.mp3";
    const fs::path file = podcasts / "Show" / "downloaded.mp3";
    episode(7, "http://h/7", local, file);
    // This path is recorded in the database, so the nullopt below comes from its place outside the
    // podcasts folder and not from a missing row.
    episode(8, "http://h/8", std::nullopt, "/music/outside.mp3");
    EXPECT_EQ(find_episode_id_by_path(*pool, local.string()), 7);
    EXPECT_EQ(find_episode_id_by_path(*pool, file.string()), 7);
    EXPECT_EQ(find_episode_id_by_path(*pool, "/music/outside.mp3"), std::nullopt);
    EXPECT_EQ(find_episode_id_by_path(*pool, (podcasts / "Show" / "other.mp3").string()), std::nullopt);
    pool->close();  // a database failure is no episode either
    EXPECT_EQ(find_episode_id_by_path(*pool, local.string()), std::nullopt);
}

}  // namespace
}  // namespace tavrelo::service::podcast
