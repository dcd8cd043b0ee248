// Tag batches in the process: the commands' preparation and journal, the
// job's groups, events and registry, checked with mutagen and sqlite3 on
// real files of a real library; the undo through the command driver.
#include "commands/tags/tag_batch_command.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "commands/handler.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/json.hpp>

#include <regex>
#include <sstream>

#include "app/app_handle.hpp"
#include "commands/tags/batch_command.hpp"
#include "commands/tags/runner.hpp"
#include "commands/typed_args.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/files/read_scope.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "core/tag_editor/editable_tags.hpp"
#include "support/dsd_files.hpp"
#include "support/event_lines.hpp"
#include "support/log_capture.hpp"
#include "support/pictures.hpp"
#include "support/tag_files.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace json = boost::json;
namespace asio = boost::asio;
using namespace tavrelo;
using namespace tavrelo::test;

namespace {

// Two sides share one data folder under home: the driver program, started as a separate process by
// invoke(), and the batch commands called in this process by call(). They meet in the files and in
// the SQLite database at db, so a test can write on one side and read the result back on the
// other. Tests get a library 7, a pool on the same database and an empty registry of cancel flags.
class TagBatch : public ::testing::Test {
protected:
    // The variable set here is for the commands run in this process; the child processes get
    // theirs from env. Both name the same folder, without which the two sides would work on
    // different databases.
    TagBatch() {
        ::setenv("XDG_DATA_HOME", home.path().c_str(), 1);
        helper::task::set_current_runtime(&runtime);
    }
    // The runtime is stopped first, because a job still on it may use the pool, the sink or the
    // flags. The pool is null when SetUp stopped at an assertion before opening it, hence the test
    // before close().
    ~TagBatch() override {
        runtime.shutdown();
        helper::task::set_current_runtime(nullptr);
        if (pool) pool->close();
        ::unsetenv("XDG_DATA_HOME");
    }
    void SetUp() override {
        // The database is expected to be there, with its tables and profile 1, once the driver has
        // run a first command. The insert below and the pool both need it, so this call comes
        // first. A failed assertion here keeps the test's body from running.
        ASSERT_EQ(invoke("take_launch_commands", "{}").exit_code, 0);
        ASSERT_EQ(sql("INSERT INTO library (id, profil_id, name) VALUES (7, 1, 'M')"), "");
        pool = open_test_pool(db);
        state.db = pool;
        state.batch_cancel_flags = std::make_shared<state::BatchCancelFlags>();
    }
    // The child has its own memory: what it does reaches the test through the database, the audio
    // files and its output, not through state or sink.
    ProcessResult invoke(const std::string& command, const std::string& args) {
        return run_process({built_program("tavrelo_invoke").string(), command, args}, env);
    }
    // Output and errors come back joined, so an empty string means that a statement ran without a
    // complaint and returned no row. Rows end with a newline and their columns are parted by '|',
    // as in "New|4\n"; a caller that needs a bare value cuts the last character.
    std::string sql(const std::string& statement) {
        auto r = run_process({"sqlite3", "-batch", db.string(), statement});
        return r.out + r.err;
    }
    // The artist is "Old" in each song, the value that the undo tests look for afterwards. With
    // in_library false the file exists on disk but the catalogue has no row for it, which is what
    // a batch must refuse.
    fs::path song(const std::string& name, const std::string& title, bool in_library = true) {
        const auto file = home / name;
        EXPECT_TRUE(make_audio(file, {"-c:a", "libmp3lame", "-metadata", "title=" + title, "-metadata", "artist=Old"}));
        if (in_library) {
            EXPECT_EQ(invoke("add_files", R"({"libraryId":7,"files":[")" + file.string() + R"("]})").exit_code, 0);
        }
        return file;
    }
    // Calls a batch command in the process; its answer or its error text.
    json::value call(commands::AsyncBody body, std::string_view name, const json::value& args, std::string* error = nullptr) {
        commands::CommandArgs reader(name, args, false);
        commands::CommandContext ctx{reader, &state, &app};
        try {
            // Blocks until the command has answered, which for a batch is its job id. The job
            // itself goes on in the runtime, so a test waits for "batch-done" before it looks at
            // files or tables.
            return runtime.block_on(body(ctx));
        } catch (const commands::CommandError& e) {
            if (error) *error = e.what();
            // A refusal gives a null value and a job id is a string, so callers tell the two apart
            // with is_string() or is_null(). Exceptions other than CommandError go through and
            // fail the test.
            return nullptr;
        }
    }
    // A line of the sink is the event's name, a space and its JSON. For "batch-done {...}" the
    // name has 10 characters, so the JSON starts at position 11. The space in the prefix keeps out
    // a longer name that begins the same way.
    std::vector<json::value> events(const std::string& name) const {
        std::vector<json::value> out;
        // The lines are taken once into a local value, since a running job may add others during
        // the loop.
        const auto lines = sink->lines();
        for (std::size_t i = mark; i < lines.size(); ++i)
            if (lines[i].starts_with(name + " ")) out.push_back(json::parse(lines[i].substr(name.size() + 1)));
        return out;
    }
    // The job removes its flag from another thread, so the map is read under its mutex.
    bool registered(const std::string& job_id) {
        std::lock_guard lock(state.batch_cancel_flags->mutex);
        return state.batch_cancel_flags->flags.contains(job_id);
    }

    // Declared first because env and db are computed from it, and members are initialised in the
    // order of their declaration. For the same reason it is destroyed last, after the pool and the
    // runtime that work in it.
    TempDir home;
    const std::map<std::string, std::string> env{{"XDG_DATA_HOME", home.path().string()}, {"DISPLAY", ""}};
    const fs::path db = home / "io.tavrelo.desktop-player" / "tavrelo.db";
    helper::task::Runtime runtime{2, 4};
    std::shared_ptr<EventLines> sink = std::make_shared<EventLines>();
    std::size_t mark = 0;  // events() looks at the lines from here on
    // Holds the sink and the address of the runtime, so both must stay declared above it.
    AppHandle app{sink, &runtime};
    std::shared_ptr<helper::database::Pool> pool;
    state::AppState state;
};

// Seven entries cover the cases at once: a is listed twice, one path does not exist and one file
// is in no library. Five writes succeed (a, b, a, c, d) and two fail, and each later count follows
// from these numbers.
TEST_F(TagBatch, WritesInGroupsReportsInOrderJournalsAndUndoes) {
    LogCapture log;
    const auto a = song("a.mp3", "A"), b = song("b.mp3", "B"), c = song("c.mp3", "C"), d = song("d.mp3", "D");
    const auto outside = song("outside.mp3", "O", false);
    const auto missing = home / "missing.mp3";
    const json::array paths = {a.string(), b.string(), missing.string(), a.string(),
                               outside.string(), c.string(), d.string()};
    const auto answer = call(commands::typed<commands::tags::BatchEditArgs, commands::tags::write_tags_batch>, "write_tags_batch",
                             {{"paths", paths}, {"edit", {{"artist", "New"}, {"track_number", "+4"}}}});
    ASSERT_TRUE(answer.is_string());
    const std::string job_id(answer.as_string());
    // The shape of a random UUID: the third group starts with the version, 4, and the fourth with
    // one of the variant digits 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(job_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));

    ASSERT_TRUE(eventually([&] { return !events("batch-done").empty(); }));
    // The event can be seen while the job is still registered, so the end of the job is waited for
    // separately. A flag left behind would make this time out.
    ASSERT_TRUE(eventually([&] { return !registered(job_id); }));
    const auto progress = events("batch-progress");
    ASSERT_EQ(progress.size(), paths.size());
    // The running count of failures after each entry. It rises at index 2, the missing file, and
    // at index 4, the file outside the library; the second a at index 3 adds nothing.
    const std::vector<int> failed_so_far = {0, 0, 1, 1, 2, 2, 2};
    for (std::size_t i = 0; i < progress.size(); ++i) {
        // The serialised texts are compared, not the values, so the order of the keys and the
        // absence of other keys are checked too. "current" must be the path at the same place in
        // the request, which ties the events to the order of the list.
        EXPECT_EQ(json::serialize(progress[i]),
                  json::serialize(json::object{{"job_id", job_id},
                                               {"done", i + 1},
                                               {"total", paths.size()},
                                               {"failed", failed_so_far[i]},
                                               {"current", paths[i]}}));
    }
    const auto done = events("batch-done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].at("total"), json::value(7));
    EXPECT_EQ(done[0].at("succeeded"), json::value(5));
    EXPECT_EQ(done[0].at("cancelled"), json::value(false));
    const auto& failures = done[0].at("failures").as_array();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[0].at("path"), json::value(missing.string()));
    EXPECT_EQ(failures[1].at("path"), json::value(outside.string()));
    EXPECT_EQ(failures[1].at("error"), json::value("Fichier absent de la bibliothèque : " + outside.string()));
    // No progress line may follow the end of the batch. The ten characters compared are exactly
    // the event's name.
    EXPECT_EQ(sink->lines().back().substr(0, 10), "batch-done");
    const auto lines = log.messages("tavrelo_lib::commands::tags::tag_command");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "🏷  Lot terminé : 5/7 réussis, 2 échecs"), lines.end());

    // The edit "+4" ends as 4 in each file, none of which had a track number. That includes a,
    // which was written twice: the second write does not add to the first and give 8.
    for (const auto& file : {a, b, c, d}) {
        EXPECT_EQ(mutagen_tag(mutagen_view(file), "TPE1"), "New") << file;
        EXPECT_EQ(mutagen_tag(mutagen_view(file), "TRCK"), "4") << file;
    }
    // The file no library holds is refused before it is written.
    EXPECT_EQ(mutagen_tag(mutagen_view(outside), "TPE1"), "Old");
    EXPECT_EQ(sql("SELECT artist, track_number FROM library_cache WHERE title = 'B'"), "New|4\n");

    // One item per readable entry, the former tags as compact JSON.
    // The counts are those of the writes; the file the write refused has
    // nothing to undo.
    EXPECT_EQ(sql("SELECT kind, total, succeeded, failed, finished, library_id IS NULL, pattern IS NULL FROM batch_journal"),
              "tags|7|5|2|1|1|1\n");
    // Grouping leaves one row for each combination. The leading 1 says that a tag batch records
    // the same path before and after, as it moves no file, and the two rows are the two statuses
    // it leaves.
    EXPECT_EQ(sql("SELECT before_path = after_path, status FROM batch_journal_items GROUP BY 1, 2"), "1|done\n1|failed\n");
    // One row, although the batch counted two failures: the missing file could not be read
    // beforehand, so it has no item and shows up in the batch's own count alone.
    EXPECT_EQ(sql("SELECT error FROM batch_journal_items WHERE status = 'failed'"),
              "Fichier absent de la bibliothèque : " + outside.string() + "\n");
    // Both entries for a are journalled. The undo further down must still bring a back to "Old",
    // and not to the "New" that its first write put there.
    EXPECT_EQ(sql("SELECT count(*) FROM batch_journal_items WHERE before_path = '" + a.string() + "'"), "2\n");
    // Only the fields the batch changes: the undo restores those alone.
    EXPECT_EQ(sql("SELECT tags_before FROM batch_journal_items WHERE before_path = '" + b.string() + "'"),
              R"({"stored":"id3v2","groups":{"artist":["VFBFMQAAA09sZAA="],"track":[]}})" "\n");

    // The id comes with sqlite3's newline, and a raw newline inside a JSON string is invalid, so
    // the last character is cut before the id goes into the arguments.
    const std::string batch_id = sql("SELECT id FROM batch_journal");
    auto undo = invoke("undo_batch", R"({"batchId":")" + batch_id.substr(0, batch_id.size() - 1) + R"("})");
    ASSERT_EQ(undo.exit_code, 0) << undo.out << undo.err;
    // The outside file is in the list as well: the batch refused it, so the undo must leave it
    // with the artist it had all along.
    for (const auto& file : {a, b, c, d, outside}) {
        EXPECT_EQ(mutagen_tag(mutagen_view(file), "TPE1"), "Old") << file;
        EXPECT_EQ(mutagen_tag(mutagen_view(file), "TRCK"), "") << file;
    }
}

// A batch and its undo keep the artists' list kept before them: after each,
// the list is still the current one (its group's write and the tidying
// after it spliced the artists they touched) and is, byte for byte, the
// list made afresh.
TEST_F(TagBatch, ABatchAndItsUndoKeepTheKeptArtistsListItself) {
    // The song c stays out of the batch, so "Old" keeps a track in the library while "New" comes
    // and goes.
    const auto a = song("a.mp3", "A"), b = song("b.mp3", "B"), c = song("c.mp3", "C");
    const auto artists = [this] {
        auto r = invoke("get_artists", R"({"libraryId":7})");
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    };
    // Gives "1\n" when a list of artists is stored for library 7 and its generation equals the
    // catalogue's shape. A list that was dropped or has gone stale gives "0\n".
    const auto current = [this] {
        return sql("SELECT COUNT(*) FROM kept_library_lists k JOIN catalogue_generation g ON g.id = 1 "
                   "AND k.generation = g.shape WHERE k.name = 'artists' AND k.library_id = 7");
    };
    // The order matters. The stored list is checked before artists() is called, as that call may
    // store a new one and hide a stale one. Then the kept text is read, the table emptied and the
    // list asked for again, which forces it to be made from the catalogue. The second read also
    // leaves a list in place for the next round.
    const auto kept_and_fresh = [&] {
        EXPECT_EQ(current(), "1\n");
        const std::string kept = artists();
        EXPECT_EQ(sql("DELETE FROM kept_library_lists"), "");
        EXPECT_EQ(kept, artists());
        return kept;
    };
    // The list has to be stored before the batch starts, or there would be nothing for the batch
    // to keep up to date.
    artists();
    const auto answer = call(commands::typed<commands::tags::BatchEditArgs, commands::tags::write_tags_batch>,
                             "write_tags_batch", {{"paths", json::array{a.string(), b.string()}}, {"edit", {{"artist", "New"}}}});
    ASSERT_TRUE(answer.is_string());
    ASSERT_TRUE(eventually([&] { return !events("batch-done").empty(); }));
    ASSERT_TRUE(eventually([&] { return !registered(std::string(answer.as_string())); }));
    // The quotes are part of the search, so that the name is found as a whole JSON string and not
    // as a piece of a longer one.
    EXPECT_NE(kept_and_fresh().find("\"New\""), std::string::npos);

    const std::string batch_id = sql("SELECT id FROM batch_journal");
    auto undo = invoke("undo_batch", R"({"batchId":")" + batch_id.substr(0, batch_id.size() - 1) + R"("})");
    ASSERT_EQ(undo.exit_code, 0) << undo.out << undo.err;
    // Once both files are back to "Old" the artist has no track left and must be gone from the
    // list, not stay in it with a count of zero.
    EXPECT_EQ(kept_and_fresh().find("\"New\""), std::string::npos);
    EXPECT_EQ(mutagen_tag(mutagen_view(c), "TPE1"), "Old");
}

TEST_F(TagBatch, AnAlbumBatchLeavesTheCataloguesAlbumsCountedWhenItIsDone) {
    // The albums the tracks left and joined are counted once, at the end,
    // before the page hears the batch is done.
    json::array paths;
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
        const auto file = home / name;
        ASSERT_TRUE(make_audio(file, {"-c:a", "libmp3lame", "-metadata", "title=T", "-metadata", "artist=Old",
                                      "-metadata", "album=Ancien"}));
        ASSERT_EQ(invoke("add_files", R"({"libraryId":7,"files":[")" + file.string() + R"("]})").exit_code, 0);
        paths.emplace_back(file.string());
    }
    // All three files are indexed but the last one is left out of the batch, so the old album
    // keeps 1 track and the new one gets 2. An album that lost all its tracks would not show
    // whether the remaining ones were counted again.
    paths.pop_back();
    ASSERT_EQ(sql("SELECT title, total_tracks FROM library_albums WHERE library_id = 7"), "Ancien|3\n");
    ASSERT_TRUE(call(commands::typed<commands::tags::BatchEditArgs, commands::tags::write_tags_batch>, "write_tags_batch",
                     {{"paths", paths}, {"edit", {{"album", "Nouveau"}, {"artist", "New"}}}}).is_string());
    // Here the test waits for the event alone and not for the registry: the counts must already be
    // right when the event is seen, since that is when the page would read them.
    ASSERT_TRUE(eventually([&] { return !events("batch-done").empty(); }));
    EXPECT_EQ(sql("SELECT title, total_tracks FROM library_albums WHERE library_id = 7 ORDER BY title"),
              "Ancien|1\nNouveau|2\n");
    // Album and track counts of each artist follow from the same split: "New" has 1 album with 2
    // tracks, "Old" has 1 album with 1 track.
    EXPECT_EQ(sql("SELECT a.name, la.total_albums, la.total_tracks FROM library_artists la JOIN artists a ON "
                  "a.id = la.artist_id WHERE la.library_id = 7 ORDER BY a.name"),
              "New|1|2\nOld|1|1\n");
}

TEST_F(TagBatch, ACatalogueFailureForOneFileLeavesTheOthersIndexedAndItsWriteUndoable) {
    // 40 files: their catalogue rows are written in groups, one of which
    // holds f07, whose cache row the catalogue refuses. f07 is a failure of
    // the batch, the files written beside it in its group keep their rows,
    // and f07's file, written all the same, is put back by the undo.
    const auto first = home / "f00.mp3";
    ASSERT_TRUE(make_audio(first, {"-c:a", "libmp3lame", "-metadata", "title=T", "-metadata", "album=Ancien"}));
    json::array paths;
    // The names run from f00 to f39, the zero being added below 10 so that index 7 gives
    // "f07.mp3", the name the trigger looks for. Index 0 is the file just made and is not copied
    // onto itself.
    for (int i = 0; i < 40; ++i) {
        const auto file = home / ((i < 10 ? "f0" : "f") + std::to_string(i) + ".mp3");
        if (i > 0) fs::copy_file(first, file);
        paths.emplace_back(file.string());
    }
    ASSERT_EQ(invoke("add_files", json::serialize(json::object{{"libraryId", 7}, {"files", paths}})).exit_code, 0);
    // The trigger lives in the database file, so it also acts on the connections of the pool. It
    // is created after the files are added, and it makes SQLite refuse an update of that one row
    // while other rows in the same group can still be written.
    ASSERT_EQ(sql("CREATE TRIGGER refuse_f07 BEFORE UPDATE ON library_cache WHEN old.path LIKE '%/f07.mp3' "
                  "BEGIN SELECT RAISE(ABORT, 'refusé par le test'); END"),
              "");
    ASSERT_TRUE(call(commands::typed<commands::tags::BatchEditArgs, commands::tags::write_tags_batch>, "write_tags_batch",
                     {{"paths", paths}, {"edit", {{"album", "Nouveau"}}}}).is_string());
    ASSERT_TRUE(eventually([&] { return !events("batch-done").empty(); }));
    const auto done = events("batch-done")[0];
    EXPECT_EQ(done.at("succeeded"), json::value(39)) << done;
    const auto& failures = done.at("failures").as_array();
    ASSERT_EQ(failures.size(), 1u) << done;
    EXPECT_EQ(failures[0].at("path"), json::value((home / "f07.mp3").string()));
    // Just the start of the message is compared; what follows it is the detail of the database
    // error.
    EXPECT_TRUE(std::string(failures[0].at("error").as_string()).starts_with("Resynchronisation de la bibliothèque : "))
        << failures[0];
    // The catalogue still has f07 under its old album, 1 against 39, because its row was refused.
    // The file itself already has the new album, as the tag read below shows.
    EXPECT_EQ(sql("SELECT album, count(*) FROM library_cache GROUP BY album ORDER BY album"), "Ancien|1\nNouveau|39\n");
    EXPECT_EQ(sql("SELECT title, total_tracks FROM library_albums WHERE library_id = 7 ORDER BY title"),
              "Ancien|1\nNouveau|39\n");
    EXPECT_EQ(mutagen_tag(mutagen_view(home / "f07.mp3"), "TALB"), "Nouveau");
    EXPECT_EQ(sql("SELECT succeeded, failed, finished FROM batch_journal"), "39|1|1\n");
    // Items and totals differ on purpose here: the batch counts 39 successes and 1 failure, but 40
    // items are "done", since an item's status follows the write to the file. The undo works from
    // the items, which is why f07 can be put back.
    EXPECT_EQ(sql("SELECT count(*) FROM batch_journal_items WHERE status = 'done'"), "40\n");

    // The undo updates the same cache row, so the trigger must go first or f07 would fail again.
    ASSERT_EQ(sql("DROP TRIGGER refuse_f07"), "");
    const std::string batch_id = sql("SELECT id FROM batch_journal");
    auto undo = invoke("undo_batch", R"({"batchId":")" + batch_id.substr(0, batch_id.size() - 1) + R"("})");
    ASSERT_EQ(undo.exit_code, 0) << undo.out << undo.err;
    // All 40 files are undone, including the one that the batch itself had reported as failed.
    EXPECT_EQ(json::parse(undo.out).at("succeeded"), json::value(40)) << undo.out;
    EXPECT_EQ(mutagen_tag(mutagen_view(home / "f07.mp3"), "TALB"), "Ancien");
    EXPECT_EQ(sql("SELECT album, count(*) FROM library_cache GROUP BY album"), "Ancien|40\n");
    // The undo's tracks went back to their album, counted once at its end.
    EXPECT_EQ(sql("SELECT title, total_tracks FROM library_albums WHERE library_id = 7 ORDER BY title"), "Ancien|40\n");
}

TEST_F(TagBatch, UndoLeavesAFileNoLibraryHoldsAnyLongerAsItIs) {
    // b's library is removed between the batch and its undo: the snapshot
    // must not be written back into a file the profile no longer manages.
    ASSERT_EQ(sql("INSERT INTO library (id, profil_id, name) VALUES (8, 1, 'Autre')"), "");
    const auto a = song("a.mp3", "A");
    // Made by hand because song() would add it to library 7, and this file must belong to library
    // 8 alone.
    const auto b = home / "b.mp3";
    ASSERT_TRUE(make_audio(b, {"-c:a", "libmp3lame", "-metadata", "title=B", "-metadata", "artist=Old"}));
    ASSERT_EQ(invoke("add_files", R"({"libraryId":8,"files":[")" + b.string() + R"("]})").exit_code, 0);
    const json::array paths = {a.string(), b.string()};
    ASSERT_TRUE(call(commands::typed<commands::tags::BatchEditArgs, commands::tags::write_tags_batch>, "write_tags_batch",
                     {{"paths", paths}, {"edit", {{"artist", "New"}}}}).is_string());
    ASSERT_TRUE(eventually([&] { return !events("batch-done").empty(); }));
    ASSERT_EQ(events("batch-done")[0].at("succeeded"), json::value(2));
    // Removing the library takes b out of the catalogue and leaves the file on disk, where its
    // tags are read again below.
    ASSERT_EQ(invoke("remove_library", R"({"libraryId":8})").exit_code, 0);

    const std::string batch_id = sql("SELECT id FROM batch_journal");
    auto undo = invoke("undo_batch", R"({"batchId":")" + batch_id.substr(0, batch_id.size() - 1) + R"("})");
    ASSERT_EQ(undo.exit_code, 0) << undo.out << undo.err;
    const auto result = json::parse(undo.out);
    // A file that cannot be undone is reported in the answer and does not change the exit code,
    // which was 0 just above. Here a succeeds and b is listed in "failed" with its reason.
    EXPECT_EQ(result.at("succeeded"), json::value(1)) << undo.out;
    const auto& failed = result.at("failed").as_array();
    ASSERT_EQ(failed.size(), 1u) << undo.out;
    EXPECT_EQ(failed[0].at("path"), json::value(b.string()));
    EXPECT_EQ(failed[0].at("message"), json::value("Fichier absent de la bibliothèque : " + b.string()));
    EXPECT_EQ(mutagen_tag(mutagen_view(a), "TPE1"), "Old");
    EXPECT_EQ(mutagen_tag(mutagen_view(b), "TPE1"), "New");
    // b failed: the batch is not used up, and once b is back in a library
    // the undo puts back b alone.
    EXPECT_EQ(sql("SELECT undone_at IS NULL FROM batch_journal"), "1\n");
    // The first column tells whether the row is b's. So a is "undone" and b is still "done", and
    // that status is what lets a later undo take up b without touching a again.
    EXPECT_EQ(sql("SELECT before_path = '" + b.string() + "', status FROM batch_journal_items ORDER BY id"),
              "0|undone\n1|done\n");
    ASSERT_EQ(invoke("add_files", R"({"libraryId":7,"files":[")" + b.string() + R"("]})").exit_code, 0);
    // The same batch id is used again. It gives 1 success and not 2, as a's item was already
    // marked undone by the first call.
    undo = invoke("undo_batch", R"({"batchId":")" + batch_id.substr(0, batch_id.size() - 1) + R"("})");
    ASSERT_EQ(undo.exit_code, 0) << undo.out << undo.err;
    EXPECT_EQ(json::parse(undo.out).at("succeeded"), json::value(1)) << undo.out;
    EXPECT_TRUE(json::parse(undo.out).at("failed").as_array().empty()) << undo.out;
    EXPECT_EQ(mutagen_tag(mutagen_view(b), "TPE1"), "Old");
    // The date is set now that no item is left to undo. From here on the batch is used up, and the
    // third call below is refused as a whole with a non-zero exit code.
    EXPECT_EQ(sql("SELECT undone_at IS NOT NULL FROM batch_journal"), "1\n");
    undo = invoke("undo_batch", R"({"batchId":")" + batch_id.substr(0, batch_id.size() - 1) + R"("})");
    EXPECT_NE(undo.exit_code, 0);
    EXPECT_NE((undo.out + undo.err).find("Ce lot a déjà été annulé."), std::string::npos) << undo.out << undo.err;
}

// The case at the limit: no file at all can be restored. The command still answers normally with 0
// successes and 2 failures, and the batch must not be marked as undone, or its snapshots could no
// longer be used.
TEST_F(TagBatch, AnUndoThatFailsForEveryFileLeavesTheBatchUndoable) {
    const auto a = song("a.mp3", "A"), b = song("b.mp3", "B");
    const json::array paths = {a.string(), b.string()};
    ASSERT_TRUE(call(commands::typed<commands::tags::BatchEditArgs, commands::tags::write_tags_batch>, "write_tags_batch",
                     {{"paths", paths}, {"edit", {{"artist", "New"}}}}).is_string());
    ASSERT_TRUE(eventually([&] { return !events("batch-done").empty(); }));
    // Both files lose their library at once, so each of them fails for the same reason in both
    // undo calls.
    ASSERT_EQ(invoke("remove_library", R"({"libraryId":7})").exit_code, 0);
    const std::string batch_id = sql("SELECT id FROM batch_journal");
    const std::string args = R"({"batchId":")" + batch_id.substr(0, batch_id.size() - 1) + R"("})";
    auto undo = invoke("undo_batch", args);
    ASSERT_EQ(undo.exit_code, 0) << undo.out << undo.err;
    EXPECT_EQ(json::parse(undo.out).at("succeeded"), json::value(0)) << undo.out;
    EXPECT_EQ(json::parse(undo.out).at("failed").as_array().size(), 2u) << undo.out;
    EXPECT_EQ(sql("SELECT undone_at IS NULL FROM batch_journal"), "1\n");
    // A retry is not refused as already undone; it fails per file again.
    undo = invoke("undo_batch", args);
    ASSERT_EQ(undo.exit_code, 0) << undo.out << undo.err;
    EXPECT_EQ(json::parse(undo.out).at("failed").as_array().size(), 2u) << undo.out;
}

TEST_F(TagBatch, UndoOnDsdFilesRestoresOnlyWhatTheBatchChanged) {
    // Tags written by mutagen: the comment and the disc total must be read
    // back by the editor, and a file without a title gets none from undo.
    const auto dsd = sigma_delta_tone({2822400, 2, 0.05, 1000.0, 0.5});
    // Two containers and two cases: a DFF file with a title, then a DFF and a DSF file without
    // one. They are built from the same signal, so the difference lies in the container and the
    // tags.
    const auto tagged = home / "tagged.dff", untitled_dff = home / "untitled.dff", untitled_dsf = home / "untitled.dsf";
    write_bytes(tagged, dff_bytes(dsd, 2822400));
    write_bytes(untitled_dff, dff_bytes(dsd, 2822400));
    write_bytes(untitled_dsf, dsf_bytes(dsd, 2822400));
    // The script gives each file an album, a comment with a language and an empty description, and
    // disc 1 of 2. The second argument decides whether a title is added too.
    const std::string script =
        "import sys\n"
        "from mutagen import File\n"
        "from mutagen.id3 import TIT2, TALB, COMM, TPOS\n"
        "f = File(sys.argv[1])\n"
        "f.add_tags()\n"
        "f.tags.add(TALB(encoding=3, text=['Ancien album']))\n"
        "f.tags.add(COMM(encoding=3, lang='fra', desc='', text=['Une note']))\n"
        "f.tags.add(TPOS(encoding=3, text=['1/2']))\n"
        "if sys.argv[2] == 'titled': f.tags.add(TIT2(encoding=3, text=['Titré']))\n"
        "f.save()\n";
    for (const auto& [file, kind] : {std::pair{tagged, "titled"}, std::pair{untitled_dff, "untitled"},
                                     std::pair{untitled_dsf, "untitled"}}) {
        const auto r = run_process({"/usr/bin/python3", "-c", script, file.string(), kind});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ASSERT_EQ(invoke("add_files", R"({"libraryId":7,"files":[")" + file.string() + R"("]})").exit_code, 0);
    }
    const auto read = core::tag_editor::read_editable_tags(tagged.string());
    ASSERT_TRUE(std::holds_alternative<entity::EditableTags>(read));
    const auto& seen = std::get<entity::EditableTags>(read);
    EXPECT_EQ(seen.comment, std::optional<std::string>("Une note"));
    // The single text "1/2" must come back as two numbers, the disc and the total.
    EXPECT_EQ(seen.disc_number, std::optional<std::uint16_t>(1));
    EXPECT_EQ(seen.total_discs, std::optional<std::uint16_t>(2));

    // The batch changes the album and the title. The comment and the disc are left alone, and must
    // come through both the write and the undo unchanged.
    const json::array paths = {tagged.string(), untitled_dff.string(), untitled_dsf.string()};
    const auto answer = call(commands::typed<commands::tags::BatchEditArgs, commands::tags::write_tags_batch>, "write_tags_batch",
                             {{"paths", paths}, {"edit", {{"album", "Nouvel album"}, {"title", "Nouveau"}}}});
    ASSERT_TRUE(answer.is_string());
    ASSERT_TRUE(eventually([&] { return !events("batch-done").empty(); }));
    ASSERT_EQ(events("batch-done")[0].at("succeeded"), json::value(3));
    // The snapshot names the two groups that the edit touches and no others. The empty list for
    // "title" records that the file had none, so the undo removes the title written by the batch
    // instead of leaving it or writing an empty one.
    EXPECT_EQ(sql("SELECT tags_before FROM batch_journal_items WHERE before_path = '" + untitled_dsf.string() + "'"),
              R"({"stored":"id3v2","groups":{"title":[],"album":["VEFMQgAAA0FuY2llbiBhbGJ1bQA="]}})" "\n");

    const std::string batch_id = sql("SELECT id FROM batch_journal");
    auto undo = invoke("undo_batch", R"({"batchId":")" + batch_id.substr(0, batch_id.size() - 1) + R"("})");
    ASSERT_EQ(undo.exit_code, 0) << undo.out << undo.err;
    for (const auto& file : {tagged, untitled_dff, untitled_dsf}) {
        const auto view = mutagen_view(file);
        // Checked before the tags are compared, as a file that mutagen cannot read should fail
        // here with its name and not as a mismatch of some tag.
        ASSERT_FALSE(view.contains("error")) << file;
        EXPECT_EQ(mutagen_tag(view, "TALB"), "Ancien album") << file;
        EXPECT_EQ(mutagen_tag(view, "COMM"), "Une note") << file << " " << json::serialize(view);
        EXPECT_EQ(mutagen_tag(view, "TPOS"), "1/2") << file;
        // The titled file gets its title back; the two others must read as having none, although
        // the batch had written "Nouveau" in them.
        EXPECT_EQ(mutagen_tag(view, "TIT2"), file == tagged ? "Titré" : "") << file;
    }
}

TEST_F(TagBatch, UndoGivesBackEveryValueAndFullDatesInEveryContainer) {
    // Two artists, a full date and a comment in its language, written by
    // mutagen; after a batch and its undo mutagen reads exactly what it
    // read before.
    const auto dsd = sigma_delta_tone({2822400, 2, 0.05, 1000.0, 0.5});
    // Five ways of storing tags: FLAC comments, ID3v2.3 and ID3v2.4 in MP3, MP4 atoms, and ID3 in
    // a DSF file.
    const auto flac = home / "a.flac", v23 = home / "b.mp3", v24 = home / "c.mp3", m4a = home / "d.m4a",
               dsf = home / "e.dsf";
    ASSERT_TRUE(make_audio(flac, {"-c:a", "flac"}));
    ASSERT_TRUE(make_audio(v23, {"-c:a", "libmp3lame", "-id3v2_version", "3"}));
    ASSERT_TRUE(make_audio(v24, {"-c:a", "libmp3lame", "-id3v2_version", "4"}));
    ASSERT_TRUE(make_audio(m4a, {"-c:a", "aac"}));
    write_bytes(dsf, dsf_bytes(dsd, 2822400));
    // One branch for each tag format, chosen by mutagen's class for the file; MP3 and DSF share
    // the last one, as both carry ID3 frames. For version 2.3, v23_sep=None makes mutagen keep the
    // two artists as separate values, where its default would join them with a slash into one
    // text.
    const std::string script =
        "import sys\n"
        "from mutagen import File\n"
        "from mutagen.id3 import TPE1, TDRC, COMM, TRCK\n"
        "f = File(sys.argv[1])\n"
        "if f.tags is None: f.add_tags()\n"
        "k = type(f).__name__\n"
        "if k == 'FLAC':\n"
        "    f['ARTIST'] = ['Un', 'Deux']; f['DATE'] = ['2019-05-04']; f['COMMENT'] = ['Une note']\n"
        "    f['TRACKNUMBER'] = ['3/12']\n"
        "    f.save()\n"
        "elif k == 'MP4':\n"
        "    f['\\xa9ART'] = ['Un', 'Deux']; f['\\xa9day'] = ['2019-05-04T10:30:00Z']; f['\\xa9cmt'] = ['Une note']\n"
        "    f['trkn'] = [(3, 12)]\n"
        "    f.save()\n"
        "else:\n"
        "    f.tags.add(TPE1(encoding=3, text=['Un', 'Deux']))\n"
        "    f.tags.add(TDRC(encoding=3, text=['2019-05-04']))\n"
        "    f.tags.add(COMM(encoding=3, lang='fra', desc='', text=['Une note']))\n"
        "    f.tags.add(TRCK(encoding=3, text=['3/12']))\n"
        "    if sys.argv[2] == '3': f.save(v2_version=3, v23_sep=None)\n"
        "    else: f.save(v2_version=4)\n";
    json::array paths;
    std::map<fs::path, json::object> before;
    for (const auto& [file, version] : {std::pair{flac, "4"}, std::pair{v23, "3"}, std::pair{v24, "4"},
                                        std::pair{m4a, "4"}, std::pair{dsf, "4"}}) {
        const auto r = run_process({"/usr/bin/python3", "-c", script, file.string(), version});
        ASSERT_EQ(r.exit_code, 0) << file << r.err;
        ASSERT_EQ(invoke("add_files", R"({"libraryId":7,"files":[")" + file.string() + R"("]})").exit_code, 0);
        // The whole view is kept, not a few chosen tags, so that the comparison at the end also
        // notices a field added or lost on the way.
        before[file] = mutagen_view(file);
        // Two unreadable files could give equal views, and the comparison after the undo would
        // then pass without proving anything.
        ASSERT_FALSE(before[file].contains("error")) << file;
        paths.emplace_back(file.string());
    }
    // Makes sure that this file really is in version 2.3; otherwise the test would cover version
    // 2.4 twice.
    EXPECT_EQ(before[v23].at("version"), json::value("2.3.0"));
    // The editor shows a DSF file's two artists as it shows any other's.
    for (const auto& file : {dsf, v24, flac}) {
        // The result is either the tags or an error, hence the check of the variant before its
        // value is taken. Two stored artists are shown as one text, "Un; Deux".
        const auto seen = core::tag_editor::read_editable_tags(file.string());
        ASSERT_TRUE(std::holds_alternative<entity::EditableTags>(seen)) << file;
        EXPECT_EQ(std::get<entity::EditableTags>(seen).artist, std::optional<std::string>("Un; Deux")) << file;
    }
    const auto answer = call(commands::typed<commands::tags::BatchEditArgs, commands::tags::write_tags_batch>, "write_tags_batch",
                             {{"paths", paths},
                              {"edit", {{"artist", "Nouveau"}, {"year", "2024"}, {"comment", "Autre"}, {"track_number", "5"}}}});
    ASSERT_TRUE(answer.is_string());
    ASSERT_TRUE(eventually([&] { return !events("batch-done").empty(); }));
    ASSERT_EQ(events("batch-done")[0].at("succeeded"), json::value(5)) << json::serialize(events("batch-done")[0]);
    // Each file must differ from its first view after the batch, or the equality checked after the
    // undo could hold simply because nothing was written.
    for (const auto& [file, view] : before) EXPECT_NE(mutagen_view(file), view) << file;

    const std::string batch_id = sql("SELECT id FROM batch_journal");
    auto undo = invoke("undo_batch", R"({"batchId":")" + batch_id.substr(0, batch_id.size() - 1) + R"("})");
    ASSERT_EQ(undo.exit_code, 0) << undo.out << undo.err;
    EXPECT_EQ(json::parse(undo.out).at("succeeded"), json::value(5)) << undo.out;
    for (const auto& [file, view] : before)
        EXPECT_EQ(mutagen_view(file), view) << file << "\n" << json::serialize(mutagen_view(file)) << "\n" << json::serialize(view);
    // The catalogue follows the file: both artists again.
    EXPECT_NE(sql("SELECT artist FROM library_cache WHERE path = '" + v24.string() + "'").find("Un"), std::string::npos);
}

TEST_F(TagBatch, ABatchKilledPartWayShowsWhatItWroteNotWhatItPlanned) {
    // The program is killed once the journal shows a first written file;
    // the history then counts no file that was not written.
    constexpr int kFiles = 200;
    // One file is encoded and then copied, which is much quicker than encoding each of the 200.
    // There must be enough of them for the kill to land before the batch ends.
    const auto first = home / "k0.flac";
    ASSERT_TRUE(make_audio(first, {"-c:a", "flac"}));
    json::array paths{first.string()};
    for (int i = 1; i < kFiles; ++i) {
        const auto file = home / ("k" + std::to_string(i) + ".flac");
        fs::copy_file(first, file);
        paths.emplace_back(file.string());
    }
    ASSERT_EQ(invoke("add_files", json::serialize(json::object{{"libraryId", 7}, {"files", paths}})).exit_code, 0);
    // The argument and environment arrays hold pointers into these strings, so the strings must
    // outlive them. Everything is built before fork(): this process has other threads, and until
    // it calls execve() the child may use only functions that are async-signal-safe, which
    // excludes allocating memory.
    const std::string program = built_program("tavrelo_invoke").string();
    const std::string args = json::serialize(json::object{{"paths", paths}, {"edit", {{"title", "Tué"}}}});
    const std::string data_home = "XDG_DATA_HOME=" + home.path().string();
    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>("write_tags_batch"),
                            const_cast<char*>(args.c_str()), nullptr};
    // The child's environment is exactly these two variables; nothing is inherited from the test's
    // own.
    std::vector<char*> envp{const_cast<char*>(data_home.c_str()), const_cast<char*>("DISPLAY="), nullptr};
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child replaces itself with the driver. If that fails, _exit() ends it without running
    // the exit handlers or flushing the buffers it copied from the test; 127 is the shell's usual
    // code for a command that could not be run.
    if (child == 0) {
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    // The journal is polled while the child writes. The text is empty until the batch has its row,
    // "0\n" until a first file is counted, and may be an error message if the database is busy;
    // the test for a digit sorts that last case out.
    const bool started = eventually([&] {
        const std::string n = sql("SELECT succeeded FROM batch_journal");
        return !n.empty() && n != "0\n" && std::isdigit(static_cast<unsigned char>(n[0]));
    }, std::chrono::seconds(60));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Checked after the kill and the wait, so that a batch that did not start in time leaves no
    // process behind.
    ASSERT_TRUE(started);
    // The files are read with metaflac, apart from the program and its journal, so that the count
    // of written titles does not depend on what is being tested. A single shell loop reads them
    // all.
    std::string loop = "for f in";
    for (const auto& p : paths) loop += " '" + std::string(p.as_string()) + "'";
    loop += "; do metaflac --show-tag=TITLE \"$f\"; done";
    const std::string titles = run_process({"sh", "-c", loop}).out;
    std::size_t written = 0;
    // Each file that was written prints one "TITLE=Tué" line, so the number of matches is the
    // number of files written.
    for (std::size_t at = titles.find("TITLE=Tué"); at != std::string::npos; at = titles.find("TITLE=Tué", at + 1)) ++written;
    const std::string row = sql("SELECT total, succeeded, failed, finished FROM batch_journal");
    int total = 0, succeeded = 0, failed = 0, finished = 0;
    ASSERT_EQ(std::sscanf(row.c_str(), "%d|%d|%d|%d", &total, &succeeded, &failed, &finished), 4) << row;
    EXPECT_EQ(total, kFiles);
    // The files that the batch did not reach are not failures; they are told by "finished" being 0
    // and by the gap between succeeded and total.
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(finished, 0) << row;
    EXPECT_GE(succeeded, 1);
    // A file is written first and counted afterwards, so a kill between the two leaves more files
    // written than counted. Fewer would mean that the journal claims a write that did not take
    // place; equality is not required.
    EXPECT_LE(static_cast<std::size_t>(succeeded), written) << row << " written " << written;
    // If all 200 had been counted, the kill would have come too late to test anything.
    EXPECT_LT(succeeded, kFiles) << row;
    // The history tells the page so.
    const auto listed = invoke("list_batch_journal", "{}");
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(json::parse(listed.out).as_array().at(0).at("finished"), json::value(false)) << listed.out;
}

TEST_F(TagBatch, TheAuditSeesEveryIndexedFile) {
    song("a.mp3", "A");
    // An empty title must not keep a file out of the audit.
    song("b.mp3", "");
    const auto audit = invoke("audit_library", R"({"libraryId":7})");
    ASSERT_EQ(audit.exit_code, 0) << audit.err;
    const auto report = json::parse(audit.out);
    EXPECT_EQ(report.at("scanned"), json::value(2)) << audit.out;
    // Counts the library's files whose cache row exists and has the same path, so a file tied to
    // the wrong row would be missing from the 2.
    EXPECT_EQ(sql("SELECT count(*) FROM library_files lf JOIN library_cache lc ON lc.id = lf.cache_id "
                  "AND lc.path = lf.path"),
              "2\n");
}

TEST_F(TagBatch, TheDriversEventLinesStayWholeBesideTheLogLines) {
    // Enough files for the log to outgrow any stream buffer while the batch
    // reports each file: a line cut by another one breaks both.
    const auto seed = song("seed.mp3", "Seed", false);
    json::array files;
    for (int i = 0; i < 60; ++i) {
        const auto copy = home / ("f" + std::to_string(i) + ".mp3");
        fs::copy_file(seed, copy);
        files.push_back(json::string(copy.string()));
    }
    ASSERT_EQ(invoke("add_files", json::serialize(json::object{{"libraryId", 7}, {"files", files}})).exit_code, 0);
    // The command answers with its job id before the files are written, so the driver is told to
    // stay on for the events. They come out on the error stream, mixed with the log, which is the
    // stream read below.
    const auto run = run_process({built_program("tavrelo_invoke").string(), "--wait-ms", "4000", "write_tags_batch",
                                  json::serialize(json::object{{"paths", files}, {"edit", {{"album", "Lot"}}}})},
                                 env);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    std::size_t progress = 0, done = 0, lines = 0;
    std::istringstream in(run.err);
    for (std::string line; std::getline(in, line); ++lines) {
        // A line cut in the middle of an accented letter would no longer be valid UTF-8.
        EXPECT_TRUE(helper::string::is_valid_utf8(line)) << line;
        const auto at = line.find(R"({"event":)");
        if (at == std::string::npos) continue;
        // Text in front of an event means that a log line ran into it. Text behind it makes the
        // parse below fail, so both ends of the line are covered.
        EXPECT_EQ(at, 0u) << line;
        json::error_code ec;
        const auto event = json::parse(line.substr(at), ec);
        ASSERT_FALSE(ec) << line;
        if (event.at("event") == "batch-progress") ++progress;
        if (event.at("event") == "batch-done") ++done;
    }
    EXPECT_EQ(progress, files.size());
    EXPECT_EQ(done, 1u);
    // Of the lines, 61 are events: 60 for progress and 1 for the end. More than 120 lines
    // therefore means at least 60 of another kind, without which the test would not have mixed
    // anything.
    EXPECT_GT(lines, 2 * files.size());  // the log lines were there too
}

TEST_F(TagBatch, RefusalsComeBeforeAnythingIsJournalled) {
    const auto a = song("a.mp3", "A");
    const json::array paths = {a.string()};
    const std::string slot_refused(commands::tags::kPictureSlotRefused);
    // An empty error stands for "some other message": the loop then asks for a text that is
    // neither empty nor the refusal of the slot.
    struct Case {
        json::value edit;
        std::string error;
    };
    // A picture given by id is refused in an edit shared by the whole batch, be it in "images" or
    // as the cover, and also when a cover with a path stands beside it. The last two cases fail
    // for other reasons: a picture with neither id nor path, and a path to a file that does not
    // exist.
    const std::vector<Case> cases = {
        {{{"images", json::array{{{"id", "0123456789abcdef"}, {"picture_type", 3}}}}}, slot_refused},
        {{{"cover", {{"id", "0123456789abcdef"}, {"picture_type", 3}}}}, slot_refused},
        {{{"images", json::array{{{"id", "0123456789abcdef"}, {"picture_type", 3}}}},
          {"cover", {{"path", "/x.png"}, {"picture_type", 3}}}},
         slot_refused},
        {{{"images", json::array{{{"picture_type", 3}}}}}, ""},  // the preparation's own text
        {{{"cover", {{"path", (home / "none.png").string()}, {"picture_type", 3}}}}, ""},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_TRUE(call(commands::typed<commands::tags::BatchEditArgs, commands::tags::write_tags_batch>, "write_tags_batch", {{"paths", paths}, {"edit", c.edit}}, &error)
                        .is_null());
        if (!c.error.empty())
            EXPECT_EQ(error, c.error) << json::serialize(c.edit);
        else
            EXPECT_FALSE(error.empty() || error == slot_refused) << json::serialize(c.edit);
    }
    // One file's own picture is fine when each file has its own edit.
    std::string error;
    // The same path twice, first with a title and then with a picture whose id is not in the file.
    // This command accepts the id and starts the job; the failure comes later, for each entry.
    const auto each = call(commands::typed<commands::tags::EachEditArgs, commands::tags::write_tags_each>, "write_tags_each",
                           {{"items", json::array{{{"path", a.string()}, {"edit", {{"title", "Z"}}}},
                                                  {{"path", a.string()},
                                                   {"edit", {{"images", json::array{{{"id", "0123456789abcdef"},
                                                                                      {"picture_type", 3}}}}}}}}}},
                           &error);
    EXPECT_TRUE(each.is_string()) << error;
    ASSERT_TRUE(eventually([&] { return !events("batch-done").empty(); }));
    // A single row, that of this job, also shows that none of the five refusals above left a batch
    // in the journal.
    EXPECT_EQ(sql("SELECT kind, total, succeeded, failed FROM batch_journal"), "tags|2|0|2\n");
    // The later edit of a repeated path is the one written: its picture is
    // not in the file.
    const auto done = events("batch-done")[0];
    ASSERT_EQ(done.at("failures").as_array().size(), 2u) << json::serialize(done);
    // The first entry asked for a title alone, yet it fails for the missing picture: both entries
    // were carried out with the later edit. This is also why the title "Z" is not in the file and
    // "A" is still there.
    EXPECT_NE(std::string(done.at("failures").as_array()[0].at("error").as_string()).find("image introuvable"),
              std::string::npos);
    EXPECT_EQ(mutagen_tag(mutagen_view(a), "TIT2"), "A");

    // An empty list still journals, starts and ends its job at once.
    mark = sink->lines().size();
    const auto empty = call(commands::typed<commands::tags::BatchEditArgs, commands::tags::write_tags_batch>, "write_tags_batch",
                            {{"paths", json::array()}, {"edit", {{"title", "x"}}}});
    ASSERT_TRUE(empty.is_string());
    EXPECT_EQ(sql("SELECT count(*) FROM batch_journal WHERE total = 0 AND succeeded = 0"), "1\n");
}

// A picture to embed is read like the page's other reads by path: inside
// the data folder or a library's folder by its real path, or chosen by the
// user in a dialog, and only a picture.
TEST_F(TagBatch, PicturesToEmbedAreReadOnlyInsideTheLibrariesOrWhenChosen) {
    const fs::path music = home / "music";
    fs::create_directories(music);
    // Makes the folder one of library 7's. From here on the files under it may be read as
    // pictures, while outside.png, beside it in home, may not.
    ASSERT_EQ(sql("INSERT INTO library_dirs (library_id, path, name) VALUES (7, '" + music.string() + "', 'M')"), "");
    const auto a = song("music/a.mp3", "A");
    const fs::path outside = home / "outside.png";
    ASSERT_TRUE(make_picture(outside, 40, 40, "red"));
    ASSERT_TRUE(make_picture(music / "cover.png", 40, 40, "green"));
    // The link's own path lies inside the library's folder but its target does not, so a check on
    // the path as written would let it through.
    fs::create_symlink(outside, music / "link-out.png");
    // The place and the extension are right but the content is not a picture, so the refusal must
    // come from looking at the bytes. The temporary stream closes at the end of the statement, so
    // the text is on disk before it is read.
    std::ofstream(music / "notes.jpg") << "not a picture";
    // The sum of the whole file, compared after the refusals, shows that none of them wrote to the
    // song.
    const auto before = run_process({"md5sum", a.string()}).out;

    auto write_cover = [&](const std::string& picture, std::string* error) {
        const json::value edit = {{"cover", {{"path", picture}, {"picture_type", 3}}}};
        return call(commands::typed<commands::tags::BatchEditArgs, commands::tags::write_tags_batch>, "write_tags_batch", {{"paths", json::array{a.string()}}, {"edit", edit}},
                    error);
    };
    const std::string outside_scope = "hors du dossier de l'application et des dossiers des bibliothèques";
    const std::string notes = (music / "notes.jpg").string();
    // Each path with the reason expected for it: one that climbs out of the folder with "..", a
    // relative one, a link that leads out, a file outside, and a device, whose reading would not
    // come to an end.
    const std::pair<std::string, std::string> refused[] = {
        {(music / "../../../../etc/passwd").string(), outside_scope},
        {"../../etc/passwd", "chemin absolu attendu"},
        {(music / "link-out.png").string(), outside_scope},
        {outside.string(), outside_scope},
        {"/dev/zero", "pas un fichier ordinaire"},
    };
    for (const auto& [path, reason] : refused) {
        std::string error;
        EXPECT_TRUE(write_cover(path, &error).is_null()) << path;
        // The message repeats the path as the caller gave it, not the real path it leads to.
        EXPECT_EQ(error, "Lecture refusée : " + path + " (" + reason + ")");
    }
    std::string error;
    EXPECT_TRUE(write_cover(notes, &error).is_null());
    EXPECT_EQ(error, "Lecture de l'image " + notes + " : pas une image JPEG, PNG, WebP, GIF ou BMP");
    EXPECT_EQ(sql("SELECT count(*) FROM batch_journal"), "0\n");
    EXPECT_EQ(run_process({"md5sum", a.string()}).out, before);

    // A picture of the library is embedded; one outside it once the user
    // chose it in a dialog of this run.
    EXPECT_TRUE(write_cover((music / "cover.png").string(), &error).is_string()) << error;
    ASSERT_TRUE(eventually([&] { return events("batch-done").size() == 1; }));
    // Takes the place of the dialog. The same path was refused a moment ago, so the grant is what
    // makes the difference.
    helper::files::grant_chosen_file(outside.string());
    EXPECT_TRUE(write_cover(outside.string(), &error).is_string()) << error;
    // The mark has not moved, so events() still returns the first batch as well and the count to
    // wait for is 2.
    ASSERT_TRUE(eventually([&] { return events("batch-done").size() == 2; }));
    for (const auto& done : events("batch-done")) EXPECT_EQ(done.at("succeeded"), 1) << json::serialize(done);
    // md5sum prints 32 hexadecimal digits and then the file's name; the digits alone are kept, to
    // be found among the sums in mutagen's view. A match means that the picture was embedded byte
    // for byte.
    const std::string outside_md5 = run_process({"md5sum", outside.string()}).out.substr(0, 32);
    EXPECT_NE(json::serialize(mutagen_view(a).at("pictures")).find(outside_md5), std::string::npos)
        << json::serialize(mutagen_view(a));
}

// The journal is filled to its limit of 50 with batches 1 to 50 minutes old, so that one more must
// push out exactly the oldest. The distinct times leave no doubt about which one that is.
TEST_F(TagBatch, JournalKeepsTheFiftyNewestBatches) {
    for (int i = 0; i < 50; ++i)
        sql("INSERT INTO batch_journal (kind, total, created_at) VALUES ('rename', 0, datetime('now', '-" +
            std::to_string(i + 1) + " minutes'))");
    const std::string oldest = sql("SELECT id FROM batch_journal ORDER BY created_at LIMIT 1");
    // Gives the oldest batch an item, to check that it goes away together with its batch.
    sql("INSERT INTO batch_journal_items (batch_id, before_path, after_path, status) VALUES ('" +
        oldest.substr(0, oldest.size() - 1) + "', 'x', 'y', 'done')");
    // The file does not exist, so the new batch has a total of 1 but no item. That is why the
    // table of items must be empty afterwards.
    const auto id = runtime.block_on(commands::tags::journal_tag_batch(pool, {(home / "none.mp3").string()}));
    ASSERT_TRUE(id);
    EXPECT_EQ(sql("SELECT count(*) FROM batch_journal"), "50\n");
    EXPECT_EQ(sql("SELECT count(*) FROM batch_journal WHERE id = '" + oldest.substr(0, oldest.size() - 1) + "'"), "0\n");
    EXPECT_EQ(sql("SELECT count(*) FROM batch_journal_items"), "0\n");
    // This id comes from the function and not from sqlite3, so there is no newline to cut.
    EXPECT_EQ(sql("SELECT total, succeeded FROM batch_journal WHERE id = '" + *id + "'"), "1|0\n");
}

// The runner with steps of the test's own, for the orders and stops that
// real writes cannot force.
class BatchRunner : public TagBatch {
protected:
    // Waits for the whole batch, so a step may refer to the test's local variables. The 3 is the
    // size of a group: seven paths run as a, b, c, then d, e, f, then g. Without a flag of the
    // caller's own, a new one that is not set is used.
    entity::BatchDoneEvent run(std::vector<std::string> paths, commands::tags::BatchStep step,
                               std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false)) {
        return runtime.block_on(commands::tags::run_batch(&app, "job", std::move(paths), 3, cancel, std::move(step)));
    }
};

TEST_F(BatchRunner, EventsFollowTheListWhateverTheFinishingOrder) {
    auto c_done = std::make_shared<std::atomic<bool>>(false);
    commands::tags::BatchStep step = [c_done](std::string path) -> asio::awaitable<std::optional<std::string>> {
        if (path == "b") {
            // Ends after "c": its event must still come second.
            asio::steady_timer timer(co_await asio::this_coro::executor);
            // Both b and c are in the first group of three, so c can finish while b waits. If the
            // steps of a group ran one after the other, this loop would not end. The timer gives
            // the thread back between two looks at the flag.
            while (!c_done->load()) {
                timer.expires_after(std::chrono::milliseconds(5));
                co_await timer.async_wait(asio::use_awaitable);
            }
            co_return std::string("refusé");
        }
        if (path == "c") c_done->store(true);
        // A step may also fail by throwing: the exception becomes a failure of that path, with its
        // text after "tâche interrompue", and the batch goes on to f and g.
        if (path == "e") throw std::runtime_error("boom");
        // No value means success; a string is the error to report.
        co_return std::nullopt;
    };
    const auto done = run({"a", "b", "c", "d", "e", "f", "g"}, step);
    EXPECT_EQ(done.total, 7u);
    EXPECT_EQ(done.succeeded, 5u);
    ASSERT_EQ(done.failures.size(), 2u);
    EXPECT_EQ(done.failures[0].path, "b");
    EXPECT_EQ(done.failures[0].error, "refusé");
    EXPECT_EQ(done.failures[1].error, "tâche interrompue : boom");
    const auto progress = events("batch-progress");
    ASSERT_EQ(progress.size(), 7u);
    // The count rises at b, index 1, and at e, index 4. Had the events followed the order of
    // finishing, c would have come before b and index 1 would still show 0.
    const std::vector<int> failed = {0, 1, 1, 1, 2, 2, 2};
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(progress[i].at("done"), json::value(i + 1));
        EXPECT_EQ(progress[i].at("failed"), json::value(failed[i]));
    }
}

TEST_F(BatchRunner, CancellingStopsBeforeTheNextGroup) {
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    // Atomic because the steps of one group may run on different threads of the runtime.
    std::atomic<int> written{0};
    commands::tags::BatchStep step = [&](std::string) -> asio::awaitable<std::optional<std::string>> {
        ++written;
        // The flag is looked at between groups, so the two other steps of the first group still
        // run: 3 are written out of 7. The total stays 7, and there is one progress event for each
        // path that ran.
        cancel->store(true);  // asked while the first group runs
        co_return std::nullopt;
    };
    const auto done = run({"a", "b", "c", "d", "e", "f", "g"}, step, cancel);
    EXPECT_TRUE(done.cancelled);
    EXPECT_EQ(done.total, 7u);
    EXPECT_EQ(done.succeeded, 3u);
    EXPECT_EQ(written.load(), 3);
    EXPECT_EQ(events("batch-progress").size(), 3u);

    // Set before the first group: nothing runs; an empty list is never
    // cancelled.
    mark = sink->lines().size();
    const auto none = run({"a", "b"}, step, cancel);
    EXPECT_TRUE(none.cancelled);
    EXPECT_EQ(none.succeeded, 0u);
    EXPECT_EQ(written.load(), 3);
    // The flag is still set, but with no group to stop before, the batch ends as complete.
    EXPECT_FALSE(run({}, step, cancel).cancelled);

    // The command's registry: cancel_batch finds the flag while it is there.
    const auto flag = commands::tags::register_tag_job(*state.batch_cancel_flags, "j1");
    const json::value args = {{"jobId", "j1"}};
    commands::CommandArgs reader("cancel_batch", args, false);
    commands::CommandContext ctx{reader, &state, &app};
    // The answer is true when the job was found and its flag set. Once finish_tag_job() has
    // removed the entry, the same call gives false: a cancel that comes too late is an ordinary
    // answer, not an error.
    EXPECT_EQ(tavrelo::commands::find_command("cancel_batch")->body.sync()(ctx), json::value(true));
    EXPECT_TRUE(flag->load());
    commands::tags::finish_tag_job(*state.batch_cancel_flags, "j1");
    EXPECT_EQ(tavrelo::commands::find_command("cancel_batch")->body.sync()(ctx), json::value(false));
}

}  // namespace
