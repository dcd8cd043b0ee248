// The Last.fm client against a fake Last.fm on 127.0.0.1: signatures
// recomputed by Python's hashlib, the form body as a server decodes it, and
// the reading of replies and error members.

#include "core/scrobble/lastfm.hpp"

#include <boost/json.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "helper/string/md5.hpp"
#include "support/scrobble_fixture.hpp"
#include "support/log_capture.hpp"

namespace tavrelo::test {
namespace {

namespace cs = core::scrobble;
using ::testing::ElementsAre;
using ::testing::Pair;

const cs::LastfmKeyPair kPair{"0123456789abcdef0123456789abcdef", "fedcba9876543210fedcba9876543210"};

// Writes one JSON document for the Python check, such as
// {"secret":"S","pairs":[["method","track.scrobble"]]}. The pairs stay a list of two-element
// arrays, not an object, so their order and any repeated name reach the script as the server saw
// them.
std::string signature_line(const FormPairsSeen& pairs, std::string_view secret) {
    boost::json::array list;
    for (const auto& [n, v] : pairs) list.push_back(boost::json::array{boost::json::string(n), boost::json::string(v)});
    return boost::json::serialize(boost::json::object{{"secret", secret}, {"pairs", list}});
}

TEST(LastfmSignature, SortsByNameAndLeavesOutFormatAndCallback) {
    // The signed text is each name followed by its value, in name order, then the secret:
    // api_key+K, method+auth.getToken, S. The input gives method first, so an unsorted join would
    // yield another digest.
    const std::string plain = cs::sign_lastfm_params({{"method", "auth.getToken"}, {"api_key", "K"}}, "S");
    EXPECT_EQ(plain, helper::string::md5_hex(std::string_view("api_keyKmethodauth.getTokenS")));
    // The same two parameters with format and callback mixed in must give the same signature.
    EXPECT_EQ(cs::sign_lastfm_params({{"format", "json"}, {"method", "auth.getToken"}, {"callback", "x"},
                                      {"api_key", "K"}},
                                     "S"),
              plain);
}

TEST(LastfmTrackParams, PlainAndIndexedForms) {
    const entity::ScrobbleTrack full{.artist = "A", .title = "T", .album = "Al", .duration_ms = 215900,
                                     .listened_at = 1700000000};
    const entity::ScrobbleTrack bare{.artist = "B", .title = "U", .album = std::nullopt, .duration_ms = std::nullopt,
                                     .listened_at = 1700000300};
    // Without an index the names are bare and no timestamp is sent, although the track has one.
    // The duration is in whole seconds, rounded down: 215900 ms gives 215.
    EXPECT_THAT(cs::lastfm_track_params(full, std::nullopt),
                ElementsAre(Pair("artist", "A"), Pair("track", "T"), Pair("album", "Al"), Pair("duration", "215")));
    // With an index every name gets its suffix and the timestamp is added. An absent album or
    // duration is left out, not sent empty.
    EXPECT_THAT(cs::lastfm_track_params(bare, 3),
                ElementsAre(Pair("artist[3]", "B"), Pair("track[3]", "U"), Pair("timestamp[3]", "1700000300")));
}

TEST(LastfmCall, SendsASignedFormThatTheServerCanCheck) {
    FakeLastfm lastfm;
    const entity::ScrobbleTrack first{.artist = "Sigur Rós", .title = "Rock & Roll Ballad", .album = "Ágætis",
                                      .duration_ms = 215900, .listened_at = 1700000000};
    const entity::ScrobbleTrack second{.artist = "B", .title = "U", .album = std::nullopt,
                                       .duration_ms = std::nullopt, .listened_at = 1700000300};
    // The caller supplies only the method, the session and the tracks; lastfm_call adds the key,
    // the signature and the format itself.
    cs::LastfmParams params{{"method", "track.scrobble"}, {"sk", "session"}};
    for (auto& p : cs::lastfm_track_params(first, 0)) params.push_back(p);
    for (auto& p : cs::lastfm_track_params(second, 1)) params.push_back(p);
    const cs::LastfmReply reply = cs::lastfm_call(lastfm.api_url(), params, kPair);
    ASSERT_TRUE(reply.ok());

    const auto requests = lastfm.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/2.0/");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/x-www-form-urlencoded");
    // Checked on the raw body, because decoding would hide the difference: brackets become %5B and
    // %5D, a space becomes %20 and not a plus sign, and the ampersand inside the title becomes
    // %26, so it cannot split the pair.
    EXPECT_NE(requests[0].body.find("track%5B0%5D=Rock%20%26%20Roll%20Ballad"), std::string::npos) << requests[0].body;
    const auto pairs = decode_form(requests[0].body);
    std::vector<std::string> names;
    for (const auto& [n, v] : pairs) names.push_back(n);
    // Parameters keep the order in which they were given, so the sorting needed for the signature
    // does not show in the body. The second track adds three names instead of five, having neither
    // album nor duration.
    EXPECT_THAT(names, ElementsAre("method", "sk", "artist[0]", "track[0]", "album[0]", "duration[0]", "timestamp[0]",
                                   "artist[1]", "track[1]", "timestamp[1]", "api_key", "api_sig", "format"));
    EXPECT_EQ(form_value(pairs, "format"), "json");
    EXPECT_EQ(form_value(pairs, "artist[0]"), "Sigur Rós");
    // The script works on the decoded pairs, so a value that was signed in one form and sent in
    // another would fail here, non-ASCII text included.
    EXPECT_EQ(run_check_script("check_lastfm_signatures.py", {signature_line(pairs, kPair.api_secret)}), "ok");
}

TEST(LastfmCall, RepliesAndTheirVerdicts) {
    // For rows with ok set, only that flag is compared, and the other columns are fillers.
    struct Case {
        std::string body;
        bool ok;
        cs::LastfmError::Kind kind;
        std::int64_t code;
        std::string report;         // the account commands' text
        std::string scrobble;       // the queue's verdict
    };
    using K = cs::LastfmError::Kind;
    // An error member counts only if it is an integer that fits a signed 64-bit number: 2.5, "9"
    // and 18446744073709551615 (2^64 - 1) leave the reply a success, while -1 is an error. Codes
    // 10 and 26 are reported as bad_key yet are retried by the queue; 6 alone is rejected here,
    // and its text drops the "Last.fm 6 : " prefix. A missing message reads as empty, and a body
    // that is not JSON means unreachable.
    const Case cases[] = {
        {R"({"error":9,"message":"Invalid session key"})", false, K::Service, 9, "Last.fm 9 : Invalid session key",
         R"(Retry("Last.fm 9 : Invalid session key"))"},
        {R"({"error":10,"message":"Invalid API key"})", false, K::Service, 10, "bad_key",
         R"(Retry("Last.fm 10 : Invalid API key"))"},
        {R"({"error":26,"message":"Suspended"})", false, K::Service, 26, "bad_key", R"(Retry("Last.fm 26 : Suspended"))"},
        {R"({"error":6,"message":"Invalid parameters"})", false, K::Service, 6, "Last.fm 6 : Invalid parameters",
         R"(Rejected("Invalid parameters"))"},
        {R"({"error":-1,"message":"odd"})", false, K::Service, -1, "Last.fm -1 : odd", R"(Retry("Last.fm -1 : odd"))"},
        {R"({"error":16})", false, K::Service, 16, "Last.fm 16 : ", R"(Retry("Last.fm 16 : "))"},
        {R"({"error":2.5,"message":"x"})", true, K::Service, 0, "", ""},
        {R"({"error":"9","message":"x"})", true, K::Service, 0, "", ""},
        {R"({"error":18446744073709551615})", true, K::Service, 0, "", ""},
        {"<html><body>Bad gateway</body></html>", false, K::Unreachable, 0, "unreachable", ""},
        {"", false, K::Unreachable, 0, "unreachable", ""},
    };
    FakeLastfm lastfm;
    for (const Case& c : cases) {
        // The HTTP status is 200 in every case, so the verdicts come from the body alone.
        lastfm.always("auth.getToken", 200, c.body);
        // Must exist before the call, whose warning it has to catch.
        LogCapture log;
        const cs::LastfmReply reply = cs::lastfm_call(lastfm.api_url(), {{"method", "auth.getToken"}}, kPair);
        ASSERT_EQ(reply.ok(), c.ok) << c.body;
        if (c.ok) continue;
        EXPECT_EQ(reply.error->kind, c.kind) << c.body;
        EXPECT_EQ(reply.error->code, c.code) << c.body;
        EXPECT_EQ(cs::report_lastfm_error(*reply.error), c.report) << c.body;
        // The scrobble column is empty for these rows, so only the kind of the verdict is checked,
        // not its wording.
        if (c.kind == K::Unreachable) {
            EXPECT_TRUE(log.contains("🎧 Last.fm injoignable : ")) << c.body;
            EXPECT_EQ(cs::lastfm_scrobble_failure(*reply.error).kind, cs::ScrobbleFailure::Kind::Retry);
        } else {
            EXPECT_EQ(cs::debug_text(cs::lastfm_scrobble_failure(*reply.error)), c.scrobble) << c.body;
        }
    }
}

TEST(LastfmCall, AServiceThatIsDownIsUnreachable) {
    // The address outlives the fake server: the inner scope ends before the call, so nothing
    // listens on that port any more.
    std::string url;
    {
        FakeLastfm gone;
        url = gone.api_url();
    }
    const cs::LastfmReply reply = cs::lastfm_call(url, {{"method", "auth.getToken"}}, kPair);
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error->kind, cs::LastfmError::Kind::Unreachable);
    EXPECT_FALSE(reply.error->text.empty());
}

TEST(LastfmAuthPage, PercentEncodesKeyAndToken) {
    // The space and the slash are encoded, but the tilde is an unreserved character in URLs and
    // stays as it is.
    EXPECT_EQ(cs::lastfm_auth_page_url("https://www.last.fm/api/auth/", "k y", "a/b~c"),
              "https://www.last.fm/api/auth/?api_key=k%20y&token=a%2Fb~c");
}

TEST(ScrobbleFailureText, EscapesQuotesBackslashesAndControls) {
    // Apostrophes and accented letters pass through unchanged.
    EXPECT_EQ(cs::debug_text(cs::ScrobbleFailure::retry("pas de clé d'API")), R"(Retry("pas de clé d'API"))");
    // The expected value is a raw string, so its \n is a backslash and a letter: the real line
    // break in the input must come out as those two characters.
    EXPECT_EQ(cs::debug_text(cs::ScrobbleFailure::rejected("a \"b\" \\ c\nd")), R"(Rejected("a \"b\" \\ c\nd"))");
}

}  // namespace
}  // namespace tavrelo::test
