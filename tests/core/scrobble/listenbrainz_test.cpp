// The ListenBrainz client against a fake ListenBrainz on 127.0.0.1: listen
// documents validated by python3-jsonschema, submission answers, and the
// token check.

#include "core/scrobble/listenbrainz.hpp"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "support/scrobble_fixture.hpp"
#include "support/log_capture.hpp"

namespace tavrelo::test {
namespace {

namespace cs = core::scrobble;
namespace json = boost::json;

// The artist is fixed and the optional fields default to absent, so listen("T", 5) gives the
// smallest track and each further argument adds one field to the document.
entity::ScrobbleTrack listen(std::string title, std::int64_t at, std::optional<std::string> album = std::nullopt,
                             std::optional<std::int64_t> duration = std::nullopt) {
    return {.artist = "Artist", .title = std::move(title), .album = std::move(album), .duration_ms = duration,
            .listened_at = at};
}

TEST(ListenbrainzPayload, DocumentsOfEachTypeMatchTheSchema) {
    // The track has a time, 5, yet the expected text holds no listened_at: a playing_now document
    // leaves it out. The comparison is on serialised text, so the order of the keys counts too.
    const json::value now = cs::listenbrainz_payload(cs::kListenPlayingNow, {listen("T", 5)});
    EXPECT_EQ(json::serialize(now),
              R"({"listen_type":"playing_now","payload":[{"track_metadata":{"artist_name":"Artist","track_name":"T",)"
              R"("additional_info":{"submission_client":"Tavrelo","submission_client_version":"0.4.3",)"
              R"("media_player":"Tavrelo"}}}]})");
    const json::value single = cs::listenbrainz_payload(cs::kListenSingle, {listen("T", 5, "Album", 215400)});
    // Three tracks with different optional fields (none, album, duration) share one document, and
    // the checks below need them in the order given.
    const json::value import = cs::listenbrainz_payload(
        cs::kListenImport, {listen("One", 10), listen("Two", 20, "A"), listen("Three", 30, std::nullopt, 1000)});
    const auto& payload = import.at("payload").as_array();
    ASSERT_EQ(payload.size(), 3u);
    EXPECT_EQ(payload[0].at("track_metadata").at("track_name"), "One");
    EXPECT_EQ(payload[2].at("listened_at"), 30);
    // Unlike the Last.fm parameters, the duration stays in milliseconds: 215400 goes out as
    // 215400.
    EXPECT_EQ(single.at("payload").at(0).at("track_metadata").at("additional_info").at("duration_ms"), 215400);
    EXPECT_EQ(single.at("payload").at(0).at("track_metadata").at("release_name"), "Album");
    EXPECT_EQ(run_check_script("check_listenbrainz_documents.py",
                               {json::serialize(now), json::serialize(single), json::serialize(import)}),
              "ok");
    // The schema does catch a faulty document.
    EXPECT_NE(run_check_script("check_listenbrainz_documents.py",
                               {R"({"listen_type":"playing_now","payload":[{"listened_at":1,"track_metadata":)"
                                R"({"artist_name":"A","track_name":"T"}}]})"}),
              "ok");
}

TEST(ListenbrainzCall, AnswersBecomeVerdicts) {
    FakeListenbrainz lb;
    const json::value doc = cs::listenbrainz_payload(cs::kListenSingle, {listen("T", 5)});
    // An empty result means the listen was accepted; a failure is returned only when there is one
    // to act on.
    EXPECT_FALSE(cs::listenbrainz_call(lb.api_url(), "lb-token-1", doc));
    const auto sent = lb.submissions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].headers.at("authorization"), "Token lb-token-1");
    EXPECT_EQ(sent[0].headers.at("content-type"), "application/json");
    // Compares parsed values, so spacing and key order in the sent body do not matter.
    EXPECT_EQ(json::parse(sent[0].body), doc);

    // A 400 blames the document: the verdict is Rejected and its text is the server's own error
    // message.
    lb.submit_status = 400;
    auto failure = cs::listenbrainz_call(lb.api_url(), "lb-token-1", doc);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, cs::ScrobbleFailure::Kind::Rejected);
    EXPECT_EQ(failure->text, lb.submit_error);

    // A 503 says nothing about the document, so the same listen gets Retry. The space at the end
    // of the text is part of the expected value.
    lb.submit_status = 503;
    failure = cs::listenbrainz_call(lb.api_url(), "lb-token-1", doc);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, cs::ScrobbleFailure::Kind::Retry);
    EXPECT_EQ(failure->text, "HTTP 503 ");

    // A token that a header line cannot carry is never sent.
    const std::size_t before = lb.requests().size();
    // CR LF would end the header line and start a second one. The verdict is Retry, since the
    // listen itself is not at fault, and the request count taken just before must not move.
    failure = cs::listenbrainz_call(lb.api_url(), "lb\r\nX-Evil: 1", doc);
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->kind, cs::ScrobbleFailure::Kind::Retry);
    EXPECT_EQ(lb.requests().size(), before);
}

TEST(ListenbrainzValidate, OnlyTheJsonBodyCounts) {
    // The name is compared only for TokenValid rows.
    struct Case {
        int status;
        std::string body;
        cs::TokenCheck::Kind kind;
        std::string name;
    };
    using K = cs::TokenCheck::Kind;
    // The status is ignored: a 401 whose body says valid is true still passes. Only the boolean
    // true counts, so the string "true" is refused, as is JSON that is not an object. An empty
    // user_name is still a name, whereas a missing one or the number 7 gives TokenWithoutName. A
    // body that is not JSON, even with status 200, means unreachable and not refused.
    const Case cases[] = {
        {200, R"({"code":200,"message":"Token valid.","valid":true,"user_name":"bob"})", K::TokenValid, "bob"},
        {401, R"({"code":401,"valid":true,"user_name":"eve"})", K::TokenValid, "eve"},
        {200, R"({"valid":true,"user_name":""})", K::TokenValid, ""},
        {200, R"({"valid":true})", K::TokenWithoutName, ""},
        {200, R"({"valid":true,"user_name":7})", K::TokenWithoutName, ""},
        {401, R"({"code":401,"valid":false,"user_name":"bob"})", K::TokenRefused, ""},
        {200, R"({"valid":"true","user_name":"bob"})", K::TokenRefused, ""},
        {200, R"(["valid"])", K::TokenRefused, ""},
        {200, "<html>maintenance</html>", K::Unreachable, ""},
        {200, "", K::Unreachable, ""},
    };
    for (const Case& c : cases) {
        // A new server for each case starts with no requests, so the count of one below belongs to
        // this call. The handler may hold c by reference because the server is gone before the
        // loop moves on.
        LoopbackHttpServer server([&c](const SeenRequest&, LoopbackConnection& conn) { conn.respond(c.status, c.body); });
        LogCapture log;
        // The spaces and the line break around the token must be trimmed before the
        // control-character check, or this token would be refused; the header below shows it
        // trimmed.
        const cs::TokenCheck check = cs::listenbrainz_validate_token(server.url("/1"), "  lb-token-1\n");
        EXPECT_EQ(check.kind, c.kind) << c.body;
        if (c.kind == K::TokenValid) EXPECT_EQ(check.text, c.name);
        const auto seen = server.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].target, "/1/validate-token");
        EXPECT_EQ(seen[0].headers.at("authorization"), "Token lb-token-1");
        const bool warned = log.contains("🎧 ListenBrainz injoignable : ");
        // Holds both ways: unreachable must warn, and the other verdicts, refusal included, must
        // not.
        EXPECT_EQ(warned, c.kind == K::Unreachable) << c.body;
        // No log line may contain the token, whatever the outcome.
        for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("lb-token-1"), std::string::npos);
    }
}

TEST(ListenbrainzValidate, ControlCharactersAreRefusedBeforeSending) {
    FakeListenbrainz lb;
    // Here the line break stands inside the token, where trimming cannot remove it.
    EXPECT_EQ(cs::listenbrainz_validate_token(lb.api_url(), "lb-token-1\r\nX: y").kind,
              cs::TokenCheck::Kind::TokenRefused);
    // The \x01 escape ends before the t, which is not a hex digit, so the token holds one control
    // character.
    EXPECT_EQ(cs::listenbrainz_validate_token(lb.api_url(), "lb\x01token").kind, cs::TokenCheck::Kind::TokenRefused);
    EXPECT_TRUE(lb.requests().empty());

    std::string url;
    {
        FakeListenbrainz gone;
        url = gone.api_url();
    }
    LogCapture log;
    EXPECT_EQ(cs::listenbrainz_validate_token(url, "lb-token-1").kind, cs::TokenCheck::Kind::Unreachable);
    // Filtered by log target, so the single expected line is the client's own warning.
    const auto lines = log.messages("tavrelo_lib::core::scrobble::listenbrainz");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("🎧 ListenBrainz injoignable : "));
}

}  // namespace
}  // namespace tavrelo::test
