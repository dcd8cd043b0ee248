/*
 * Tests importing and rescanning folders at two levels. The first test calls the command bodies in
 * this process, where it can hold the import claim itself and look at the shared flags. The others
 * start the tavrelo_invoke program with a temporary data folder, then compare its answer on
 * stdout, its events on stderr and the rows that the sqlite3 shell reads from its database. Each
 * of these runs a harmless command first, because the database and its tables must exist before a
 * library can be inserted. They need ffmpeg and sqlite3 on the path to make audio files and read
 * results.
 */
#include <gtest/gtest.h>

#include "commands/handler.hpp"

#include <boost/json/parse.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/app_handle.hpp"
#include "commands/library/library_job_command.hpp"
#include "helper/task/background_tasks.hpp"
#include "helper/task/runtime.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace task = tavrelo::helper::task;
using tavrelo::commands::CommandArgs;
using tavrelo::commands::CommandContext;
using tavrelo::commands::CommandError;
using tavrelo::test::run_process;
using tavrelo::test::TempDir;

namespace {

// Drops whatever is emitted; the in-process test looks at flags and answers, not at events.
class NullSink : public tavrelo::EventSink {
public:
    void emit(std::string_view, const boost::json::value&) override {}
};

TEST(LibraryJobs, ASecondImportIsRefusedAndTheRunningOneUndisturbed) {
    // Declared before the AppHandle that holds its address, so it is destroyed after it.
    task::Runtime runtime{1, 1};
    tavrelo::AppHandle app(std::make_shared<NullSink>(), &runtime);
    tavrelo::state::AppState state;
    const boost::json::value args = boost::json::parse(R"({"libraryId":1,"directory":"/nowhere"})");
    CommandArgs command_args("add_directory", args, false);
    CommandContext ctx{command_args, &state, &app};

    // Stands in for a running import. The claim must live to the end of the test, as the flags
    // checked below describe it.
    auto claim = task::TaskClaim::try_claim(task::import_task_flags());
    ASSERT_TRUE(claim);
    try {
        // The folder is not the reason reported: the claim is what refuses the call. block_on
        // rethrows the coroutine's CommandError here.
        runtime.block_on(tavrelo::commands::find_command("add_directory")->body.async()(ctx));
        FAIL() << "no refusal";
    } catch (const CommandError& e) {
        EXPECT_STREQ(e.what(), "deja_en_cours");
    }
    // The refused call must leave alone flags it does not own. Clearing running would let a third
    // import start beside the first, and setting cancel_requested would stop the first.
    EXPECT_TRUE(task::import_task_flags().running.load());
    EXPECT_FALSE(task::import_task_flags().cancel_requested.load());

    const boost::json::value cancel_args = boost::json::parse(R"({"taskId":"rescan"})");
    CommandArgs cancel_command("cancel_task", cancel_args, false);
    // Has no AppState, so cancel_task must work from the task flags alone.
    CommandContext cancel_ctx{cancel_command, nullptr, &app};
    EXPECT_EQ(tavrelo::commands::find_command("cancel_task")->body.sync()(cancel_ctx), boost::json::value(true));
}

// add_directory through the command driver, on the program's own database:
// the answer lists the tracks and the events go out in their order.
TEST(LibraryJobs, AddDirectoryImportsThroughTheCommandDriver) {
    TempDir home;
    // The data folder moves into the temporary home, so the test neither reads nor changes the
    // user's own library.
    const std::map<std::string, std::string> env{{"XDG_DATA_HOME", home.path().string()}, {"DISPLAY", ""}};
    const auto invoke = tavrelo::test::built_program("tavrelo_invoke").string();
    ASSERT_EQ(run_process({invoke, "take_launch_commands", "{}"}, env).exit_code, 0);
    const auto db = home / "io.tavrelo.desktop-player" / "tavrelo.db";
    ASSERT_EQ(run_process({"sqlite3", db.string(), "INSERT INTO library (id, profil_id, name) VALUES (7, 1, 'M')"})
                  .exit_code,
              0);
    const auto music = home / "music";
    fs::create_directories(music / "sub");
    // Two short tones, one of them in a subfolder to show that the import descends. Both have the
    // title T, so the file names tell them apart below.
    for (const auto& file : {music / "a.flac", music / "sub" / "b.opus"})
        ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.3", "-metadata",
                               "title=T", file.string()})
                      .exit_code,
                  0);

    // The path is pasted into the JSON unescaped, so it must contain no quote or backslash.
    const std::string args = R"({"libraryId":7,"directory":")" + music.string() + R"("})";
    auto r = run_process({invoke, "add_directory", args}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto tracks = boost::json::parse(r.out).as_array();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].at("filename").as_string(), "a.flac");
    EXPECT_EQ(tracks[1].at("filename").as_string(), "b.opus");

    std::vector<std::string> events;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);) {
        // stderr may carry other lines as well. The error_code overload lets text that is not JSON
        // be skipped instead of throwing.
        boost::system::error_code ec;
        auto v = boost::json::parse(line, ec);
        if (ec || !v.is_object() || !v.as_object().contains("event")) continue;
        events.emplace_back(v.as_object().at("event").as_string());
    }
    // Only the first and last events are pinned; the number in between may grow.
    ASSERT_GE(events.size(), 5u) << r.err;
    EXPECT_EQ(events.front(), "import-start");
    EXPECT_EQ(events.back(), "import-complete");
    // The shell prints one line per row, so this also shows that the subfolder gets no row of its
    // own.
    EXPECT_EQ(run_process({"sqlite3", db.string(), "SELECT scan_status, total_files FROM library_dirs"}).out,
              "completed|2\n");

    // Again: the unchanged files are answered too, and the one row stays.
    r = run_process({invoke, "add_directory", args}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(boost::json::parse(r.out).as_array().size(), 2u);
    // The second run must find the folder by its path and reuse the row.
    EXPECT_EQ(run_process({"sqlite3", db.string(), "SELECT COUNT(*) FROM library_dirs"}).out, "1\n");
}

// The page's form of the three import commands: the counts alone, the same
// folder figures as the list form writes, and the list for a caller that
// does not ask.
TEST(LibraryJobs, TheImportCommandsAnswerTheirCountsWhenAsked) {
    TempDir home;
    const std::map<std::string, std::string> env{{"XDG_DATA_HOME", home.path().string()}, {"DISPLAY", ""}};
    const auto invoke = tavrelo::test::built_program("tavrelo_invoke").string();
    ASSERT_EQ(run_process({invoke, "take_launch_commands", "{}"}, env).exit_code, 0);
    const auto db = home / "io.tavrelo.desktop-player" / "tavrelo.db";
    // Returns what the shell prints, including the final newline, which is why the expected texts
    // end in one.
    auto sql = [&](const std::string& statement) { return run_process({"sqlite3", db.string(), statement}).out; };
    sql("INSERT INTO library (id, profil_id, name) VALUES (7, 1, 'M')");
    const auto music = home / "music";
    fs::create_directories(music / "sub");
    auto make = [](const fs::path& file) {
        return run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.3", "-metadata", "title=T",
                            file.string()})
            .exit_code;
    };
    for (const auto& file : {music / "a.flac", music / "sub" / "b.opus"}) ASSERT_EQ(make(file), 0);
    { std::ofstream(music / "broken.mp3") << "not audio"; }

    // Returns tracks, added and skipped in that order. The size check makes sure that no track
    // list is sent along with the counts.
    auto counts = [](const std::string& out) {
        const auto parsed = boost::json::parse(out);
        const auto& o = parsed.as_object();
        EXPECT_EQ(o.size(), 3u) << out;
        return std::vector<std::int64_t>{o.at("tracks").to_number<std::int64_t>(),
                                         o.at("added").to_number<std::int64_t>(),
                                         o.at("skipped").to_number<std::int64_t>()};
    };
    // A fragment without braces, to be joined to the other arguments.
    const std::string dir = R"("directory":")" + music.string() + R"(")";
    auto r = run_process({invoke, "add_directory", R"({"libraryId":7,"countsOnly":true,)" + dir + "}"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Two tracks, both new, and broken.mp3 skipped because it cannot be read as audio.
    EXPECT_EQ(counts(r.out), (std::vector<std::int64_t>{2, 2, 1}));
    // The skipped file adds neither to total_files nor to total_size.
    const auto size = fs::file_size(music / "a.flac") + fs::file_size(music / "sub" / "b.opus");
    EXPECT_EQ(sql("SELECT scan_status, total_files, total_size FROM library_dirs"),
              "completed|2|" + std::to_string(size) + "\n");

    ASSERT_EQ(make(music / "sub" / "c.flac"), 0);
    r = run_process({invoke, "rescan_library", R"({"libraryId":7,"countsOnly":true})"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // tracks counts the unchanged ones too: 3 in all, of which only c.flac is new. The broken file
    // is tried and skipped again.
    EXPECT_EQ(counts(r.out), (std::vector<std::int64_t>{3, 1, 1}));
    EXPECT_EQ(sql("SELECT total_files, total_size FROM library_dirs"),
              "3|" + std::to_string(size + fs::file_size(music / "sub" / "c.flac")) + "\n");

    std::string dir_id = sql("SELECT id FROM library_dirs");
    // Removes the newline printed by the shell, which would otherwise end up inside the JSON
    // string and the SQL below.
    dir_id.pop_back();
    r = run_process({invoke, "rescan_library_dir", R"({"libraryId":7,"countsOnly":true,"dirId":")" + dir_id + R"("})"},
                    env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Nothing changed on disk, so nothing is added, yet the three tracks are still counted.
    EXPECT_EQ(counts(r.out), (std::vector<std::int64_t>{3, 0, 1}));

    // A second, larger folder: the first one's unchanged tracks are then
    // fewer than half the library's and are looked up by file.
    const auto more = home / "more";
    fs::create_directories(more);
    for (const char* name : {"m1.flac", "m2.flac", "m3.flac", "m4.flac"}) ASSERT_EQ(make(more / name), 0);
    r = run_process({invoke, "add_directory", R"({"libraryId":7,"countsOnly":true,"directory":")" + more.string() + R"("})"},
                    env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The counts cover the folder being imported, not the library, which now holds 3 + 4 = 7
    // tracks. The first folder's share is 3 of 7, under half.
    EXPECT_EQ(counts(r.out), (std::vector<std::int64_t>{4, 4, 0}));
    // Spoils the stored figure, so that the right size found afterwards can only have been written
    // by the next rescan.
    sql("UPDATE library_dirs SET total_size = 0 WHERE id = '" + dir_id + "'");
    r = run_process({invoke, "rescan_library_dir", R"({"libraryId":7,"countsOnly":true,"dirId":")" + dir_id + R"("})"},
                    env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(counts(r.out), (std::vector<std::int64_t>{3, 0, 1}));
    // There are two folders now, so the row has to be picked by id.
    EXPECT_EQ(sql("SELECT total_files, total_size FROM library_dirs WHERE id = '" + dir_id + "'"),
              "3|" + std::to_string(size + fs::file_size(music / "sub" / "c.flac")) + "\n");

    // Not asked (or asked false): every track of the run, as documented.
    for (const char* args : {R"({"libraryId":7})", R"({"libraryId":7,"countsOnly":false})"}) {
        r = run_process({invoke, "rescan_library", args}, env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        // Without countsOnly the answer is a plain array: 3 tracks from the first folder and 4
        // from the second, without the broken file.
        EXPECT_EQ(boost::json::parse(r.out).as_array().size(), 7u) << args;
    }
    // None of the repeated scans stored a track twice.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM library_tracks"), "7\n");
}

// A run killed in the middle leaves whole batches only: what was committed
// is intact, the batch under way is rolled back by SQLite's journal.
TEST(LibraryJobs, AnImportKilledMidwayKeepsWholeBatchesAndASoundDatabase) {
    TempDir home;
    const std::map<std::string, std::string> env{{"XDG_DATA_HOME", home.path().string()}, {"DISPLAY", ""}};
    const auto invoke = tavrelo::test::built_program("tavrelo_invoke").string();
    ASSERT_EQ(run_process({invoke, "take_launch_commands", "{}"}, env).exit_code, 0);
    const auto db = home / "io.tavrelo.desktop-player" / "tavrelo.db";
    ASSERT_EQ(run_process({"sqlite3", db.string(), "INSERT INTO library (id, profil_id, name) VALUES (7, 1, 'M')"})
                  .exit_code,
              0);
    const auto music = home / "music";
    fs::create_directories(music);
    const auto seed = home / "seed.flac";
    ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.2", seed.string()})
                  .exit_code,
              0);
    // Many files make the import long enough to be caught in the middle. They are copies of one
    // seed, so ffmpeg runs only once.
    constexpr int kFiles = 600;
    for (int i = 0; i < kFiles; ++i) fs::copy_file(seed, music / ("t" + std::to_string(i) + ".flac"));

    // The shell starts the import, waits (bounded) for its first progress
    // event, then kills it without warning.
    const std::string args = R"({"libraryId":7,"directory":")" + music.string() + R"("})";
    const auto err = home / "err.txt";
    // The loop sleeps at most 2000 times 5 ms, about 10 seconds, so a run that never reports
    // progress cannot hang the test. kill -9 cannot be caught, so the program gets no chance to
    // tidy up. wait makes sure it is gone before the database is opened, and exit 0 hides the
    // killed job's status.
    const std::string script = tavrelo::test::shell_quote(invoke) + " add_directory " +
                               tavrelo::test::shell_quote(args) + " >/dev/null 2>" +
                               tavrelo::test::shell_quote(err.string()) +
                               " & pid=$!; i=0; while [ $i -lt 2000 ] && ! grep -q import-progress " +
                               tavrelo::test::shell_quote(err.string()) +
                               " 2>/dev/null; do sleep 0.005; i=$((i+1)); done; kill -9 $pid; wait $pid; exit 0";
    ASSERT_EQ(run_process({"sh", "-c", script}, env).exit_code, 0);

    // Opening the database is what lets SQLite recover from the interrupted transaction, so this
    // check comes before the counts.
    EXPECT_EQ(tavrelo::test::sqlite_cli(db, "PRAGMA integrity_check"), "ok\n");
    const auto count = std::stoi(tavrelo::test::sqlite_cli(db, "SELECT COUNT(*) FROM library_tracks"));
    // Tracks are committed eight at a time, so this number must follow the batch size. As 600 is
    // 75 times 8, a run that finished before the kill passes as well, and so does one with nothing
    // committed.
    EXPECT_EQ(count % 8, 0) << count << " tracks: a batch was committed in part";
    EXPECT_LE(count, kFiles);
    // Every stored track has its file row.
    EXPECT_EQ(tavrelo::test::sqlite_cli(
                  db, "SELECT COUNT(*) FROM library_tracks t WHERE NOT EXISTS "
                      "(SELECT 1 FROM library_files f WHERE f.id = t.file_id)"),
              "0\n");
}

}  // namespace
