// The podcast commands through the command driver, on the program's own
// database, against a feed server of the test.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "support/loopback_http_server.hpp"
#include "support/pictures.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
using tavrelo::test::run_process;
using tavrelo::test::TempDir;

namespace {

// Runs each command as a separate tavrelo_invoke process in a temporary data folder, then checks
// its JSON answer, the database and the files. A server in the test process serves a feed built
// here and its cover picture; raising `items` publishes more episodes between two commands.
// Nothing but the database and the files carries state from one command to the next, so tests
// change settings and rows with sql() between calls.
std::string feed(const std::string& image, int items) {
    std::string out = "<rss><channel><title>Ondes</title><image><url>" + image + "</url></image>";
    // The day is written as a zero followed by the number, so only 1 to 9 items give valid dates.
    // The highest number is the newest episode.
    for (int i = 1; i <= items; ++i)
        out += "<item><guid>g" + std::to_string(i) + "</guid><title>Numéro " + std::to_string(i) +
               "</title><pubDate>Mon, 0" + std::to_string(i) +
               " Jun 2026 08:00:00 GMT</pubDate><enclosure url=\"http://127.0.0.1:9/" + std::to_string(i) +
               ".mp3\" type=\"audio/mpeg\"/></item>";
    return out + "</channel></rss>";
}

class PodcastCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tavrelo::test::make_picture(home / "c.png", 32, 32, "green"));
        png = tavrelo::test::file_bytes(home / "c.png");
        // The first run of the driver creates the database, so it must come before the settings
        // row is inserted.
        ASSERT_EQ(run_process({invoke, "take_launch_commands", "{}"}, env).exit_code, 0);
        sql("INSERT INTO settings (key, value) VALUES ('podcasts', 'true')");
    }
    std::string sql(const std::string& s) { return tavrelo::test::sqlite_cli(db, s); }
    // A failed command is recorded and yields a null value, which is also what a command without a
    // result answers. Only the exit code check tells the two apart.
    boost::json::value call(const std::string& command, const std::string& args) {
        const auto r = run_process({invoke, command, args}, env);
        EXPECT_EQ(r.exit_code, 0) << command << ": " << r.out << r.err;
        return r.exit_code == 0 ? boost::json::parse(r.out) : boost::json::value();
    }
    // The message is looked for in both output streams together, so callers search with find() and
    // don't depend on which one carried it.
    std::string failure(const std::string& command, const std::string& args) {
        const auto r = run_process({invoke, command, args}, env);
        EXPECT_EQ(r.exit_code, 1) << r.out;
        return r.out + r.err;
    }

    // The environment and the paths below are built from this folder, so it has to be declared
    // before them.
    TempDir home;
    std::map<std::string, std::string> env{{"XDG_DATA_HOME", home.path().string()}, {"DISPLAY", ""}};
    std::string invoke = tavrelo::test::built_program("tavrelo_invoke").string();
    fs::path data = home / "io.tavrelo.desktop-player";
    fs::path db = data / "tavrelo.db";
    std::vector<std::uint8_t> png;
    // Atomic because the test changes it while the server's handler, running on another thread,
    // reads it.
    std::atomic<int> items{2};
    // Declared last, so it is destroyed first, while the picture bytes and the item count its
    // handler reads still exist.
    tavrelo::test::LoopbackHttpServer server{[this](const tavrelo::test::SeenRequest& r, tavrelo::test::LoopbackConnection& c) {
        if (r.target == "/c.png") return c.respond(200, std::string(png.begin(), png.end()));
        if (r.target == "/feed") return c.respond(200, feed(server.url("/c.png"), items));
        c.respond(404, "");
    }};
};

TEST_F(PodcastCommands, SubscribeReadRefreshAndUnsubscribe) {
    const auto podcast = call("podcast_subscribe", R"({"profilId":1,"url":")" + server.url("/feed") + R"("})").as_object();
    EXPECT_EQ(podcast.at("title").as_string(), "Ondes");
    EXPECT_EQ(podcast.at("episode_count").as_int64(), 2);
    // The episodes found on subscribing count as unplayed but not as new.
    EXPECT_EQ(podcast.at("new_count").as_int64(), 0);
    EXPECT_EQ(podcast.at("unplayed_count").as_int64(), 2);
    const auto id = podcast.at("id").as_int64();
    // The cover is kept as .jpg although the server sends a PNG.
    const fs::path cover = data / "covers" / "podcasts" / "full" / (std::to_string(id) + ".jpg");
    EXPECT_EQ(podcast.at("cover_path").as_string(), cover.string());

    // Subscribing again answers the same podcast without a request.
    const auto requests = server.request_count();
    EXPECT_EQ(call("podcast_subscribe", R"({"profilId":1,"url":")" + server.url("/feed") + R"("})").at("id"), id);
    EXPECT_EQ(server.request_count(), requests);

    EXPECT_EQ(call("get_podcasts", R"({"profilId":1})").as_array().size(), 1u);
    const auto episodes = call("get_podcast_episodes", R"({"podcastId":)" + std::to_string(id) + "}").as_array();
    ASSERT_EQ(episodes.size(), 2u);
    EXPECT_EQ(episodes[0].at("title").as_string(), "Numéro 2");
    EXPECT_TRUE(episodes[0].at("description").is_null());
    EXPECT_TRUE(call("get_podcast", R"({"podcastId":999})").is_null());

    items = 4;
    // The answer is the number of episodes added: the feed grew from 2 to 4.
    EXPECT_EQ(call("podcast_refresh", R"({"podcastId":)" + std::to_string(id) + "}"), 2);
    EXPECT_EQ(call("podcast_refresh", "{}"), 0);  // every feed; nothing new since
    // One entry although the show now has four episodes.
    EXPECT_EQ(call("get_podcast_latest", R"({"profilId":1})").as_array().size(), 1u);
    EXPECT_NE(failure("podcast_refresh", R"({"podcastId":999})").find("podcast inconnu"), std::string::npos);

    // A downloaded file in the show's folder, which goes with it.
    const auto path = sql("SELECT local_path FROM podcast_episodes WHERE guid = 'g1'");
    // The query output ends with a newline, which would otherwise become part of the file name.
    const fs::path file = path.substr(0, path.size() - 1);
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "audio";
    // Nothing was really downloaded, so the row is made to look as if it had been.
    sql("UPDATE podcast_episodes SET file_path = local_path WHERE guid = 'g1'");
    // The thumbnails, whether or not the driver's run made them.
    for (const char* size : {"1x", "2x"}) {
        fs::create_directories(data / "covers" / "podcasts" / size);
        std::ofstream(data / "covers" / "podcasts" / size / (std::to_string(id) + ".jpg")) << "jpg";
    }

    // Unsubscribing works with the feature off too.
    sql("UPDATE settings SET value = 'false' WHERE key = 'podcasts'");
    EXPECT_NE(failure("podcast_subscribe", R"({"profilId":1,"url":")" + server.url("/feed") + R"("})")
                  .find("podcasts désactivés dans les réglages"),
              std::string::npos);
    EXPECT_TRUE(call("podcast_unsubscribe", R"({"podcastId":)" + std::to_string(id) + "}").is_null());
    // The episodes go with their podcast; each count prints on its own line.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM podcasts; SELECT COUNT(*) FROM podcast_episodes;"), "0\n0\n");
    EXPECT_FALSE(fs::exists(file));
    // The show's folder goes as well, once its only file is deleted.
    EXPECT_FALSE(fs::exists(file.parent_path()));
    for (const char* size : {"full", "1x", "2x"})
        EXPECT_FALSE(fs::exists(data / "covers" / "podcasts" / size / (std::to_string(id) + ".jpg"))) << size;
    EXPECT_TRUE(call("podcast_unsubscribe", R"({"podcastId":999})").is_null());
}

TEST_F(PodcastCommands, PreviewStoresNothingAndClearHistoryForgetsTheListening) {
    // Nine items exceed what a preview lists: the count says 9, but only the 8 newest are given,
    // from "Numéro 9" down to "Numéro 2".
    items = 9;
    const auto preview = call("podcast_preview", R"({"url":")" + server.url("/feed") + R"("})").as_object();
    EXPECT_EQ(preview.at("title").as_string(), "Ondes");
    EXPECT_EQ(preview.at("episode_count").as_int64(), 9);
    const auto& briefs = preview.at("episodes").as_array();
    ASSERT_EQ(briefs.size(), 8u);
    EXPECT_EQ(briefs[0].at("title").as_string(), "Numéro 9");
    EXPECT_EQ(briefs[0].at("published_at").as_string(), "2026-06-09 08:00:00");
    EXPECT_EQ(briefs[7].at("title").as_string(), "Numéro 2");
    EXPECT_EQ(sql("SELECT COUNT(*) FROM podcasts"), "0\n");

    items = 2;
    const auto id = call("podcast_subscribe", R"({"profilId":1,"url":")" + server.url("/feed") + R"("})").at("id");
    // The first episode gets all the listening marks plus the new mark and a file, the second only
    // a position, so the check can tell what is cleared from what is kept.
    sql("UPDATE podcast_episodes SET played = 1, played_at = CURRENT_TIMESTAMP, is_new = 1, file_path = '/f' WHERE guid = 'g1';"
        "UPDATE podcast_episodes SET position = 120 WHERE guid = 'g2';"
        "UPDATE podcasts SET listen_hidden_at = CURRENT_TIMESTAMP;");
    EXPECT_TRUE(call("podcast_clear_history", R"({"profilId":1})").is_null());
    // For g1 the played flag, its date and the position are gone, while is_new and the file path
    // survive. The final 1 says that the show is no longer hidden from the listen list.
    EXPECT_EQ(sql("SELECT guid, played, played_at IS NULL, position, is_new, file_path FROM podcast_episodes ORDER BY guid;"
                  "SELECT listen_hidden_at IS NULL FROM podcasts"),
              "g1|0|1|0.0|1|/f\ng2|0|1|0.0|0|\n1\n");
    (void)id;
}

TEST_F(PodcastCommands, OpmlRoundTripIntoAnotherProfile) {
    call("podcast_subscribe", R"({"profilId":1,"url":")" + server.url("/feed") + R"("})");
    sql("INSERT INTO profil (id, name) VALUES (2, 'Autre')");
    const auto file = home / "abos.opml";
    EXPECT_EQ(call("podcast_export_opml", R"({"profilId":1,"path":")" + file.string() + R"("})"), 1);
    EXPECT_EQ(run_process({"xmllint", "--noout", file.string()}).exit_code, 0);
    // A feed parser from outside the program reads the address back, which shows that the export
    // is usable elsewhere and not just well formed. This needs xmllint and the Python module on
    // the machine.
    const auto listed = run_process({"/usr/bin/python3", "-c",
                                     "import listparser,sys\nprint([f.url for f in listparser.parse(sys.argv[1]).feeds])",
                                     file.string()});
    EXPECT_EQ(listed.out, "['" + server.url("/feed") + "']\n") << listed.err;

    // The file plus a broken address and a repeat; profile 1 follows the feed already.
    std::string text;
    {
        std::ifstream in(file);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // A replacement of length 0 inserts before the closing tag. The search text includes the two
    // spaces of the exporter's indentation, so a change to that layout breaks this line.
    text.replace(text.find("  </body>"), 0, "    <outline xmlUrl='ftp://x/y'/>\n    <outline xmlUrl='" + server.url("/gone") + "'/>\n");
    std::ofstream(file) << text;
    // The ftp address and the one answered with 404 both fail without stopping the import, and the
    // real feed is still added.
    EXPECT_EQ(boost::json::serialize(call("podcast_import_opml", R"({"profilId":2,"path":")" + file.string() + R"("})")),
              R"({"added":1,"existing":0,"failed":2})");
    // Subscriptions are per profile: the feed that was added for profile 2 already exists for
    // profile 1.
    EXPECT_EQ(boost::json::serialize(call("podcast_import_opml", R"({"profilId":1,"path":")" + file.string() + R"("})")),
              R"({"added":0,"existing":1,"failed":2})");
    EXPECT_EQ(sql("SELECT profil_id, title FROM podcasts ORDER BY profil_id"), "1|Ondes\n2|Ondes\n");

    // A lone E9 byte is é in Latin-1 but invalid UTF-8, and the import refuses the whole file.
    std::ofstream(home / "latin1.opml") << "<outline xmlUrl=\"https://caf\xE9/f\"/>";
    EXPECT_NE(failure("podcast_import_opml", R"({"profilId":1,"path":")" + (home / "latin1.opml").string() + R"("})")
                  .find("fichier illisible : "),
              std::string::npos);
    // The folder "no" doesn't exist, and the export reports that instead of creating it.
    EXPECT_NE(failure("podcast_export_opml", R"({"profilId":1,"path":")" + (home / "no" / "x.opml").string() + R"("})")
                  .find("fichier non écrit : "),
              std::string::npos);
}

}  // namespace
