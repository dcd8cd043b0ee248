// The podcast directory: the origin its setting names, its requests, and the
// two commands through the real dispatch in one process (the chart memory
// lives as long as the process), against a directory of the test's own on
// 127.0.0.1.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "commands/app/app_support.hpp"
#include "commands/online/podcast_command.hpp"
#include "core/podcast/directory.hpp"
#include "core/podcast/podcast_switch.hpp"
#include "helper/http/http_client.hpp"
#include "support/loopback_http_server.hpp"

namespace tavrelo::test {
namespace {

using namespace std::chrono_literals;

// Tests the podcast directory at three levels: how its setting becomes an origin, the search
// function with a client of its own, and the podcast_search and podcast_top commands. The fixture
// stores its loopback server's address in the setting, and each test installs a function that
// turns a request into one of these replies. A chart takes two requests, the ranking and then one
// look-up of its ids. Charts are remembered by the process and not in the database, so the fixture
// forgets them before and after each test; otherwise one test could answer from another's chart.
struct StandInReply {
    int status = 200;
    std::string body;
};

class PodcastDirectory : public AppCommandTest {
protected:
    // The members are built before this body runs, so the server already has its address here.
    PodcastDirectory() {
        point_at(directory.base());
        core::podcast::set_podcasts_enabled(true);
        commands::online::forget_podcast_top_cache();
    }
    ~PodcastDirectory() override {
        core::podcast::set_podcasts_enabled(false);
        commands::online::forget_podcast_top_cache();
    }

    // Commands use the new origin from the next call on, so a test may move the directory halfway
    // through.
    void point_at(const std::string& origin) {
        cli("INSERT OR REPLACE INTO settings (key, value) VALUES ('podcast_directory_url', '" + origin + "')");
    }
    // The lock is needed because the server's handler reads the function from another thread.
    void answer_with(std::function<StandInReply(const SeenRequest&)> f) {
        std::lock_guard lock(mutex);
        answer = std::move(f);
    }
    // Takes an object and serializes it, so tabs and other special characters in a search term
    // arrive properly escaped.
    std::string call(std::string name, const boost::json::object& args) {
        return AppCommandTest::call(std::move(name), boost::json::serialize(args));
    }
    std::string last_target() const {
        const auto seen = directory.requests();
        return seen.empty() ? std::string() : seen.back().target;
    }

    // The mutex and the function come before the server, so they exist when it starts and are
    // still there when it stops.
    std::mutex mutex;
    std::function<StandInReply(const SeenRequest&)> answer = [](const SeenRequest&) { return StandInReply{404, ""}; };
    LoopbackHttpServer directory{[this](const SeenRequest& r, LoopbackConnection& c) {
        StandInReply reply;
        {
            // Only working out the reply happens under the lock; sending it comes after the
            // release.
            std::lock_guard lock(mutex);
            reply = answer(r);
        }
        c.respond(reply.status, reply.body, {{"Content-Type", "application/json"}});
    }};
};

TEST(PodcastDirectoryBase, HttpsOriginsAndLoopbackHttpOnly) {
    // The setting, then the origin used. Surrounding blanks and a final slash are dropped. Plain
    // http is accepted only for a loopback host, and 127.0.0.1.example is not one. A path, a user
    // name or a query makes the setting unusable, and the default origin is used in its place.
    const std::pair<std::optional<std::string>, std::string> cases[] = {
        {std::nullopt, "https://itunes.apple.com"},
        {"https://dir.example:8443/", "https://dir.example:8443"},
        {" http://127.0.0.1:5000 ", "http://127.0.0.1:5000"},
        {"http://localhost:5000", "http://localhost:5000"},
        {"http://[::1]:5000", "http://[::1]:5000"},
        {"http://dir.example", "https://itunes.apple.com"},
        {"http://127.0.0.1.example", "https://itunes.apple.com"},
        {"https://dir.example/api", "https://itunes.apple.com"},
        {"https://u:p@dir.example", "https://itunes.apple.com"},
        {"https://dir.example?x=1", "https://itunes.apple.com"},
        {"file:///etc", "https://itunes.apple.com"},
        {"dir.example", "https://itunes.apple.com"},
        {"", "https://itunes.apple.com"},
    };
    for (const auto& [setting, base] : cases) EXPECT_EQ(core::podcast::podcast_directory_base(setting), base) << setting.value_or("<none>");
}

// A directory that answers its head and then stalls gives an unreadable
// answer; one that never answers is unreachable.
TEST(PodcastDirectorySearch, AStallAfterTheHeadIsAnUnreadableAnswer) {
    LoopbackHttpServer stalls([](const SeenRequest& r, LoopbackConnection& c) {
        // Promises 4000 bytes but sends only 12, so the client has a status and still waits for
        // the rest. Requests under /none get no byte at all.
        if (r.target.starts_with("/head/"))
            c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4000\r\n\r\n{\"results\":[");
        c.hold(5s);
    });
    helper::http::ClientOptions options;
    // Must stay well below the 5 seconds the server holds the connection, so that the client gives
    // up first.
    options.request_timeout = 700ms;
    const helper::http::HttpClient http(options);
    auto error_of = [&](const std::string& base) {
        auto outcome = core::podcast::search_podcast_directory(http, base, "jazz", "FR");
        // A list where an error was expected shows up as "<list>" in the failure message.
        return std::holds_alternative<std::string>(outcome) ? std::get<std::string>(outcome) : "<list>";
    };
    const std::string stalled = error_of(stalls.url("/head"));
    EXPECT_EQ(stalled.rfind("réponse de l'annuaire illisible : ", 0), 0u) << stalled;
    EXPECT_EQ(error_of(stalls.url("/none")).rfind("annuaire injoignable : ", 0), 0u);
}

// One result as the directory gives it, for searches and look-ups alike. The texts are inserted
// unescaped, so they must not contain quotes or backslashes.
std::string lookup_result(const std::string& id, const std::string& name, const std::string& feed) {
    return R"({"collectionId":)" + id + R"(,"collectionName":")" + name + R"(","feedUrl":")" + feed +
           R"(","artistName":"Radio","artworkUrl100":"http://img/100.jpg","trackCount":12,"primaryGenreName":"Arts"})";
}

TEST_F(PodcastDirectory, SearchSendsOneQueryAndKeepsCompleteResultsOnce) {
    // Of the five results two remain: the second has an empty feed address, the third has none,
    // and "Ondes bis" repeats the feed of "Ondes", where the first one wins.
    answer_with([](const SeenRequest&) {
        return StandInReply{200, R"({"resultCount":5,"results":[)" + lookup_result("1", "Ondes", "http://f/a") + "," +
                                       lookup_result("2", "Sans flux", "") + "," +
                                       R"({"collectionName":"Pas de flux","artistName":"X"},)" +
                                       lookup_result("3", "Ondes bis", "http://f/a") + "," + lookup_result("4", "Échos", "http://f/b") +
                                       "]}"};
    });
    const std::string found = call("podcast_search", {{"term", "  rock & roll\t"}, {"country", "fr"}});
    ASSERT_EQ(found.rfind("ok:", 0), 0u) << found;
    // The term is trimmed and encoded, "rock & roll" becoming rock+%26+roll, and the country is
    // put in upper case.
    EXPECT_EQ(last_target(), "/search?media=podcast&entity=podcast&limit=30&term=rock+%26+roll&country=FR");
    const auto list = boost::json::parse(found.substr(3)).as_array();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].at("title"), "Ondes");
    EXPECT_EQ(list[0].at("feed_url"), "http://f/a");
    EXPECT_EQ(list[0].at("image_url"), "http://img/100.jpg");
    EXPECT_EQ(list[0].at("source"), "apple");
    EXPECT_EQ(list[1].at("title"), "Échos");

    // A blank term costs no request.
    const auto requests = directory.request_count();
    // U+3000 is the ideographic space: blank is meant in the Unicode sense, not just ASCII.
    EXPECT_EQ(call("podcast_search", {{"term", " \u3000 "}, {"country", "FR"}}), "ok:[]");
    EXPECT_EQ(directory.request_count(), requests);

    // Anything but exactly two ASCII letters becomes US. The é case has two characters but three
    // bytes, and " fr" shows that the country is not trimmed as the term is.
    for (const char* country : {"fra", "f1", "", "f\xc3\xa9", " fr"}) {
        call("podcast_search", {{"term", "x"}, {"country", country}});
        EXPECT_TRUE(last_target().ends_with("&country=US")) << country << ": " << last_target();
    }
}

TEST_F(PodcastDirectory, SearchRefusalsAndOddShapes) {
    // Valid JSON without a list of results counts as nothing found. A 503 is an error even though
    // its body has an empty list, so the status is judged first.
    struct Case {
        StandInReply reply;
        std::string expected;
    } cases[] = {
        {{200, "[]"}, "ok:[]"},
        {{200, R"({"results":{"a":1}})"}, "ok:[]"},
        {{200, R"({"resultCount":0})"}, "ok:[]"},
        {{503, R"({"results":[]})"}, "annuaire indisponible : HTTP 503"},
        {{200, "<html>"}, "réponse de l'annuaire illisible : "},
    };
    for (const auto& c : cases) {
        answer_with([&](const SeenRequest&) { return c.reply; });
        // Compares only the beginning, since some messages end with details that vary.
        EXPECT_EQ(call("podcast_search", {{"term", "jazz"}, {"country", "FR"}}).rfind(c.expected, 0), 0u) << c.reply.body;
    }

    core::podcast::set_podcasts_enabled(false);
    EXPECT_EQ(call("podcast_search", {{"term", "jazz"}, {"country", "FR"}}), "podcasts désactivés dans les réglages");
    core::podcast::set_podcasts_enabled(true);
    point_at("http://127.0.0.1:1");
    EXPECT_EQ(call("podcast_search", {{"term", "jazz"}, {"country", "FR"}}).rfind("annuaire injoignable : ", 0), 0u);
}

// A chart of `ids` in the feed's JSON form.
std::string chart_of(std::initializer_list<const char*> ids) {
    std::string entries;
    for (const char* id : ids) {
        if (!entries.empty()) entries += ',';
        entries += R"({"im:name":{"label":"x"},"id":{"label":"https://p/id)" + std::string(id) +
                   R"(","attributes":{"im:id":")" + id + R"("}}})";
    }
    // Ends with an entry whose id is the number 55 and not a string. It must be skipped, so 55
    // never appears in the look-up.
    return R"({"feed":{"author":{},"entry":[)" + entries + R"(,{"id":{"attributes":{"im:id":55}}}]}})";
}

TEST_F(PodcastDirectory, TopFollowsTheChartOrderThroughOneLookUp) {
    answer_with([](const SeenRequest& r) {
        if (r.target.starts_with("/fr/rss/toppodcasts/limit=40/json")) return StandInReply{200, chart_of({"11", "22", "33", "44", "66"})};
        // The look-up answers in another order than the chart and without 33. It lists 44 before
        // 11 with the same feed, yet "Un" is kept, because the chart's order decides which
        // duplicate wins.
        if (r.target.starts_with("/lookup?"))
            return StandInReply{200, R"({"results":[)" + lookup_result("44", "Doublon", "http://f/x") + "," +
                                           lookup_result("22", "Deux", "http://f/y") + "," + lookup_result("11", "Un", "http://f/x") +
                                           "," + lookup_result("66", "Vide", " ") + "]}"};
        return StandInReply{404, ""};
    });
    const std::string top = call("podcast_top", {{"country", "fr"}});
    ASSERT_EQ(top.rfind("ok:", 0), 0u) << top;
    const auto list = boost::json::parse(top.substr(3)).as_array();
    ASSERT_EQ(list.size(), 2u);  // 33 not returned, 44 repeats 11's feed, 66 has none
    EXPECT_EQ(list[0].at("title"), "Un");
    EXPECT_EQ(list[1].at("title"), "Deux");
    // All ids travel in one request, with their commas encoded as %2C. The ranking's path has the
    // country in lower case, the look-up in upper case.
    EXPECT_EQ(last_target(), "/lookup?id=11%2C22%2C33%2C44%2C66&entity=podcast&country=FR");
    EXPECT_EQ(directory.request_count(), 2u);
}

TEST_F(PodcastDirectory, TopChartsAreKeptSixHoursPerCountryAndGenre) {
    std::atomic<int> lookups{0};
    answer_with([&](const SeenRequest& r) {
        if (r.target.starts_with("/lookup?")) {
            // Numbers the titles, so an answer shows which fetch it came from: a remembered chart
            // repeats its old number.
            ++lookups;
            return StandInReply{200, R"({"results":[)" + lookup_result("1", "Tour " + std::to_string(lookups.load()), "http://f/1") + "]}"};
        }
        if (r.target.find("/rss/toppodcasts/limit=40/") != std::string::npos) return StandInReply{200, chart_of({"1"})};
        return StandInReply{404, ""};
    });
    const std::string first = call("podcast_top", {{"country", "fr"}});
    EXPECT_NE(first.find("Tour 1"), std::string::npos) << first;
    // Upper case and a null genre lead to the same remembered chart as "fr" without a genre.
    EXPECT_EQ(call("podcast_top", {{"country", "FR"}, {"genre", nullptr}}), first);
    EXPECT_EQ(lookups, 1);

    EXPECT_NE(call("podcast_top", {{"country", "fr"}, {"genre", 1303}}).find("Tour 2"), std::string::npos);
    // Each fetch makes two requests, so index 2 is the ranking of the second fetch and index 6
    // that of the fourth.
    EXPECT_EQ(directory.requests()[2].target, "/fr/rss/toppodcasts/limit=40/genre=1303/json");
    EXPECT_NE(call("podcast_top", {{"country", "fr"}, {"genre", 1304}}).find("Tour 3"), std::string::npos);
    EXPECT_NE(call("podcast_top", {{"country", " fr"}}).find("Tour 4"), std::string::npos);
    EXPECT_EQ(directory.requests()[6].target, "/us/rss/toppodcasts/limit=40/json");
    // " fr" was taken as US above, so both calls answer from that chart and the number of look-ups
    // stays at 4.
    EXPECT_EQ(call("podcast_top", {{"country", "fra"}}), call("podcast_top", {{"country", "US"}}));
    EXPECT_EQ(lookups, 4);

    // Six hours are 21,600 seconds. At 21,599 the chart is still used; one second more and it is
    // fetched again.
    commands::online::age_podcast_top_cache(21'599s);
    EXPECT_EQ(call("podcast_top", {{"country", "fr"}}), first);
    commands::online::age_podcast_top_cache(1s);
    EXPECT_NE(call("podcast_top", {{"country", "fr"}}).find("Tour 5"), std::string::npos);

    // Off means off, even with a chart at hand.
    core::podcast::set_podcasts_enabled(false);
    EXPECT_EQ(call("podcast_top", {{"country", "fr"}}), "podcasts désactivés dans les réglages");
    core::podcast::set_podcasts_enabled(true);
    EXPECT_NE(call("podcast_top", {{"country", "fr"}, {"genre", -1}}).find("genre"), std::string::npos);
}

TEST_F(PodcastDirectory, TopEmptyAnswersAreKeptAndFailuresAreNot) {
    std::string chart_body = R"({"feed":{"entry":{"id":{"attributes":{"im:id":"1"}}}}})";
    // The handler reads this and chart_body by reference, so assigning to them changes the next
    // reply without installing a new function.
    StandInReply lookup{500, R"({"errorMessage":"busy"})"};
    answer_with([&](const SeenRequest& r) {
        if (r.target.starts_with("/lookup?")) return lookup;
        return StandInReply{200, chart_body};
    });
    // A single entry that is no list: empty, and kept.
    EXPECT_EQ(call("podcast_top", {{"country", "DE"}}), "ok:[]");
    EXPECT_EQ(call("podcast_top", {{"country", "DE"}}), "ok:[]");
    // One request for two calls: a chart without ids needs no look-up, and the second call is
    // answered from memory.
    EXPECT_EQ(directory.request_count(), 1u);
    // A refusing look-up whose body has no results: empty, and kept.
    chart_body = chart_of({"1"});
    EXPECT_EQ(call("podcast_top", {{"country", "IT"}}), "ok:[]");
    EXPECT_EQ(call("podcast_top", {{"country", "IT"}}), "ok:[]");
    // Two more requests than before, the ranking and the refused look-up; the repeated call added
    // none.
    EXPECT_EQ(directory.request_count(), 3u);

    struct Case {
        StandInReply chart, lookup;
        std::string expected;
    } cases[] = {
        {{404, "{}"}, {}, "classement refusé : HTTP 404"},
        {{200, "not json"}, {}, "classement illisible : "},
        {{200, chart_of({"1"})}, {200, "{\"results\":["}, "réponse de l'annuaire illisible : "},
    };
    // Every case asks for the same country, so a failure that was remembered would answer the next
    // case with the wrong message.
    for (const auto& c : cases) {
        answer_with([&](const SeenRequest& r) { return r.target.starts_with("/lookup?") ? c.lookup : c.chart; });
        EXPECT_EQ(call("podcast_top", {{"country", "ES"}}).rfind(c.expected, 0), 0u) << c.expected;
    }
    // Nothing was kept for ES: a working directory answers at once.
    answer_with([](const SeenRequest& r) {
        if (r.target.starts_with("/lookup?")) return StandInReply{200, R"({"results":[)" + lookup_result("1", "Uno", "http://f/1") + "]}"};
        return StandInReply{200, chart_of({"1"})};
    });
    EXPECT_NE(call("podcast_top", {{"country", "ES"}}).find("Uno"), std::string::npos);

    point_at("http://127.0.0.1:1");
    // PT has not been asked for before, so no remembered chart can hide that the directory is
    // unreachable.
    EXPECT_EQ(call("podcast_top", {{"country", "PT"}}).rfind("classement injoignable : ", 0), 0u);
}

}  // namespace
}  // namespace tavrelo::test
