// Renaming and restructuring real files through the command table on a real
// migrated database: preview, order, apply with companions and cleanup,
// undo, refusals, occupied targets, cross-volume moves, database failures,
// the journal list and its retention, cancellation, tag undo read back by
// metaflac and mutagen, tag cleaning and the audit.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/library/browse_support.hpp"
#include "repository/batch/batch_journal_repository.hpp"
#include "service/library/move_service.hpp"
#include "support/log_capture.hpp"
#include "support/tag_files.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Drives renaming, undo, tag cleaning and the audit through the command table, then checks the
// disk, the library rows and the batch journal against each other. A test puts files on disk with
// their rows, sends JSON to a command through ok() or error(), and for an undo passes on the batch
// id that the apply returned or the journal holds. A file row keeps its first path as its id, so
// it can be found again after any move. Much depends on order: an undo needs an applied batch, and
// what an undo leaves behind decides whether another is accepted.
std::string js(std::string_view text) { return json::serialize(json::string(text)); }

// A missing file reads as an empty string, so comparing with a non-empty text also proves that the
// file exists.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class RenameTest : public BrowseTest {
protected:
    // Library 1 gets one folder that exists on disk and is active in library_dirs. The moves
    // depend on this row: a destination outside the folders of the file's library is refused.
    RenameTest() {
        library(1);
        lib = root.path() / "lib";
        fs::create_directories(lib);
        sql("INSERT INTO library_dirs (library_id, path, name, is_active) VALUES (1, " + sql_text(lib.string()) +
            ", 'lib', 1)");
    }

    // A file on disk with its library rows, its play history and its like.
    void indexed(const fs::path& p, std::string_view content = "audio") {
        write_whole_file(p, content);
        listed(p);
        const std::string path = p.string();
        sql("INSERT INTO recent_files (profil_id, path, last_played_at) VALUES (1, " + sql_text(path) + ", '2026-01-01')");
        sql("INSERT INTO track_liked (profil_id, path) VALUES (1, " + sql_text(path) + ")");
    }

    // The library rows of the file `p` already on disk.
    void listed(const fs::path& p) {
        const std::string path = p.string();
        // The cache row has to come first: the file row below finds its cache_id by looking up
        // this path.
        sql("INSERT INTO library_cache (path, title) VALUES (" + sql_text(path) + ", 't')");
        // The path doubles as the row's id. A move rewrites the path and leaves the id, which is
        // how stored() finds the row later. Extension and size are fixed values, whatever the file
        // holds.
        sql("INSERT INTO library_files (id, library_id, path, filename, extension, size, status, cache_id) VALUES (" +
            sql_text(path) + ", 1, " + sql_text(path) + ", " + sql_text(p.filename().string()) +
            ", 'flac', 5, 'indexed', (SELECT id FROM library_cache WHERE path = " + sql_text(path) + "))");
    }

    // The stored paths of the file row `id` in the four path tables.
    std::string stored(const fs::path& original) {
        const std::string id = sql_text(original.string());
        // One line of file path, file name and cache path, parted by "|". All three must change
        // together in a move, and comparing them as one text shows when one stayed behind.
        return cli("SELECT lf.path || '|' || lf.filename || '|' || lc.path FROM library_files lf JOIN library_cache lc "
                   "ON lc.id = lf.cache_id WHERE lf.id = " + id);
    }
    std::string paths_of(std::string_view table) { return cli("SELECT path FROM " + std::string(table) + " ORDER BY path"); }

    json::value apply(const std::vector<std::pair<std::string, std::string>>& moves, bool restructure,
                      std::string_view options = "null") {
        // Each move is a two-element array, source then destination. Without an argument the
        // options are sent as null, which the command accepts, while an options object with a
        // field left out is refused.
        json::array list;
        for (const auto& [a, b] : moves) list.push_back(json::array{json::string(a), json::string(b)});
        return ok("apply_rename", R"({"libraryId":1,"pattern":"p","restructure":)" +
                                      std::string(restructure ? "true" : "false") + R"(,"moves":)" +
                                      json::serialize(list) + R"(,"options":)" + std::string(options) + "}");
    }

    fs::path lib;
};

TEST_F(RenameTest, RestructureCarriesCompanionsCleansUpAndUndoes) {
    const fs::path old = lib / "Old" / "CD";
    indexed(old / "Song.flac");
    indexed(old / "Other.flac");
    // Two of these share the stem of Song.flac and must take its new name; the other four belong
    // to the folder and keep theirs. Each file holds its own name as content, so a mix-up would
    // show.
    for (const char* companion : {"Song.lrc", "Song.CUE", "Cover.JPG", "rip.log", "notes.txt", "booklet.pdf"})
        write_whole_file(old / companion, companion);
    // A file may be given as an object or as a two-element array of path and tags; both forms are
    // used here in one list.
    const auto files = json::array{
        json::object{{"path", (old / "Song.flac").string()},
                     {"tags", json::object{{"artist", "AC/DC"}, {"album", "Back"}, {"track_number", "1"}, {"title", "Hells"}}}},
        json::array{json::string((old / "Other.flac").string()),
                    json::object{{"artist", "AC/DC"}, {"album", "Back"}, {"track_number", "2"}, {"title", "Shoot"}}},
    };
    // Traced for the first file: no album artist, so the artist is used; the "/" inside AC/DC
    // makes two folders; no disc, so the bracketed part disappears; track 1 is padded to 01. The
    // result is AC/DC/Back/01 - Hells.flac.
    const std::string pattern = "{albumartist|artist}/{album}/[{disc}-]{track:02} - {title}.{ext}";
    const json::value plan = ok("preview_rename", R"({"files":)" + json::serialize(files) + R"(,"pattern":)" +
                                                      js(pattern) + R"(,"restructure":true,"libraryRoot":)" +
                                                      js(lib.string()) + "}");
    const auto& moves = plan.at("moves").as_array();
    ASSERT_EQ(moves.size(), 2u);
    const std::string to1 = (lib / "AC" / "DC" / "Back" / "01 - Hells.flac").string();
    const std::string to2 = (lib / "AC" / "DC" / "Back" / "02 - Shoot.flac").string();
    // Compared as serialized text, so the names of the fields, their order and the empty lists all
    // count, not just the values.
    EXPECT_EQ(json::serialize(moves[0]),
              R"({"from":)" + js((old / "Song.flac").string()) + R"(,"from_name":"Song.flac","to":)" + js(to1) +
                  R"(,"to_name":"01 - Hells.flac","unchanged":false,"blocked":false,"issues":[],"missing":[]})");
    EXPECT_EQ(plan.at("ready"), 2);
    // The preview touched nothing.
    EXPECT_FALSE(fs::exists(lib / "AC"));

    // Rename mode with the same tags keeps the folder: "/" becomes " - ".
    const json::value flat = ok("preview_rename", R"({"files":)" + json::serialize(files) +
                                                      R"(,"pattern":"{artist} {title}.{ext}","restructure":false})");
    EXPECT_EQ(flat.at("moves").at(0).at("to"), json::value((old / "AC - DC Hells.flac").string()));

    // The pairs go through order_moves first and its answer is applied as it stands, the path a
    // caller would take so that a target is free by the time it is needed.
    const json::value ordered = ok("order_moves", R"({"moves":[[)" + js((old / "Song.flac").string()) + "," +
                                                      js(to1) + "],[" + js((old / "Other.flac").string()) +
                                                      "," + js(to2) + "]]}");
    const json::value result = ok("apply_rename", R"({"libraryId":1,"pattern":)" + js(pattern) +
                                                      R"(,"restructure":true,"moves":)" + json::serialize(ordered) +
                                                      R"(,"options":{"satellites":true,"cleanup_empty":true,"roots":[]}})");
    EXPECT_EQ(result.at("succeeded"), 2);
    EXPECT_TRUE(result.at("failed").as_array().empty());
    EXPECT_EQ(read_file(to1), "audio");
    const fs::path back = lib / "AC" / "DC" / "Back";
    EXPECT_EQ(read_file(back / "01 - Hells.lrc"), "Song.lrc");
    // The companion takes the new stem but keeps its extension as written, capitals included.
    EXPECT_EQ(read_file(back / "01 - Hells.CUE"), "Song.CUE");
    for (const char* companion : {"Cover.JPG", "rip.log", "notes.txt", "booklet.pdf"})
        EXPECT_TRUE(fs::exists(back / companion)) << companion;
    // The emptied folders went, up to the library's folder, which stays.
    EXPECT_FALSE(fs::exists(lib / "Old"));
    EXPECT_TRUE(fs::exists(lib));
    EXPECT_EQ(stored(old / "Song.flac"), to1 + "|01 - Hells.flac|" + to1 + "\n");
    EXPECT_EQ(paths_of("recent_files"), to1 + "\n" + to2 + "\n");
    EXPECT_EQ(paths_of("track_liked"), to1 + "\n" + to2 + "\n");

    const std::string id(result.at("batch_id").as_string());
    // The batch counts the two audio files only. The journal holds an item for each file that
    // moved: 2 audio files + 6 companions = 8, each with the modification time that an undo
    // compares later.
    EXPECT_EQ(cli("SELECT kind, library_id, pattern, total, succeeded, failed FROM batch_journal"),
              "restructure|1|" + pattern + "|2|2|0\n");
    // Main file, then its same-stem companions; folder companions last.
    EXPECT_EQ(cli("SELECT count(*), count(modified_at) FROM batch_journal_items WHERE status = 'done'"), "8|8\n");
    const json::value listed = ok("list_batch_journal", "{}");
    ASSERT_EQ(listed.as_array().size(), 1u);
    EXPECT_EQ(listed.at(0).at("id"), json::value(id));
    EXPECT_TRUE(listed.at(0).at("undone_at").is_null());

    const json::value undone = ok("undo_batch", R"({"batchId":)" + js(id) + "}");
    // The undo counts every item it put back, companions included, so 8 here stands against the 2
    // of the apply.
    EXPECT_EQ(undone.at("succeeded"), 8);
    EXPECT_TRUE(undone.at("failed").as_array().empty());
    // The undo runs backwards: the file moved first comes back last. The folder Old/CD was removed
    // by the cleanup and has to be made again on the way.
    EXPECT_EQ(undone.at("moved").as_array().back(), (json::array{json::string(to1), json::string((old / "Song.flac").string())}));
    for (const char* name : {"Song.flac", "Other.flac", "Song.lrc", "Song.CUE", "Cover.JPG", "rip.log", "notes.txt", "booklet.pdf"})
        EXPECT_TRUE(fs::exists(old / name)) << name;
    EXPECT_EQ(stored(old / "Song.flac"), (old / "Song.flac").string() + "|Song.flac|" + (old / "Song.flac").string() + "\n");
    EXPECT_EQ(cli("SELECT count(*) FROM batch_journal_items WHERE status = 'undone'"), "8\n");
    // A used-up batch and an unknown id are told apart by their messages.
    EXPECT_EQ(error("undo_batch", R"({"batchId":)" + js(id) + "}"), "Ce lot a déjà été annulé.");
    EXPECT_EQ(error("undo_batch", R"({"batchId":"00000000000000000000000000000000"})"), "Lot introuvable.");
}

// A batch or its undo stopped between any two steps of its moves (as a
// kill would stop it), then settled by a start-up or by the undo itself:
// the undo brings every file back and the stored paths always agree with the
// disk.
TEST_F(RenameTest, ABatchStoppedBetweenAnyTwoStepsIsUndoneWithPathsAgreeingWithTheDisk) {
    namespace moves = service::library;
    // `seen` is raised before the comparison, so it starts at 1 and a stop_at of 0 stops nothing.
    struct StepStopper {
        int stop_at = 0;
        int seen = 0;
    };
    // Shared with the hook, which the fixture holds and which may therefore outlive this test's
    // local variables.
    auto stopper = std::make_shared<StepStopper>();
    move_hooks->after_step = [stopper] {
        if (++stopper->seen == stopper->stop_at) throw moves::MoveStepStop("arrêt entre deux étapes");
    };

    // Each file is in exactly one of its two places, and its rows say so.
    auto expect_paths_agree = [&](const fs::path& before, const fs::path& after, const std::string& where) {
        const bool at_before = fs::exists(before), at_after = fs::exists(after);
        // Exactly one of the two must exist: both would be a leftover copy, neither a lost file.
        // The place found on disk is then what the rows have to say.
        EXPECT_NE(at_before, at_after) << where << " " << before;
        const fs::path& real = at_before ? before : after;
        EXPECT_EQ(stored(before), real.string() + "|" + real.filename().string() + "|" + real.string() + "\n")
            << where << " " << before;
        EXPECT_EQ(cli("SELECT count(*) FROM recent_files WHERE path = " + sql_text(real.string())), "1\n") << where;
    };
    constexpr int kSteps = 9;  // 3 each: a.flac, its a.lrc, b.flac
    // A stopped batch's counters once settled, "succeeded|failed", after
    // each step: a move stopped after its journal item fails, one stopped
    // after the file moved is completed; the companion is not counted.
    const std::string stopped_counts[kSteps] = {"0|1", "1|0", "1|0", "1|0", "1|0", "1|0", "1|1", "2|0", "2|0"};
    // Two passes of nine rounds. Each round has folders of its own, r1 to R1 or u1 to U1, so the
    // files and journal items of earlier rounds do not interfere. The names differ only in case,
    // which needs a file system that tells them apart.
    for (const bool stop_the_undo : {false, true}) {
        for (int k = 1; k <= kSteps; ++k) {
            const std::string where = std::string(stop_the_undo ? "undo" : "batch") + " stopped after step " +
                                      std::to_string(k);
            const fs::path dir = lib / ((stop_the_undo ? "u" : "r") + std::to_string(k));
            const fs::path out = lib / ((stop_the_undo ? "U" : "R") + std::to_string(k));
            indexed(dir / "a.flac");
            indexed(dir / "b.flac");
            write_whole_file(dir / "a.lrc", "[00:01.00]la");
            const std::vector<std::pair<std::string, std::string>> batch = {
                {(dir / "a.flac").string(), (out / "x.flac").string()},
                {(dir / "b.flac").string(), (out / "y.flac").string()}};
            stopper->seen = 0;
            // In the undo pass the apply runs through unhindered, and the stopper is armed only
            // afterwards, with its counter reset.
            stopper->stop_at = stop_the_undo ? 0 : k;
            json::array list;
            for (const auto& [a, b] : batch) list.push_back(json::array{json::string(a), json::string(b)});
            const std::string args = R"({"libraryId":1,"pattern":"p","restructure":true,"moves":)" +
                                     json::serialize(list) + R"(,"options":{"satellites":true,"cleanup_empty":false,"roots":[]}})";
            if (stop_the_undo) {
                ASSERT_EQ(ok("apply_rename", args).at("succeeded"), 2) << where;
            } else {
                const std::string stopped = error("apply_rename", args);
                EXPECT_NE(stopped.find("arrêt entre deux étapes"), std::string::npos) << where << " " << stopped;
            }
            // A stopped apply answers with an error and no batch id, so the id is read from the
            // journal by the source path, which is unique to the round.
            const std::string id = cli("SELECT batch_id FROM batch_journal_items WHERE before_path = " +
                                       sql_text((dir / "a.flac").string()) + " LIMIT 1");
            // 32 characters of id and the newline that ends the row.
            ASSERT_EQ(id.size(), 33u) << where;
            const std::string batch_id = id.substr(0, 32);
            if (stop_the_undo) {
                stopper->seen = 0;
                stopper->stop_at = k;
                EXPECT_NE(error("undo_batch", R"({"batchId":)" + js(batch_id) + "}").find("arrêt entre deux étapes"),
                          std::string::npos)
                    << where;
            }
            // Disarmed before anything is settled, or the moves made while settling could be
            // stopped too.
            stopper->stop_at = 0;
            // Odd rounds restart (the start-up settles what was left), even
            // rounds leave it to the undo.
            if (k % 2 == 1) {
                moves::recover_interrupted_moves(pool());
                // "pending" and "undoing" mark items whose move was under way. After a start-up
                // none may be left; each must have been carried through or given up.
                EXPECT_EQ(cli("SELECT count(*) FROM batch_journal_items WHERE status IN ('pending', 'undoing')"), "0\n")
                    << where;
                // Checked here only after a start-up. In the even rounds a file and its rows may
                // still disagree at this point, and the undo below has to settle that itself.
                expect_paths_agree(dir / "a.flac", out / "x.flac", where);
                expect_paths_agree(dir / "b.flac", out / "y.flac", where);
            }
            // Accepted in every round, even after an undo stopped at its ninth and last step: that
            // batch does not yet count as undone. Items that never moved, or are already back, are
            // not reported as failures.
            const json::value undone = ok("undo_batch", R"({"batchId":)" + js(batch_id) + "}");
            EXPECT_TRUE(undone.at("failed").as_array().empty()) << where << " " << json::serialize(undone);
            // The undo leaves the counters of the apply alone. For a batch stopped at step 1 they
            // read 0|1, since a.flac never moved; at step 7 they read 1|1, since b.flac had only
            // its journal item; from step 8 on, 2|0.
            EXPECT_EQ(cli("SELECT succeeded || '|' || failed FROM batch_journal WHERE id = " + sql_text(batch_id)),
                      (stop_the_undo ? std::string("2|0") : stopped_counts[k - 1]) + "\n")
                << where;
            for (const char* name : {"a.flac", "b.flac", "a.lrc"}) EXPECT_TRUE(fs::exists(dir / name)) << where << " " << name;
            for (const char* name : {"x.flac", "y.flac", "x.lrc"}) EXPECT_FALSE(fs::exists(out / name)) << where << " " << name;
            expect_paths_agree(dir / "a.flac", out / "x.flac", where);
            expect_paths_agree(dir / "b.flac", out / "y.flac", where);
        }
    }
}

TEST_F(RenameTest, RefusedAndFailedMovesAreReportedAndNothingIsReplaced) {
    const fs::path dir = lib / "A";
    indexed(dir / "one.flac", "one");
    indexed(dir / "two.flac", "two");
    write_whole_file(dir / "taken.flac", "taken");
    // Indexed as a real file and then replaced by a link, so its rows exist and the refusal can
    // come from the kind of file alone. gone.flac likewise keeps its rows but loses its file.
    indexed(dir / "linked.flac");
    fs::remove(dir / "linked.flac");
    fs::create_symlink(dir / "two.flac", dir / "linked.flac");
    indexed(dir / "gone.flac");
    fs::remove(dir / "gone.flac");
    const std::string a = dir.string();
    struct Case {
        std::string from, to, message;
    };
    // An empty message marks the move that works. It stands last to show that six failures before
    // it do not end the batch.
    const Case cases[] = {
        {a + "/one.flac", a + "/taken.flac", "Un fichier existe déjà à la destination."},
        {a + "/gone.flac", a + "/g.flac", "No such file or directory"},
        {a + "/one.flac", lib.string() + "/B/one.flac", "Déplacement refusé : un renommage ne change pas le fichier de dossier."},
        {a + "/one.flac", "relative.flac", "Déplacement refusé : la destination n'est pas un chemin absolu."},
        {a + "/one.flac", a + "/../escape.flac", "Déplacement refusé : un chemin contient « . » ou « .. »."},
        {a + "/linked.flac", a + "/l2.flac", "Déplacement refusé : la source n'est pas un fichier ordinaire."},
        {a + "/two.flac", a + "/2.flac", ""},
    };
    std::vector<std::pair<std::string, std::string>> moves;
    for (const auto& c : cases) moves.emplace_back(c.from, c.to);
    const json::value result = apply(moves, false, R"({"satellites":true,"cleanup_empty":true,"roots":["/"]})");
    EXPECT_EQ(result.at("succeeded"), 1);
    const auto& failed = result.at("failed").as_array();
    ASSERT_EQ(failed.size(), 6u);
    // The failures come back in the order in which the moves were given.
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(failed[i].at("path"), json::value(cases[i].from)) << i;
        EXPECT_EQ(failed[i].at("message"), json::value(cases[i].message)) << i;
    }
    EXPECT_EQ(read_file(dir / "taken.flac"), "taken");
    EXPECT_EQ(read_file(dir / "one.flac"), "one");
    EXPECT_EQ(read_file(dir / "2.flac"), "two");
    EXPECT_FALSE(fs::exists(lib.parent_path() / "escape.flac"));
    EXPECT_EQ(cli("SELECT total, succeeded, failed FROM batch_journal"), "7|1|6\n");
    // A failed item keeps its error but has no modification time, as there is no moved file for an
    // undo to compare.
    EXPECT_EQ(cli("SELECT count(*), count(modified_at) FROM batch_journal_items WHERE status = 'failed' AND error IS NOT NULL"),
              "6|0\n");

    // An empty list is refused before a batch is created, so the journal still holds just the one
    // from above.
    EXPECT_EQ(error("apply_rename", R"({"pattern":"p","restructure":false,"moves":[]})"), "Aucun déplacement à appliquer.");
    EXPECT_EQ(cli("SELECT count(*) FROM batch_journal"), "1\n");
    EXPECT_NE(error("apply_rename", R"({"pattern":"p","restructure":false,"moves":[["a"]]})").find("moves"), std::string::npos);
    // An options object must be complete: the error names the missing cleanup_empty and does not
    // assume a value for a switch that deletes folders.
    EXPECT_NE(error("apply_rename", R"({"pattern":"p","restructure":true,"moves":[["/a","/b"]],"options":{"satellites":true}})")
                  .find("cleanup_empty"),
              std::string::npos);

    // The undo does not replace a file that took the old place meanwhile.
    const std::string id = cli("SELECT id FROM batch_journal");
    // The newcomer stands where two.flac came from. The undo must report this and leave both files
    // as they are; replacing it would lose a file that the batch never touched.
    write_whole_file(dir / "two.flac", "newcomer");
    const json::value undone = ok("undo_batch", R"({"batchId":")" + id.substr(0, 32) + "\"}");
    EXPECT_EQ(undone.at("succeeded"), 0);
    EXPECT_EQ(undone.at("failed").at(0).at("message"), "Un fichier existe déjà à la destination.");
    EXPECT_EQ(read_file(dir / "two.flac"), "newcomer");
    EXPECT_EQ(read_file(dir / "2.flac"), "two");
}

TEST_F(RenameTest, OnlyFilesOfTheProfilesLibrariesMoveAndOnlyInsideTheirFolders) {
    // Library 2 belongs to another profile; "elsewhere" is no library's folder.
    sql("INSERT INTO profil (id, name) VALUES (2, 'Deux')");
    library(2, 2);
    const fs::path theirs = root.path() / "theirs";
    sql("INSERT INTO library_dirs (library_id, path, name, is_active) VALUES (2, " + sql_text(theirs.string()) +
        ", 'theirs', 1)");
    const fs::path elsewhere = root.path() / "elsewhere";
    indexed(lib / "A" / "in.flac", "in");
    indexed(lib / "A" / "stays.flac", "stays");
    // On disk only, without any rows, so no library holds it.
    write_whole_file(elsewhere / "stray.flac", "stray");
    indexed(lib / "A" / "up.flac", "up");
    indexed(lib / "A" / "linked.flac", "linked");
    fs::create_symlink(elsewhere, lib / "out");
    // indexed() files it under library 1; the update below then hands the row to library 2.
    indexed(theirs / "other.flac", "other");
    sql("UPDATE library_files SET library_id = 2 WHERE path = " + sql_text((theirs / "other.flac").string()));
    struct Case {
        fs::path from, to;
        std::string message;
    };
    const Case cases[] = {
        {elsewhere / "stray.flac", lib / "B" / "stray.flac", "Déplacement refusé : le fichier n'appartient à aucune bibliothèque de ce profil."},
        {theirs / "other.flac", lib / "B" / "other.flac", "Déplacement refusé : le fichier n'appartient à aucune bibliothèque de ce profil."},
        {lib / "A" / "stays.flac", elsewhere / "stays.flac", "Déplacement refusé : la destination est hors des dossiers de sa bibliothèque."},
        // Written inside the folder, but a ".." or a link leads out of it.
        {lib / "A" / "up.flac", lib / "B" / ".." / ".." / "elsewhere" / "up.flac", "Déplacement refusé : un chemin contient « . » ou « .. »."},
        {lib / "A" / "linked.flac", lib / "out" / "linked.flac", "Déplacement refusé : la destination est hors des dossiers de sa bibliothèque."},
        {lib / "A" / "in.flac", lib / "B" / "in.flac", ""},
    };
    std::vector<std::pair<std::string, std::string>> moves;
    for (const auto& c : cases) moves.emplace_back(c.from.string(), c.to.string());
    // Restructure mode, because a plain rename would refuse each change of folder before these
    // checks could show.
    const json::value result = apply(moves, true);
    EXPECT_EQ(result.at("succeeded"), 1);
    const auto& failed = result.at("failed").as_array();
    ASSERT_EQ(failed.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(failed[i].at("path"), json::value(cases[i].from.string())) << i;
        EXPECT_EQ(failed[i].at("message"), json::value(cases[i].message)) << i;
        // A refused file must still stand at its source and nothing may appear at its target,
        // whichever check turned it down.
        EXPECT_TRUE(fs::exists(cases[i].from)) << i;
        EXPECT_FALSE(fs::exists(cases[i].to)) << i;
    }
    EXPECT_EQ(read_file(lib / "B" / "in.flac"), "in");
}

TEST_F(RenameTest, DatabaseFailureMovesTheFileBackAndUndoSkipsChangedFiles) {
    const fs::path dir = lib / "A";
    indexed(dir / "a.flac");
    indexed(dir / "b.flac");
    indexed(dir / "c.flac");
    // Makes the database refuse the new path of b.flac alone. By then the file has already been
    // moved, so the failure has to be answered by moving it back.
    sql("CREATE TRIGGER refuse_b BEFORE UPDATE ON library_cache WHEN old.path LIKE '%/b.flac' "
        "BEGIN SELECT RAISE(ABORT, 'refusé par le test'); END");
    const json::value result = apply({{(dir / "a.flac").string(), (dir / "x.flac").string()},
                                      {(dir / "b.flac").string(), (dir / "y.flac").string()},
                                      {(dir / "c.flac").string(), (dir / "z.flac").string()}},
                                     false);
    EXPECT_EQ(result.at("succeeded"), 2);
    ASSERT_EQ(result.at("failed").as_array().size(), 1u);
    // Only the prefix is compared; the rest is the database's own message.
    EXPECT_EQ(std::string(result.at("failed").at(0).at("message").as_string()).rfind("Base de données : ", 0), 0u);
    EXPECT_TRUE(fs::exists(dir / "b.flac"));
    EXPECT_FALSE(fs::exists(dir / "y.flac"));
    // The whole rewrite of b rolled back: its file row kept its path.
    EXPECT_EQ(stored(dir / "b.flac"), (dir / "b.flac").string() + "|b.flac|" + (dir / "b.flac").string() + "\n");

    // x.flac is edited, z.flac is away: both are skipped, and the batch is
    // not used up by an undo that put nothing back.
    const std::string x_time = cli("SELECT modified_at FROM batch_journal_items WHERE after_path = " +
                                   sql_text((dir / "x.flac").string()));
    // A modification time far from the one in the journal stands for an edit. The content stays
    // the same, so it is the time that the undo goes by.
    const timeval later[2] = {{2'000'000'000, 0}, {2'000'000'000, 0}};
    ASSERT_EQ(::utimes((dir / "x.flac").c_str(), later), 0);
    fs::rename(dir / "z.flac", root.path() / "z.flac");
    const std::string id(result.at("batch_id").as_string());
    const std::string undo = R"({"batchId":)" + js(id) + "}";
    const json::value undone = ok("undo_batch", undo);
    EXPECT_EQ(undone.at("succeeded"), 0);
    ASSERT_EQ(undone.at("failed").as_array().size(), 2u);
    // z.flac was moved last and is therefore tried first. b.flac is not in the list: its move
    // never happened, so there is nothing to undo.
    EXPECT_EQ(undone.at("failed").at(0).at("message"), "Le fichier n'est plus là.");
    EXPECT_EQ(undone.at("failed").at(1).at("message"), "Le fichier a été modifié depuis l'opération.");
    EXPECT_EQ(cli("SELECT undone_at IS NULL FROM batch_journal"), "1\n");

    // z.flac is back: a retry puts it back alone; x.flac as it was: the last
    // retry puts it back too and only then is the batch used up.
    fs::rename(root.path() / "z.flac", dir / "z.flac");
    const json::value second = ok("undo_batch", undo);
    EXPECT_EQ(second.at("succeeded"), 1);
    // Each pair gives where the file was and where it went back to, so here z.flac comes before
    // c.flac.
    EXPECT_EQ(json::serialize(second.at("moved")), json::serialize(json::array{json::array{
                                                       json::string((dir / "z.flac").string()),
                                                       json::string((dir / "c.flac").string())}}));
    ASSERT_EQ(second.at("failed").as_array().size(), 1u);
    EXPECT_EQ(cli("SELECT undone_at IS NULL FROM batch_journal"), "1\n");
    // stol stops at the newline after the number. The journal keeps whole seconds, so setting them
    // again is enough for the file to count as unchanged.
    const timeval back[2] = {{std::stol(x_time), 0}, {std::stol(x_time), 0}};
    ASSERT_EQ(::utimes((dir / "x.flac").c_str(), back), 0);
    const json::value third = ok("undo_batch", undo);
    // One, not two: the item put back by the second undo is done with and is not tried again.
    EXPECT_EQ(third.at("succeeded"), 1);
    EXPECT_TRUE(third.at("failed").as_array().empty());
    EXPECT_TRUE(fs::exists(dir / "a.flac") && fs::exists(dir / "c.flac"));
    EXPECT_EQ(cli("SELECT undone_at IS NOT NULL FROM batch_journal"), "1\n");
    EXPECT_EQ(error("undo_batch", undo), "Ce lot a déjà été annulé.");
}

TEST_F(RenameTest, MovesAcrossVolumesAndBack) {
    struct stat shm {}, here {};
    // A plain rename cannot cross file systems, so the test needs a folder on another device and
    // is skipped where there is none.
    if (::stat("/dev/shm", &shm) != 0 || ::stat(lib.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const fs::path far = fs::path("/dev/shm") / ("tavrelo-rename-" + std::to_string(::getpid()));
    const std::string bytes(200'000, 'q');
    indexed(lib / "A" / "song.flac", bytes);
    const std::string target = (far / "B" / "song.flac").string();
    // The second volume has to be a folder of the library as well, or the move would be refused as
    // leading outside.
    sql("INSERT INTO library_dirs (library_id, path, name, is_active) VALUES (1, " + sql_text(far.string()) +
        ", 'far', 1)");
    const json::value result = apply({{(lib / "A" / "song.flac").string(), target}}, true);
    EXPECT_EQ(result.at("succeeded"), 1);
    EXPECT_EQ(read_file(target), bytes);
    EXPECT_FALSE(fs::exists(lib / "A" / "song.flac"));
    // Just the song in the target folder: no temporary copy may remain beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(far / "B"), fs::directory_iterator{}), 1);
    const json::value undone = ok("undo_batch", R"({"batchId":)" + js(std::string(result.at("batch_id").as_string())) + "}");
    EXPECT_EQ(undone.at("succeeded"), 1);
    EXPECT_EQ(read_file(lib / "A" / "song.flac"), bytes);
    EXPECT_EQ(stored(lib / "A" / "song.flac"),
              (lib / "A" / "song.flac").string() + "|song.flac|" + (lib / "A" / "song.flac").string() + "\n");
    // This folder lies outside the fixture's temporary root, so it is removed by hand.
    fs::remove_all(far);
}

TEST_F(RenameTest, PreviewIssuesAndRefusals) {
    const fs::path dir = lib / "A";
    indexed(dir / "Intro.flac");
    indexed(dir / "b.flac");
    indexed(dir / "c.flac");
    auto file = [](const fs::path& p, std::string_view title) {
        return json::object{{"path", p.string()}, {"tags", json::object{{"title", title}}}};
    };
    // Intro.flac gets its own name in another case, c.flac the present name of b.flac, b.flac a
    // free name, and x.flac no title to build a name from.
    const json::array files{file(dir / "Intro.flac", "intro"), file(dir / "c.flac", "b"), file(dir / "b.flac", "d"),
                            file(dir / "x.flac", "")};
    const json::value plan = ok("preview_rename", R"({"files":)" + json::serialize(files) +
                                                      R"(,"pattern":"{title}.{ext}","restructure":false,"libraryRoot":"/ignored"})");
    const auto& m = plan.at("moves").as_array();
    // A new name that differs only in case, Intro.flac against intro.flac, counts as unchanged.
    EXPECT_EQ(m[0].at("unchanged"), true);
    // c → b aims at b's current path: a chain, but b is known to the library.
    EXPECT_EQ(json::serialize(m[1].at("issues")), R"(["chain","known_in_library"])");
    EXPECT_EQ(m[1].at("blocked"), true);
    EXPECT_EQ(json::serialize(m[2].at("issues")), "[]");
    EXPECT_EQ(json::serialize(m[3].at("issues")), R"(["missing_fields"])");
    EXPECT_EQ(json::serialize(m[3].at("missing")), R"(["title"])");
    // Each file is counted once: b.flac is ready, c.flac and x.flac are blocked and Intro.flac is
    // unchanged, 1 + 2 + 1 = 4.
    EXPECT_EQ(plan.at("ready"), 1);
    EXPECT_EQ(plan.at("blocked"), 2);
    EXPECT_EQ(plan.at("unchanged"), 1);

    // A move the apply would refuse is blocked with its reason, never ready:
    // a file no library holds, a link, a destination outside the library's
    // folders; the same move inside them is ready.
    const fs::path elsewhere = root.path() / "elsewhere";
    write_whole_file(elsewhere / "stray.flac", "audio");
    indexed(dir / "real.flac");
    // Rows only, without writing a file: the link made next takes this path, so it belongs to the
    // library and is refused for its kind.
    listed(dir / "linked.flac");
    fs::create_symlink(dir / "real.flac", dir / "linked.flac");
    const json::array refused{file(elsewhere / "stray.flac", "s"), file(dir / "linked.flac", "l"), file(dir / "b.flac", "d")};
    // The same three files are used in each call; only the mode and the destination change. The
    // libraryId is what the ownership and folder checks go by.
    const auto preview = [&](bool restructure, const fs::path& destination) {
        return ok("preview_rename", R"({"files":)" + json::serialize(refused) + R"(,"pattern":"{title}/{title}.{ext}","restructure":)" +
                                        (restructure ? "true" : "false") + R"(,"libraryRoot":)" + js(destination.string()) +
                                        R"(,"libraryId":1})");
    };
    // The destination does not matter in rename mode, so "/ignored" causes no issue and b.flac is
    // ready.
    const json::value renamed = preview(false, "/ignored");
    EXPECT_EQ(json::serialize(renamed.at("moves").at(0).at("issues")), R"(["not_in_library"])");
    EXPECT_EQ(json::serialize(renamed.at("moves").at(1).at("issues")), R"(["not_regular_file"])");
    EXPECT_EQ(json::serialize(renamed.at("moves").at(2).at("issues")), "[]");
    EXPECT_EQ(renamed.at("ready"), 1);
    const json::value outside = preview(true, elsewhere / "tree");
    EXPECT_EQ(json::serialize(outside.at("moves").at(2).at("issues")), R"(["outside_library_folders"])");
    EXPECT_EQ(outside.at("moves").at(2).at("blocked"), true);
    EXPECT_EQ(outside.at("ready"), 0);
    const json::value inside = preview(true, lib / "tree");
    EXPECT_EQ(json::serialize(inside.at("moves").at(2).at("issues")), "[]");
    EXPECT_EQ(inside.at("ready"), 1);
    // The stray file and the link stay blocked wherever the destination is; only b.flac depended
    // on it.
    EXPECT_EQ(inside.at("blocked"), 2);

    // With no files an empty pattern is accepted and gives an empty plan, while an unknown field
    // in the pattern is refused even then.
    EXPECT_EQ(ok("preview_rename", R"({"files":[],"pattern":"","restructure":false})").at("moves").as_array().size(), 0u);
    EXPECT_EQ(error("preview_rename", R"({"files":[],"pattern":"{x}","restructure":true})"),
              "Champ inconnu : « x ». Champs disponibles : artist, albumartist, album, title, year, genre, track, disc, "
              "composer, ext");
    // A destination of blanks counts as none.
    EXPECT_EQ(error("preview_rename", R"({"files":[],"pattern":"{title}","restructure":true,"libraryRoot":"   "})"),
              "Aucun dossier de destination.");
    EXPECT_NE(error("preview_rename", R"({"files":[{"path":"/a"}],"pattern":"","restructure":false})").find("tags"),
              std::string::npos);
    // Each field is listed once and in alphabetical order: title appears twice in the pattern, and
    // disc and artist are found inside their brackets.
    EXPECT_EQ(ok("check_pattern", R"({"pattern":"{title} [{disc}] {title|artist}"})"), (json::array{"artist", "disc", "title"}));
    // Each file waits for the other's place, so no order can free a target first.
    EXPECT_EQ(error("order_moves", R"({"moves":[["/a","/b"],["/b","/a"]]})"),
              "2 fichiers forment une permutation circulaire. Renommez-les en deux fois.");
}

TEST_F(RenameTest, JournalListRetentionAndCancellation) {
    auto& p = pool();
    for (int i = 0; i < 52; ++i) {
        const auto id = repository::batch::create_batch(p, std::nullopt, "tags", std::nullopt, 1);
        repository::batch::insert_tag_item(p, id, "/f", "/f", "{}");
        // The times are set by hand, one minute apart; batches created in one quick loop could
        // share a time and leave "oldest" undecided.
        sql("UPDATE batch_journal SET created_at = datetime('2026-01-01', '+" + std::to_string(i) + " minutes') WHERE id = '" + id + "'");
    }
    repository::batch::prune_batches(p);
    // 52 batches less the 50 that are kept leaves two to drop, those of minutes 0 and 1, so the
    // oldest left is from minute 2. Their items go with them, as the next count shows.
    EXPECT_EQ(cli("SELECT count(*), min(created_at) FROM batch_journal"), "50|2026-01-01 00:02:00\n");
    EXPECT_EQ(cli("SELECT count(*) FROM batch_journal_items"), "50\n");
    EXPECT_EQ(ok("list_batch_journal", "{}").as_array().size(), 20u);
    EXPECT_EQ(ok("list_batch_journal", R"({"limit":null})").as_array().size(), 20u);
    EXPECT_EQ(ok("list_batch_journal", R"({"limit":0})").as_array().size(), 0u);
    // A negative limit lists everything, as a negative LIMIT does in SQLite. A missing limit and
    // null both mean 20, while 0 means none.
    EXPECT_EQ(ok("list_batch_journal", R"({"limit":-1})").as_array().size(), 50u);
    const json::value newest = ok("list_batch_journal", R"({"limit":1})").at(0);
    EXPECT_EQ(newest.at("created_at"), "2026-01-01 00:51:00");
    EXPECT_TRUE(newest.at("pattern").is_null());

    LogCapture log;
    EXPECT_EQ(ok("cancel_batch", R"({"jobId":"job-1"})"), false);
    auto flag = std::make_shared<std::atomic<bool>>(false);
    {
        // Registers a flag the way a running batch would. The map is shared between threads, so it
        // is changed under its mutex, and the lock ends before the command needs it.
        std::lock_guard lock(cancel_flags->mutex);
        cancel_flags->flags["job-1"] = flag;
    }
    EXPECT_EQ(ok("cancel_batch", R"({"jobId":"job-1"})"), true);
    EXPECT_TRUE(flag->load());
    // A second request is still accepted: the command raises the flag but leaves it registered.
    EXPECT_EQ(ok("cancel_batch", R"({"jobId":"job-1"})"), true);
    // Two lines for the two accepted requests. The capture has run since before the first call, so
    // this also shows that an unknown job logs nothing.
    EXPECT_EQ(log.messages("tavrelo_lib::commands::tags::batch_command"),
              std::vector<std::string>(2, "🛑 Annulation demandée pour le lot job-1"));
    EXPECT_EQ(ok("cancel_batch", R"({"jobId":"JOB-1"})"), false);
}

TEST_F(RenameTest, TagUndoRestoresSnapshotsAsReadersSeeThem) {
    const fs::path song = lib / "tagged.flac";
    ASSERT_TRUE(make_audio(song, {"-metadata", "title=New", "-metadata", "album=Changed", "-metadata", "date=2020"}));
    const fs::path loose = lib / "loose.flac";
    ASSERT_TRUE(make_audio(loose, {"-metadata", "title=Loose now"}));
    listed(song);
    listed(loose);
    auto& p = pool();
    const auto id = repository::batch::create_batch(p, std::nullopt, "tags", std::nullopt, 4);
    // A snapshot of the tags before the change. A null says that the file had no such tag, so the
    // undo must remove the present album and not keep it.
    repository::batch::insert_tag_item(p, id, song.string(), song.string(),
                                       R"({"title":"Old","artist":"Band","album":null,"year":"1999","track_number":3})");
    // The path does not exist and the snapshot is unreadable; the message reported below is about
    // the snapshot.
    repository::batch::insert_tag_item(p, id, "/nowhere.flac", "/nowhere.flac", "not json");
    // A key that appears twice makes the snapshot unreadable: neither title is chosen. The next
    // item is for the same file and still succeeds.
    repository::batch::insert_tag_item(p, id, loose.string(), loose.string(), R"({"title":"Loose","title":"Twice"})");
    repository::batch::insert_tag_item(p, id, loose.string(), loose.string(), R"({"title":"Loose before"})");
    const json::value undone = ok("undo_batch", R"({"batchId":)" + js(id) + "}");
    EXPECT_EQ(undone.at("succeeded"), 2);
    // Restoring tags moves no file, so there are no path pairs to report.
    EXPECT_TRUE(undone.at("moved").as_array().empty());
    const auto& failed = undone.at("failed").as_array();
    ASSERT_EQ(failed.size(), 2u);
    // Failures follow the order of the journal here, unlike the moves, which are undone from the
    // last to the first.
    EXPECT_EQ(failed[0].at("path"), "/nowhere.flac");
    EXPECT_EQ(std::string(failed[0].at("message").as_string()).rfind("Journal illisible : ", 0), 0u);
    EXPECT_EQ(std::string(failed[1].at("message").as_string()).rfind("Journal illisible : ", 0), 0u);

    const auto flac = run_process({"metaflac", "--export-tags-to=-", song.string()}).out;
    EXPECT_NE(flac.find("TITLE=Old\n"), std::string::npos) << flac;
    EXPECT_NE(flac.find("ARTIST=Band\n"), std::string::npos) << flac;
    EXPECT_EQ(flac.find("ALBUM="), std::string::npos) << flac;
    const auto view = mutagen_view(song);
    EXPECT_EQ(mutagen_tag(view, "TITLE"), "Old");
    EXPECT_EQ(mutagen_tag(view, "ALBUM"), "");
    EXPECT_EQ(mutagen_tag(view, "TRACKNUMBER"), "3");
    // Matches the value under whatever key it was written to; the check below makes sure that no
    // other date key still holds 2020.
    EXPECT_NE(flac.find("=1999\n"), std::string::npos) << flac;
    EXPECT_EQ(flac.find("2020"), std::string::npos) << flac;
    EXPECT_EQ(mutagen_tag(mutagen_view(loose), "TITLE"), "Loose before");
    EXPECT_EQ(cli("SELECT count(*) FROM batch_journal_items WHERE status = 'undone'"), "2\n");
    // Two entries failed, yet the batch is used up. This differs from an undo of moves, which
    // stays open until the skipped files are back.
    EXPECT_EQ(error("undo_batch", R"({"batchId":)" + js(id) + "}"), "Ce lot a déjà été annulé.");
}

TEST_F(RenameTest, CleanTagsAndAuditThroughTheCommands) {
    // "01 - the_end" loses its number, then its underscore, and ends as "The End" although
    // title_case is listed first. "Fine" is not in the answer: only changed values are returned.
    EXPECT_EQ(ok("clean_tags", R"({"values":[["a","01 - the_end"],["b","Fine"]],"rules":["title_case","leading_number","underscores"]})"),
              json::parse(R"([["a","The End"]])"));
    // An unknown rule is ignored and not refused, so nothing changes and the list is empty.
    EXPECT_EQ(ok("clean_tags", R"({"values":[["a","x_y"]],"rules":["nope"]})"), json::array{});
    EXPECT_NE(error("clean_tags", R"({"values":[{"a":1}],"rules":[]})").find("values"), std::string::npos);

    EXPECT_EQ(ok("audit_library", R"({"libraryId":1})"), json::parse(R"({"scanned":0,"groups":[]})"));
    // The first row is complete. In the second the title is empty, the cover is a blank, and the
    // track number 5000000000 does not fit in 32 bits; the report counts all three as missing.
    sql("INSERT INTO library_cache (path, title, artist, album, year, track_number, thumbnail_path) VALUES "
        "('/m/a.flac', 'A', 'X', 'Al', '2000', 1, 'c'), ('/m/b.MP3', '', 'X', 'Al', '2001', 5000000000, ' ')");
    // The third file is marked as not available, so only two of the three are scanned.
    sql("INSERT INTO library_files (id, library_id, path, filename, extension, size, status, cache_id, is_available) VALUES "
        "('a', 1, '/m/a.flac', 'a.flac', 'flac', 1, 'indexed', (SELECT id FROM library_cache WHERE path = '/m/a.flac'), 1), "
        "('b', 1, '/m/b.MP3', 'b.MP3', 'MP3', 1, 'indexed', (SELECT id FROM library_cache WHERE path = '/m/b.MP3'), 1), "
        "('c', 1, '/m/c.flac', 'c.flac', 'flac', 1, 'indexed', (SELECT id FROM library_cache WHERE path = '/m/a.flac'), 0)");
    const json::value report = ok("audit_library", R"({"libraryId":1})");
    EXPECT_EQ(report.at("scanned"), 2);
    // The groups run from essential through incomplete to coherence. Samples are file names,
    // except for the year mismatch (2000 against 2001), which names the album and lists both of
    // its files.
    EXPECT_EQ(json::serialize(report.at("groups")),
              R"([{"kind":"missing_title","severity":"essential","count":1,"paths":["/m/b.MP3"],"samples":["b.MP3"]},)"
              R"({"kind":"missing_track_number","severity":"incomplete","count":1,"paths":["/m/b.MP3"],"samples":["b.MP3"]},)"
              R"({"kind":"missing_cover","severity":"incomplete","count":1,"paths":["/m/b.MP3"],"samples":["b.MP3"]},)"
              R"({"kind":"album_year_mismatch","severity":"coherence","count":2,"paths":["/m/a.flac","/m/b.MP3"],"samples":["Al"]}])");
}

}  // namespace
}  // namespace tavrelo::test
