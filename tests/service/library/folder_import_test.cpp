#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <boost/json.hpp>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>
#include <unordered_set>

extern "C" {
#include <libavformat/avformat.h>
}

#include "app/app_handle.hpp"
#include "core/audio_metadata/audio_probe.hpp"
#include "core/audio_player/track_sources.hpp"
#include "entity/record/record.hpp"
#include "helper/ffmpeg/input_file.hpp"
#include "entity/record/json_writer.hpp"
#include "helper/files/reader.hpp"
#include "helper/task/background_tasks.hpp"
#include "helper/task/runtime.hpp"
#include "helper/task/throttle.hpp"
#include "repository/catalogue_repository.hpp"
#include "service/library/artist_split.hpp"
#include "service/library/catalogue_support.hpp"
#include "service/library/folder_import.hpp"
#include "service/library/missing_files.hpp"
#include "service/library/search_refresh_behind.hpp"
#include "commands/handler.hpp"
#include "state.hpp"
#include "support/dsd_files.hpp"
#include "support/log_capture.hpp"
#include "support/must_run.hpp"

namespace fs = std::filesystem;
namespace lib = tavrelo::service::library;
namespace task = tavrelo::helper::task;
using tavrelo::test::CatalogueDatabase;
using tavrelo::test::must_run;
using tavrelo::test::LogCapture;
using tavrelo::test::run_process;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

class RecordingSink : public tavrelo::EventSink {
public:
    void emit(std::string_view event, const boost::json::value& payload) override {
        std::lock_guard hold(mutex);
        events.emplace_back(std::string(event), payload);
    }
    std::vector<std::pair<std::string, boost::json::value>> of(std::string_view name) {
        std::lock_guard hold(mutex);
        std::vector<std::pair<std::string, boost::json::value>> out;
        for (const auto& e : events)
            if (e.first == name) out.push_back(e);
        return out;
    }
    std::vector<std::string> names() {
        std::lock_guard hold(mutex);
        std::vector<std::string> out;
        for (const auto& e : events) out.push_back(e.first);
        return out;
    }
    std::mutex mutex;
    std::vector<std::pair<std::string, boost::json::value>> events;
};

// The clock stands still unless a test moves it: every throttled emitter
// then lets through only its first and its last event.
std::atomic<std::int64_t> g_clock_ns{3'600'000'000'000};
task::MonotonicTime test_clock() noexcept {
    return task::MonotonicTime{} + std::chrono::nanoseconds(g_clock_ns.load());
}

std::int64_t json_int(const boost::json::value& v, std::string_view key) {
    return v.as_object().at(key).to_number<std::int64_t>();
}

class FolderImport : public ::testing::Test {
protected:
    void SetUp() override {
        lib::replace_split_rules({});
        ::setenv("XDG_DATA_HOME", (db.dir() / "data").c_str(), 1);
        task::set_current_runtime(&runtime);
        task::set_monotonic_clock(&test_clock);
        music = db.dir() / "music";
        fs::create_directories(music);
        state.db = db.pool();
        state.import_options = options;
        flags.cancel_requested = false;
    }
    void TearDown() override {
        task::set_monotonic_clock(nullptr);
        task::set_current_runtime(nullptr);
    }

    // A 0.3 s FLAC by ffmpeg; later files are copies with their own tags.
    fs::path make_flac(const fs::path& path, const std::string& title, const std::string& artist = "Alpha",
                       const std::string& album = "Record") {
        fs::create_directories(path.parent_path());
        must_run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.3",
                  "-metadata", "title=" + title, "-metadata", "artist=" + artist, "-metadata", "album=" + album,
                  path.string()});
        return path;
    }
    void copies(const fs::path& seed, const fs::path& folder, int n) {
        fs::create_directories(folder);
        for (int i = 0; i < n; ++i) fs::copy_file(seed, folder / ("c" + std::to_string(i) + ".flac"));
    }

    std::vector<tavrelo::entity::TrackDetails> import(const fs::path& folder, std::int64_t library_id = 1) {
        return runtime.block_on(lib::import_directory(app, state, library_id, folder.string(), flags));
    }

    CatalogueDatabase db;
    task::Runtime runtime{2, 4};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    tavrelo::AppHandle app{sink, &runtime};
    tavrelo::state::AppState state;
    // The runs' thresholds and hooks, which a test may change between runs.
    std::shared_ptr<lib::ImportOptions> options = std::make_shared<lib::ImportOptions>();
    task::BackgroundTaskFlags flags;
    fs::path music;
};

TEST_F(FolderImport, ImportsAFolderWithItsEventsFiguresAndAnswer) {
    const auto seed = make_flac(db.dir() / "seed.flac", "Seed");
    copies(seed, music / "Album", 19);
    std::ofstream(music / "notes.mp3") << "plain text, not audio\n";  // found first: the folder's own file
    LogCapture log;
    const std::string log_target(lib::kLogTarget);

    auto tracks = import(music);
    EXPECT_EQ(tracks.size(), 19u);

    const auto names = sink->names();
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "import-start");
    EXPECT_EQ(names.back(), "import-complete");
    EXPECT_EQ(sink->of("import-start")[0].second, boost::json::parse(R"({"library_id":1,"directory":")" +
                                                                      music.string() + R"("})"));
    // Listing: the first at once, then (the clock standing still) the final count.
    auto listing = sink->of("import-listing");
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(json_int(listing[0].second, "found"), 1);
    EXPECT_EQ(json_int(listing[1].second, "found"), 20);
    // Progress: the first and the last, whose `added` leaves out its own file.
    auto progress = sink->of("import-progress");
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0].second, boost::json::parse(R"({"library_id":1,"directory":")" + music.string() +
                                                     R"(","current":1,"total":20,"percent":5,)"
                                                     R"("file_name":"notes.mp3","added":0})"));
    EXPECT_EQ(json_int(progress[1].second, "current"), 20);
    EXPECT_EQ(json_int(progress[1].second, "percent"), 100);
    EXPECT_EQ(json_int(progress[1].second, "added"), 18);
    auto complete = sink->of("import-complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(json_int(complete[0].second, "total"), 19);
    EXPECT_EQ(json_int(complete[0].second, "skipped"), 1);
    EXPECT_FALSE(complete[0].second.as_object().at("cancelled").as_bool());

    // The broken file is named with the reason and the failing call.
    EXPECT_THAT(log.messages(log_target), Contains(AllOf(StartsWith("⚠️ Analyse ignorée notes.mp3 : "), HasSubstr("FFmpeg"),
                                            HasSubstr("avformat_"))));
    EXPECT_THAT(log.messages(log_target), Contains(AllOf(StartsWith("✅ Import terminé : 19 fichiers en "),
                                            HasSubstr(" — 1 fichier(s) ignoré(s)"))));
    std::int64_t size = 0;
    for (const auto& t : tracks) size += t.size;
    EXPECT_EQ(db.cli("SELECT name, scan_status, total_files, total_size, last_scan_at IS NOT NULL FROM library_dirs "
                     "WHERE path = '" + music.string() + "'"),
              "music|completed|19|" + std::to_string(size) + "|1\n");
    // The imported tracks are in the search index before the event.
    EXPECT_EQ(db.cli("SELECT (SELECT COUNT(*) FROM search_stale), (SELECT COUNT(*) FROM search_track_text)"),
              "0|19\n");
    EXPECT_EQ(db.cli("PRAGMA integrity_check"), "ok\n");
}

// Holds the job behind an import's answer as it begins until released (or
// the test ends, when it also waits for the job to finish); `at_start` runs
// as each run of the job begins, under the latch.
class HeldRefreshBehind {
public:
    explicit HeldRefreshBehind(lib::ImportOptions& options, std::function<void()> at_start = {}) {
        options.refresh_behind_started = [this, at_start = std::move(at_start)] {
            std::unique_lock hold(latch_);
            if (at_start) at_start();
            ++begun_;
            changed_.notify_all();
            changed_.wait(hold, [&] { return released_; });
        };
    }
    ~HeldRefreshBehind() {
        release();
        lib::wait_for_search_refresh_behind();
    }
    HeldRefreshBehind(const HeldRefreshBehind&) = delete;
    HeldRefreshBehind& operator=(const HeldRefreshBehind&) = delete;

    void release() {
        {
            std::lock_guard hold(latch_);
            released_ = true;
        }
        changed_.notify_all();
    }
    // Whether the job has begun `runs` times within 30 s.
    bool began(int runs) {
        std::unique_lock hold(latch_);
        return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return begun_ >= runs; });
    }
    int begun() {
        std::lock_guard hold(latch_);
        return begun_;
    }

private:
    std::mutex latch_;
    std::condition_variable changed_;
    int begun_ = 0;
    bool released_ = false;
};

// Past its threshold of files, an import answers before its names are in
// the search index and folds them behind the answer (once the command's
// answer is written); a search meanwhile
// folds what is still queued itself and finds every track, and an import
// asked for while the refresh is held is folded too.
TEST_F(FolderImport, ALargeImportsSearchIndexFollowsItsAnswerAndASearchMeanwhileFindsEveryTrack) {
    options->refresh_behind_from_files = 3;
    HeldRefreshBehind held(*options);

    make_flac(music / "A" / "one.flac", "Quartz One");
    for (int i = 2; i <= 4; ++i) make_flac(music / "A" / ("t" + std::to_string(i) + ".flac"), "Quartz " + std::to_string(i));
    auto search = [&](std::string_view query) {
        const boost::json::value args = boost::json::parse(R"({"query":")" + std::string(query) + R"(","limit":20,"profilId":1})");
        tavrelo::commands::CommandArgs command_args("search", args, false);
        tavrelo::commands::CommandContext ctx{command_args, &state, &app};
        tavrelo::commands::find_command("search")->body.sync()(ctx);
        std::multiset<std::string> titles;
        const boost::json::value answer = boost::json::parse(ctx.raw_answer.value().text());
        for (const auto& hit : answer.as_array())
            if (hit.at("result_type") == "track") titles.insert(std::string(hit.at("title").as_string()));
        return titles;
    };

    {
        // A command holds the refresh back until its answer is written.
        const lib::SearchRefreshBehindHold answering;
        ASSERT_EQ(import(music).size(), 4u);
        EXPECT_TRUE(sink->of("import-search-index").empty());
        EXPECT_FALSE(lib::search_refresh_behind_running());
    }
    ASSERT_TRUE(held.began(1));
    // Answered, and the refresh under way as the page is told, with nothing folded yet.
    EXPECT_TRUE(lib::search_refresh_behind_running());
    auto told = sink->of("import-search-index");
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].second, boost::json::parse(R"({"library_id":1,"directory":")" + music.string() +
                                                 R"(","active":true,"rows":0})"));
    EXPECT_NE(db.cli("SELECT COUNT(*) FROM search_stale WHERE kind = 1"), "0\n");
    EXPECT_EQ(search("quartz"), (std::multiset<std::string>{"Quartz 2", "Quartz 3", "Quartz 4", "Quartz One"}));

    // A second import of three new files while the refresh is held: queued behind it.
    for (int i = 5; i <= 7; ++i) make_flac(music / "B" / ("t" + std::to_string(i) + ".flac"), "Quartz " + std::to_string(i));
    ASSERT_EQ(import(music).size(), 7u);
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM search_stale WHERE kind = 1"), "3\n");

    held.release();
    const auto figures = lib::wait_for_search_refresh_behind();
    EXPECT_FALSE(lib::search_refresh_behind_running());
    EXPECT_EQ(held.begun(), 2);  // the second import's refresh ran after the first
    EXPECT_EQ(db.cli("SELECT (SELECT COUNT(*) FROM search_stale), (SELECT COUNT(*) FROM search_track_text)"), "0|7\n");
    told = sink->of("import-search-index");
    ASSERT_EQ(told.size(), 4u);
    EXPECT_FALSE(told.back().second.at("active").as_bool());
    EXPECT_EQ(figures.rows, json_int(told.back().second, "rows"));
    EXPECT_EQ(search("quartz").size(), 7u);
}

TEST_F(FolderImport, ALeftoverOfAKilledTagWriteIsRemovedNeverImported) {
    const auto song = make_flac(music / "Album" / "song.flac", "Song");
    // A killed rewrite's copy, and look-alikes that are not ours to remove:
    // another user's file and a link.
    fs::copy_file(song, music / "Album" / "song.flac.tavrelo-tmp");
    fs::copy_file(song, music / "Album" / "theirs.flac.tavrelo-tmp");
    ASSERT_EQ(::chown((music / "Album" / "theirs.flac.tavrelo-tmp").c_str(), 65534, 65534), 0);
    fs::create_symlink(song, music / "Album" / "link.flac.tavrelo-tmp");
    // A user's files that only share the suffix: not a copy of an audio file.
    std::ofstream(music / "Album" / "notes.txt.tavrelo-tmp") << "mes notes";
    std::ofstream(music / "Album" / "draft.flac.tavrelo-tmp") << "brouillon";

    EXPECT_EQ(import(music).size(), 1u);
    EXPECT_FALSE(fs::exists(music / "Album" / "song.flac.tavrelo-tmp"));
    EXPECT_TRUE(fs::exists(music / "Album" / "theirs.flac.tavrelo-tmp"));
    EXPECT_TRUE(fs::is_symlink(music / "Album" / "link.flac.tavrelo-tmp"));
    EXPECT_TRUE(fs::exists(music / "Album" / "notes.txt.tavrelo-tmp"));
    EXPECT_TRUE(fs::exists(music / "Album" / "draft.flac.tavrelo-tmp"));
    EXPECT_TRUE(fs::exists(song));
    EXPECT_EQ(db.cli("SELECT count(*) FROM library_files WHERE filename LIKE '%tavrelo-tmp%'"), "0\n");
}

TEST_F(FolderImport, AnUnchangedFileIsNotOpenedAndStillAnswered) {
    const auto a = make_flac(music / "a.flac", "A");
    const auto b = make_flac(music / "b.flac", "B");
    ASSERT_EQ(import(music).size(), 2u);

    // `a` turns into garbage with its old time: only a probe would notice.
    struct stat st {};
    ASSERT_EQ(::stat(a.c_str(), &st), 0);
    std::ofstream(a, std::ios::trunc) << "garbage";
    must_run({"touch", "-d", "@" + std::to_string(st.st_mtime), a.string()});
    sink->events.clear();
    auto again = import(music);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(json_int(sink->of("import-complete")[0].second, "skipped"), 0);
    EXPECT_EQ(json_int(sink->of("import-progress").back().second, "added"), 0);
    // A touched file is read again: its new content fails now.
    must_run({"touch", "-d", "@" + std::to_string(st.st_mtime + 5), a.string()});
    EXPECT_EQ(import(music).size(), 1u);
    // A time before 1970 is never trusted.
    must_run({"touch", "-d", "1960-01-01", b.string()});
    EXPECT_EQ(import(music).size(), 1u);
    EXPECT_EQ(db.cli("SELECT modified_at IS NULL FROM library_files WHERE filename = 'b.flac'"), "1\n");
}

// An unchanged folder is answered from the catalogue in walk order without
// taking the write lock, its tracks read several hundred a statement and
// several statements at once; a file whose track went missing is read
// again.
TEST_F(FolderImport, AnUnchangedFolderTakesNoLockAndAMissingTrackIsReadAgain) {
    const auto seed = make_flac(db.dir() / "seed.flac", "Seed");
    copies(seed, music, 1'010);
    const auto first = import(music);
    ASSERT_EQ(first.size(), 1'010u);
    auto paths = [](const std::vector<tavrelo::entity::TrackDetails>& tracks) {
        std::vector<std::string> out;
        for (const auto& t : tracks) out.push_back(t.path);
        return out;
    };
    db.db().execute_script("BEGIN IMMEDIATE");  // another writer holds the lock throughout
    const auto again = import(music);
    db.db().execute_script("ROLLBACK");
    EXPECT_EQ(paths(again), paths(first));

    db.db().execute("DELETE FROM library_tracks WHERE file_id = (SELECT id FROM library_files WHERE filename = 'c9.flac')");
    const auto refilled = import(music);
    EXPECT_EQ(paths(refilled), paths(first));
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_tracks"), "1010\n");
}

// An unchanged re-import answers each file's track as the catalogue's own
// read of that file gives it, in walk order: when most of the library is
// unchanged its tracks are walked in the table's order, and the tracks of
// another folder met on the way are left out; a small folder of a larger
// library has its tracks looked up by file.
TEST_F(FolderImport, AnUnchangedFolderIsAnsweredAsTheCatalogueReadsEachOfItsFiles) {
    const auto seed = make_flac(db.dir() / "seed.flac", "Seed");
    make_flac(music / "Big" / "x.flac", "X", "Beta", "Other");
    copies(seed, music / "Big" / "Copies", 30);
    make_flac(music / "Small" / "y.flac", "Y", "Gamma", "Third");
    ASSERT_EQ(import(music / "Big").size(), 31u);
    ASSERT_EQ(import(music / "Small").size(), 1u);
    // Values that only the stored rows hold.
    db.db().execute("UPDATE library_tracks SET rating = 4.0, play_count = 3, favorite = 1 WHERE rowid % 3 = 0");

    auto check = [&](const fs::path& folder) {
        std::vector<std::string> listed, unreadable;
        tavrelo::helper::files::list_audio_files(folder.string(), listed, unreadable, [](std::size_t) { return true; });
        const auto answer = import(folder);
        ASSERT_EQ(answer.size(), listed.size()) << folder;
        for (std::size_t i = 0; i < listed.size(); ++i) {
            const std::string file_id =
                db.db().fetch_one("SELECT id FROM library_files WHERE path = ?", {listed[i]}).get_text("id");
            const auto stored = tavrelo::repository::get_track_details_by_file(db.db(), file_id);
            ASSERT_TRUE(stored) << listed[i];
            EXPECT_EQ(tavrelo::entity::record::to_json(answer[i]), tavrelo::entity::record::to_json(*stored))
                << listed[i];
        }
    };
    check(music / "Big");    // 31 of the library's 32 files: walked
    check(music / "Small");  // 1 of 32: looked up
}

// The files of one batch share their artists and album rows; an album whose
// artists differ still becomes one compilation.
TEST_F(FolderImport, FilesOfOneBatchShareTheirRowsAndMixedArtistsMakeACompilation) {
    make_flac(music / "Mix" / "1.flac", "One", "Alpha", "Mix");
    make_flac(music / "Mix" / "2.flac", "Two", "Beta", "Mix");
    make_flac(music / "Mix" / "3.flac", "Three", "Alpha", "Mix");
    make_flac(music / "Solo" / "4.flac", "Four", "Alpha", "Solo");
    const auto tracks = import(music);
    ASSERT_EQ(tracks.size(), 4u);
    std::set<std::string> mix_albums;
    for (const auto& t : tracks)
        if (t.path.find("/Mix/") != std::string::npos && t.album_id) mix_albums.insert(*t.album_id);
    EXPECT_EQ(mix_albums.size(), 1u);
    EXPECT_EQ(db.cli("SELECT la.title, la.album_type, a.name, (SELECT COUNT(*) FROM library_tracks t "
                     "WHERE t.library_album_id = la.id) FROM library_albums la JOIN artists a ON a.id = la.artist_id "
                     "ORDER BY la.title"),
              "Mix|compilation|Various Artists|3\nSolo|album|Alpha|1\n");
    EXPECT_EQ(db.cli("SELECT a.name, COUNT(*) FROM library_tracks t JOIN artists a ON a.id = t.artist_id "
                     "GROUP BY a.name ORDER BY a.name"),
              "Alpha|3\nBeta|1\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_artists WHERE library_id = 1"), "3\n");
}

TEST_F(FolderImport, AMovedFileKeepsItsTrackAndWhatHangsOnIt) {
    const auto old_path = make_flac(music / "Album" / "one.flac", "One");
    make_flac(music / "Album" / "two.flac", "Second");
    ASSERT_EQ(import(music).size(), 2u);
    const std::string id = db.cli("SELECT lt.id FROM library_tracks lt JOIN library_files lf ON lf.id = lt.file_id "
                                  "WHERE lf.filename = 'one.flac'");
    db.db().execute("UPDATE library_tracks SET rating = 4.5, play_count = 7 WHERE id = ?", {id.substr(0, id.size() - 1)});
    db.db().execute("INSERT INTO track_liked (profil_id, path) VALUES (1, ?)", {old_path.string()});
    db.db().execute("INSERT OR IGNORE INTO queue_state (profil_id) VALUES (1)");
    db.db().execute("INSERT INTO queue_tracks (queue_id, profil_id, position, path, title) VALUES ('q', 1, 0, ?, 'One')",
                    {old_path.string()});
    db.db().execute("INSERT INTO recent_files (profil_id, path, last_played_at) VALUES (1, ?, CURRENT_TIMESTAMP)",
                    {old_path.string()});

    // A row stored without a size cannot be paired, and spoils no other pair.
    db.db().execute("INSERT INTO library_files (id, library_id, path, filename, status) VALUES "
                    "('nosize', 1, ?, 'old.flac', 'indexed')",
                    {(music / "old.flac").string()});

    // The whole album moves to another folder, one file under a new name.
    fs::create_directories(music / "Moved");
    const auto new_path = music / "Moved" / "renamed one.flac";
    fs::rename(old_path, new_path);
    fs::rename(music / "Album" / "two.flac", music / "Moved" / "two.flac");
    LogCapture log;
    const std::string log_target(lib::kMissingFilesLogTarget);
    auto tracks = import(music);
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(db.cli("SELECT lt.id || '|' || lt.rating || '|' || lt.play_count FROM library_tracks lt JOIN "
                     "library_files lf ON lf.id = lt.file_id WHERE lf.path = '" + new_path.string() + "'"),
              id.substr(0, id.size() - 1) + "|4.5|7\n");
    for (const char* table : {"track_liked", "queue_tracks", "recent_files", "library_cache"})
        EXPECT_EQ(db.cli(std::string("SELECT path FROM ") + table + " WHERE path LIKE '%one.flac'"),
                  new_path.string() + "\n")
            << table;
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files"), "2\n");
    EXPECT_EQ(db.cli("SELECT album_dir FROM library_albums"), (music / "Moved").string() + "\n");
    EXPECT_THAT(log.messages(log_target), Contains(StartsWith("📁 2 fichier(s) renommé(s) ou déplacé(s) suivi(s)")));
    // Followed first, the moved files count as unchanged: nothing added.
    EXPECT_EQ(json_int(sink->of("import-progress").back().second, "added"), 0);
}

// Folders of which one lies inside the other list the inner one's files
// twice: a file moved in the outer one is still followed.
TEST_F(FolderImport, AMoveIsFollowedWhenNestedFoldersListAFileTwice) {
    const auto inner = make_flac(music / "Inner" / "x.flac", "X");
    const auto old_path = make_flac(music / "y.flac", "Y", "Beta", "Other");
    ASSERT_EQ(import(music).size(), 2u);
    const auto new_path = music / "z.flac";
    fs::rename(old_path, new_path);
    EXPECT_EQ(lib::diff_library_files(*db.pool(), 1, {music.string(), (music / "Inner").string()},
                                      {inner.string(), new_path.string(), inner.string()}, {}),
              1u);
    EXPECT_EQ(db.cli("SELECT path FROM library_files ORDER BY path"), inner.string() + "\n" + new_path.string() + "\n");
}

// Many moved files are confirmed by their tags side by side, each pair by
// its own file: the one whose stored title no longer agrees is a new track.
TEST_F(FolderImport, ManyMovedFilesAreEachConfirmedByTheirOwnTags) {
    const auto seed = make_flac(db.dir() / "seed.flac", "Seed");
    constexpr int kFiles = 40;
    copies(seed, music / "Album", kFiles);
    for (int i = 0; i < kFiles; ++i) {
        // Each its own modification second: a size and time held by one file.
        const timespec times[2] = {{1'600'000'000 + i, 0}, {1'600'000'000 + i, 0}};
        const auto path = music / "Album" / ("c" + std::to_string(i) + ".flac");
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    ASSERT_EQ(import(music).size(), static_cast<std::size_t>(kFiles));
    auto ids_by_name = [&] {
        std::map<std::string, std::string> out;
        std::istringstream rows(db.cli("SELECT lf.filename || '|' || lt.id FROM library_tracks lt "
                                       "JOIN library_files lf ON lf.id = lt.file_id"));
        for (std::string row; std::getline(rows, row);) out[row.substr(0, row.find('|'))] = row.substr(row.find('|') + 1);
        return out;
    };
    const auto before = ids_by_name();
    db.db().execute("UPDATE library_cache SET title = 'Another' WHERE path LIKE '%/c7.flac'");

    fs::rename(music / "Album", music / "Moved");
    ASSERT_EQ(import(music).size(), static_cast<std::size_t>(kFiles));
    const auto after = ids_by_name();
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, id] : before) {
        SCOPED_TRACE(name);
        if (name == "c7.flac") EXPECT_NE(after.at(name), id);
        else EXPECT_EQ(after.at(name), id);
    }
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE path LIKE '%/Album/%'"), "0\n");
}

TEST_F(FolderImport, TwinsWithOneSizeAndTimeAreNeverGuessed) {
    const auto seed = make_flac(db.dir() / "seed.flac", "Same");
    fs::create_directories(music);
    fs::copy_file(seed, music / "x.flac");
    fs::copy_file(seed, music / "y.flac");
    for (const char* n : {"x.flac", "y.flac"}) must_run({"touch", "-d", "@1700000000", (music / n).string()});
    ASSERT_EQ(import(music).size(), 2u);
    const auto ids = db.cli("SELECT id FROM library_tracks ORDER BY id");
    fs::rename(music / "x.flac", music / "x2.flac");
    fs::rename(music / "y.flac", music / "y2.flac");
    ASSERT_EQ(import(music).size(), 2u);
    // New tracks for the new files; the old rows went as vanished.
    EXPECT_EQ(db.cli("SELECT filename FROM library_files ORDER BY filename"), "x2.flac\ny2.flac\n");
    EXPECT_NE(db.cli("SELECT id FROM library_tracks ORDER BY id"), ids);
}

TEST_F(FolderImport, VanishedFilesGoOnlyAfterACompleteRunThatListedSomething) {
    make_flac(music / "keep.flac", "Keep");
    const auto gone = make_flac(music / "gone.flac", "Gone", "Beta", "Other");
    ASSERT_EQ(import(music).size(), 2u);
    fs::remove(gone);
    ASSERT_EQ(import(music).size(), 1u);
    EXPECT_EQ(db.cli("SELECT filename FROM library_files"), "keep.flac\n");
    EXPECT_EQ(db.cli("SELECT title FROM library_albums"), "Record\n");  // the emptied album went too
    EXPECT_EQ(db.cli("SELECT a.name || ':' || la.total_tracks FROM library_artists la JOIN artists a ON a.id = "
                     "la.artist_id WHERE la.library_id = 1 ORDER BY a.name"),
              "Alpha:1\n");  // the artist left without tracks went too

    // A folder that lists empty (an unplugged drive) keeps its files.
    fs::remove(music / "keep.flac");
    LogCapture log;
    const std::string log_target(lib::kMissingFilesLogTarget);
    EXPECT_TRUE(import(music).empty());
    EXPECT_EQ(db.cli("SELECT filename FROM library_files"), "keep.flac\n");
    EXPECT_THAT(log.messages(log_target), Contains(HasSubstr("se liste vide : ses 1 fichier(s) connus sont gardés")));
}

TEST_F(FolderImport, ValidationSparesUnreadableFoldersOtherFoldersAndLeavesCaseAlone) {
    auto& c = db.db();
    c.execute("INSERT INTO library_files (id, library_id, path, filename, status) VALUES "
              "('f1', 1, '/m/a/x.flac', 'x.flac', 'indexed'), ('f2', 1, '/m/denied/y.flac', 'y.flac', 'indexed'), "
              "('f3', 1, '/m2/z.flac', 'z.flac', 'indexed'), ('f4', 1, '/m/A/X.flac', 'X.flac', 'indexed'), "
              "('f5', 2, '/m/a/w.flac', 'w.flac', 'indexed')");
    EXPECT_EQ(lib::validate_missing_files("/m/", {"/m/a/x.flac"}, {"/m/denied"}, 1, *db.pool()), 1u);
    EXPECT_EQ(db.cli("SELECT id FROM library_files ORDER BY id"), "f1\nf2\nf3\nf5\n");
    EXPECT_EQ(lib::validate_missing_files("/m", {"/m/a/x.flac"}, {"/m/denied"}, 1, *db.pool()), 0u);

    // From the rows the run read at its start: a row of any status is
    // removed, one moved since (a rename followed meanwhile) stays.
    c.execute("INSERT INTO library_files (id, library_id, path, filename, status) VALUES "
              "('f6', 1, '/m/a/old.flac', 'old.flac', 'indexed'), ('f7', 1, '/m/a/bad.flac', 'bad.flac', 'error')");
    const auto known = tavrelo::repository::library::list_known_files(c, 1);
    c.execute("UPDATE library_files SET path = '/m/a/new.flac' WHERE id = 'f6'");
    EXPECT_EQ(lib::validate_missing_files("/m", {"/m/a/x.flac", "/m/a/new.flac"}, {"/m/denied"}, 1, *db.pool(), &known),
              1u);
    EXPECT_EQ(db.cli("SELECT id || ' ' || path FROM library_files ORDER BY id"),
              "f1 /m/a/x.flac\nf2 /m/denied/y.flac\nf3 /m2/z.flac\nf5 /m/a/w.flac\nf6 /m/a/new.flac\n");
}

TEST_F(FolderImport, ACancelWhileListingEndsTheRunAsCancelled) {
    make_flac(music / "a.flac", "A");
    flags.cancel_requested = true;
    EXPECT_TRUE(import(music).empty());
    EXPECT_EQ(sink->names(),
              (std::vector<std::string>{"import-start", "import-listing", "import-listing", "import-complete"}));
    EXPECT_EQ(sink->of("import-complete")[0].second,
              boost::json::parse(R"({"library_id":1,"directory":")" + music.string() +
                                 R"(","total":0,"cancelled":true,"duration_ms":0,"skipped":0,"skipped_files":[]})"));
    EXPECT_EQ(db.cli("SELECT scan_status, total_files, total_size FROM library_dirs WHERE path = '" +
                     music.string() + "'"),
              "cancelled|0|0\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files"), "0\n");
}

TEST_F(FolderImport, ACancelWhileIndexingCommitsTheRunningBatchAndStartsNoOther) {
    const auto seed = make_flac(db.dir() / "seed.flac", "Seed");
    copies(seed, music, 20);
    db.db().execute("INSERT INTO library_files (id, library_id, path, filename, status) VALUES "
                    "('stale', 1, ?, 'stale.flac', 'indexed')",
                    {(music / "stale.flac").string()});
    std::atomic<int> seen{0};
    options->parallel_step = [&](const std::string&) {
        if (++seen == 9) flags.cancel_requested = true;  // inside the second batch
    };
    auto tracks = import(music);
    EXPECT_EQ(tracks.size(), 16u);
    auto complete = sink->of("import-complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_TRUE(complete[0].second.as_object().at("cancelled").as_bool());
    EXPECT_EQ(json_int(complete[0].second, "total"), 16);
    EXPECT_EQ(db.cli("SELECT scan_status, total_files FROM library_dirs WHERE path = '" + music.string() + "'"),
              "cancelled|16\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE status = 'indexed'"), "17\n");  // stale stays
}

// A file whose analysis is held on a latch: the workers go on with the
// files behind it, up to the end of the window and no further.
class HeldFile {
public:
    HeldFile(std::string held, std::string last_in_window, std::set<std::string> beyond, std::function<void()> at_last)
        : held_(std::move(held)), last_(std::move(last_in_window)), beyond_(std::move(beyond)),
          at_last_(std::move(at_last)) {}
    void operator()(const std::string& path) {
        std::unique_lock hold(mutex_);
        if (path == held_) {
            // Bounded, so that a pipeline that waits for the held file fails
            // the test instead of hanging it.
            released_ = wake_.wait_for(hold, std::chrono::seconds(10), [&] { return open_; });
            return;
        }
        if (!open_ && beyond_.count(path)) ++beyond_while_held_;
        if (path == last_) {
            if (at_last_) at_last_();
            open_ = true;
            wake_.notify_all();
        }
    }
    bool released_by_the_window() {
        std::lock_guard hold(mutex_);
        return released_;
    }
    int beyond_while_held() {
        std::lock_guard hold(mutex_);
        return beyond_while_held_;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    const std::string held_, last_;
    const std::set<std::string> beyond_;
    const std::function<void()> at_last_;
    bool open_ = false;
    bool released_ = false;
    int beyond_while_held_ = 0;
};

TEST_F(FolderImport, FilesBehindAHeldFileAreAnalysedMeanwhileAndWrittenInTheListingsOrder) {
    const std::size_t window = lib::testing::analysed_window_files();
    const auto seed = make_flac(db.dir() / "seed.flac", "Seed");
    copies(seed, music, static_cast<int>(window + 12));
    std::vector<std::string> listing, unreadable;
    tavrelo::helper::files::list_audio_files(music.string(), listing, unreadable, [](std::size_t) { return true; });
    ASSERT_EQ(listing.size(), window + 12);
    auto hook = std::make_shared<HeldFile>(listing[1], listing[window - 1],
                                           std::set<std::string>(listing.begin() + window, listing.end()), nullptr);
    options->parallel_step = [hook](const std::string& path) { (*hook)(path); };

    const auto tracks = import(music);
    EXPECT_TRUE(hook->released_by_the_window());
    EXPECT_EQ(hook->beyond_while_held(), 0);
    std::vector<std::string> answered;
    for (const auto& t : tracks) answered.push_back(t.path);
    EXPECT_EQ(answered, listing);
    std::string in_order;
    for (const auto& path : listing) in_order += path + "\n";
    EXPECT_EQ(db.cli("SELECT path FROM library_files ORDER BY rowid"), in_order);
    EXPECT_EQ(db.cli("SELECT f.path FROM library_tracks t JOIN library_files f ON f.id = t.file_id ORDER BY t.rowid"),
              in_order);
    EXPECT_EQ(db.cli("SELECT f.path FROM library_tracks t JOIN library_files f ON f.id = t.file_id ORDER BY t.id"),
              in_order);
}

// A cancel while a file of the first batch is held: the batches already in
// the window are analysed and written whole, none enters after it.
TEST_F(FolderImport, ACancelWhileAFileIsHeldWritesTheBatchesInTheWindowAndNoOther) {
    const std::size_t window = lib::testing::analysed_window_files();
    const auto seed = make_flac(db.dir() / "seed.flac", "Seed");
    copies(seed, music, static_cast<int>(2 * window));
    std::vector<std::string> listing, unreadable;
    tavrelo::helper::files::list_audio_files(music.string(), listing, unreadable, [](std::size_t) { return true; });
    ASSERT_EQ(listing.size(), 2 * window);
    auto hook = std::make_shared<HeldFile>(listing[1], listing[window - 1],
                                           std::set<std::string>(listing.begin() + window, listing.end()),
                                           [this] { flags.cancel_requested = true; });
    options->parallel_step = [hook](const std::string& path) { (*hook)(path); };

    const auto tracks = import(music);
    EXPECT_TRUE(hook->released_by_the_window());
    std::vector<std::string> answered;
    for (const auto& t : tracks) answered.push_back(t.path);
    EXPECT_EQ(answered, std::vector<std::string>(listing.begin(), listing.begin() + window));
    std::string written;
    for (std::size_t i = 0; i < window; ++i) written += listing[i] + "\n";
    EXPECT_EQ(db.cli("SELECT f.path FROM library_tracks t JOIN library_files f ON f.id = t.file_id ORDER BY t.rowid"),
              written);
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files"), std::to_string(window) + "\n");
    const auto complete = sink->of("import-complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_TRUE(complete[0].second.as_object().at("cancelled").as_bool());
    EXPECT_EQ(json_int(complete[0].second, "total"), static_cast<std::int64_t>(window));
    EXPECT_EQ(db.cli("SELECT scan_status, total_files FROM library_dirs WHERE path = '" + music.string() + "'"),
              "cancelled|" + std::to_string(window) + "\n");
}

// Into an empty catalogue the import writes without the indexes only
// browsing reads and builds them again, as they were, once its batches are
// written; into a catalogue that holds files it keeps them.
TEST_F(FolderImport, AFirstImportBuildsTheIndexesItSetAsideAgainAsTheyWere) {
    options->set_aside_from_files = 8;
    const std::string indexes = "SELECT name || ': ' || sql FROM sqlite_master WHERE type = 'index' ORDER BY name";
    const std::string before = db.cli(indexes);
    ASSERT_THAT(before, HasSubstr("idx_lt_library_title: "));
    const auto seed = make_flac(db.dir() / "seed.flac", "Seed");
    copies(seed, music / "A", 20);
    std::mutex seen_mutex;
    std::vector<std::string> seen;  // the set-aside records seen while the files are read
    options->parallel_step = [&](const std::string& path) {
        if (!path.ends_with("c5.flac")) return;
        std::lock_guard hold(seen_mutex);
        seen.push_back(db.cli("SELECT COUNT(*) FROM set_aside_indexes") +
                       db.cli("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_lt_library_title'"));
    };
    EXPECT_EQ(import(music).size(), 20u);
    EXPECT_EQ(seen, (std::vector<std::string>{"12\n0\n"}));
    EXPECT_EQ(db.cli(indexes), before);
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM set_aside_indexes"), "0\n");
    EXPECT_EQ(db.cli("PRAGMA integrity_check"), "ok\n");

    copies(seed, music / "B", 10);
    seen.clear();
    EXPECT_EQ(import(music).size(), 30u);
    EXPECT_EQ(seen, (std::vector<std::string>{"0\n1\n"}));
    EXPECT_EQ(db.cli(indexes), before);
}

// When the search-index refresh follows a first import's answer, the
// indexes set aside are built behind the answer too, before the search
// index is folded: the answer comes with them still aside, and the
// catalogue ends with them as they were.
TEST_F(FolderImport, AFirstImportAnsweredBeforeItsRefreshBuildsItsIndexesBehindTheAnswer) {
    options->set_aside_from_files = 8;
    options->refresh_behind_from_files = 8;
    const std::string indexes = "SELECT name || ': ' || sql FROM sqlite_master WHERE type = 'index' ORDER BY name";
    const std::string before = db.cli(indexes);
    std::string seen_at_start;  // the set-aside records when the job behind the answer begins
    HeldRefreshBehind held(*options, [&] { seen_at_start = db.cli("SELECT COUNT(*) FROM set_aside_indexes"); });

    const auto seed = make_flac(db.dir() / "seed.flac", "Seed");
    copies(seed, music / "A", 20);
    ASSERT_EQ(import(music).size(), 20u);
    ASSERT_TRUE(held.began(1));
    EXPECT_EQ(seen_at_start, "12\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_lt_library_title'"), "0\n");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_tracks"), "20\n");

    held.release();
    const auto figures = lib::wait_for_search_refresh_behind();
    EXPECT_EQ(figures.indexes_built, 12u);
    EXPECT_EQ(db.cli(indexes), before);
    EXPECT_EQ(db.cli("SELECT (SELECT COUNT(*) FROM set_aside_indexes), (SELECT COUNT(*) FROM search_stale), "
                     "(SELECT COUNT(*) FROM search_track_text)"),
              "0|0|20\n");
    EXPECT_EQ(db.cli("PRAGMA integrity_check"), "ok\n");
}

// A first import's writer runs with its connection's triggers off and does
// their work itself once a batch: the counts, both generation numbers and
// the search index are those of the same import with its triggers on; a
// write meanwhile on another connection fires its own triggers, and every
// connection has them on after.
TEST_F(FolderImport, AFirstImportWritesWhatItsTriggersWouldWithThemOff) {
    const auto seed = make_flac(db.dir() / "seed.flac", "Seed");
    copies(seed, music / "A", 20);
    make_flac(music / "B" / "1.flac", "One", "Beta", "Mix");
    make_flac(music / "B" / "2.flac", "Two", "Gamma", "Mix");  // a compilation
    make_flac(music / "C" / "1.flac", "Solo", "Beta & Delta", "Duo");
    auto import_into = [&](CatalogueDatabase& target, std::size_t set_aside_from) {
        options->set_aside_from_files = set_aside_from;
        state.db = target.pool();
        options->parallel_step = [&](const std::string& path) {
            if (path.ends_with("B/2.flac"))
                target.pool()->execute(
                    "INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('x', 'Outsider', 'outsider', "
                    "'Outsider')");
        };
        EXPECT_EQ(import(music).size(), 23u);
        options->parallel_step = nullptr;
        state.db = db.pool();
        std::vector<tavrelo::helper::database::PooledConnection> all;
        for (std::size_t i = 1; i < target.pool()->max_connections(); ++i) all.push_back(target.pool()->acquire());
        for (auto& conn : all) {
            int on = -1;
            sqlite3_db_config(conn->raw(), SQLITE_DBCONFIG_ENABLE_TRIGGER, -1, &on);
            EXPECT_EQ(on, 1);
        }
        return target.cli("SELECT n, shape FROM catalogue_generation") +
               target.cli("SELECT total_tracks, total_albums, total_artists FROM library WHERE id = 1") +
               target.cli("SELECT a.name, l.total_albums, l.total_tracks FROM library_artists l "
                          "JOIN artists a ON a.id = l.artist_id ORDER BY a.name") +
               target.cli("SELECT al.title, a.name, al.album_type, al.total_tracks FROM library_albums al "
                          "JOIN artists a ON a.id = al.artist_id ORDER BY al.title") +
               target.cli("SELECT (SELECT COUNT(*) FROM search_stale), (SELECT COUNT(*) FROM search_track_text), "
                          "(SELECT COUNT(*) FROM search_album_text), (SELECT COUNT(*) FROM search_artist_text)") +
               // The libraries' and folders' kept counts.
               target.cli("SELECT a.name, u.uses FROM library_artist_uses u JOIN artists a ON a.id = u.artist_id "
                          "ORDER BY a.name") +
               target.cli("SELECT d.path, t.files, t.size FROM library_dir_file_totals t "
                          "JOIN library_dirs d ON d.id = t.library_dir_id ORDER BY d.path");
    };
    CatalogueDatabase triggers_on;
    const std::string expected = import_into(triggers_on, 100'000);
    EXPECT_EQ(import_into(db, 8), expected);
    // The outsider is in the search index, queued by its own trigger.
    EXPECT_THAT(expected, AllOf(HasSubstr("\n23|3|5\n"), HasSubstr("Mix|Various Artists|compilation|2\n"),
                                HasSubstr("Beta|1|1\n"), HasSubstr("\n0|23|3|6\n"), HasSubstr("\nBeta|2\n")));
    EXPECT_EQ(db.cli("PRAGMA integrity_check"), "ok\n");
}

TEST_F(FolderImport, AFailedParallelStepAnalysesTheBatchAgainFileByFile) {
    const auto seed = make_flac(db.dir() / "seed.flac", "Seed");
    copies(seed, music, 3);
    options->parallel_step = [](const std::string& path) {
        if (path.ends_with("c1.flac")) throw std::logic_error("boom");
    };
    LogCapture log;
    const std::string log_target(lib::kLogTarget);
    EXPECT_EQ(import(music).size(), 3u);
    EXPECT_THAT(log.messages(log_target), Contains(AllOf(StartsWith("⛔ PANIC batch "), HasSubstr("\"c0.flac\""),
                                            HasSubstr("\"c1.flac\""), HasSubstr("\"c2.flac\""))));
}

// Another program works in the folder between the listing and the
// analysis: a file replaced by a folder is skipped with its reason, a file
// retagged meanwhile is imported with its new tags, and the run goes on.
TEST_F(FolderImport, FilesChangedBetweenTheListingAndTheAnalysisAreImportedOrSkippedWithAReason) {
    make_flac(music / "a.flac", "A");
    make_flac(music / "b.flac", "B");
    make_flac(music / "c.flac", "C");
    options->parallel_step = [&](const std::string& path) {
        if (path.ends_with("b.flac")) {
            fs::remove(path);
            fs::create_directories(path);
        } else if (path.ends_with("c.flac")) {
            must_run({"metaflac", "--remove-tag=TITLE", "--set-tag=TITLE=Retagged", path});
        }
    };
    LogCapture log;
    const std::string log_target(lib::kLogTarget);
    const auto tracks = import(music);
    std::vector<std::string> titles;
    for (const auto& t : tracks) titles.push_back(t.title);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"A", "Retagged"}));
    const auto complete = sink->of("import-complete");
    ASSERT_EQ(complete.size(), 1u);
    EXPECT_EQ(json_int(complete[0].second, "skipped"), 1);
    EXPECT_THAT(log.messages(log_target),
                Contains("⚠️ Analyse ignorée b.flac : pas un fichier ordinaire (un dossier a pris sa place)"));
    // The listener is told which file and why, in French.
    const auto& told = complete[0].second.at("skipped_files").as_array();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].at("path").as_string(), (music / "b.flac").string());
    EXPECT_EQ(told[0].at("error").as_string(), "pas un fichier ordinaire (un dossier a pris sa place)");
    EXPECT_EQ(db.cli("SELECT t.title FROM library_tracks t JOIN library_files f ON f.id = t.file_id "
                     "WHERE f.filename = 'c.flac'"),
              "Retagged\n");
}

// DSD files whose headers lie are imported as far as their data goes; one
// that cannot be read is skipped with a reason of its own, never with the
// text of the guard that catches the unexpected.
TEST_F(FolderImport, LyingDsdHeadersAreReadAsFarAsTheDataGoes) {
    const std::uint32_t rate = 2822400;
    const auto channels = tavrelo::test::sigma_delta_tone({.rate = rate, .channels = 2, .seconds = 1.0});
    auto lying = tavrelo::test::dff_bytes(channels, rate);
    const std::size_t sound_head = lying.size() - channels[0].size() * 2 - 12;
    for (int i = 0; i < 8; ++i)
        lying[sound_head + 4 + i] = static_cast<std::uint8_t>((channels[0].size() * 20ULL) >> (8 * (7 - i)));
    tavrelo::test::write_bytes(music / "lying.dff", lying);
    tavrelo::test::DffLayout dst;
    dst.sound_chunk = false;
    dst.dst_chunk = true;
    tavrelo::test::write_bytes(music / "dst.dff", tavrelo::test::dff_bytes(channels, rate, dst));
    LogCapture log;
    const auto tracks = import(music);
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].filename, "lying.dff");
    ASSERT_TRUE(tracks[0].duration);
    EXPECT_NEAR(*tracks[0].duration, 1.0, 0.001);
    EXPECT_EQ(json_int(sink->of("import-complete").at(0).second, "skipped"), 1);
    const auto messages = log.messages(std::string(lib::kLogTarget));
    EXPECT_THAT(messages, Contains("⚠️ Analyse ignorée dst.dff : en-tête illisible (Invalid tags: DFF: DST-compressed "
                                   "audio not supported)"));
    for (const auto& line : log.messages()) EXPECT_EQ(line.find("Panic"), std::string::npos) << line;
}

TEST_F(FolderImport, AMissingFolderIsRecordedAndImportsNothing) {
    LogCapture log;
    const std::string log_target(tavrelo::helper::files::kReaderLogTarget);
    EXPECT_TRUE(import(music / "absent").empty());
    auto listing = sink->of("import-listing");
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(json_int(listing[1].second, "found"), 0);
    EXPECT_EQ(json_int(sink->of("import-complete")[0].second, "total"), 0);
    EXPECT_EQ(db.cli("SELECT name, scan_status FROM library_dirs WHERE path LIKE '%absent'"), "absent|completed\n");
    EXPECT_THAT(log.messages(log_target), Contains(StartsWith("Impossible de lire le dir ")));
}

TEST_F(FolderImport, AFolderCoverIsStoredOnceAndAnEmbeddedPictureWins) {
    make_flac(music / "a.flac", "A");
    make_flac(music / "b.flac", "B");
    const auto pic = make_flac(music / "c.flac", "C");
    must_run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=green:s=8x8", "-frames:v", "1",
              (music / "cover.png").string()});
    must_run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=8x8", "-frames:v", "1",
              (db.dir() / "red.png").string()});
    must_run({"metaflac", "--import-picture-from=3||||" + (db.dir() / "red.png").string(), pic.string()});

    std::atomic<int> computed{0};
    lib::FolderCoverCache cache;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            cache.cover_of("/x", [&] {
                ++computed;
                return std::optional<std::string>("/covers/x.jpg");
            });
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(computed.load(), 1);

    auto tracks = import(music);
    ASSERT_EQ(tracks.size(), 3u);
    std::map<std::string, std::optional<std::string>> cover;
    for (const auto& t : tracks) cover[t.filename] = t.thumbnail_path;
    ASSERT_TRUE(cover["a.flac"] && cover["c.flac"]);
    EXPECT_EQ(cover["a.flac"], cover["b.flac"]);
    EXPECT_NE(cover["a.flac"], cover["c.flac"]);
    EXPECT_TRUE(fs::exists(*cover["a.flac"]));
}

TEST_F(FolderImport, ALockedDatabaseEndsTheRunWithTheBeginError) {
    make_flac(music / "a.flac", "A");
    ASSERT_EQ(import(music).size(), 1u);
    sink->events.clear();
    // Changed since: an unchanged folder writes nothing and needs no lock.
    fs::last_write_time(music / "a.flac", fs::last_write_time(music / "a.flac") + std::chrono::seconds(5));
    db.db().execute_script("BEGIN IMMEDIATE");
    EXPECT_THAT([&] { import(music); },
                ::testing::ThrowsMessage<lib::IndexError>(StartsWith("Début de l'écriture du catalogue impossible : ")));
    db.db().execute_script("ROLLBACK");
    EXPECT_TRUE(sink->of("import-complete").empty());
}

// A database that cannot take a batch ends the run with the commit error:
// SQLite rolls the whole transaction back at "database or disk is full",
// so the batch is abandoned rather than its later files written one
// statement at a time. Only whole batches stay; a later run takes the rest.
TEST_F(FolderImport, AFullDatabaseEndsTheRunWithTheCommitErrorKeepingWholeBatches) {
    const auto seed = make_flac(db.dir() / "seed.flac", "Seed");
    copies(seed, music, 40);
    tavrelo::helper::database::PoolOptions options;
    options.path = db.file().string();
    options.max_connections = 1;  // the import gets the connection with the limit
    options.acquire_timeout = std::chrono::seconds(5);
    auto pool = tavrelo::helper::database::Pool::open(options);
    auto limit_pages = [&](const std::string& pages) {
        auto conn = pool->acquire();
        if (pages.empty())
            conn->execute_script("PRAGMA max_page_count = " +
                                 std::to_string(conn->fetch_one("PRAGMA page_count").get_int("page_count")));
        else
            conn->execute_script("PRAGMA max_page_count = " + pages);
    };
    limit_pages("");
    state.db = pool;
    EXPECT_THAT([&] { import(music); },
                ::testing::ThrowsMessage<lib::IndexError>(
                    AllOf(StartsWith("Enregistrement du catalogue impossible : "), HasSubstr("database or disk is full"))));
    EXPECT_TRUE(sink->of("import-complete").empty());
    const std::string tracks = db.cli("SELECT COUNT(*) FROM library_tracks");
    EXPECT_EQ(std::stoi(tracks) % 8, 0) << tracks;
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files"), tracks);
    EXPECT_EQ(db.cli("PRAGMA integrity_check"), "ok\n");

    limit_pages("1073741823");
    EXPECT_EQ(import(music).size(), 40u);
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_tracks"), "40\n");
    pool->close();
}

// The run keeps its writing connection, with a smaller page cache and a
// larger checkpoint size, from batch to batch; whatever ends the run (its
// end, a batch that fails, a cancel), every connection of the pool then
// has the pool's own settings again. The failure is a trigger rolling back
// the transaction of one file's batch after earlier batches were written.
TEST_F(FolderImport, TheWritingConnectionGetsItsOwnSettingsBackHoweverTheRunEnds) {
    const auto seed = make_flac(db.dir() / "seed.flac", "Seed");
    copies(seed, music, 30);
    auto every_connection_as_made = [&](const std::string& how) {
        std::vector<tavrelo::helper::database::PooledConnection> all;
        // The test's own connection is one of them.
        for (std::size_t i = 1; i < state.db->max_connections(); ++i) all.push_back(state.db->acquire());
        for (auto& conn : all) {
            EXPECT_EQ(conn->fetch_one("PRAGMA cache_size").get_int("cache_size"), -64000) << how;
            EXPECT_EQ(conn->fetch_one("PRAGMA wal_autocheckpoint").get_int("wal_autocheckpoint"), 1000) << how;
        }
    };
    std::atomic<int> seen{0};
    options->parallel_step = [&](const std::string&) {
        if (++seen == 9) flags.cancel_requested = true;
    };
    import(music);
    options->parallel_step = nullptr;
    ASSERT_TRUE(sink->of("import-complete").at(0).second.as_object().at("cancelled").as_bool());
    every_connection_as_made("cancel");

    flags.cancel_requested = false;
    db.db().execute_script(
        "CREATE TRIGGER boom AFTER INSERT ON library_files WHEN NEW.filename = 'c7.flac' "
        "BEGIN SELECT RAISE(ROLLBACK, 'boom'); END");
    EXPECT_THAT([&] { import(music); }, ::testing::ThrowsMessage<lib::IndexError>(HasSubstr("boom")));
    every_connection_as_made("failure");

    db.db().execute_script("DROP TRIGGER boom");
    EXPECT_EQ(import(music).size(), 30u);
    every_connection_as_made("end");
}

// Where SQLite refuses depends on whether its WAL files are writable: at the
// begin, or at the batch's first write, which abandons the batch.
TEST_F(FolderImport, AReadOnlyDatabaseEndsTheRunWithTheTransactionError) {
    make_flac(music / "a.flac", "A");
    ASSERT_EQ(import(music).size(), 1u);
    make_flac(music / "b.flac", "B");
    // Root writes through permissions; an immutable file it cannot.
    const std::string file = db.file().string();
    if (run_process({"chattr", "+i", file}).exit_code != 0)
        GTEST_SKIP() << "chattr +i needs root and a file system that supports it";
    struct Unlock {
        std::string file;
        ~Unlock() { run_process({"chattr", "-i", file}); }
    } unlock{file};
    tavrelo::helper::database::PoolOptions options;
    options.path = file;
    options.create = false;
    state.db = tavrelo::helper::database::Pool::open(options);
    sink->events.clear();
    EXPECT_THAT([&] { import(music); },
                ::testing::ThrowsMessage<lib::IndexError>(AllOf(
                    ::testing::AnyOf(StartsWith("Début de l'écriture du catalogue impossible : "),
                                     StartsWith("Enregistrement du catalogue impossible : ")),
                    HasSubstr("readonly database"))));
    EXPECT_TRUE(sink->of("import-complete").empty());
    state.db->close();
    run_process({"chattr", "-i", file});
    EXPECT_EQ(db.cli("SELECT filename FROM library_files"), "a.flac\n");
    EXPECT_EQ(db.cli("PRAGMA integrity_check"), "ok\n");
}

// File names are bytes: one written in Latin-1 by an old system is stored
// as it is, shown with U+FFFD, found again by a rescan and played.
TEST_F(FolderImport, ANameThatIsNotUtf8IsImportedKeptByARescanAndPlays) {
    make_flac(music / "good.flac", "Good");
    const auto latin = music / std::string("caf\xe9.flac");
    make_flac(latin, "");
    auto tracks = import(music);
    ASSERT_EQ(tracks.size(), 2u);
    std::string hex;
    for (unsigned char c : latin.string()) hex += {"0123456789ABCDEF"[c >> 4], "0123456789ABCDEF"[c & 15]};
    EXPECT_EQ(db.cli("SELECT hex(path), filename FROM library_files WHERE path LIKE '%caf%'"),
              hex + "|caf\xEF\xBF\xBD.flac\n");
    const auto id = db.cli("SELECT t.id FROM tracks t JOIN library_files f ON f.id = t.file_id WHERE f.path LIKE '%caf%'");
    ASSERT_FALSE(id.empty());

    // An unchanged rescan keeps the file and its track; nothing is missing.
    EXPECT_EQ(import(music).size(), 2u);
    EXPECT_EQ(db.cli("SELECT t.id FROM tracks t JOIN library_files f ON f.id = t.file_id WHERE f.path LIKE '%caf%'"), id);
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files"), "2\n");

    // The stored path opens and decodes as the player reads it.
    const auto stored = db.cli("SELECT path FROM library_files WHERE path LIKE '%caf%'");
    auto source = tavrelo::core::audio_player::select_track_source(stored.substr(0, stored.size() - 1),
                                                                  tavrelo::core::audio_player::AudioQualityProfile::High);
    tavrelo::helper::ffmpeg::InputFile input(std::move(source.source), source.hint);
    input.find_stream_info();
    AVPacket* packet = av_packet_alloc();
    int packets = 0;
    while (av_read_frame(input.get(), packet) == 0) {
        ++packets;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    EXPECT_GT(packets, 0);
    EXPECT_NEAR(tavrelo::core::audio_metadata::probe_audio_file(latin.string(), {}).duration, 0.3, 0.01);
}

}  // namespace

TEST(ListedFiles, FactsComeFromTheFilesMetadataAndNewPathsAreExactStrangers) {
    tavrelo::test::TempDir dir;
    const auto file = dir / "piste.flac";
    std::ofstream(file) << "12345";
    const auto before_1970 = dir / "ancien.flac";
    std::ofstream(before_1970) << "x";
    const timespec times[2] = {{0, UTIME_OMIT}, {1'700'000'000, 999'999'999}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const timespec old_times[2] = {{0, UTIME_OMIT}, {-86'400, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, before_1970.c_str(), old_times, 0), 0);

    const auto facts = lib::listed_file_facts(file.string());
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->path, file.string());
    EXPECT_EQ(facts->size, 5u);
    EXPECT_EQ(facts->modified_at, "1700000000");  // whole seconds, rounded down
    const auto old = lib::listed_file_facts(before_1970.string());
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->modified_at);
    EXPECT_FALSE(lib::listed_file_facts((dir / "absent.flac").string()));
    EXPECT_FALSE(lib::listed_file_facts(dir.path().string() + "/\xff.flac"));

    const std::unordered_set<std::string> stored{"/m/a.flac"};
    const std::unordered_set<std::string> none;
    const std::tuple<const std::unordered_set<std::string>*, std::string, bool> cases[] = {
        {&stored, "/m/a.flac", false}, {&stored, "/m/A.flac", true}, {&stored, "/m/a.flac ", true},
        {&stored, "/m/\xff.flac", true}, {&none, "/m/a.flac", true}, {&none, "/m/\xc3.flac", true}};
    for (const auto& [set, path, expected] : cases) EXPECT_EQ(lib::is_new_listed_path(*set, path), expected) << path;
}

TEST(MovedFiles, OnlyAKeyHeldByOneFileOnEachSideIsPaired) {
    const auto stored = [](std::string path) {
        tavrelo::entity::TrackFileFacts facts;
        facts.path = std::move(path);
        facts.size = 100;
        facts.modified_at = "1700000000";
        facts.title = "Titre";
        facts.library_album_id = "album";
        return facts;
    };
    const lib::MovedFileKey key{100, "1700000000"};
    const lib::NewFileGroups new_files{
        {key, {{"/m/b/new.flac", 100, "1700000000"}}},
        {{100, "1700000001"}, {{"/m/b/later.flac", 100, "1700000001"}}},
        {{200, "1700000000"}, {{"/m/c/one.flac", 200, "1700000000"}, {"/m/c/two.flac", 200, "1700000000"}}}};

    const auto move = lib::pair_moved_file(new_files, key, {stored("/m/a/old.flac")});
    ASSERT_TRUE(move);
    EXPECT_EQ(move->new_path, "/m/b/new.flac");
    EXPECT_EQ(move->stored.path, "/m/a/old.flac");
    EXPECT_EQ(move->stored.title, "Titre");
    EXPECT_EQ(move->stored.library_album_id, "album");

    const std::pair<lib::MovedFileKey, std::size_t> none[] = {
        {{100, "1700000002"}, 1},  // no new file with that key
        {{200, "1700000000"}, 1},  // two new files
        {key, 2},                  // two vanished files
        {key, 0}};
    for (const auto& [k, count] : none) {
        std::vector<tavrelo::entity::TrackFileFacts> group(count, stored("/m/a/old.flac"));
        EXPECT_FALSE(lib::pair_moved_file(new_files, k, std::move(group))) << k.first << " " << k.second << " " << count;
    }
}
