// The MusicBrainz artist evidence: conjunction rewriting and name matching,
// the query it sends, and the pacing and retry ladder run in virtual time
// against a scripted transport.

#include "core/metadata/musicbrainz.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <deque>
#include <string>
#include <vector>

#include "core/metadata/virtual_clock.hpp"

namespace {

using tavrelo::test::VirtualClock;

namespace mb = tavrelo::core::metadata;
using namespace std::chrono_literals;

// Answers from a script, recording each URL and when it was asked.
struct ScriptedService {
    // Declared before pacer, which is built from it: members are initialised in declaration order.
    VirtualClock clock;
    mb::Pacer pacer{clock};
    // The string alternative stands for a request that got no HTTP reply at all, and its text says
    // why.
    std::deque<std::variant<mb::HttpReply, std::string>> script;
    std::vector<std::string> urls;
    std::vector<std::chrono::steady_clock::time_point> starts;

    // The callback captures this, so the service must outlive the client and stay where it is.
    // Once the script has run out, each request gets a valid listing with no artists, so a lookup
    // then ends in "not listed" rather than in an error.
    mb::MusicBrainzClient client() {
        return mb::MusicBrainzClient("http://127.0.0.1:1/ws/2/", [this](const std::string& url) {
            // Recorded before an answer is picked, so failed attempts count in urls and starts as
            // well.
            urls.push_back(url);
            starts.push_back(clock.now());
            if (script.empty()) return std::variant<mb::HttpReply, std::string>(mb::HttpReply{200, R"({"artists":[]})"});
            auto next = script.front();
            script.pop_front();
            return next;
        }, pacer);
    }
};

// The name is pasted into the JSON as it is, so it must hold no quote or backslash.
mb::HttpReply listing(std::string_view name) {
    return {200, std::string(R"({"artists":[{"name":")") + std::string(name) + R"(","score":100}]})"};
}

TEST(MusicBrainzNames, ConjunctionsUnifyBetweenWordsOnly) {
    // A sign is replaced only with a word on both sides and whitespace around it: "& Co" and "Rock
    // &" lack a neighbour, "Tom+Jerry" lacks the spaces. The double spaces around "Hall" and
    // "Oates" survive, "ET" counts in capitals too, and a no-break space does not count as
    // whitespace.
    const std::pair<const char*, const char*> cases[] = {
        {"Simon & Garfunkel", "Simon and Garfunkel"},
        {"Earth, Wind & Fire", "Earth, Wind and Fire"},
        {"Hall  &  Oates", "Hall  and  Oates"},
        {"& Co", "& Co"},
        {"Rock &", "Rock &"},
        {"Tom + Jerry", "Tom and Jerry"},
        {"Tom+Jerry", "Tom+Jerry"},
        {"A ET B", "A and B"},
        {"", ""},
        {"A\u00a0&\u00a0B", "A\u00a0&\u00a0B"},
    };
    for (auto [text, unified] : cases) EXPECT_EQ(mb::unify_conjunctions(text, "and"), unified) << text;
}

TEST(MusicBrainzNames, AListingMatchesOnNamesSortNamesAndAliases) {
    // The number, the non-string names and the "junk" alias sit among good entries, so the search
    // has to step over them and go on. "Beatles, The" appears only as the sort-name of an alias.
    const auto doc = boost::json::parse(R"({"artists":[
        7, {"name": 3, "sort-name": null},
        {"name":"Simon & Garfunkel"},
        {"name":"Other","aliases":[{"name":"x"},{"sort-name":"Beatles, The"}, "junk"]}]})");
    struct Case {
        const char* name;
        bool listed;
    };
    // Case and the choice of conjunction make no difference, but the whole name must match:
    // "Simon" alone is not found in "Simon & Garfunkel".
    const Case cases[] = {{"Simon and Garfunkel", true}, {"simon et garfunkel", true}, {"SIMON + GARFUNKEL", true},
                          {"Simon", false},              {"Beatles, The", true},       {"Nobody", false}};
    for (const auto& c : cases) EXPECT_EQ(mb::musicbrainz_lists_artist(doc, c.name), c.listed) << c.name;
    // Valid JSON of the wrong shape means "not listed" and must not throw: a root that is no
    // object, a missing list, a list that is an object, and entries that are no objects.
    for (const char* shape : {R"([])", R"({})", R"({"artists":{}})", R"({"artists":[1,"a",null]})"})
        EXPECT_FALSE(mb::musicbrainz_lists_artist(boost::json::parse(shape), "a")) << shape;
}

TEST(MusicBrainzSearch, TheQueryAsksBothSpellingsEscapedAndEncoded) {
    // Without a conjunction there is a single spelling, asked once in each of the three fields.
    EXPECT_EQ(mb::musicbrainz_artist_search_path("AC/DC"),
              "artist?query=artist%3A%22AC%2FDC%22%20OR%20alias%3A%22AC%2FDC%22%20OR%20sortname%3A%22AC%2FDC%22"
              "&limit=10");
    // The outer spaces are dropped before the phrase is quoted, so none shows up next to the %22.
    const std::string path = mb::musicbrainz_artist_search_path(" Simon & Garfunkel ");
    EXPECT_NE(path.find("artist%3A%22Simon%20%26%20Garfunkel%22"), std::string::npos) << path;
    EXPECT_NE(path.find("%20OR%20artist%3A%22Simon%20and%20Garfunkel%22"), std::string::npos) << path;
    // Quotes and backslashes are escaped inside the phrase; ":" "(" "*" pass.
    const std::string odd = mb::musicbrainz_artist_search_path(R"(a"b\c:(d)*)");
    // The input a"b\c first becomes a\"b\\c, then each backslash is encoded as %5C and the quote
    // as %22. The other signs are percent-encoded too, but get no backslash.
    EXPECT_NE(odd.find("%22a%5C%22b%5C%5Cc%3A%28d%29%2A%22"), std::string::npos) << odd;
}

TEST(MusicBrainzSearch, OverloadAndSilenceAreRetriedOnTheLadderOthersAreNot) {
    {
        ScriptedService s;
        // Two kinds of failure share one ladder: a 503, a request without reply, another 503, then
        // the answer on the fourth request.
        s.script = {mb::HttpReply{503, "busy"}, std::string("connexion refusée"), mb::HttpReply{503, ""},
                    listing("Simon & Garfunkel")};
        auto client = s.client();
        mb::ArtistLookupContext context;
        EXPECT_TRUE(client.artist_search("Simon & Garfunkel", false, context));
        // The whole list is compared, so this also shows that pacing adds no pause here: each wait
        // on the ladder is already longer than the 1.1 s between requests.
        EXPECT_EQ(s.clock.pauses, (std::vector<std::chrono::milliseconds>{3s, 6s, 12s}));
        EXPECT_EQ(s.urls.size(), 4u);
        EXPECT_EQ(s.urls[0].rfind("http://127.0.0.1:1/ws/2/artist?query=", 0), 0u) << s.urls[0];
        EXPECT_NE(s.urls[0].find("&limit=10&fmt=json"), std::string::npos);
        // The same text again, trimmed and lower-cased, costs no request.
        EXPECT_TRUE(client.artist_search("  simon & garfunkel ", false, context));
        EXPECT_EQ(s.urls.size(), 4u);
    }
    {
        ScriptedService s;
        // One more 503 than the client will ask for, so the empty-script answer cannot hide an
        // extra attempt.
        for (int i = 0; i < 7; ++i) s.script.push_back(mb::HttpReply{503, ""});
        auto client = s.client();
        mb::ArtistLookupContext context;
        try {
            client.artist_search("A & B", false, context);
            ADD_FAILURE() << "no error";
        } catch (const mb::MusicBrainzError& e) {
            EXPECT_STREQ(e.what(), "MusicBrainz est surchargé : réessayez dans un instant.");
        }
        // The first request and five retries; the seventh reply stays in the script.
        EXPECT_EQ(s.urls.size(), 6u);
        std::chrono::milliseconds total{};
        // Pauses under 3 s are left out as pacing. The five waits double from 3 s: 3 + 6 + 12 + 24
        // + 48 = 93.
        for (auto p : s.clock.pauses)
            if (p >= 3s) total += p;
        EXPECT_EQ(total, 93s);
        EXPECT_TRUE(context.answer_cache.empty());  // errors are never cached
        // Request starts stay at least 1.1 s apart.
        for (std::size_t i = 1; i < s.starts.size(); ++i) EXPECT_GE(s.starts[i] - s.starts[i - 1], 1100ms);
    }
    struct Case {
        mb::HttpReply reply;
        const char* error;
    };
    // An error text from the service is passed on, one that is not a string becomes "erreur
    // inconnue", and a 200 whose body is not JSON is an error as well.
    const Case once[] = {
        {{400, R"({"error":"Invalid query"})"}, "MusicBrainz : Invalid query"},
        {{500, R"({"error":3})"}, "MusicBrainz : erreur inconnue"},
        {{200, "<html>"}, "Réponse MusicBrainz illisible : "},
    };
    for (const auto& c : once) {
        ScriptedService s;
        // The second reply would make a retry succeed, so a retry shows up both as a missing
        // exception and as a second URL.
        s.script = {c.reply, listing("A & B")};
        auto client = s.client();
        mb::ArtistLookupContext context;
        try {
            client.artist_search("A & B", false, context);
            ADD_FAILURE() << c.error;
        } catch (const mb::MusicBrainzError& e) {
            // Only the start is compared, which leaves room for details after the fixed text.
            EXPECT_EQ(std::string(e.what()).rfind(c.error, 0), 0u) << e.what();
        }
        EXPECT_EQ(s.urls.size(), 1u) << c.error;
    }
}

TEST(MusicBrainzSearch, KnownSingleArtistPartsSkipTheRequestWholeNamesDoNot) {
    ScriptedService s;
    auto client = s.client();
    mb::ArtistLookupContext context;
    // The keys are in lower case, as "Bob" has to find "bob".
    context.known_artist_keys = std::make_shared<const std::unordered_set<std::string>>(
        std::unordered_set<std::string>{"bob", "b c"});
    EXPECT_TRUE(client.artist_search("Bob", true, context));
    EXPECT_TRUE(s.urls.empty());
    // The shortcut leaves no cached answer; otherwise the next call, which asks about the same
    // text as a whole name, would take it instead of asking the service.
    EXPECT_TRUE(context.answer_cache.empty());
    EXPECT_FALSE(client.artist_search("Bob", false, context));
    EXPECT_FALSE(client.artist_search("B & C", true, context));  // doubtful: no shortcut
    EXPECT_EQ(s.urls.size(), 2u);
    // A "no" is cached just like a "yes", under the lower-cased text.
    EXPECT_EQ(context.answer_cache.at("bob"), false);
}

}  // namespace
