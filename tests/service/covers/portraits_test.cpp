/*
 * Runs the artist and composer portrait lookups against a loopback server that plays both the
 * search service and the picture host. A lookup goes from the database row to a search, then to a
 * picture download, a file under the portraits folder and an update of the row. The tests read
 * back these traces: the returned path, the files, the rows, the count of searches and the log
 * lines. The fixture gives each test its own database copy, server and folder.
 */
#include "service/covers/portraits.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/metadata/web_service.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/library/deezer.hpp"
#include "helper/string/md5.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/pictures.hpp"
#include "support/service_config.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace covers = tavrelo::service::covers;
using tavrelo::test::TempDir;

namespace {

// 32 lowercase hex digits, a form of id the lookup accepts; the rejected ids in the first test
// differ from it in length, case or one character.
constexpr const char* kNew = "0123456789abcdef0123456789abcdef";

class Portraits : public ::testing::Test {
protected:
    // The template is copied before the pool opens it, and the picture bytes are read before a
    // lookup can make the server send them.
    void SetUp() override {
        fs::copy_file(tavrelo::test::migrated_database_template(), dir / "t.db");
        pool = tavrelo::test::open_test_pool(dir / "t.db");
        ASSERT_TRUE(tavrelo::test::make_picture(dir / "p.jpg", 200, 100, "orange"));
        picture = tavrelo::test::file_bytes(dir / "p.jpg");
        // image_url has three states here: NULL was never looked up, the empty text was looked up
        // without a result, and a path is a portrait already held. The insert prints nothing, so
        // any output, such as an SQL error, fails the setup.
        ASSERT_EQ(sql(std::string("INSERT INTO artists (id, name, name_normalized, sort_name, image_url) VALUES "
                                  "('") + kNew + "', 'Nouveau', 'nouveau', 'Nouveau', NULL),"
                      "('11111111111111111111111111111111', 'Vu', 'vu', 'Vu', ''),"
                      "('22222222222222222222222222222222', 'Mozart', 'mozart', 'Mozart', '/p/mozart.jpg'),"
                      "('33333333333333333333333333333333', 'Rien', 'rien', 'Rien', NULL),"
                      "('44444444444444444444444444444444', 'Lent', 'lent', 'Lent', NULL);"),
                  "");
    }
    std::string sql(const std::string& s) { return tavrelo::test::sqlite_cli(dir / "t.db", s); }
    // Counts searches only; picture downloads reach the same server but have another target.
    size_t searches() const {
        size_t n = 0;
        for (const auto& r : server.requests()) n += r.target.starts_with("/search/artist");
        return n;
    }

    TempDir dir;
    std::vector<std::uint8_t> picture;
    // Declared after picture, which the handler reads, and before services, whose initializer
    // needs the server's address. Members are built in this order and destroyed in reverse.
    tavrelo::test::LoopbackHttpServer server{[this](const tavrelo::test::SeenRequest& r, tavrelo::test::LoopbackConnection& c) {
        const std::string hit = R"({"data":[{"picture_xl":")" + server.url("/p.jpg") + R"("}]})";
        if (r.target == "/p.jpg") return c.respond(200, std::string(picture.begin(), picture.end()));
        if (!r.target.starts_with("/search/")) return c.respond(404, "");
        // The closing & makes the whole name match, not just its start. The names are
        // percent-encoded UTF-8, so É must arrive as %C3%89; a query encoded otherwise falls
        // through to the placeholder reply below.
        for (const char* q : {"q=Nouveau&", "q=Bach%2C%20J.S.&", "q=%C3%89rik%20Satie&"})
            if (r.target.find(q) != std::string::npos) return c.respond(200, hit);
        if (r.target.find("q=Lent&") != std::string::npos) return c.respond(429, "");
        // The search succeeds but its picture address gets the 404 above, which makes the download
        // the step that fails.
        if (r.target.find("q=Absent&") != std::string::npos)
            return c.respond(200, R"({"data":[{"picture_xl":")" + server.url("/gone.jpg") + R"("}]})");
        // Other names, such as Rien and Inconnu Total, get a picture address with nothing between
        // "artist/" and the size.
        c.respond(200, R"({"data":[{"picture_xl":"https://e/images/artist//500x500.jpg"}]})");
    }};
    tavrelo::test::ServiceConfigHome services{{{"deezer_url", server.base()}}};
    std::shared_ptr<tavrelo::helper::database::Pool> pool;
    // SetUp does not create this folder, so storing a portrait has to.
    fs::path portraits = dir / "artists";
};

TEST_F(Portraits, ArtistsAreLookedUpOnceAndRecorded) {
    // Stops the test if the configured address is not in force, before a lookup could go to
    // another host.
    ASSERT_EQ(tavrelo::core::metadata::service_bases().deezer, server.base());
    // Marks and paths already there: no request.
    EXPECT_EQ(covers::fetch_artist_image(*pool, "11111111111111111111111111111111", "Vu", portraits), std::nullopt);
    EXPECT_EQ(covers::fetch_artist_image(*pool, "22222222222222222222222222222222", "Mozart", portraits), "/p/mozart.jpg");
    EXPECT_EQ(searches(), 0u);

    const auto stored = covers::fetch_artist_image(*pool, kNew, "Nouveau", portraits);
    EXPECT_EQ(stored, (portraits / "full" / (std::string("artist_") + kNew + ".jpg")).string());
    EXPECT_EQ(tavrelo::test::file_bytes(*stored), picture);
    EXPECT_EQ(sql(std::string("SELECT image_url FROM artists WHERE id = '") + kNew + "'"), *stored + "\n");
    // Polled because the small copy may appear after the call has returned. The 200x100 source
    // becomes 250x125, so it is enlarged with its 2:1 shape kept.
    EXPECT_TRUE(tavrelo::test::eventually([&] {
        return tavrelo::test::identify(portraits / "1x" / (std::string("artist_") + kNew + ".jpg")) == "250 125 srgb 75";
    }));

    // A placeholder picture is no picture: remembered as the empty text.
    EXPECT_EQ(covers::fetch_artist_image(*pool, "33333333333333333333333333333333", "Rien", portraits), std::nullopt);
    // quote() prints '' for the empty text and NULL for a null, which would look the same without
    // it.
    EXPECT_EQ(sql("SELECT quote(image_url) FROM artists WHERE id = '33333333333333333333333333333333'"), "''\n");
    // A refused search is not remembered; a failed download neither.
    tavrelo::test::LogCapture log;
    EXPECT_EQ(covers::fetch_artist_image(*pool, "44444444444444444444444444444444", "Lent", portraits), std::nullopt);
    EXPECT_EQ(log.messages("tavrelo_lib::commands::library::library_command"),
              std::vector<std::string>{"[portraits] 'Lent' : HTTP 429 Too Many Requests"});
    // The row stays NULL, not empty, so it still counts as never looked up.
    EXPECT_EQ(sql("SELECT quote(image_url) FROM artists WHERE id = '44444444444444444444444444444444'"), "NULL\n");
    // An id with no row is still searched and stored.
    const auto uuid = "abcdefab-0000-4000-8000-0123456789ab";
    // The dashed form of an id is accepted too.
    EXPECT_TRUE(covers::fetch_artist_image(*pool, uuid, "Nouveau", portraits).has_value());

    // The name would find a picture, so the id alone causes the throw. The id becomes part of the
    // file name; the last one has the right length, 32, but ends in a slash.
    for (const char* bad : {"../../etc/x", "ABCDEF0123456789ABCDEF0123456789", "", "0123456789abcdef0123456789abcde/"})
        EXPECT_THROW(covers::fetch_artist_image(*pool, bad, "Nouveau", portraits), std::runtime_error) << bad;
}

TEST_F(Portraits, ComposersShareOneRowPerNameKey) {
    // An artist of the same key gives its portrait; nothing is written.
    EXPECT_EQ(covers::fetch_composer_image(*pool, "  MOZART ", portraits), "/p/mozart.jpg");
    EXPECT_EQ(sql("SELECT count(*) FROM composer_images"), "0\n");

    const auto bach = covers::fetch_composer_image(*pool, "Bach, J.S.", portraits);
    // The file is named after the MD5 of the name key, not of the name as typed: "Bach, J.S."
    // becomes "bach js".
    const auto file = portraits / "full" / ("composer_" + tavrelo::helper::string::md5_hex(std::string_view("bach js")) + ".jpg");
    EXPECT_EQ(bach, file.string());
    const size_t asked = searches();
    // The second spelling has the same key, so the stored row answers and the search count stays
    // put.
    EXPECT_EQ(covers::fetch_composer_image(*pool, "bach js", portraits), bach);
    EXPECT_EQ(searches(), asked);
    EXPECT_EQ(sql("SELECT name_key, image_url FROM composer_images"), "bach js|" + file.string() + "\n");

    EXPECT_TRUE(covers::fetch_composer_image(*pool, "Érik Satie", portraits).has_value());
    EXPECT_EQ(covers::fetch_composer_image(*pool, "Inconnu Total", portraits), std::nullopt);
    EXPECT_EQ(sql("SELECT quote(image_url) FROM composer_images WHERE name_key = 'inconnu total'"), "''\n");
    tavrelo::test::LogCapture log;
    EXPECT_EQ(covers::fetch_composer_image(*pool, "Absent", portraits), std::nullopt);
    // The message names the download step, which tells this failure from a refused search.
    EXPECT_EQ(log.messages("tavrelo_lib::commands::library::composer_command"),
              std::vector<std::string>{"[portraits] compositeur 'Absent' : téléchargement"});
}

}  // namespace
