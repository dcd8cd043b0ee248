// Folder reachability with the network-share remount suggestion, the root
// relocation and the whole-library rescan, on real folders, real audio files
// and a real catalogue database.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app/app_handle.hpp"
#include "core/network_player/renderer_lock.hpp"
#include "helper/task/background_tasks.hpp"
#include "helper/task/own_thread.hpp"
#include "helper/task/runtime.hpp"
#include "helper/task/throttle.hpp"
#include "repository/library/library_artist_repository.hpp"
#include "repository/library/library_repository.hpp"
#include "service/library/artist_split.hpp"
#include "service/library/catalogue_support.hpp"
#include "service/library/cover_mosaic.hpp"
#include "service/library/folder_access.hpp"
#include "service/library/relocate.hpp"
#include "service/library/rescan.hpp"
#include "state.hpp"
#include "support/log_capture.hpp"
#include "support/must_run.hpp"

namespace fs = std::filesystem;
namespace json = boost::json;
namespace lib = tavrelo::service::library;
namespace task = tavrelo::helper::task;
using tavrelo::test::CatalogueDatabase;
using tavrelo::test::must_run;
using tavrelo::test::LogCapture;
using tavrelo::test::run_process;
using ::testing::Contains;

namespace {

using Strings = std::vector<std::string>;

// Keeps each event with its payload in the order of emission, so that tests can compare whole
// sequences. The mutex guards the list because jobs run on a runtime with several threads. It can
// also cancel a rescan from inside the emission of a chosen event, which puts the cancel at an
// exact point of the job.
class RecordingSink : public tavrelo::EventSink {
public:
    void emit(std::string_view event, const json::value& payload) override {
        {
            // The lock is held for the append only. The cancel request below runs after it is
            // released, so code that request reaches could emit again without blocking on this
            // non-recursive mutex.
            std::lock_guard hold(mutex);
            events.emplace_back(std::string(event), payload);
        }
        // An empty name turns this off. The tests change the name only between jobs, which is why
        // it is read outside the lock.
        if (!cancel_on.empty() && event == cancel_on) task::request_cancel("rescan");
    }
    // Returns copies, in order of emission, so a caller can hold the result while more events
    // arrive. A name that was not emitted gives an empty list.
    std::vector<json::value> of(std::string_view name) {
        std::lock_guard hold(mutex);
        std::vector<json::value> out;
        for (const auto& e : events)
            if (e.first == name) out.push_back(e.second);
        return out;
    }
    // Leaves out the names that begin with "import-", which come from the indexing inside a
    // rescan, so that the remaining sequence can be compared exactly. Searching backwards from
    // position 0 matches a prefix only: "import-listing" is dropped and "library-dirs-unavailable"
    // stays.
    Strings rescan_names() {
        std::lock_guard hold(mutex);
        Strings out;
        for (const auto& e : events)
            if (e.first.rfind("import-", 0) != 0) out.push_back(e.first);
        return out;
    }
    void clear() {
        std::lock_guard hold(mutex);
        events.clear();
    }
    // Asks the running job to stop as soon as this event goes out.
    std::string cancel_on;
    std::mutex mutex;
    std::vector<std::pair<std::string, json::value>> events;
};

// ---- small helpers --------------------------------------------------------------

TEST(LibraryHelpers, SourceFilterAndCoverMosaic) {
    using tavrelo::repository::library::source_filter_sql;
    EXPECT_EQ(source_filter_sql("p", 3), " AND p.source_id = 3");
    // Without a chosen source the filter still restricts the rows: source 0 passes, and so do the
    // media servers that are enabled.
    EXPECT_EQ(source_filter_sql("tl", std::nullopt),
              " AND (tl.source_id = 0 OR tl.source_id IN (SELECT id FROM media_servers WHERE enabled = 1))");
    // The smallest 64-bit value is written as a subtraction because its magnitude,
    // 9223372036854775808, does not fit the signed type as a literal.
    EXPECT_EQ(source_filter_sql("rf", -9'223'372'036'854'775'807 - 1), " AND rf.source_id = -9223372036854775808");

    struct Case {
        Strings in, out;
    };
    // At most four covers are kept, in order of first appearance, and fewer distinct ones are not
    // padded with repeats. The comparison is exact: in the last case "a", "A" and "a " count as
    // three covers, "b" is the fourth, and "c" and "d" are cut.
    const std::vector<Case> cases{
        {{}, {}},
        {{"a", "a", "b", "c", "d"}, {"a", "b", "c", "d"}},
        {{"a", "b", "a", "b"}, {"a", "b"}},
        {{"a", "A", "a ", "b", "c", "d"}, {"a", "A", "a ", "b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(lib::first_distinct_covers(c.in), c.out);
}

TEST(LibraryHelpers, TheRendererLockIsFreeAgainAfterAHolderThrew) {
    // The guard lives inside the try block, so unwinding destroys it before the handler runs. The
    // join makes sure that the other thread is finished before this one asks for the lock.
    std::thread([] {
        try {
            auto guard = tavrelo::core::network_player::lock_network_player();
            throw std::runtime_error("discovery failed");
        } catch (const std::runtime_error&) {
        }
    }).join();
    auto guard = tavrelo::core::network_player::lock_network_player();
    EXPECT_TRUE(guard.owns_lock());
}

TEST(ShareKeys, TakeTheFirstSharePiece) {
    // An empty value and a missing one differ: "share=" gives an empty key, while a list with no
    // such piece gives none. The name must match whole, so neither "shares=x" nor a bare "share"
    // counts.
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"server=a,share=", std::string()},
        {"server=a", std::nullopt},
        {"share=x,share=y", std::string("x")},
        {"domain=w,share=y", std::string("y")},
        {"share=music", std::string("music")},
        {"", std::nullopt},
        {"shares=x,share", std::nullopt},
    };
    for (const auto& [text, key] : cases) EXPECT_EQ(lib::find_share_key(text), key) << text;
}

// Each case checks one folder against a tree of directories that imitates mounted network shares,
// then reads back both the returned report and the folder's row.
class FolderAccess : public ::testing::Test {
protected:
    void SetUp() override { db.db().execute("DELETE FROM library_dirs"); }

    // Inserts a folder row and returns the entity that matches it. The row has to exist because
    // the check records its outcome there under the same id; the counter gives each case its own
    // id.
    tavrelo::entity::LibraryDir dir(const fs::path& path) {
        tavrelo::entity::LibraryDir d;
        d.id = "d" + std::to_string(++n);
        d.library_id = 1;
        d.path = path.string();
        d.name = path.filename().string();
        db.db().execute("INSERT INTO library_dirs (id, library_id, path, name) VALUES (?, 1, ?, ?)",
                        tavrelo::helper::database::params(d.id, d.path, d.name));
        return d;
    }

    CatalogueDatabase db;
    fs::path root = db.dir() / "run";
    int n = 0;
};

TEST_F(FolderAccess, UnreachableFoldersAreMarkedAndGetAShareSuggestionOnlyWhenItFits) {
    const fs::path gvfs = root / "user" / "gvfs";
    // The directory for server a is never created, so any path under it is unreachable, as after a
    // lost mount. The other servers are its siblings and therefore the possible replacements.
    const auto a = gvfs / "smb-share:server=a,share=music";
    const auto b = gvfs / "smb-share:server=b,share=music";
    const auto c = gvfs / "smb-share:server=c,share=music";
    fs::create_directories(b / "Albums");
    fs::create_directories(c / "Albums");
    // Differs from the wanted share only by the capital in its name, and it does hold the folder
    // "Live", so it shows that share names are compared with their case.
    fs::create_directories(gvfs / "smb-share:server=d,share=Music" / "Live");
    fs::create_directories(gvfs / "smb-share:server=e,share=music");  // no Live under it
    fs::create_directories(gvfs / "smb-share:server=f,share=music" / "Live");
    fs::create_directories(root / "other" / "smb-share:server=b,share=pop" / "x");
    fs::create_directories(root / "local");
    std::ofstream(root / "a-file") << "x";
    // The name holds a byte that is not valid UTF-8. Although this sibling has the same share name
    // and the wanted subfolder, the last case expects no suggestion from it.
    fs::create_directories(gvfs / std::string("smb-share:server=\xff,share=bad") / "Solo");

    struct Case {
        fs::path path;
        std::optional<std::pair<fs::path, fs::path>> remount;
    };
    // The second member is the pair of mount roots, not of folders: for "Albums" under a, it is a
    // and b themselves. For "Live", b and c have the right share but lack the folder, d differs in
    // case, e lacks the folder too, and f is the first that fits.
    const std::vector<Case> cases{
        {root / "local", std::nullopt},  // reachable: no entry at all
        {root / "a-file", std::nullopt},
        {root / "gone", std::nullopt},
        {a / "Albums", std::pair{a, b}},  // b and c both hold it: b sorts first
        {a, std::pair{a, b}},             // the mount root itself
        {a / "Live", std::pair{a, gvfs / "smb-share:server=f,share=music"}},  // share=Music and e pass
        {a / "Nowhere", std::nullopt},
        {root / "other" / "smb-share:server=a,share=pop" / "x", std::nullopt},  // not inside "gvfs"
        {gvfs / "smb-share:server=z" / "Albums", std::nullopt},                  // no share= piece
        {gvfs / std::string("smb-share:server=\xfe,share=bad") / "Solo", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        // Created anew for each case, so a message logged for an earlier folder cannot satisfy the
        // check at the end of the loop.
        LogCapture log;
        const auto d = dir(c.path);
        const auto got = lib::check_dir_accessible(*db.pool(), d);
        // A reachable folder gives no report and must not be marked. COALESCE is needed because
        // comparing a NULL status with 'error' gives NULL in SQL, which would print as an empty
        // line instead of 1.
        if (c.path == root / "local") {
            EXPECT_FALSE(got);
            EXPECT_EQ(db.cli("SELECT COALESCE(scan_status, '') <> 'error' FROM library_dirs WHERE id = '" + d.id + "'"), "1\n");
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(got->dir_id, d.id);
        EXPECT_EQ(got->path, d.path);
        // Stops the test on a mismatch, because the comparisons below dereference the suggestion.
        ASSERT_EQ(got->remount.has_value(), c.remount.has_value());
        if (c.remount) {
            EXPECT_EQ(got->remount->old_root, c.remount->first.string());
            EXPECT_EQ(got->remount->new_root, c.remount->second.string());
        }
        EXPECT_EQ(db.cli("SELECT scan_status, scan_error FROM library_dirs WHERE id = '" + d.id + "'"),
                  "error|unavailable\n");
        EXPECT_THAT(log.messages("tavrelo_lib::commands::library::library_command"),
                    Contains("📁 Dossier inaccessible, non scanné : " + d.path));
    }
}

TEST(AccessDeadline, AProbeThatOutlivesItsDeadlineIsGivenUp) {
    // Stands for a stat on a hung hard mount: the probe blocks until the
    // test lets it go, after the caller has given up on it.
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    // The probe holds its own copy of the shared future, so what it waits on stays valid after the
    // caller has stopped waiting at 50 ms. The 1 it returns later reaches nobody.
    const auto late = task::run_on_own_thread_until(std::chrono::milliseconds(50), [released] {
        released.wait();
        return 1;
    });
    EXPECT_FALSE(late);
    // Lets the abandoned probe finish, so that its thread does not stay blocked for the rest of
    // the process.
    release->set_value();
    // The deadline is a ceiling and not a delay: a quick probe returns its value at once. One that
    // throws gives the same empty result as one that is late, so a caller can't tell the two
    // apart.
    EXPECT_EQ(task::run_on_own_thread_until(std::chrono::seconds(30), [] { return 7; }), 7);
    EXPECT_FALSE(task::run_on_own_thread_until(std::chrono::seconds(30), []() -> int { throw std::runtime_error("x"); }));
}

// ---- relocation -------------------------------------------------------------------

class Relocation : public ::testing::Test {
protected:
    // Only the new root is created on disk. The tests make no folder for the old one, whose paths
    // are just rows in the database.
    void SetUp() override {
        state.db = db.pool();
        task::set_current_runtime(&runtime);
        fs::create_directories(db.dir() / "b");
        new_root = (db.dir() / "b").string();
    }
    // The current runtime is a global pointer to a member of this fixture. It is cleared here,
    // before the member is destroyed, so that it can't dangle into the next test.
    void TearDown() override { task::set_current_runtime(nullptr); }

    std::uint64_t relocate(const std::string& from, const std::string& to) {
        return runtime.block_on(lib::relocate_library_root(state, from, to));
    }
    // Turns a refusal into its text for comparison. Only the relocation's own error type is
    // caught; any other exception fails the test, and a success gives a text that matches no
    // expected error.
    std::string relocate_error(const std::string& from, const std::string& to) {
        try {
            relocate(from, to);
        } catch (const lib::RelocateError& e) {
            return e.what();
        }
        return "no error";
    }
    void file(std::int64_t library, const std::string& id, const std::string& path) {
        db.db().execute("INSERT INTO library_files (id, library_id, path, filename, extension, size) VALUES (?, ?, ?, 'f', 'flac', 1)",
                        tavrelo::helper::database::params(id, library, path));
    }

    // Members are destroyed in reverse order, so the state and the runtime go before the database
    // that they work on.
    CatalogueDatabase db;
    task::Runtime runtime{2, 2};
    tavrelo::state::AppState state;
    std::string new_root;
};

TEST_F(Relocation, RewritesEveryPathUnderTheRootAndNothingElse) {
    const std::string b = new_root;
    db.db().execute("DELETE FROM library_dirs");
    db.db().execute("INSERT INTO library_dirs (id, library_id, path, name) VALUES ('r', 1, '/mnt/a', 'a'), "
                    "('s', 2, '/mnt/a/sub', 'sub')");
    // Each pair is a path before and after. A path matches if it is the root itself or continues
    // with a slash, compared with its case. "/mnt/ab" merely shares the leading characters, and a
    // backslash is no separator, so the first three rows move and the other four stay.
    const std::vector<std::pair<std::string, std::string>> files{
        {"/mnt/a/x.flac", b + "/x.flac"},
        {"/mnt/a/Ünïcode/é.flac", b + "/Ünïcode/é.flac"},
        {"/mnt/a", b},
        {"/mnt/ab/x.flac", "/mnt/ab/x.flac"},
        {"/mnt/a\\y.flac", "/mnt/a\\y.flac"},
        {"/Mnt/A/x.flac", "/Mnt/A/x.flac"},
        {"/other/mnt/a/x.flac", "/other/mnt/a/x.flac"},
    };
    int i = 0;
    for (const auto& [from, to] : files) {
        // Alternates between libraries 1 and 2. The matching rows belong to both, which shows that
        // a root is moved across all libraries and not in one alone.
        file(i % 2 + 1, "f" + std::to_string(i), from);
        ++i;
    }
    db.db().execute("INSERT INTO library_cache (path) VALUES ('/mnt/a/x.flac')");
    db.db().execute("INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('ar', 'Ar', 'ar', 'Ar')");
    db.db().execute("INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, album_dir) "
                    "VALUES ('al', 1, 'ar', 'A', 'a', '/mnt/a')");
    // A like already under the new path: the old row keeps its path.
    db.db().execute("INSERT INTO track_liked (profil_id, path) VALUES (1, '/mnt/a/x.flac'), (1, ?)",
                    tavrelo::helper::database::params(b + "/x.flac"));
    LogCapture log;

    // Trailing slashes are ignored on both sides, or the new paths would contain doubled ones. The
    // result counts file rows only: 3, although folder, cache, album and like rows were rewritten
    // as well.
    EXPECT_EQ(relocate("/mnt/a/", b + "//"), 3u);
    for (const auto& [from, to] : files)
        EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE path = '" + to + "'"), "1\n") << from;
    EXPECT_EQ(db.cli("SELECT path FROM library_dirs ORDER BY id"), b + "\n" + b + "/sub\n");
    EXPECT_EQ(db.cli("SELECT path FROM library_cache"), b + "/x.flac\n");
    EXPECT_EQ(db.cli("SELECT album_dir FROM library_albums"), b + "\n");
    EXPECT_EQ(db.cli("SELECT path FROM track_liked ORDER BY path"), "/mnt/a/x.flac\n" + b + "/x.flac\n");
    // The message shows both roots as the caller gave them, with their trailing slashes, and not
    // in the trimmed form used for matching.
    EXPECT_THAT(log.messages("tavrelo_lib::commands::library::library_command"),
                Contains("📁 Bibliothèque déplacée : /mnt/a/ → " + b + "// (3 fichiers)"));

    // A root that matches no row is not an error; it gives 0 and still releases the job flag.
    EXPECT_EQ(relocate("/nothing/here", b), 0u);
    EXPECT_FALSE(task::import_task_flags().running.load());
}

TEST_F(Relocation, AClashRollsEverythingBackAndRefusalsChangeNothing) {
    file(1, "f1", "/mnt/a/x.flac");
    // The cache already holds the path that the old row would move to, so the rewrite meets a
    // duplicate. For a like this is tolerated, but here it fails the whole relocation, and the
    // error begins with the table and column concerned.
    db.db().execute("INSERT INTO library_cache (path) VALUES ('/mnt/a/x.flac'), (?)",
                    tavrelo::helper::database::params(new_root + "/x.flac"));
    const std::string clash = relocate_error("/mnt/a", new_root);
    EXPECT_EQ(clash.rfind("library_cache.path : ", 0), 0u) << clash;
    // This row has no clash of its own. Its old path shows that all tables are changed together or
    // not at all.
    EXPECT_EQ(db.cli("SELECT path FROM library_files"), "/mnt/a/x.flac\n");
    EXPECT_FALSE(task::import_task_flags().running.load());

    EXPECT_EQ(relocate_error("/mnt/a", (db.dir() / "missing").string()), "nouveau_dossier_introuvable");
    std::ofstream(db.dir() / "plain") << "x";
    EXPECT_EQ(relocate_error("/mnt/a", (db.dir() / "plain").string()), "nouveau_dossier_introuvable");
    {
        // The claim stands for another job that is already running. The relocation must refuse,
        // and must leave the flag set, since it belongs to the holder of the claim.
        auto claim = task::TaskClaim::try_claim(task::import_task_flags());
        EXPECT_EQ(relocate_error("/mnt/a", new_root), "deja_en_cours");
        EXPECT_TRUE(task::import_task_flags().running.load());
    }
    EXPECT_EQ(db.cli("SELECT path FROM library_files"), "/mnt/a/x.flac\n");
}

// ---- rescan -----------------------------------------------------------------------

class Rescan : public ::testing::Test {
protected:
    // Points the data directory into the test's own folder, installs the runtime and the fixed
    // clock, and removes the existing folder rows so that each test registers exactly the folders
    // it needs.
    void SetUp() override {
        lib::replace_split_rules({});
        ::setenv("XDG_DATA_HOME", (db.dir() / "data").c_str(), 1);
        task::set_current_runtime(&runtime);
        task::set_monotonic_clock(&frozen_clock);
        state.db = db.pool();
        db.db().execute("DELETE FROM library_dirs");
    }
    void TearDown() override {
        // The clock and the runtime are global settings. Both are undone so that a later test gets
        // neither a frozen clock nor a pointer to this fixture's destroyed runtime.
        task::set_monotonic_clock(nullptr);
        task::set_current_runtime(nullptr);
    }
    // The clock stands still: throttled progress lets only its first and
    // its last figure through.
    static task::MonotonicTime frozen_clock() noexcept { return task::MonotonicTime{} + std::chrono::hours(1); }

    // Makes a short tagged audio file. Every file has the same artist and album, so all of them
    // land in one album; only the title varies, and with it the size of the file.
    fs::path flac(const fs::path& path, const std::string& title) {
        fs::create_directories(path.parent_path());
        // The tone is encoded once per test, on first use. Each file is then a stream copy of it
        // with new tags, which avoids encoding again.
        if (seed.empty()) {
            seed = db.dir() / "seed.flac";
            must_run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=0.3",
                      seed.string()});
        }
        must_run({"ffmpeg", "-v", "error", "-y", "-i", seed.string(), "-metadata", "title=" + title, "-metadata",
                  "artist=Alpha", "-metadata", "album=Record", "-c", "copy", path.string()});
        return path;
    }
    // Registers a folder as a row only. The directory doesn't have to exist, and several tests
    // rely on that to get an unreachable folder.
    void folder(const std::string& id, const fs::path& path, bool active = true) {
        db.db().execute("INSERT INTO library_dirs (id, library_id, path, name, is_active) VALUES (?, 1, ?, ?, ?)",
                        tavrelo::helper::database::params(id, path.string(), path.filename().string(), active));
    }
    std::vector<tavrelo::entity::TrackDetails> rescan(std::int64_t library = 1) {
        return runtime.block_on(lib::rescan_library(app, state, library));
    }
    // Gives the text of a refusal, or "no error" if the rescan went through. Exceptions of other
    // types are not caught, so they fail the test.
    std::string rescan_error(std::int64_t library = 1) {
        try {
            rescan(library);
        } catch (const lib::RescanError& e) {
            return e.what();
        }
        return "no error";
    }
    std::vector<tavrelo::entity::TrackDetails> rescan_dir(const std::string& id, std::int64_t library = 1) {
        return runtime.block_on(lib::rescan_library_dir(app, state, library, id));
    }

    CatalogueDatabase db;
    task::Runtime runtime{2, 4};
    // Shared between the fixture and the app handle, so a test can read the events that the job
    // emitted through the handle.
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    tavrelo::AppHandle app{sink, &runtime};
    tavrelo::state::AppState state;
    fs::path music = db.dir() / "music";
    fs::path seed;
};

TEST_F(Rescan, MovedDeletedAndUnpluggedFilesGoThroughOneRescan) {
    const auto one = music / "one", two = music / "two", three = music / "three";
    // Titles of different lengths give each file its own size: a move is
    // recognised by size and time.
    flac(one / "a.flac", "A");
    flac(one / "b.flac", "Bee");
    flac(one / "keep.flac", "Keep me");
    flac(two / "c.flac", "Cccccccccc");
    flac(three / "d.flac", "Ddddddddddddddd");
    folder("d1", one);
    folder("d2", two);
    folder("d3", three);
    folder("d4", music / "inactive", false);
    // Five files in the three active folders: a, b, keep, c and d. This first rescan creates the
    // rows whose survival is checked below.
    ASSERT_EQ(rescan().size(), 5u);
    // The text keeps the newline that the command-line output ends with. It is only compared with
    // other output of the same kind, so it needs no trimming.
    const std::string a_track = db.cli("SELECT t.id FROM library_tracks t JOIN library_files f ON f.id = t.file_id "
                                       "WHERE f.filename = 'a.flac'");

    // a.flac moves to the other folder, b.flac is deleted, folder three is
    // unplugged.
    fs::rename(one / "a.flac", two / "a.flac");
    fs::remove(one / "b.flac");
    fs::rename(three, music / "unplugged");
    sink->clear();
    rescan();

    EXPECT_EQ(db.cli("SELECT t.id FROM library_tracks t JOIN library_files f ON f.id = t.file_id "
                     "WHERE f.path = '" + (two / "a.flac").string() + "'"),
              a_track);
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE filename = 'b.flac'"), "0\n");
    // The unplugged folder's files stay until it comes back.
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE filename = 'd.flac'"), "1\n");
    EXPECT_EQ(db.cli("SELECT scan_status FROM library_dirs WHERE id = 'd3'"), "error\n");

    // With the clock frozen, only the first and the last progress figure get through. Unavailable
    // folders are reported once, together, after the indexing and before the closing event.
    EXPECT_EQ(sink->rescan_names(), (Strings{"rescan-start", "rescan-progress", "rescan-progress",
                                             "library-dirs-unavailable", "rescan-complete"}));
    EXPECT_EQ(sink->of("rescan-start")[0], json::parse(R"({"library_id":1,"library_name":"Musique"})"));
    const auto progress = sink->of("rescan-progress");
    // The total is 3 because only files in reachable folders count: keep in the first, c and the
    // moved a in the second. The file in the unplugged folder is not part of it, though its row
    // stays.
    EXPECT_EQ(progress.front(), json::parse(R"({"library_id":1,"current":0,"total":3})"));
    EXPECT_EQ(progress.back(), json::parse(R"({"library_id":1,"current":3,"total":3})"));
    EXPECT_EQ(sink->of("library-dirs-unavailable")[0],
              json::parse(R"({"library_id":1,"dirs":[{"dir_id":"d3","path":")" + three.string() +
                          R"(","remount":null}]})"));
    EXPECT_EQ(sink->of("rescan-complete")[0],
              json::parse(R"({"library_id":1,"library_name":"Musique","cancelled":false})"));
    EXPECT_FALSE(task::import_task_flags().running.load());

    // An inactive folder is skipped by the rescan but rescanned on its own.
    flac(music / "inactive" / "e.flac", "E");
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files WHERE filename = 'e.flac'"), "0\n");
    // The result holds this folder's tracks alone, one here, while the library has several more by
    // now.
    EXPECT_EQ(rescan_dir("d4").size(), 1u);
}

// Another tagger rewrites the files between two rescans: the track rows
// follow the tags and keep their id and listening history, and the album
// and artist left without tracks go.
TEST_F(Rescan, TagsRewrittenByAnotherProgramReachTheTrackAndKeepItsHistory) {
    const auto one = music / "one";
    const auto a = flac(one / "a.flac", "Old title");
    const auto b = flac(one / "b.flac", "Other");
    folder("d1", one);
    ASSERT_EQ(rescan().size(), 2u);
    // Finds the track through its file's path. The trailing newline is removed because the id is
    // compared with entity ids and put into further SQL text; a path without a track gives an
    // empty string.
    const auto track_of = [&](const fs::path& file) {
        std::string id = db.cli("SELECT t.id FROM library_tracks t JOIN library_files f ON f.id = t.file_id "
                                "WHERE f.path = '" + file.string() + "'");
        if (!id.empty() && id.back() == '\n') id.pop_back();
        return id;
    };
    const std::string a_id = track_of(a), b_id = track_of(b);
    // No tag carries these three values, so they survive a rescan only if the existing row is
    // updated and not replaced.
    db.db().execute("UPDATE library_tracks SET play_count = 5, rating = 4.5, favorite = 1");
    // Later than the indexed second, as a tagger's write a while after.
    const auto later = [](const fs::path& file, int seconds) {
        fs::last_write_time(file, fs::last_write_time(file) + std::chrono::seconds(seconds));
    };

    must_run({"metaflac", "--remove-all-tags", "--set-tag=TITLE=New title", "--set-tag=ARTIST=Beta",
              "--set-tag=ARTIST=Gamma", "--set-tag=ALBUM=Second", "--set-tag=TRACKNUMBER=7", "--set-tag=DISCNUMBER=2",
              "--set-tag=DATE=1999", "--set-tag=GENRE=Jazz", "--set-tag=COMPOSER=Zed", a.string()});
    later(a, 10);
    // The whole library comes back, including b.flac, which did not change, hence two tracks.
    const auto tracks = rescan();
    ASSERT_EQ(tracks.size(), 2u);
    const auto got = std::find_if(tracks.begin(), tracks.end(), [&](const auto& t) { return t.id == a_id; });
    ASSERT_NE(got, tracks.end());
    EXPECT_EQ(got->title, "New title");
    EXPECT_EQ(got->album, "Second");
    // With two ARTIST tags, the track itself carries the first one. Both are linked to it, as the
    // query on the link table shows further down.
    EXPECT_EQ(got->artist, "Beta");
    EXPECT_EQ(track_of(a), a_id);
    // Joins the track with its album, artist and cache rows. In the expected line, 5, 4.5 and 1
    // are the history set above; everything else comes from the new tags.
    EXPECT_EQ(db.cli("SELECT t.title, t.title_normalized, t.track_number, t.disc_number, t.play_count, t.rating, "
                     "t.favorite, al.title, ar.name, c.year, c.genre, json_extract(t.tags, '$.composer') "
                     "FROM library_tracks t JOIN library_albums al ON al.id = t.library_album_id "
                     "JOIN artists ar ON ar.id = t.artist_id JOIN library_cache c ON c.id = t.cache_id "
                     "WHERE t.id = '" + a_id + "'"),
              "New title|new title|7|2|5|4.5|1|Second|Beta|1999|Jazz|Zed\n");
    // The inner query sorts the names first, because group_concat by itself promises no order.
    EXPECT_EQ(db.cli("SELECT group_concat(ar.name, ',') FROM (SELECT ar.name FROM library_track_artists l "
                     "JOIN artists ar ON ar.id = l.artist_id WHERE l.library_track_id = '" +
                     a_id + "' ORDER BY ar.name) ar"),
              "Beta,Gamma\n");
    // b.flac still holds the first album and artist.
    EXPECT_EQ(db.cli("SELECT title, total_tracks FROM library_albums ORDER BY title"), "Record|1\nSecond|1\n");

    // mutagen moves the other file too, through the folder's own rescan:
    // the first album and its artist are left without tracks and go.
    must_run({"/usr/bin/python3", "-c",
              "import sys; from mutagen.flac import FLAC; f = FLAC(sys.argv[1]); f['ARTIST'] = ['Beta']; "
              "f['ALBUM'] = ['Second']; f.save()",
              b.string()});
    later(b, 10);
    EXPECT_EQ(rescan_dir("d1").size(), 2u);
    EXPECT_EQ(track_of(b), b_id);
    // Both tracks are now in "Second", so its count is 2. "Record" lost its last track, and its
    // row is gone.
    EXPECT_EQ(db.cli("SELECT title, total_tracks FROM library_albums"), "Second|2\n");
    Strings artists;
    for (const auto& artist : tavrelo::repository::library::list_artists(*db.pool(), 1))
        artists.push_back(artist.name + ":" + std::to_string(artist.total_tracks));
    // Beta is on both files and Gamma only on the first, so the counts are 2 and 1. Alpha is no
    // longer listed.
    EXPECT_EQ(artists, (Strings{"Beta:2", "Gamma:1"}));
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_artists la JOIN artists a ON a.id = la.artist_id "
                     "WHERE a.name = 'Alpha' AND la.total_tracks > 0"),
              "0\n");
    // Two tracks with 5 plays each give 10, and a lowest rating of 4.5 shows that neither row was
    // reset.
    EXPECT_EQ(db.cli("SELECT SUM(play_count), MIN(rating) FROM library_tracks"), "10|4.5\n");
}

TEST_F(Rescan, RefusalsComeBeforeAnyEventAndReleaseNothingTheyDidNotTake) {
    EXPECT_EQ(rescan_error(), "Aucun dossier enregistré dans cette bibliothèque");
    folder("d1", music / "gone");
    {
        auto claim = task::TaskClaim::try_claim(task::import_task_flags());
        // With no folders registered, the refusal is the same even while another job holds the
        // claim, so the folders are checked before the running job.
        db.db().execute("DELETE FROM library_dirs");
        EXPECT_EQ(rescan_error(), "Aucun dossier enregistré dans cette bibliothèque");
        folder("d1", music / "gone");
        EXPECT_EQ(rescan_error(), "deja_en_cours");
        // Neither kind of refusal may announce a rescan: a listener that saw a start event would
        // then wait for an end that never comes.
        EXPECT_TRUE(sink->events.empty());
        // An unreachable folder is reported even while the job runs.
        EXPECT_TRUE(rescan_dir("d1").empty());
        EXPECT_EQ(sink->of("library-dirs-unavailable").size(), 1u);
        // Once the directory exists, the same call gets past the reachability check and meets the
        // claim, so this time it is refused and not answered with an empty list.
        fs::create_directories(music / "gone");
        try {
            rescan_dir("d1");
            ADD_FAILURE() << "no refusal";
        } catch (const lib::RescanError& e) {
            EXPECT_STREQ(e.what(), "deja_en_cours");
        }
        // None of the refused calls took the flag, so none may clear it; the claim still holds it.
        EXPECT_TRUE(task::import_task_flags().running.load());
    }
    // This folder exists, but in library 2. Asked for through library 1 it counts as not found, so
    // a folder id alone is not enough.
    db.db().execute("INSERT INTO library_dirs (id, library_id, path, name) VALUES ('x2', 2, '/elsewhere', 'e')");
    try {
        rescan_dir("x2");
        ADD_FAILURE() << "no refusal";
    } catch (const lib::RescanError& e) {
        EXPECT_STREQ(e.what(), "Dossier introuvable");
    }
}

TEST_F(Rescan, ACancelWhileListingIndexesNothingAndReportsItself) {
    flac(music / "one" / "a.flac", "A");
    flac(music / "two" / "b.flac", "Bee");
    folder("d1", music / "one");
    folder("d2", music / "two");
    folder("d3", music / "gone");  // visited first: still reported
    // The cancel is requested while the first listing event is being emitted, so it falls in the
    // walk of the folders, before any file is indexed.
    sink->cancel_on = "import-listing";
    EXPECT_TRUE(rescan().empty());
    EXPECT_EQ(db.cli("SELECT COUNT(*) FROM library_files"), "0\n");
    // The walk of "one" stopped; "two" was never reached.
    for (const auto& listing : sink->of("import-listing"))
        EXPECT_EQ(listing.at("directory"), json::value((music / "one").string()));
    EXPECT_EQ(sink->of("library-dirs-unavailable").at(0).at("dirs").at(0).at("dir_id"), "d3");
    EXPECT_EQ(sink->of("rescan-complete").at(0).at("cancelled"), true);
    EXPECT_FALSE(task::import_task_flags().running.load());
    // The next job starts at once, with its cancel request cleared.
    sink->cancel_on.clear();
    // Both files are indexed although the folder "gone" is still missing: an unreachable folder
    // doesn't stop the others.
    EXPECT_EQ(rescan().size(), 2u);
    EXPECT_EQ(sink->of("rescan-complete").back().at("cancelled"), false);
}

TEST_F(Rescan, AllFoldersUnreachableStillReportsEveryStep) {
    folder("d1", music / "x");
    folder("d2", music / "y");
    EXPECT_TRUE(rescan().empty());
    EXPECT_EQ(sink->rescan_names(),
              (Strings{"rescan-start", "rescan-progress", "library-dirs-unavailable", "rescan-complete"}));
    // With no files to index there is a single progress event, 0 of 0, where a rescan with files
    // sends a first and a last one.
    EXPECT_EQ(sink->of("rescan-progress")[0], json::parse(R"({"library_id":1,"current":0,"total":0})"));
    EXPECT_EQ(sink->of("library-dirs-unavailable")[0].at("dirs").as_array().size(), 2u);
}

TEST_F(Rescan, AShareMountedUnderAnotherNameDrivesARelocationAndACleanRescan) {
    const auto gvfs = db.dir() / "run" / "gvfs";
    // The two directory names differ in the server only. Sharing the parent folder and the share
    // name is what makes b a candidate to replace a.
    const auto a = gvfs / "smb-share:server=a,share=music";
    const auto b = gvfs / "smb-share:server=b,share=music";
    flac(a / "Albums" / "t.flac", "T");
    folder("d1", a / "Albums");
    ASSERT_EQ(rescan().size(), 1u);
    const std::string track = db.cli("SELECT id FROM library_tracks");

    // Renaming the mount directory leaves the files in it untouched and makes the registered
    // folder unreachable in one step.
    fs::rename(a, b);  // the server answers under its other name now
    sink->clear();
    EXPECT_TRUE(rescan().empty());
    // Taken as a copy on purpose: the list of events is a temporary that ends with this statement,
    // and a reference into it would dangle.
    const auto report = sink->of("library-dirs-unavailable").at(0).at("dirs").at(0);
    EXPECT_EQ(report.at("remount"),
              json::parse(R"({"old_root":")" + a.string() + R"(","new_root":")" + b.string() + R"("})"));

    // The two roots from the event go into the relocation unchanged, which shows that the report
    // is enough to repair the library. One file row is moved.
    EXPECT_EQ(runtime.block_on(lib::relocate_library_root(state, std::string(report.at("remount").at("old_root").as_string()),
                                                          std::string(report.at("remount").at("new_root").as_string()))),
              1u);
    // Drops the earlier report, so that the check below sees only what the final rescan emits.
    sink->clear();
    rescan();
    EXPECT_TRUE(sink->of("library-dirs-unavailable").empty());
    // The same id as before the server changed its name: the relocated row was recognised, and the
    // file was not imported as a new track.
    EXPECT_EQ(db.cli("SELECT id FROM library_tracks"), track);
    // The folder was marked as an error by the rescan that could not reach it; a successful one
    // replaces that status.
    EXPECT_EQ(db.cli("SELECT path || '|' || scan_status FROM library_dirs"), (b / "Albums").string() + "|completed\n");
}

}  // namespace
