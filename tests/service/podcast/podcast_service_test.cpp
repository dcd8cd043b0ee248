/*
 * Runs the podcast service against a migrated database, an nginx serving the feed file and a
 * loopback server giving fixed answers. A typical test writes a feed, subscribes, changes the rows
 * or the feed, refreshes, then compares the tables, log lines and request counts. Rows are read
 * with the sqlite command line and not through the service's pool, so what is checked is what
 * reached the database file. Feeds come from rss(), and write_feed() must be called again before a
 * refresh that is meant to see a change. The last tests cover cleaning up, the settings' parsing
 * and the background loop.
 */
#include "service/podcast/podcast_service.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/podcast/podcast_files.hpp"
#include "core/podcast/podcast_switch.hpp"
#include "helper/database/sqlite.hpp"
#include "helper/string/unicode.hpp"
#include "helper/task/runtime.hpp"
#include "app/app_handle.hpp"
#include "helper/task/sleep.hpp"
#include "support/event_lines.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/nginx_server.hpp"
#include "support/pictures.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace task = tavrelo::helper::task;
namespace pc = tavrelo::core::podcast;
namespace svc = tavrelo::service::podcast;
using tavrelo::test::LoopbackConnection;
using tavrelo::test::SeenRequest;

namespace {

// guid also names the audio file in the enclosure address, so it must be usable in a URL.
struct Item {
    std::string guid;
    std::string title;
    std::string pub_date;  // RFC 2822, or empty
};

std::string rss(const std::string& title, const std::vector<Item>& items, const std::string& image = "",
                const std::string& audio_base = "http://127.0.0.1:9/") {
    std::string out = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>" + title + "</title>";
    if (!image.empty()) out += "<image><url>" + image + "</url></image>";
    for (const auto& i : items) {
        out += "<item><guid>" + i.guid + "</guid><title>" + i.title + "</title>";
        if (!i.pub_date.empty()) out += "<pubDate>" + i.pub_date + "</pubDate>";
        out += "<enclosure url=\"" + audio_base + i.guid + ".mp3\" type=\"audio/mpeg\" length=\"10\"/></item>";
    }
    return out + "</channel></rss>";
}

// Awaits the loop and then sets ended, which lets a test see a detached task finish. app, flags
// and ended are borrowed, so the caller must keep them alive until ended is true; the pool is
// shared.
boost::asio::awaitable<void> loop_then_mark(tavrelo::AppHandle* app, std::shared_ptr<tavrelo::helper::database::Pool> pool,
                                            tavrelo::helper::task::BackgroundTaskFlags* flags, std::atomic<bool>* ended) {
    auto loop = svc::run_podcast_loop(app, std::move(pool), std::chrono::milliseconds(20), *flags);
    co_await std::move(loop);
    *ended = true;
}

// The members' order matters: env needs dir, and server, whose handler reads png through this, is
// declared last and so destroyed first.
class PodcastService : public ::testing::Test {
protected:
    // The tests subscribe for profiles 1 and 2; the second is added here. The picture's bytes are
    // loaded before any test can request /cover.png.
    void SetUp() override {
        task::set_current_runtime(&rt);
        fs::copy_file(tavrelo::test::migrated_database_template(), dir / "t.db");
        pool = tavrelo::test::open_test_pool(dir / "t.db");
        pc::set_podcasts_enabled(true);
        ASSERT_EQ(sql("INSERT INTO profil (id, name) VALUES (2, 'Autre');"), "");
        ASSERT_TRUE(tavrelo::test::make_picture(dir / "cover.png", 64, 64, "orange"));
        png = tavrelo::test::file_bytes(dir / "cover.png");
    }
    void TearDown() override {
        pc::set_podcasts_enabled(false);
        task::set_current_runtime(nullptr);
    }

    // Rows come back with | between columns and a newline after each, NULL as nothing. A statement
    // without output gives "", which is how the updates are checked for success.
    std::string sql(const std::string& s) { return tavrelo::test::sqlite_cli(dir / "t.db", s); }
    void write_feed(const std::string& text) {
        const fs::path file = nginx.root() / "feed.xml";
        // The temporary stream is closed before the time is set; a later flush would overwrite
        // that time. Each version lies 10 seconds further ahead, the first at +10 and the second
        // at +20, so two writes within one second still differ.
        std::ofstream(file, std::ios::binary) << text;
        // nginx's validators follow the file's time and size.
        fs::last_write_time(file, fs::file_time_type::clock::now() + std::chrono::seconds(++feed_version * 10));
    }
    std::int64_t subscribe(std::int64_t profil, const std::string& url) {
        return rt.block_on(svc::subscribe_podcast(pool, profil, url));
    }
    // Runs the work to its end and returns the exception's text. The fallback matches no expected
    // message, so an unexpected success fails the comparison.
    template <class T>
    std::string failure_of(boost::asio::awaitable<T> work) {
        try {
            rt.block_on(std::move(work));
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(no failure)";
    }

    tavrelo::test::TempDir dir;
    tavrelo::test::ScopedEnv env{{{"XDG_DATA_HOME", (dir / "data").string()}}};
    task::Runtime rt{1, 2};
    std::shared_ptr<tavrelo::helper::database::Pool> pool;
    std::vector<std::uint8_t> png;
    int feed_version = 0;
    tavrelo::test::LogCapture logs;
    tavrelo::test::NginxServer nginx;
    // The handler reads png when a request arrives, so it may be set up here although SetUp fills
    // the bytes later.
    tavrelo::test::LoopbackHttpServer server{[this](const SeenRequest& r, LoopbackConnection& c) {
        if (r.target == "/cover.png") return c.respond(200, std::string(png.begin(), png.end()));
        if (r.target == "/page.html") return c.respond(200, "<!doctype html><html><body>Oops</body></html>");
        // A 304 to a request that sent no validator: there is no earlier copy to fall back on.
        if (r.target == "/304") return c.respond(304, "");
        if (r.target == "/404") return c.respond(404, "");
        if (r.target == "/not-rss") return c.respond(200, "<html><title>x</title></html>");
        if (r.target == "/slow.png") return c.hold(std::chrono::seconds(30));
        c.respond(404, "");
    }};
};

TEST_F(PodcastService, SubscribeStoresTheFeedOnceAndRepeatsFetchNothing) {
    // a and c share title and date and would get the same file name, which forces the suffix
    // checked below. b has no date, so its name is the title alone.
    write_feed(rss("Chroniques", {{"a", "Un", "Mon, 01 Jun 2026 08:00:00 GMT"}, {"b", "Deux", ""}, {"c", "Un", "Mon, 01 Jun 2026 08:00:00 GMT"}},
                   server.url("/cover.png")));
    const auto id = subscribe(1, nginx.url("feed.xml"));
    EXPECT_TRUE(logs.contains("🎙️  Abonné à « Chroniques » (3 épisodes)"));
    EXPECT_EQ(sql("SELECT title, etag IS NOT NULL, last_modified IS NOT NULL, checked_at IS NOT NULL FROM podcasts WHERE id = " +
                  std::to_string(id)),
              "Chroniques|1|1|1\n");
    // None is new; each has its own readable path, the later twin suffixed.
    const auto rows = sql("SELECT guid, is_new, local_path FROM podcast_episodes ORDER BY guid");
    // The expected suffix is the id of episode c. The query returns it with a newline, and substr
    // keeps the single digit.
    const std::string show = (pc::podcasts_dir() / "Chroniques").string();
    EXPECT_EQ(rows, "a|0|" + show + "/2026-06-01 Un.mp3\nb|0|" + show + "/Deux.mp3\nc|0|" + show + "/2026-06-01 Un (" +
                        sql("SELECT id FROM podcast_episodes WHERE guid = 'c'").substr(0, 1) + ").mp3\n")
        << rows;
    const auto cover = sql("SELECT cover_path FROM podcasts");
    EXPECT_EQ(cover, (pc::podcast_covers_dir() / "full" / (std::to_string(id) + ".jpg")).string() + "\n");
    EXPECT_TRUE(fs::exists(cover.substr(0, cover.size() - 1)));

    // Another spelling of the same address: answered from the database.
    EXPECT_EQ(subscribe(1, "feed:" + nginx.url("feed.xml")), id);
    // One line in the access log after two subscriptions: the second spelling reached the stored
    // row without a request.
    EXPECT_EQ(nginx.access_lines_once(1).size(), 1u);
    // Another profile has its own subscription.
    EXPECT_NE(subscribe(2, nginx.url("feed.xml")), id);
    // Two subscriptions with three episodes each: the second profile got its own copies.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM podcasts; SELECT COUNT(*) FROM podcast_episodes;"), "2\n6\n");
}

TEST_F(PodcastService, SubscribeFailuresStoreNothing) {
    const std::pair<std::string, std::string> cases[] = {
        {server.url("/304"), "flux vide"},
        {server.url("/404"), "flux refusé : HTTP 404"},
        {server.url("/not-rss"), "pas un flux RSS : élément <channel> absent"},
        {"ftp://example.com/feed", "adresse de flux invalide"},
    };
    for (const auto& [url, message] : cases)
        EXPECT_EQ(failure_of(svc::subscribe_podcast(pool, 1, url)), message) << url;
    // Checked after all four failures, so none of them left a half-made subscription.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM podcasts"), "0\n");

    // A channel without items is a valid feed, unlike the empty answer above.
    write_feed(rss("Show", {}));
    subscribe(1, nginx.url("feed.xml"));
    EXPECT_TRUE(logs.contains("🎙️  Abonné à « Show » (0 épisodes)"));
    pc::set_podcasts_enabled(false);
    // The address is already subscribed and would be answered from the database, so the refusal
    // shows that the switch is tested before that shortcut.
    EXPECT_EQ(failure_of(svc::subscribe_podcast(pool, 1, nginx.url("feed.xml"))),
              "podcasts désactivés dans les réglages");
}

TEST_F(PodcastService, RefreshSendsValidatorsAndKeepsWhatTheListenerDid) {
    write_feed(rss("Show", {{"a", "Un", "Mon, 01 Jun 2026 08:00:00 GMT"}, {"b", "Deux", "Tue, 02 Jun 2026 08:00:00 GMT"}}));
    const auto id = subscribe(1, nginx.url("feed.xml"));
    // The old checked_at makes any later value visible. The other columns hold what a listener
    // changes, with values a feed could not supply, so an overwrite would show.
    ASSERT_EQ(sql("UPDATE podcasts SET checked_at = '2000-01-01 00:00:00';"
                  "UPDATE podcast_episodes SET played = 1, played_at = '2026-06-03 10:00:00', position = 12.5, "
                  "file_path = '/x.mp3' WHERE guid = 'a';"),
              "");
    // Read before the refresh and compared after it. The value ends with the newline of the
    // command line output, which the substr calls below cut off.
    const auto etag = sql("SELECT etag FROM podcasts");

    // Unchanged: one conditional request, only checked_at moves.
    EXPECT_EQ(rt.block_on(svc::refresh_podcast(pool, id)), 0u);
    auto lines = nginx.access_lines_once(2);
    ASSERT_EQ(lines.size(), 2u);
    // The log line holds the status and the If-None-Match value, so it proves both that the stored
    // etag was sent and that nginx answered 304.
    EXPECT_TRUE(lines[1].starts_with("/feed.xml 304 inm=[" + etag.substr(0, etag.size() - 1) + "]")) << lines[1];
    EXPECT_EQ(sql("SELECT checked_at > '2000-01-01 00:00:00', etag = " + tavrelo::test::shell_quote(etag.substr(0, etag.size() - 1)) +
                  " FROM podcasts"),
              "1|1\n");

    // Changed: a new item, a renamed one, one gone from the feed.
    const auto path_a = sql("SELECT local_path FROM podcast_episodes WHERE guid = 'a'");
    // c is new, a returns with another title and no date, and b is missing.
    write_feed(rss("Show renamed", {{"c", "Trois", "Wed, 03 Jun 2026 08:00:00 GMT"}, {"a", "Un (nouveau titre)", ""}}));
    EXPECT_EQ(rt.block_on(svc::refresh_podcast(pool, id)), 1u);
    // a takes the new title but keeps its date, played state, position and file. b stays although
    // the feed dropped it, and c alone is marked new.
    EXPECT_EQ(sql("SELECT guid, title, published_at, played, played_at, position, file_path, is_new, local_path IS NOT NULL "
                  "FROM podcast_episodes ORDER BY guid"),
              "a|Un (nouveau titre)|2026-06-01 08:00:00|1|2026-06-03 10:00:00|12.5|/x.mp3|0|1\n"
              "b|Deux|2026-06-02 08:00:00|0||0.0||0|1\n"
              "c|Trois|2026-06-03 08:00:00|0||0.0||1|1\n");
    EXPECT_EQ(sql("SELECT local_path FROM podcast_episodes WHERE guid = 'a'"), path_a);  // given once
    EXPECT_EQ(sql("SELECT title FROM podcasts"), "Show renamed\n");
    // The same feed again: nothing new.
    write_feed(rss("Show renamed", {{"c", "Trois", "Wed, 03 Jun 2026 08:00:00 GMT"}, {"a", "Un", ""}}));
    // a's title has changed once more, yet the result is 0: it counts added episodes, not changed
    // ones.
    EXPECT_EQ(rt.block_on(svc::refresh_podcast(pool, id)), 0u);

    EXPECT_EQ(failure_of(svc::refresh_podcast(pool, 999)), "podcast inconnu");
    pc::set_podcasts_enabled(false);
    EXPECT_EQ(failure_of(svc::refresh_podcast(pool, id)), "podcasts désactivés dans les réglages");
    EXPECT_EQ(failure_of(svc::refresh_all_podcasts(pool)), "podcasts désactivés dans les réglages");
}

TEST_F(PodcastService, RefreshOfAFeedWithoutValidatorsClearsThem) {
    std::string body = rss("Show", {{"a", "Un", ""}});
    bool with_etag = true;
    // The handler captures body and with_etag by reference, so the test changes the answers
    // between requests. Any request with If-None-Match gets a 304, whatever body holds.
    tavrelo::test::LoopbackHttpServer feeds([&](const SeenRequest& r, LoopbackConnection& c) {
        if (r.headers.contains("if-none-match")) return c.respond(304, "");
        if (with_etag) return c.respond(200, body, {{"ETag", "\"v1\""}});
        c.respond(200, body);
    });
    const auto id = subscribe(1, feeds.url("/f"));
    EXPECT_EQ(sql("SELECT etag FROM podcasts"), "\"v1\"\n");
    EXPECT_EQ(rt.block_on(svc::refresh_podcast(pool, id)), 0u);
    with_etag = false;
    // While an etag is stored the refresh sends it and this server answers 304. Emptying the
    // column makes the next request unconditional, so the new body arrives.
    ASSERT_EQ(sql("UPDATE podcasts SET etag = NULL"), "");
    body = rss("Show", {{"a", "Un", ""}, {"b", "Deux", ""}});
    EXPECT_EQ(rt.block_on(svc::refresh_podcast(pool, id)), 1u);
    // The answer carried neither header, and both columns are NULL after it was stored.
    EXPECT_EQ(sql("SELECT etag IS NULL, last_modified IS NULL FROM podcasts"), "1|1\n");
    EXPECT_FALSE(feeds.requests().back().headers.contains("if-none-match"));
}

TEST_F(PodcastService, ThePassGoesOnPastAFailingFeed) {
    write_feed(rss("Show", {{"a", "Un", ""}}));
    tavrelo::test::LoopbackHttpServer other([](const SeenRequest&, LoopbackConnection& c) {
        c.respond(200, rss("Autre", {{"x", "X", ""}}));
    });
    subscribe(1, nginx.url("feed.xml"));
    subscribe(2, other.url("/f"));
    // One episode appears in each feed; the first subscription is broken.
    ASSERT_EQ(sql("DELETE FROM podcast_episodes; UPDATE podcasts SET etag = NULL, last_modified = NULL;"
                  "UPDATE podcasts SET feed_url = '" + server.url("/404") + "', checked_at = NULL WHERE profil_id = 1;"),
              "");
    // The episodes were deleted, so x counts as new again, while the feed answering 404 adds
    // nothing and stops nothing. The result is the sum over all profiles: 0 + 1.
    EXPECT_EQ(rt.block_on(svc::refresh_all_podcasts(pool)), 1u);
    EXPECT_TRUE(logs.contains("[podcasts] " + server.url("/404") + " : flux refusé : HTTP 404"));
    EXPECT_EQ(sql("SELECT guid, is_new FROM podcast_episodes"), "x|1\n");
}

TEST_F(PodcastService, HostileTitlesStayInsideThePodcastsFolder) {
    // Longer than the 255 bytes common file systems allow for one name, so it must be shortened.
    const std::string long_title(300, 'e');
    // The other titles climb out of the folder, consist of a separator, differ in case alone or
    // hold control and wildcard characters. The show's title tries to climb as well.
    write_feed(rss("../..", {{"1", "..", ""}, {"2", "../../x", ""}, {"3", "/", ""}, {"4", long_title, ""},
                             {"5", "CON", ""}, {"6", "con", ""}, {"7", "a\x01:b*?", ""}}));
    subscribe(1, nginx.url("feed.xml"));
    // canonical() throws on a path that does not exist, so the folder is made first. The slash
    // added to the root keeps a sibling folder whose name starts the same way from passing the
    // prefix test.
    fs::create_directories(pc::podcasts_dir());
    const auto root = fs::canonical(pc::podcasts_dir()).string() + "/";
    std::set<std::string> seen;
    std::istringstream lines(sql("SELECT local_path FROM podcast_episodes"));
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        // The files were never downloaded. weakly_canonical() accepts missing ends of a path and
        // still resolves "..", so an escape would show here.
        const auto resolved = fs::weakly_canonical(line).string();
        EXPECT_TRUE(resolved.starts_with(root)) << line;
        EXPECT_LT(fs::path(line).filename().string().size(), 255u) << line;
        // Lowercased before comparing, so CON and con must get names that differ by more than
        // case, as a case-insensitive file system needs.
        EXPECT_TRUE(seen.insert(tavrelo::helper::string::to_lower_full(line)).second) << line;
    }
    // One row per item; without this an empty result would pass the loop unchecked.
    EXPECT_EQ(count, 7);
}

TEST_F(PodcastService, CoversAreCheckedAndNeverFailTheCaller) {
    // The row is written directly, with a cover already set, so a failed fetch can be seen to
    // leave the old path alone.
    ASSERT_EQ(sql("INSERT INTO podcasts (id, profil_id, feed_url, title, cover_path) VALUES (42, 1, 'x', 'S', '/old.jpg')"), "");
    const std::pair<std::string, std::string> cases[] = {
        {server.url("/page.html"), "[podcasts] pochette illisible : " + server.url("/page.html")},
        {server.url("/404"), "[podcasts] pochette injoignable : " + server.url("/404")},
        {"file:///etc/passwd", "[podcasts] pochette injoignable : file:///etc/passwd"},
        {"ftp://127.0.0.1/c.png", "[podcasts] pochette injoignable : ftp://127.0.0.1/c.png"},
    };
    for (const auto& [url, warning] : cases) {
        logs.clear();
        // An exception from here would fail the test, so the failure has to show as a warning.
        // Comparing the whole list also proves that it is logged once.
        rt.block_on(svc::cache_podcast_cover(pool, 42, url));
        EXPECT_EQ(logs.messages(svc::kPodcastServiceLog), std::vector<std::string>{warning}) << url;
        EXPECT_EQ(sql("SELECT cover_path FROM podcasts"), "/old.jpg\n");
    }
    // A PNG is kept under the name <id>.jpg, twice the same name.
    for (int i = 0; i < 2; ++i) {
        // The second round finds the file of the first in place and must end with the same path.
        rt.block_on(svc::cache_podcast_cover(pool, 42, server.url("/cover.png")));
        EXPECT_EQ(sql("SELECT cover_path FROM podcasts"), (pc::podcast_covers_dir() / "full" / "42.jpg").string() + "\n");
    }
}

TEST_F(PodcastService, NewEpisodesOfAnAutomaticShowAreDownloadedNewestFirst) {
    // The bare base address of nginx, to which rss() adds the guid and .mp3. The files below are
    // named to match, so the downloads really succeed.
    const std::string audio = nginx.url("");
    for (const char* name : {"a.mp3", "b.mp3", "c.mp3", "d.mp3"}) std::ofstream(nginx.root() / name) << "ID3 audio of " << name;
    write_feed(rss("Auto", {{"a", "Un", "Mon, 01 Jun 2026 08:00:00 GMT"}}, "", audio));
    const auto id = subscribe(1, nginx.url("feed.xml"));
    // An older episode still marked new competes with the new ones.
    ASSERT_EQ(sql("UPDATE podcasts SET auto_download = 1; UPDATE podcast_episodes SET is_new = 1"), "");
    write_feed(rss("Auto", {{"a", "Un", "Mon, 01 Jun 2026 08:00:00 GMT"}, {"b", "Deux", "Tue, 02 Jun 2026 08:00:00 GMT"},
                            {"c", "Trois", "Wed, 03 Jun 2026 08:00:00 GMT"}},
                   "", audio));
    // b and c are added, while a, stored earlier, is still marked new. Three episodes carry the
    // mark, but just the two newest are started, so a is left out by its date.
    EXPECT_EQ(rt.block_on(svc::refresh_podcast(pool, id)), 2u);
    const auto id_of = [&](const char* guid) {
        auto out = sql(std::string("SELECT id FROM podcast_episodes WHERE guid = '") + guid + "'");
        return out.substr(0, out.size() - 1);
    };
    std::vector<std::string> started;
    for (const auto& line : logs.messages(svc::kPodcastServiceLog))
        if (line.starts_with("🎙️  Téléchargement automatique")) started.push_back(line);
    // The order is part of the check: c is from 3 June and b from 2 June.
    EXPECT_EQ(started, (std::vector<std::string>{"🎙️  Téléchargement automatique de l'épisode " + id_of("c"),
                                                 "🎙️  Téléchargement automatique de l'épisode " + id_of("b")}));
    // The downloads go on after the refresh has returned. file_path becomes equal to local_path
    // once a file is recorded, so two such rows mean that both are complete.
    ASSERT_TRUE(tavrelo::test::eventually(
        [&] { return sql("SELECT COUNT(*) FROM podcast_episodes WHERE file_path = local_path") == "2\n"; }));
    EXPECT_EQ(sql("SELECT guid FROM podcast_episodes WHERE file_path IS NOT NULL ORDER BY guid"), "b\nc\n");

    // No new item: no candidate query, nothing started.
    logs.clear();
    write_feed(rss("Auto", {{"a", "Un", "Mon, 01 Jun 2026 08:00:00 GMT"}}, "", audio));
    EXPECT_EQ(rt.block_on(svc::refresh_podcast(pool, id)), 0u);
    EXPECT_FALSE(logs.contains("Téléchargement automatique"));
}

TEST_F(PodcastService, TheCleanUpDeletesDownloadsPlayedLongEnoughAgo) {
    ASSERT_EQ(sql("INSERT INTO podcasts (id, profil_id, feed_url, title) VALUES (1, 1, 'x', 'S')"), "");
    const auto folder = pc::podcasts_dir() / "S";
    fs::create_directories(folder);
    // The second values are SQL expressions pasted unquoted into the insert, so SQLite works out
    // the times relative to now. NULL also makes the row unplayed.
    const std::pair<const char*, const char*> episodes[] = {
        {"old", "datetime('now', '-2 days')"}, {"recent", "datetime('now', '-1 hours')"}, {"unplayed", "NULL"}};
    int n = 0;
    for (const auto& [name, played_at] : episodes) {
        const auto file = (folder / (std::string(name) + ".mp3")).string();
        // Sizes are 1000, 1001 and 1002 bytes, so the sum returned by a clean-up tells which files
        // went.
        std::ofstream(file) << std::string(1000 + n, 'x');
        ASSERT_EQ(sql("INSERT INTO podcast_episodes (podcast_id, guid, title, audio_url, played, played_at, file_path, local_path) "
                      "VALUES (1, '" + std::string(name) + "', 't', 'u', " + (std::string(played_at) == "NULL" ? "0" : "1") + ", " +
                      played_at + ", '" + file + "', '" + file + "')"),
                  "");
        ++n;
    }
    // old was played 48 hours ago, past the limit of 24, and recent 1 hour ago. The 1000 bytes are
    // those of old alone.
    EXPECT_EQ(svc::cleanup_played_downloads(*pool, 24), 1000u);
    EXPECT_EQ(sql("SELECT guid FROM podcast_episodes WHERE file_path IS NOT NULL ORDER BY guid"), "recent\nunplayed\n");
    EXPECT_FALSE(fs::exists(folder / "old.mp3"));
    // With a limit of 0 hours recent goes too, giving 1001. unplayed stays whatever the limit, as
    // it has no time of playing.
    EXPECT_EQ(svc::cleanup_played_downloads(*pool, 0), 1001u);
    EXPECT_EQ(sql("SELECT guid FROM podcast_episodes WHERE file_path IS NOT NULL"), "unplayed\n");

    // Hours for each setting: 7d is 7 * 24 = 168 and 30d is 720. never gives nullopt, which is not
    // 0: 0 deletes at once. Unknown spellings, the empty string and no setting fall back to 24,
    // and the match is exact, so 7D is unknown.
    const std::pair<std::optional<std::string>, std::optional<std::int64_t>> settings[] = {
        {"now", 0}, {"7d", 168}, {"30d", 720}, {"never", std::nullopt}, {"24h", 24},
        {"7D", 24}, {"1d", 24}, {"", 24}, {std::nullopt, 24},
    };
    for (const auto& [setting, hours] : settings)
        EXPECT_EQ(svc::podcast_cleanup_hours(setting), hours) << setting.value_or("(none)");
}

TEST(PodcastRefreshInterval, FollowsTheSettingExactly) {
    using std::chrono::hours;
    // Four values are recognised. Everything else becomes 6 hours, even the plausible 12h, since
    // the text is compared whole and not parsed as a number: a capital or a leading space is
    // enough to miss.
    const std::pair<std::optional<std::string>, std::optional<std::chrono::seconds>> cases[] = {
        {"1h", hours(1)},          {"24h", hours(24)},       {"never", std::nullopt}, {"6h", hours(6)},
        {"1H", hours(6)},          {" 24h", hours(6)},       {"12h", hours(6)},       {"", hours(6)},
        {std::nullopt, hours(6)},
    };
    for (const auto& [setting, expected] : cases)
        EXPECT_EQ(svc::podcast_refresh_interval(setting), expected) << setting.value_or("(none)");
}

TEST_F(PodcastService, TheLoopRefreshesAtItsFirstTickAndAnnouncesWhatItFound) {
    write_feed(rss("Show", {{"a", "Un", ""}}));
    subscribe(1, nginx.url("feed.xml"));
    // Written after the subscription stored a, so the loop's first pass finds exactly b and c, the
    // 2 in the event.
    write_feed(rss("Show", {{"a", "Un", ""}, {"b", "Deux", ""}, {"c", "Trois", ""}}));
    auto events = std::make_shared<tavrelo::test::EventLines>();
    tavrelo::AppHandle app(events, &rt);
    tavrelo::helper::task::BackgroundTaskFlags flags;
    // ended, flags and app live on this stack while the detached task uses them, so the test must
    // see ended before it returns.
    std::atomic<bool> ended{false};
    task::spawn_detached(rt, loop_then_mark(&app, pool, &flags, &ended));
    ASSERT_TRUE(tavrelo::test::eventually([&] { return !events->lines().empty(); }));
    EXPECT_EQ(events->lines(), std::vector<std::string>{"podcasts-updated 2"});
    EXPECT_TRUE(logs.contains("🎙️  2 nouvel(s) épisode(s)"));
    // The next pass waits for the interval: the feed is not asked again.
    // The subscription and the first pass asked it once each.
    const auto asked = nginx.access_lines_once(2).size();
    // Fixes the count before the feed changes again. A further pass would add a line to the log
    // and show in the last comparison.
    EXPECT_EQ(asked, 2u);
    write_feed(rss("Show", {{"d", "Quatre", ""}}));
    flags.cancel_requested = true;
    // Waiting for the end also makes the final count meaningful, since after it the loop can send
    // no more requests.
    ASSERT_TRUE(tavrelo::test::eventually([&] { return ended.load(); }));
    EXPECT_EQ(nginx.access_lines().size(), asked);
}

}  // namespace
