// The play queue through the real command table on a real database:
// loading with its repairs, the state row, the edits, and a restart.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "commands/library/browse_support.hpp"
#include "helper/database/sqlite.hpp"
#include "repository/queue/queue_track_repository.hpp"
#include "service/queue/queue_loading.hpp"
#include "support/queue_reference.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

std::string entry(std::string_view id, int position, std::string_view path, std::string_view title = "T",
                  std::string_view rest = R"("artist":"A","duration":1.5,"cover":"/c.jpg")") {
    return R"({"queueId":")" + std::string(id) + R"(","profilId":1,"position":)" + std::to_string(position) +
           R"(,"path":)" + json::serialize(json::string(path)) + R"(,"title":)" +
           json::serialize(json::string(title)) + (rest.empty() ? "" : ",") + std::string(rest) + "}";
}

class QueueTest : public BrowseTest {
protected:
    void replace(std::int64_t profil, const std::vector<std::string>& entries) {
        std::string list = "[";
        for (std::size_t i = 0; i < entries.size(); ++i) list += (i ? "," : "") + entries[i];
        list += "]";
        ok("replace_queue_tracks", R"({"profilId":)" + std::to_string(profil) + R"(,"payload":)" + list + "}");
    }
    json::array tracks(std::int64_t profil = 1) {
        return ok("get_queue", R"({"profilId":)" + std::to_string(profil) + "}").at("tracks").as_array();
    }
    std::vector<std::string> field(const json::array& list, std::string_view key) {
        std::vector<std::string> out;
        for (const auto& t : list) out.push_back(json::serialize(t.at(key)));
        return out;
    }
    void cache(std::string_view path, std::string_view title, std::string_view thumb = "/thumb.jpg") {
        sql("INSERT INTO library_cache (path, title, artist, duration, thumbnail_path) VALUES (" +
            sql_text(std::string(path)) + ", " + sql_text(std::string(title)) + ", 'Cache artist', 99.5, " +
            sql_text(std::string(thumb)) + ")");
    }
    void file(std::string_view id, std::string_view path, std::optional<std::string> cache_path = {}) {
        const std::string p = sql_text(std::string(path));
        const std::string c = sql_text(cache_path ? *cache_path : std::string(path));
        sql("INSERT INTO library_files (id, library_id, path, filename, extension, size, status, cache_id) VALUES (" +
            sql_text(std::string(id)) + ", 7, " + p + ", 'f', 'flac', 1, 'indexed', "
            "(SELECT id FROM library_cache WHERE path = " + c + "))");
    }
    void folder(std::string_view path) {
        sql("INSERT INTO library_dirs (library_id, path, name) VALUES (7, " + sql_text(std::string(path)) + ", 'd')");
    }
};

TEST_F(QueueTest, NewDatabaseAndMissingStateRow) {
    EXPECT_EQ(call("get_queue", R"({"profilId":1})"),
              R"(ok:{"profilId":1,"currentIndex":-1,"isShuffled":false,"repeatMode":"off","tracks":[]})");
    EXPECT_EQ(call("get_queue", R"({"profilId":42})"),
              "Lecture de l'état de la file impossible : no rows returned by a query that expected to return at least one row");
    // State updates for a profile without a row succeed and change nothing;
    // entries cannot be stored for it.
    EXPECT_EQ(call("update_queue_state_shuffled", R"({"profilId":42,"isShuffled":true})"), "ok:null");
    EXPECT_EQ(call("clear_queue", R"({"profilId":42})"), "ok:null");
    EXPECT_NE(call("add_queue_track", R"({"profilId":42,"payload":)" + entry("x", 0, "/a.flac") + "}"), "ok:null");
    EXPECT_EQ(cli("SELECT count(*) FROM queue_tracks"), "0\n");
}

TEST_F(QueueTest, EditsStoreWhatTheyReceiveAndSurviveARestart) {
    // Positions as sent (5, 1, 3), the payload's own profile ignored.
    replace(1, {entry("a", 5, "/m/a.flac"), R"({"queueId":"b","profilId":9,"position":1,"path":"/m/b.flac","title":"B","artist":null,"duration":null,"cover":null})",
                entry("c", 3, "/m/c.flac")});
    EXPECT_EQ(field(tracks(), "queueId"), (std::vector<std::string>{"\"b\"", "\"c\"", "\"a\""}));
    EXPECT_EQ(cli("SELECT queue_id, profil_id, position, quote(artist), quote(cover) FROM queue_tracks ORDER BY queue_id"),
              "a|1|5|'A'|'/c.jpg'\nb|1|1|NULL|NULL\nc|1|3|'A'|'/c.jpg'\n");

    // A duplicate position is stored; removal leaves a gap.
    ok("add_queue_track", R"({"profilId":1,"payload":)" + entry("d", 3, "/m/d.flac") + "}");
    ok("remove_queue_track", R"({"profilId":1,"queueId":"c"})");
    ok("remove_queue_track", R"({"profilId":1,"queueId":"nope"})");
    EXPECT_EQ(cli("SELECT group_concat(position, ',') FROM (SELECT position FROM queue_tracks ORDER BY position)"),
              "1,3,5\n");

    // State: an index past the end is stored, any repeat word is stored.
    ok("update_queue_state_index", R"({"profilId":1,"currentIndex":5})");
    ok("update_queue_state_shuffled", R"({"profilId":1,"isShuffled":true})");
    ok("update_queue_state_repeat_mode", R"({"profilId":1,"repeatMode":"sometimes"})");
    EXPECT_EQ(cli("SELECT current_index, is_shuffled, repeat_mode FROM queue_state WHERE profil_id = 1"),
              "5|1|sometimes\n");

    // A restart: a fresh process reads the same queue.
    const std::string again = invoke("get_queue", R"({"profilId":1})");
    EXPECT_NE(again.find(R"("currentIndex":5,"isShuffled":true,"repeatMode":"sometimes")"), std::string::npos) << again;
    EXPECT_LT(again.find(R"("queueId":"b")"), again.find(R"("queueId":"d")")) << again;

    // Clearing keeps shuffle and repeat.
    ok("clear_queue", R"({"profilId":1})");
    EXPECT_EQ(cli("SELECT current_index, is_shuffled, repeat_mode, (SELECT count(*) FROM queue_tracks) FROM queue_state"),
              "-1|1|sometimes|0\n");
}

TEST_F(QueueTest, FailingReplacementKeepsThePreviousList) {
    replace(1, {entry("a", 0, "/m/a.flac")});
    const std::vector<std::string> bad_lists{
        "[" + entry("x", 0, "/x") + "," + entry("x", 1, "/y") + "]",  // one id twice
        R"([{"queueId":"y","position":0}])",                         // not an entry
        R"("nope")",
    };
    for (const auto& list : bad_lists) {
        EXPECT_NE(call("replace_queue_tracks", R"({"profilId":1,"payload":)" + list + "}"), "ok:null") << list;
        EXPECT_EQ(cli("SELECT group_concat(queue_id) FROM queue_tracks"), "a\n") << list;
    }
    EXPECT_NE(call("update_queue_state_index", R"({"profilId":1,"currentIndex":4294967296})").find("currentIndex"),
              std::string::npos);
    EXPECT_NE(call("update_queue_state_shuffled", R"({"profilId":1,"isShuffled":1})").find("isShuffled"),
              std::string::npos);
    // An empty replacement empties the list and leaves the state alone.
    replace(1, {});
    EXPECT_EQ(cli("SELECT count(*) FROM queue_tracks"), "0\n");
}

TEST_F(QueueTest, LoadingFillsGapsFromTheLibraryAndWritesBackOnce) {
    library(7);
    cache("/m/known.flac", "Known title");
    file("f1", "/m/known.flac");
    cache("/m/only-cache.flac", "Cache title");
    const std::string none = R"("artist":null,"duration":null,"cover":null)";
    replace(1, {
                   entry("t1", 0, "/m/known.flac", "known.flac", none),             // file-name title, gaps
                   entry("t2", 1, "/m/known.flac", "Mine", R"("artist":"A","duration":2,"cover":"/images/no-cd.png")"),
                   entry("t3", 2, "/m/only-cache.flac", "Inconnu", R"("artist":"A","duration":2,"cover":"/c.jpg")"),
                   entry("t4", 3, "/m/unknown.flac", "", R"("artist":"A","duration":2,"cover":"/images/x.png")"),
               });
    const json::array list = tracks();
    EXPECT_EQ(field(list, "title"),
              (std::vector<std::string>{"\"Known title\"", "\"Mine\"", "\"Cache title\"", "\"\""}));
    EXPECT_EQ(field(list, "artist"), (std::vector<std::string>{"\"Cache artist\"", "\"A\"", "\"A\"", "\"A\""}));
    EXPECT_EQ(field(list, "cover"),
              (std::vector<std::string>{"\"/thumb.jpg\"", "\"/thumb.jpg\"", "\"/c.jpg\"", "\"/images/x.png\""}));
    EXPECT_EQ(cli("SELECT queue_id, title, artist, duration, cover FROM queue_tracks WHERE queue_id IN ('t1','t2') ORDER BY 1"),
              "t1|Known title|Cache artist|99.5|/thumb.jpg\nt2|Mine|A|2.0|/thumb.jpg\n");

    // A second load finds nothing to change; its answer text is the record's own.
    service::queue::LoadFigures figures;
    auto state = service::queue::load_repaired_queue(pool(), 1, &figures);
    EXPECT_EQ(figures.repaired, 0u);
    state.tracks.at(3).title = std::string("quote \" back \\ line \n nul ") + '\0' + std::string(300, '\x01');
    EXPECT_EQ(service::queue::queue_answer_text(state), entity::record::to_json_text(state));
}

// The file cache stands in for gaps as the join on it reads them, looked up
// only for the entries that have a gap, and nothing of it is written back.
TEST_F(QueueTest, FileCacheFillsAnswerWhatTheJoinReadsAndOnlyGapsAreLookedUp) {
    sql("INSERT INTO library_cache (path, title, artist, duration, thumbnail_path) VALUES "
        "('/m/full.flac', 'Cache', 'Cache artist', 99.5, '/thumb.jpg'), "
        "('/m/bare.flac', NULL, NULL, NULL, NULL), ('/m/odd \"\\ é.flac', 'Odd', NULL, 3.0, NULL)");
    const std::vector<std::string> stored{
        "('a', 0, '/m/full.flac', 'Inconnu', NULL, NULL, NULL)",
        "('b', 1, '/m/full.flac', '', 'Mine', NULL, '/c.jpg')",
        "('c', 2, '/m/full.flac', 'Title', 'Mine', 2.0, NULL)",
        "('d', 3, '/m/full.flac', 'Inconnu', 'Mine', 2.0, '/c.jpg')",  // the title alone
        "('e', 4, '/m/full.flac', 'Title', 'Mine', 2.0, '/c.jpg')",    // nothing to fill
        "('f', 5, '/m/bare.flac', 'Inconnu', NULL, NULL, NULL)",
        "('g', 6, '/m/none.flac', '', NULL, 4.0, NULL)",
        "('h', 7, '/m/odd \"\\ é.flac', 'Inconnu', 'Mine', NULL, NULL)",
        "('i', 8, '/M/FULL.FLAC', 'Inconnu', NULL, NULL, NULL)",  // paths compare exactly
        "('j', 9, 'remote://3/x', 'Inconnu', NULL, NULL, NULL)",
    };
    for (const auto& row : stored)
        sql("INSERT INTO queue_tracks (queue_id, position, path, title, artist, duration, cover) VALUES " +
            row);
    const std::string before = cli("SELECT * FROM queue_tracks ORDER BY position");

    auto joined = entity::record::from_rows<entity::QueueTrack>(
        pool().fetch_all(test::kQueueJoinReference, helper::database::params(1)));
    service::queue::LoadFigures figures;
    auto state = service::queue::load_repaired_queue(pool(), 1, &figures);
    ASSERT_EQ(state.tracks.size(), stored.size());
    EXPECT_EQ(entity::record::to_json_text(state.tracks), entity::record::to_json_text(joined));
    EXPECT_EQ(state.tracks.at(3).title, "Cache");
    EXPECT_EQ(figures.cache_lookups, 1u);
    EXPECT_EQ(figures.repaired, 0u);
    EXPECT_EQ(cli("SELECT * FROM queue_tracks ORDER BY position"), before);

    // A queue without gaps is not looked up at all.
    sql("DELETE FROM queue_tracks WHERE queue_id <> 'e'");
    service::queue::load_repaired_queue(pool(), 1, &figures);
    EXPECT_EQ(figures.cache_lookups, 0u);
    EXPECT_EQ(figures.lookups, 0u);
}

TEST_F(QueueTest, LookupsGoInSlicesOf400) {
    library(7);
    std::vector<std::string> entries;
    for (int i = 0; i < 401; ++i) entries.push_back(entry("e" + std::to_string(i), i, "/m/" + std::to_string(i) + ".flac", "T", ""));
    // A record the file cache of the same path does not hold: only the
    // library look-up finds it.
    cache("/cache/400", "Last");
    file("f400", "/m/400.flac", "/cache/400");
    // And one in the first, full slice.
    cache("/cache/7", "Seventh", "/seven.jpg");
    file("f7", "/m/7.flac", "/cache/7");
    // An entry that needs no look-up of its own still takes the record its
    // path got: its placeholder title is filled.
    entries.push_back(entry("whole", 401, "/m/400.flac", "Inconnu"));
    replace(1, entries);
    service::queue::LoadFigures figures;
    auto state = service::queue::load_repaired_queue(pool(), 1, &figures);
    EXPECT_EQ(figures.lookups, 2u);
    EXPECT_EQ(figures.repaired, 3u);
    EXPECT_EQ(state.tracks.at(7).cover, "/seven.jpg");
    EXPECT_EQ(state.tracks.at(400).cover, "/thumb.jpg");
    EXPECT_EQ(state.tracks.at(401).title, "Last");
    EXPECT_EQ(state.tracks.at(401).cover, "/c.jpg");
}

TEST_F(QueueTest, EntriesThroughALinkedFolderTakeTheStoredForm) {
    library(7);
    const fs::path real = root.path() / "disk";
    fs::create_directories(real / "Music" / "Jazz");
    fs::create_directories(real / "Musique");
    const fs::path link = root.path() / "link";
    fs::create_directory_symlink(real, link);
    const std::string stored = (link / "Music").string();
    const std::string stored_jazz = (link / "Music" / "Jazz").string() + "/";
    folder(stored);
    folder(stored_jazz);
    folder((root.path() / "gone").string());
    const std::string resolved = (real / "Music").string();
    replace(1, {
                   entry("a", 0, resolved + "/Album/01.flac"),
                   entry("b", 1, resolved + "/Jazz/x.flac"),
                   entry("c", 2, (real / "Musique" / "01.flac").string()),  // components, not characters
                   entry("d", 3, stored + "/kept.flac"),
                   entry("e", 4, "remote://3/abc"),
                   // Filled by the library under the path it is brought back to.
                   entry("f", 5, resolved + "/Album/02.flac", "Inconnu", R"("artist":null,"duration":null,"cover":null)"),
               });
    cache(stored + "/Album/02.flac", "Linked title");
    file("f2", stored + "/Album/02.flac");
    const json::array list = tracks();
    EXPECT_EQ(field(list, "path"),
              (std::vector<std::string>{json::serialize(json::string(stored + "/Album/01.flac")),
                                        json::serialize(json::string(stored_jazz + "x.flac")),
                                        json::serialize(json::string((real / "Musique" / "01.flac").string())),
                                        json::serialize(json::string(stored + "/kept.flac")), "\"remote://3/abc\"",
                                        json::serialize(json::string(stored + "/Album/02.flac"))}));
    EXPECT_EQ(field(list, "title").back(), "\"Linked title\"");
    EXPECT_EQ(field(list, "duration").back(), "9.95E1");
    EXPECT_EQ(cli("SELECT path FROM queue_tracks WHERE queue_id = 'a'"), stored + "/Album/01.flac\n");

    // Once stored, nothing lies outside a stored folder but the unheld entry.
    service::queue::LoadFigures figures;
    service::queue::load_repaired_queue(pool(), 1, &figures);
    EXPECT_EQ(figures.repaired, 0u);

    // Without any orphan the folders are not resolved at all.
    replace(1, {entry("a", 0, stored + "/Album/01.flac")});
    service::queue::load_repaired_queue(pool(), 1, &figures);
    EXPECT_FALSE(figures.folders_resolved);
}

TEST_F(QueueTest, WriteBackNeverUndoesAnEditMadeMeanwhile) {
    library(7);
    cache("/m/a.flac", "Filled");
    file("fa", "/m/a.flac");
    replace(1, {entry("a", 0, "/m/a.flac", "", R"("artist":null,"duration":null,"cover":null)")});
    // The entry is removed and another added between load and write-back:
    // simulated by writing back a stale repaired copy by queue id.
    entity::QueueTrack stale;
    stale.queue_id = "a";
    stale.path = "/m/a.flac";
    stale.title = "Filled";
    ok("remove_queue_track", R"({"profilId":1,"queueId":"a"})");
    ok("add_queue_track", R"({"profilId":1,"payload":)" + entry("b", 0, "/m/b.flac") + "}");
    EXPECT_EQ(repository::queue::update_repaired_queue_tracks(pool(), 1, {{&stale, true}}), 0u);
    EXPECT_EQ(cli("SELECT group_concat(queue_id) FROM queue_tracks"), "b\n");
}

TEST(QueueRebase, ComponentsDecide) {
    struct Case {
        const char* path;
        const char* canonical;
        const char* stored;
        const char* expected;
    };
    const Case cases[] = {
        {"/d/Music/A/01.flac", "/d/Music", "/l/Music", "/l/Music/A/01.flac"},
        {"/d/Music/A/01.flac", "/d/Music", "/l/Music/", "/l/Music/A/01.flac"},
        {"/d/Music/x.flac", "/d/Mus", "/l", ""},
        {"/d//Music/x.flac", "/d/Music/", "/", "/x.flac"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(service::queue::rebase_onto_stored_folder(c.path, c.canonical, c.stored), c.expected) << c.path;
}

// The answer written by hand is the record writer's text for every kind of
// value: nulls, reals of each form, extreme integers, escapes, no entries.
TEST(QueueAnswer, TextIsTheRecordWritersOwn) {
    const auto track = [](std::string id, std::optional<double> duration, std::optional<std::string> artist,
                          std::optional<std::string> cover) {
        entity::QueueTrack t;
        t.queue_id = std::move(id);
        t.profil_id = std::numeric_limits<std::int64_t>::min();
        t.position = std::numeric_limits<std::int32_t>::max();
        t.path = "/m/é \"x\"\\y.flac";
        t.title = std::string("t\x01\x1f\n\t", 5) + std::string(1, '\0');
        t.artist = std::move(artist);
        t.duration = duration;
        t.cover = std::move(cover);
        return t;
    };
    entity::QueueState empty;
    entity::QueueState full;
    full.profil_id = std::numeric_limits<std::int64_t>::max();
    full.current_index = -1;
    full.is_shuffled = true;
    full.repeat_mode = "a\"ll";
    for (double d : {0.0, -0.0, 1.0, 0.1, 1e21, 1e-7, 123456789012345680.0, 5e-324,
                     std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
        full.tracks.push_back(track("id-" + std::to_string(full.tracks.size()), d, "A", "/c.jpg"));
    full.tracks.push_back(track("", std::nullopt, std::nullopt, std::nullopt));
    full.tracks.push_back(track("", std::nullopt, "", ""));
    for (const auto* state : {&empty, &full})
        EXPECT_EQ(service::queue::queue_answer_text(*state), entity::record::to_json_text(*state));
}

}  // namespace
}  // namespace tavrelo::test
