/*
 * Runs the bulk download of album covers and of artist and composer portraits against local HTTP
 * servers that play the picture search. The base fixture provides the database, a runtime, an
 * event recorder and a server whose answers depend on the search text; the portrait fixture
 * replaces the rows and adds a second server. Each test drives a whole run with block_on and
 * compares its report, the sequence of events and the stored paths. One run at a time is allowed,
 * which the cancel test checks while a first run is held in its pause.
 */
#include "service/covers/cover_fetch.hpp"

#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>

#include <filesystem>
#include <future>
#include <mutex>

#include "app/app_handle.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/library/deezer.hpp"
#include "helper/string/md5.hpp"
#include "helper/task/background_tasks.hpp"
#include "helper/task/runtime.hpp"
#include "support/loopback_http_server.hpp"
#include "support/pictures.hpp"
#include "support/service_config.hpp"
#include "support/event_lines.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace covers = tavrelo::service::covers;
namespace task = tavrelo::helper::task;
using tavrelo::test::eventually;
using tavrelo::test::TempDir;

namespace {

using Events = tavrelo::test::EventLines;

// Member order matters: the server's handler reads `picture`, `services` needs the server's
// address, and `app` points to `rt`. The handler uses the picture only when a request comes, by
// which time SetUp has loaded it.
class BulkAlbumCovers : public ::testing::Test {
protected:
    void SetUp() override {
        task::set_current_runtime(&rt);
        fs::copy_file(tavrelo::test::migrated_database_template(), dir / "t.db");
        pool = tavrelo::test::open_test_pool(dir / "t.db");
        ASSERT_TRUE(tavrelo::test::make_picture(dir / "pic.jpg", 120, 120, "purple"));
        picture = tavrelo::test::file_bytes(dir / "pic.jpg");
        // Library 1 has four albums to fetch and one that is done; library 2 has nothing to fetch.
        // The album 'lost' names an artist that does not exist, so its search can use the title
        // alone.
        ASSERT_EQ(sql("INSERT INTO library (id, profil_id, name) VALUES (1, 1, 'M'), (2, 1, 'Vide');"
                      "INSERT INTO artists (id, name, name_normalized, sort_name) VALUES ('ar', 'Groupe', 'groupe', 'Groupe');"
                      "INSERT INTO library_albums (id, library_id, artist_id, title, title_normalized, cover_url) VALUES "
                      "('b', 1, 'ar', 'b', 'b', NULL), ('a', 1, 'ar', 'A', 'a', ''), ('q', 1, 'ar', 'Quota', 'quota', NULL),"
                      "('lost', 1, 'gone', 'Orphelin', 'orphelin', NULL), ('done', 1, 'ar', 'Fait', 'fait', '/x.jpg'),"
                      "('other', 2, 'ar', 'Autre', 'autre', '/y.jpg');"),
                  "");
    }
    // Clears the global pointer before `rt` is destroyed with the fixture.
    void TearDown() override { task::set_current_runtime(nullptr); }

    std::string sql(const std::string& s) { return tavrelo::test::sqlite_cli(dir / "t.db", s); }

    TempDir dir;
    std::vector<std::uint8_t> picture;
    // The first matching rule answers, so the particular searches must stand before the general
    // /search/ that finds nothing. Any other target, such as /gone.jpg, ends in the 404.
    tavrelo::test::LoopbackHttpServer server{[this](const tavrelo::test::SeenRequest& r, tavrelo::test::LoopbackConnection& c) {
        if (r.target == "/pic.jpg")
            return c.respond(200, std::string(picture.begin(), picture.end()));
        // Offers only cover_big, so a result without cover_xl must still be usable.
        if (r.target.starts_with("/search/album?q=Groupe%20b&"))
            return c.respond(200, R"({"data":[{"cover_big":")" + server.url("/pic.jpg") + R"("}]})");
        if (r.target.starts_with("/search/album?q=Orphelin&"))
            return c.respond(200, R"({"data":[{"cover_xl":")" + server.url("/gone.jpg") + R"("}]})");
        // The refusal arrives with status 200, so it can be recognized only from the error in the
        // body.
        if (r.target.starts_with("/search/album?q=Groupe%20Quota&"))
            return c.respond(200, R"({"error":{"type":"Exception","message":"Quota limit exceeded","code":4}})");
        if (r.target.starts_with("/search/")) return c.respond(200, R"({"data":[]})");
        c.respond(404, "");
    }};
    // Sends the searches to the loopback server through the service configuration.
    tavrelo::test::ServiceConfigHome services{{{"deezer_url", server.base()}}};
    task::Runtime rt{1, 2};
    std::shared_ptr<Events> events = std::make_shared<Events>();
    tavrelo::AppHandle app{events, &rt};
    std::shared_ptr<tavrelo::helper::database::Pool> pool;
    // Short pauses for tests that run to the end; the cancel test passes 60'000 instead.
    const covers::Pacing quick{5, 20};
};

// Of four albums, A has no result, Orphelin gets a picture address that answers 404, Quota is
// refused and b succeeds. A search without result is not an error, hence 1 found and 2 errors.
TEST_F(BulkAlbumCovers, WalksAlbumsWithoutCoverInTitleOrder) {
    const auto report = rt.block_on(covers::fetch_all_album_covers(pool, &app, 1, dir / "covers", quick));
    EXPECT_EQ(report.found, 1u);
    EXPECT_EQ(report.errors, 2u);  // the quota refusal, the missing picture
    EXPECT_FALSE(report.cancelled);
    const auto stored = sql("SELECT cover_url FROM library_albums WHERE id = 'b'");
    ASSERT_TRUE(stored.starts_with((dir / "covers" / "albums" / "full").string())) << stored;
    // The command line ends its output with a newline, so the last character is cut off to get the
    // path. The stored file must equal the served bytes.
    EXPECT_EQ(tavrelo::test::file_bytes(stored.substr(0, stored.size() - 1)), picture);
    // A failed album keeps its missing cover, so a later run will pick it up again.
    EXPECT_EQ(sql("SELECT id FROM library_albums WHERE cover_url IS NULL OR cover_url = '' ORDER BY id"), "a\nlost\nq\n");
    const auto path = stored.substr(0, stored.size() - 1);
    // Progress is sent before an album is tried and the ready event after its picture is stored.
    // Capitals sort before small letters, which puts "b" after "Quota".
    EXPECT_EQ(events->lines(),
              (std::vector<std::string>{
                  R"(album-cover-progress {"current":1,"total":4,"name":"A"})",
                  R"(album-cover-progress {"current":2,"total":4,"name":"Orphelin"})",
                  R"(album-cover-progress {"current":3,"total":4,"name":"Quota"})",
                  R"(album-cover-progress {"current":4,"total":4,"name":"b"})",
                  R"(album-cover-ready {"album_id":"b","cover_url":)" + boost::json::serialize(boost::json::value(path)) + "}",
                  R"(album-cover-complete {"found":1,"total":4,"errors":2,"cancelled":false})"}));

    // Nothing left to fetch in a library whose albums all have covers.
    const auto none = rt.block_on(covers::fetch_all_album_covers(pool, &app, 2, dir / "covers", quick));
    EXPECT_EQ(none.found + none.errors, 0u);
    // Still the six events of the first run: a run with nothing to fetch does not even send a
    // complete event.
    EXPECT_EQ(events->lines().size(), 6u);
}

// The first run sits in a very long pause after its first album while the test tries a second run
// and then cancels.
TEST_F(BulkAlbumCovers, ACancelEndsThePauseAndASecondRunIsRefused) {
    // block_on holds its thread until the run is over, so the first run needs a thread of its own.
    auto running = std::async(std::launch::async, [&] {
        return rt.block_on(covers::fetch_all_album_covers(pool, &app, 1, dir / "covers", {60'000, 60'000}));
    });
    // Waits for a request and an event, proof that the first run has started and holds the running
    // flag; trying the second run sooner could let it win.
    ASSERT_TRUE(eventually([&] { return server.request_count() >= 1 && !events->lines().empty(); }));
    try {
        // Asks for the other library and is still refused, so the limit applies to the task and
        // not to each library.
        rt.block_on(covers::fetch_all_album_covers(pool, &app, 2, dir / "covers", quick));
        FAIL() << "a second run started";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "deja_en_cours");
    }
    ASSERT_TRUE(task::request_cancel("album-covers"));
    // Bounded so that a cancel which fails to interrupt the pause is reported here; get() alone
    // would sit through the pause.
    ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto report = running.get();
    EXPECT_TRUE(report.cancelled);
    // A cancelled run still sends its complete event, with the full total of 4 rather than the
    // number of albums tried.
    EXPECT_EQ(events->lines().back(), R"(album-cover-complete {"found":0,"total":4,"errors":0,"cancelled":true})");
    // If the flag stayed set after a cancel, later runs would be refused as already in progress.
    EXPECT_FALSE(task::album_covers_task_flags().running.load());
}

}  // namespace

namespace {

class BulkPortraits : public BulkAlbumCovers {
protected:
    void SetUp() override {
        // The base rows must exist before they are replaced: its libraries are kept, and only the
        // albums and artists are deleted below.
        BulkAlbumCovers::SetUp();
        // The composer tags split on ";" and "/", are trimmed and compared without case, so "Bach"
        // and " BACH " are one name. Mozart already has a picture as an artist and is left out.
        // Bach, Ravel and Satie remain, and with Zed that makes the total of 4.
        ASSERT_EQ(sql("DELETE FROM library_albums; DELETE FROM artists;"
                      "INSERT INTO artists (id, name, name_normalized, sort_name, image_url) VALUES "
                      "('aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', 'Zed', 'zed', 'Zed', NULL),"
                      "('bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb', 'Amy', 'amy', 'Amy', ''),"
                      "('cccccccccccccccccccccccccccccccc', 'Mozart', 'mozart', 'Mozart', '/m.jpg');"
                      "INSERT INTO library_files (id, library_id, path, filename) VALUES "
                      "('f1', 1, '/1.flac', '1.flac'), ('f2', 1, '/2.flac', '2.flac'), ('f3', 1, '/3.flac', '3.flac');"
                      "INSERT INTO library_tracks (id, library_id, file_id, artist_id, title, title_normalized, tags) VALUES "
                      "('t1', 1, 'f1', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', '1', '1', '{\"composer\":\"Bach; Mozart\"}'),"
                      "('t2', 1, 'f2', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', '2', '2', '{\"composer\":\" BACH \"}'),"
                      "('t3', 1, 'f3', 'aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa', '3', '3', '{\"composer\":\"Satie / Ravel\"}');"),
                  "");
    }
    // Answers the artist searches itself but points the found pictures at the base server, which
    // serves /pic.jpg. Names without a rule, such as Satie, get an empty result.
    tavrelo::test::LoopbackHttpServer deezer{[this](const tavrelo::test::SeenRequest& r, tavrelo::test::LoopbackConnection& c) {
        const std::string hit = R"({"data":[{"picture_big":")" + server.url("/pic.jpg") + R"("}]})";
        if (r.target.starts_with("/search/artist?q=Zed&") || r.target.starts_with("/search/artist?q=Bach&"))
            return c.respond(200, hit);
        if (r.target.starts_with("/search/artist?q=Ravel&"))
            return c.respond(200, R"({"error":{"message":"Quota limit exceeded","code":4}})");
        c.respond(200, R"({"data":[]})");
    }};
};

TEST_F(BulkPortraits, ArtistsThenNewComposersInLowerCaseOrder) {
    // The base fixture directs searches to its own server, so this later configuration has to stay
    // alive for both runs.
    tavrelo::test::ServiceConfigHome to_deezer{{{"deezer_url", deezer.base()}}};
    const auto dir_artists = dir / "covers" / "artists";
    const auto report = rt.block_on(covers::fetch_all_artist_images(pool, &app, false, dir_artists, quick));
    // Zed and Bach are found and Ravel is refused; Satie simply has no result, which is not an
    // error.
    EXPECT_EQ(report.found, 2u);
    EXPECT_EQ(report.errors, 1u);
    // An artist's file is named after its id. A composer has no id, so the MD5 of the lower-case
    // name is used: "bach", although the event shows "Bach".
    const auto zed = (dir_artists / "full" / "artist_aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.jpg").string();
    const auto bach = (dir_artists / "full" / ("composer_" + tavrelo::helper::string::md5_hex(std::string_view("bach")) + ".jpg")).string();
    auto quoted = [](const std::string& p) { return boost::json::serialize(boost::json::value(p)); };
    EXPECT_EQ(events->lines(),
              (std::vector<std::string>{
                  R"(artist-image-progress {"current":1,"total":4,"name":"Zed"})",
                  R"(artist-image-ready {"artist_id":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","image_url":)" + quoted(zed) + "}",
                  R"(artist-image-progress {"current":2,"total":4,"name":"Bach"})",
                  R"(composer-image-ready {"name":"Bach","image_url":)" + quoted(bach) + "}",
                  R"(artist-image-progress {"current":3,"total":4,"name":"Ravel"})",
                  R"(artist-image-progress {"current":4,"total":4,"name":"Satie"})",
                  R"(artist-image-complete {"found":2,"total":4,"errors":1,"cancelled":false})"}));
    // Satie was asked without success and gets a row that remembers it. Ravel was refused and gets
    // none, so the refusal is not taken for a missing picture.
    EXPECT_EQ(sql("SELECT name_key || '=' || image_url FROM composer_images ORDER BY name_key"), "bach=" + bach + "\nsatie=\n");
    // quote() makes NULL visible as a word, so it cannot be confused with a blank text. The rows
    // come in name order: Amy, Mozart, Zed.
    EXPECT_EQ(sql("SELECT quote(image_url) FROM artists ORDER BY name"), "''\n'/m.jpg'\n'" + zed + "'\n");

    // With force, the names without a picture are asked again.
    const auto again = rt.block_on(covers::fetch_all_artist_images(pool, &app, true, dir_artists, quick));
    // The three names are Amy, whom the first run skipped because her image_url was not NULL, then
    // Ravel and Satie. Zed and Bach now have pictures and are not asked, and Ravel is refused
    // again, hence the one error.
    EXPECT_EQ(again.found, 0u);
    EXPECT_EQ(events->lines().back(), R"(artist-image-complete {"found":0,"total":3,"errors":1,"cancelled":false})");
}

}  // namespace
