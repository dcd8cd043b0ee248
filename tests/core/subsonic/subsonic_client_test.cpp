/*
 * Exercises the Subsonic client from pure helpers up to real HTTP exchanges on the loopback
 * interface. The early tests call the address, login, URL and reply-parsing functions directly
 * with literal inputs; the last one drives the same pieces together through subsonic_get_json
 * against a local server with prepared replies. Failures are compared by their text, which
 * failure_of takes from the callable it runs, with "(no failure)" standing for a call that went
 * through. The expected French messages are therefore part of the tested behaviour, and rewording
 * one means changing these tables too.
 */
#include "core/subsonic/client.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <regex>

#include "helper/http/http_client.hpp"
#include "helper/string/md5.hpp"
#include "support/loopback_http_server.hpp"
#include "support/remote_checks.hpp"

namespace subsonic = tavrelo::core::subsonic;
namespace remote = tavrelo::core::remote;
namespace http = tavrelo::helper::http;
using tavrelo::test::LoopbackConnection;
using tavrelo::test::LoopbackHttpServer;
using tavrelo::test::SeenRequest;

using tavrelo::test::FolderPairs;
using tavrelo::test::pairs_of;
using tavrelo::test::failure_of;

namespace {

// The request builder appends "/rest/" and the method itself, so a typed "/rest" has to go or it
// would appear twice. The cases fix the order: blanks and trailing slashes first, then a last
// "/rest" in either case, then a last "/app". Thus "/app/rest" loses both parts, while "/rest/app"
// loses only "/app". Only whole segments count, so "/restful" stays, and an address without a
// scheme passes through unchanged.
TEST(SubsonicClient, TypedAddressBecomesTheBaseUrl) {
    const std::pair<const char*, const char*> cases[] = {
        {"  http://h/music//  ", "http://h/music"},
        {"http://h/REST///", "http://h"},
        {"http://h/app/rest", "http://h"},
        {"http://h/rest/app", "http://h/rest"},
        {"http://h/restful", "http://h/restful"},
        {"h:4533", "h:4533"},
        {" / ", ""},
    };
    for (const auto& [typed, base] : cases) EXPECT_EQ(subsonic::normalize_subsonic_base_url(typed), base) << typed;
}

TEST(SubsonicClient, TokenIsTheDigestOfPasswordAndAFreshSalt) {
    // The same name and password are used twice, so that a difference between the results can only
    // come from the salt.
    const auto a = subsonic::subsonic_token_auth("ann", "s3cr\u00e9t");
    const auto b = subsonic::subsonic_token_auth("ann", "s3cr\u00e9t");
    // regex_match has to cover the whole string, so these patterns also fix the lengths: 12
    // lowercase hex digits of salt and 32 of token.
    const std::regex salt("[0-9a-f]{12}"), token("[0-9a-f]{32}");
    for (const auto& auth : {a, b}) {
        EXPECT_TRUE(std::regex_match(auth.salt, salt)) << auth.salt;
        EXPECT_TRUE(std::regex_match(auth.token, token)) << auth.token;
        // Recomputing the digest pins the order, password first and salt after it; the server
        // repeats this computation from the salt sent along, so swapping the two would make logins
        // fail.
        EXPECT_EQ(auth.token, tavrelo::helper::string::md5_hex("s3cr\u00e9t" + auth.salt));
        EXPECT_EQ(auth.username, "ann");
    }
    EXPECT_NE(a.salt, b.salt);
    EXPECT_NE(a.token, b.token);
}

TEST(SubsonicClient, RequestUrlCarriesAuthThenFixedThenCallerPairs) {
    const remote::SubsonicClient token{"http://h:4040/sub", remote::SubsonicTokenAuth{"a b", "tok", "salt"}};
    // Values are form-encoded: a space becomes "+", so a literal "+" must become %2B to stay
    // distinct, and "&" and "=" are escaped so that the query text cannot split into further
    // pairs. The accented letter goes out as its two UTF-8 bytes, %C3%A9.
    EXPECT_EQ(subsonic::subsonic_request_url(token, "search3", {{"query", "a b&c=d+e\u00e9"}, {"songCount", "500"}}),
              "http://h:4040/sub/rest/search3?u=a+b&t=tok&s=salt&v=1.16.1&c=Tavrelo&f=json"
              "&query=a+b%26c%3Dd%2Be%C3%A9&songCount=500");
    const remote::SubsonicClient key{"http://h?x=1", remote::SubsonicApiKeyAuth{"k/1"}};
    // A base with a query of its own: the method lands in the query, the
    // pairs follow it after "&".
    EXPECT_EQ(subsonic::subsonic_request_url(key, "ping", {}), "http://h?x=1/rest/ping&apiKey=k%2F1&v=1.16.1&c=Tavrelo&f=json");
    // A server that takes no token gets the password hex-encoded, never in clear.
    const remote::SubsonicClient password{"http://127.0.0.1:4040", remote::SubsonicPasswordAuth{"ann", "pass w\u00f6rd"}};
    // The hex digits cover UTF-8 bytes, not characters: the nine characters of the password make
    // ten bytes, since the accented letter gives c3b6, hence twenty digits. The colon of the
    // "enc:" prefix is itself escaped as %3A.
    EXPECT_EQ(subsonic::subsonic_request_url(password, "ping", {}),
              "http://127.0.0.1:4040/rest/ping?u=ann&p=enc%3A706173732077c3b67264&v=1.16.1&c=Tavrelo&f=json");
    const remote::SubsonicClient bad{"ht tp://h", remote::SubsonicApiKeyAuth{"k"}};
    // Only the fact of a failure is checked; the wording for an address that cannot be parsed is
    // left open.
    EXPECT_NE(failure_of([&] { subsonic::subsonic_request_url(bad, "ping", {}); }), "(no failure)");
}

TEST(SubsonicClient, EnvelopeAndErrorCodes) {
    // A null message marks a reply that must be accepted. Codes with a fixed translation hide the
    // server's own text, as 40 does with "Wrong"; for others the server's message is passed on
    // untrimmed, or the code is shown when there is none. A code counts only as a JSON integer:
    // 40.0 and a number too large for 64 bits both read as 0, while -7 is kept.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"subsonic-response":{"status":"ok","version":"1.16.1"}})", nullptr},
        {R"({"other":{}})", "ce n'est pas un serveur Subsonic"},
        {R"([1])", "ce n'est pas un serveur Subsonic"},
        {R"({"subsonic-response":{}})", "erreur du serveur (0)"},
        {R"({"subsonic-response":"ok"})", "erreur du serveur (0)"},
        {R"({"subsonic-response":{"status":"OK"}})", "erreur du serveur (0)"},
        {R"({"subsonic-response":{"status":"failed"}})", "erreur du serveur (0)"},
        {R"({"subsonic-response":{"status":"failed","error":{"code":40,"message":"Wrong"}}})",
         "identifiant ou mot de passe incorrect"},
        {R"({"subsonic-response":{"status":"failed","error":{"code":41}}})",
         "ce serveur refuse la connexion par mot de passe : utilisez une cl\u00e9 d'API"},
        {R"({"subsonic-response":{"status":"failed","error":{"code":43}}})",
         "m\u00e9thode de connexion refus\u00e9e par le serveur"},
        {R"({"subsonic-response":{"status":"failed","error":{"code":30}}})", "version du serveur incompatible"},
        {R"({"subsonic-response":{"status":"failed","error":{"code":50}}})", "acc\u00e8s refus\u00e9 pour cet utilisateur"},
        {R"({"subsonic-response":{"status":"failed","error":{"code":70,"message":"x"}}})",
         "\u00e9l\u00e9ment introuvable sur le serveur"},
        {R"({"subsonic-response":{"status":"failed","error":{"code":10,"message":" Missing id "}}})", " Missing id "},
        {R"({"subsonic-response":{"status":"failed","error":{"code":10}}})", "erreur du serveur (10)"},
        {R"({"subsonic-response":{"status":"failed","error":{"code":40.0}}})", "erreur du serveur (0)"},
        {R"({"subsonic-response":{"status":"failed","error":{"code":-7}}})", "erreur du serveur (-7)"},
        {R"({"subsonic-response":{"status":"failed","error":{"code":99999999999999999999}}})", "erreur du serveur (0)"},
    };
    for (const auto& [body, message] : cases) {
        // Parsed outside the callable, so a malformed row in the table surfaces as an exception
        // and is not mistaken for the failure under test.
        const auto value = boost::json::parse(body);
        const std::string got = failure_of([&] { subsonic::parse_subsonic_response(value); });
        EXPECT_EQ(got, message ? message : "(no failure)") << body;
    }
}

TEST(SubsonicClient, ServerInfoAndFoldersFromReplies) {
    // The parser takes the inner object, already out of its envelope. "serverVersion" wins over
    // "version", which is the protocol's.
    const auto info = subsonic::parse_subsonic_server_info(
        boost::json::parse(R"({"status":"ok","type":"navidrome","version":"1.16.1","serverVersion":"0.53.3","openSubsonic":true})")
            .as_object());
    EXPECT_EQ(info.kind, "navidrome");
    EXPECT_EQ(info.version, "0.53.3");
    EXPECT_TRUE(info.open_subsonic);
    const auto plain = subsonic::parse_subsonic_server_info(
        boost::json::parse(R"({"type":"","version":"1.15.0","serverVersion":"","openSubsonic":"yes"})").as_object());
    // Empty strings count as absent: the kind stays unset and the version falls back to "version".
    // The text "yes" does not count as true.
    EXPECT_FALSE(plain.kind);
    EXPECT_EQ(plain.version, "1.15.0");
    EXPECT_FALSE(plain.open_subsonic);

    const auto folders = subsonic::parse_subsonic_music_folders(boost::json::parse(R"({"musicFolders":{"musicFolder":[
        {"id":1,"name":"Music"},{"id":"b","name":"  "},{"id":"","name":"empty id"},{"name":"no id"},
        "text",{"id":-3},{"id":null,"name":"x"},{"id":"c","name":" Jazz "}]}})")
                                                                   .as_object());
    // Four of the eight entries survive, in their order. Numeric ids become text, a blank or
    // missing name is replaced by the id, and names are trimmed; entries without a usable id, or
    // that are no objects, are dropped.
    EXPECT_EQ(pairs_of(folders), (FolderPairs{{"1", "Music"}, {"b", "b"}, {"-3", "-3"}, {"c", "Jazz"}}));
    // A lone object in place of the array is not taken as a list of one.
    EXPECT_TRUE(subsonic::parse_subsonic_music_folders(
                    boost::json::parse(R"({"musicFolders":{"musicFolder":{"id":1,"name":"one"}}})").as_object())
                    .empty());
    // Any text name is kept as it stands, even empty or repeated, so the result is not a set.
    EXPECT_EQ(subsonic::parse_subsonic_extensions(boost::json::parse(R"({"openSubsonicExtensions":[
        {"name":"songLyrics","versions":[1]},{"name":""},{"name":3},"x",{"name":"songLyrics"}]})")
                                                      .as_object()),
              (std::vector<std::string>{"songLyrics", "", "songLyrics"}));
}

// A server that answers each method with a canned status and body.
struct CannedServer {
    // Must stay declared before the server: the handler reads this map through "this", and members
    // are destroyed in reverse order, so the server goes first.
    std::map<std::string, std::pair<int, std::string>> replies;
    LoopbackHttpServer server{[this](const SeenRequest& r, LoopbackConnection& c) {
        const auto path = r.target.substr(0, r.target.find('?'));
        const auto it = replies.find(path);
        if (it == replies.end()) return c.respond(404, "<html>nope</html>", {{"Content-Type", "text/html"}});
        // Sent as JSON whatever the body holds, so the login page below has to be recognised by
        // its content and not by its header.
        c.respond(it->second.first, it->second.second, {{"Content-Type", "application/json"}});
    }};
};

TEST(SubsonicClient, RepliesBecomeContentOrOneMessage) {
    CannedServer canned;
    // The rows cover each mix of status and body: an envelope in a 401 reply gives its own
    // message, a body without one in a 404 or 500 gives the HTTP status, and a 200 with HTML or
    // cut JSON is no Subsonic server.
    canned.replies["/rest/ping"] = {200, R"({"subsonic-response":{"status":"ok","version":"1.16.1"}})"};
    canned.replies["/rest/getAlbum"] = {200, "<html><body>login</body></html>"};
    canned.replies["/rest/star"] = {401, R"({"subsonic-response":{"status":"failed","error":{"code":40,"message":"Wrong username or password"}}})"};
    canned.replies["/rest/getLyrics"] = {500, "oops"};
    canned.replies["/rest/scrobble"] = {200, R"({"subsonic-response":{"status":"ok")"};
    const remote::SubsonicClient client{canned.server.base(), remote::SubsonicTokenAuth{"ann", "t0k", "5a1t"}};

    const auto content = subsonic::subsonic_get_json(client, "ping");
    EXPECT_EQ(content.at("version").as_string(), "1.16.1");
    // Taken before the failing calls below, which would add requests of their own.
    const auto seen = canned.server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/rest/ping?u=ann&t=t0k&s=5a1t&v=1.16.1&c=Tavrelo&f=json");

    EXPECT_EQ(failure_of([&] { subsonic::subsonic_get_json(client, "getAlbum"); }), "ce n'est pas un serveur Subsonic");
    // No reply is registered for this method, so the server's 404 fallback answers.
    EXPECT_EQ(failure_of([&] { subsonic::subsonic_get_json(client, "getPlaylists"); }), "serveur : HTTP 404");
    EXPECT_EQ(failure_of([&] { subsonic::subsonic_get_json(client, "star"); }), "identifiant ou mot de passe incorrect");
    EXPECT_EQ(failure_of([&] { subsonic::subsonic_get_json(client, "getLyrics"); }), "serveur : HTTP 500");
    EXPECT_EQ(failure_of([&] { subsonic::subsonic_get_json(client, "scrobble"); }), "ce n'est pas un serveur Subsonic");

    std::string gone_base;
    {
        // Lives just long enough to lend its address; once the block ends nothing should be
        // listening there, and the connection attempt fails.
        LoopbackHttpServer gone([](const SeenRequest&, LoopbackConnection&) {});
        gone_base = gone.base();
    }
    const remote::SubsonicClient nobody{gone_base, remote::SubsonicApiKeyAuth{"k"}};
    const std::string unreachable = failure_of([&] { subsonic::subsonic_get_json(nobody, "ping"); });
    EXPECT_TRUE(unreachable.starts_with("serveur injoignable : ")) << unreachable;
    // The check works on the message text alone, so the prefix above and this function have to
    // change together.
    EXPECT_TRUE(remote::is_server_unreachable_error(unreachable));
}

}  // namespace
