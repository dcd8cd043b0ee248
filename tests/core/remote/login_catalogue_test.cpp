/*
 * Logs in to media servers and reads their song catalogues through loopback HTTP servers whose
 * handlers check the requests, so no real server is needed. FakeSubsonic makes its songs up from
 * their index: a test sets its fields, calls the client code, then compares the songs with their
 * index and the calls with the number expected. The Jellyfin tests do the same with handlers
 * written in place. The catalogue tests build their clients directly instead of logging in, so the
 * request counts hold the walk's own calls. Failures are compared by their French text, through
 * failure_of.
 */
#include "core/remote/catalogue.hpp"
#include "core/remote/login.hpp"

#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/url/parse.hpp>

#include <mutex>

#include "core/jellyfin/client.hpp"
#include "helper/http/http_client.hpp"
#include "helper/string/md5.hpp"
#include "support/loopback_http_server.hpp"
#include "support/remote_checks.hpp"

namespace remote = tavrelo::core::remote;
namespace http = tavrelo::helper::http;
using remote::ServerKind;
using tavrelo::test::LoopbackConnection;
using tavrelo::test::LoopbackHttpServer;
using tavrelo::test::SeenRequest;

using tavrelo::test::FolderPairs;
using tavrelo::test::pairs_of;
using tavrelo::test::failure_of;

namespace {

// Decodes the query of a request target into a map. Without a question mark the map is empty, and
// of a repeated key the last value stays. The handlers read the map with operator[], which turns a
// missing parameter into an empty string, so a parameter left out fails the comparison instead of
// throwing.
std::map<std::string, std::string> query_of(const std::string& target) {
    std::map<std::string, std::string> out;
    const auto q = target.find('?');
    if (q == std::string::npos) return out;
    const auto parsed = boost::urls::parse_origin_form(target);
    boost::urls::encoding_opts opts;
    // A plus sign is read as a space: "a+b" and "a%20b" both give "a b", so the handlers accept
    // either spelling from the client.
    opts.space_as_plus = true;
    for (const auto& p : parsed->params(opts)) out[p.key] = p.value;
    return out;
}

// Takes the content by value, adds the two fields that sit beside it in a Subsonic answer, and
// moves it under the single top-level key. A "status" or "version" already in the content is
// overwritten.
std::string envelope(boost::json::object content) {
    content["status"] = "ok";
    content["version"] = "1.16.1";
    boost::json::object top;
    top["subsonic-response"] = std::move(content);
    return boost::json::serialize(top);
}

// The message goes into the JSON text unescaped, so it must hold no quote or backslash. The HTTP
// status is up to the caller: answer() sends a refused login with 401 and its other errors with
// 200, where the failure shows in the body alone.
std::string subsonic_error(int code, std::string_view message) {
    return R"({"subsonic-response":{"status":"failed","version":"1.16.1","error":{"code":)" + std::to_string(code) +
           R"(,"message":")" + std::string(message) + R"("}}})";
}

// A Subsonic server with `songs` in folder "f1", grouped in albums of 7,
// that checks t = md5(password + s) or the API key on every call.
struct FakeSubsonic {
    // The accent and the space make encoding matter: the hash is taken over the raw UTF-8 bytes,
    // while in a URL the accented letter becomes %C3%A2, which is the form the login test searches
    // the requests for.
    std::string password = "p\u00e2ss word";
    std::string api_key = "key-1";
    std::size_t songs = 0;
    bool open_subsonic = true;
    bool search_works = true;
    bool ignore_offsets = false;
    std::size_t page_songs = 500;                 // songs a search3 page holds, whatever was asked
    // The default is the largest size_t, which no offset of a walk reaches, so nothing fails until
    // a test lowers it.
    std::size_t failing_offset = std::size_t(-1);  // search3 from this offset on answers 503
    mutable std::mutex mutex;
    std::vector<std::string> salts;

    // Everything follows from the index, so a test can tell which song it got and where it
    // belongs: song 8 has id "s8", album "a1" and track 2. Tracks run from 1 to 7 within an album.
    boost::json::object song(std::size_t i) const {
        boost::json::object s;
        s["id"] = "s" + std::to_string(i);
        s["title"] = "Song " + std::to_string(i);
        s["albumId"] = "a" + std::to_string(i / 7);
        s["album"] = "Album " + std::to_string(i / 7);
        s["artist"] = "Artist";
        s["track"] = i % 7 + 1;
        s["duration"] = 180;
        s["suffix"] = "flac";
        return s;
    }

    // Answers one request with an HTTP status and a body. The common parameters are checked first,
    // then the credentials, then the method picks the answer, so a call to any method with a wrong
    // key is refused before its own parameters are looked at.
    std::pair<int, std::string> answer(const SeenRequest& r) {
        auto q = query_of(r.target);
        const std::string method = r.target.substr(0, r.target.find('?'));
        const bool key_ok = q.count("apiKey") && q["apiKey"] == api_key;
        // The token must be the hash made with the salt of the same request, and the user name
        // must arrive trimmed: subsonic_input passes " ann " and this accepts just "ann".
        const bool token_ok = q.count("t") && q.count("s") && q["u"] == "ann" &&
                              q["t"] == tavrelo::helper::string::md5_hex(password + q["s"]);
        if (q.count("s")) {
            std::lock_guard lock(mutex);
            salts.push_back(q["s"]);
        }
        // A plain 400 keeps a missing or wrong common parameter apart from a refused login, which
        // answers 401 with a Subsonic error body.
        if (q["f"] != "json" || q["c"] != "Tavrelo" || q["v"] != "1.16.1") return {400, "bad"};
        if (!key_ok && !token_ok) return {401, subsonic_error(40, "Wrong username or password")};
        if (method == "/rest/ping") {
            boost::json::object c;
            c["type"] = "supysonic";
            c["serverVersion"] = "0.7.9";
            c["openSubsonic"] = open_subsonic;
            return {200, envelope(c)};
        }
        // Answered whatever open_subsonic says, so when a login to a server without that flag ends
        // with no extensions, it is the client that left them out.
        if (method == "/rest/getOpenSubsonicExtensions")
            return {200, envelope(boost::json::parse(R"({"openSubsonicExtensions":[{"name":"apiKeyAuthentication","versions":[1]},{"name":"songLyrics","versions":[1]}]})").as_object())};
        // One id is a number and the other a string. The client has to bring both to text, as the
        // login test expects "1" beside "f1".
        if (method == "/rest/getMusicFolders")
            return {200, envelope(boost::json::parse(R"({"musicFolders":{"musicFolder":[{"id":1,"name":"Music"},{"id":"f1","name":"Jazz"}]}})").as_object())};
        if (method == "/rest/search3") {
            if (q["query"] != "" || q["songCount"] != "500" || q["musicFolderId"] != "f1") return {200, subsonic_error(10, "bad search")};
            boost::json::array list;
            // With ignore_offsets the first page comes back for whatever offset was asked, as from
            // a server that does not know the parameter.
            const std::size_t offset = ignore_offsets ? 0 : std::stoul(q["songOffset"]);
            if (offset >= failing_offset) return {503, "<html>busy</html>"};
            // The page is cut by page_songs, not by the songCount sent: with 1203 songs, offset
            // 1000 gives the last 203, and with page_songs at 600, offset 0 gives s0 to s599. When
            // search_works is false the answer is still a success, with an empty list, which is
            // what sends the client to the album walk.
            if (search_works)
                for (std::size_t i = offset; i < songs && i < offset + page_songs; ++i) list.push_back(song(i));
            boost::json::object c;
            c["searchResult3"] = boost::json::object{{"song", list}};
            return {200, envelope(c)};
        }
        if (method == "/rest/getAlbumList2") {
            // Rounds up so that a last, shorter album counts: 3600 songs give 3606 / 7 = 515
            // albums, the last of them holding 2 songs.
            const std::size_t albums = (songs + 6) / 7;
            const std::size_t offset = ignore_offsets ? 0 : std::stoul(q["offset"]);
            boost::json::array list;
            for (std::size_t a = offset; a < albums && a < offset + 500; ++a)
                list.push_back(boost::json::object{{"id", "a" + std::to_string(a)}});
            boost::json::object c;
            c["albumList2"] = boost::json::object{{"album", list}};
            return {200, envelope(c)};
        }
        if (method == "/rest/getAlbum") {
            // The number follows the one-letter prefix: "a12" gives 12, and the loop below lists
            // songs 84 to 90, stopping early in the last album.
            const std::size_t a = std::stoul(q["id"].substr(1));
            boost::json::array list;
            for (std::size_t i = a * 7; i < songs && i < a * 7 + 7; ++i) list.push_back(song(i));
            boost::json::object c;
            c["album"] = boost::json::object{{"id", q["id"]}, {"song", list}};
            return {200, envelope(c)};
        }
        return {200, subsonic_error(70, "not found")};
    }

    // The handler keeps a pointer to this object, so a FakeSubsonic must stay where it was built.
    // Declared after the fields the handler reads, the server is built once they are ready and
    // destroyed before them.
    LoopbackHttpServer server{[this](const SeenRequest& r, LoopbackConnection& c) {
        const auto [status, body] = answer(r);
        c.respond(status, body, {{"Content-Type", "application/json"}});
    }};

    // The question mark ends the name in the comparison, so counting "getAlbum" leaves out the
    // calls to "getAlbumList2".
    std::size_t calls_of(std::string_view method) const {
        std::size_t n = 0;
        for (const auto& r : server.requests())
            if (r.target.starts_with(std::string("/rest/") + std::string(method) + "?")) ++n;
        return n;
    }
};

// The spaces around the user name are there on purpose: each login made with this input also
// checks that the name is trimmed. A missing password and an empty one stay distinct here, and the
// login is expected to refuse both when no usable key comes with them.
remote::LoginInput subsonic_input(std::string url, std::optional<std::string> password,
                                  std::optional<std::string> api_key = std::nullopt) {
    return {ServerKind::Subsonic, std::move(url), " ann ", std::move(password), std::move(api_key)};
}

TEST(ServerLogin, SubsonicByPasswordKeepsOnlyTokenAndSalt) {
    FakeSubsonic fake;
    const auto& shared = http::shared_http_client();
    // The address carries spaces and a trailing "/rest/", both of which must be gone from
    // base_url. The references taken below point into answer, so it has to outlive them.
    const auto answer = remote::login_media_server(shared, subsonic_input(" " + fake.server.base() + "/rest/ ", fake.password));
    const auto& client = std::get<remote::SubsonicClient>(answer.client);
    EXPECT_EQ(client.base_url, fake.server.base());
    const auto& auth = std::get<remote::SubsonicTokenAuth>(client.auth);
    EXPECT_EQ(auth.username, "ann");
    // The salt is drawn by the client, so the expected token can't be written down; it is computed
    // again from the salt that was kept.
    EXPECT_EQ(auth.token, tavrelo::helper::string::md5_hex(fake.password + auth.salt));
    EXPECT_EQ(answer.info.kind, "supysonic");
    EXPECT_EQ(answer.info.version, "0.7.9");
    EXPECT_TRUE(answer.info.open_subsonic);
    EXPECT_EQ(answer.info.extensions, (std::vector<std::string>{"apiKeyAuthentication", "songLyrics"}));
    for (const auto& r : fake.server.requests()) EXPECT_EQ(r.target.find("p%C3%A2ss"), std::string::npos);

    // A second login draws a fresh salt.
    const auto again = remote::login_media_server(shared, subsonic_input(fake.server.base(), fake.password));
    EXPECT_NE(std::get<remote::SubsonicTokenAuth>(std::get<remote::SubsonicClient>(again.client).auth).salt, auth.salt);

    const auto folders = remote::list_remote_music_folders(shared, answer.client);
    EXPECT_EQ(pairs_of(folders), (FolderPairs{{"1", "Music"}, {"f1", "Jazz"}}));

    // With the flag off, the login by key must report no extensions although the fake would still
    // list two. The key is given with spaces and kept without them.
    fake.open_subsonic = false;
    const auto keyed = remote::login_media_server(shared, subsonic_input(fake.server.base(), std::nullopt, " key-1 "));
    EXPECT_EQ(std::get<remote::SubsonicApiKeyAuth>(std::get<remote::SubsonicClient>(keyed.client).auth).api_key, "key-1");
    EXPECT_TRUE(keyed.info.extensions.empty());
}

TEST(ServerLogin, SubsonicInputAndServerFailures) {
    FakeSubsonic fake;
    const auto& shared = http::shared_http_client();
    const auto fails = [&](remote::LoginInput input) {
        return failure_of([&] { remote::login_media_server(shared, input); });
    };
    // A key made of blanks counts as no key, so the message asks for a name and a password. This
    // input and the five after it must be turned down before anything is sent, which the request
    // count of 0 confirms.
    EXPECT_EQ(fails(subsonic_input(fake.server.base(), std::nullopt, "  ")), "identifiant et mot de passe requis");
    EXPECT_EQ(fails(subsonic_input(fake.server.base(), "")), "identifiant et mot de passe requis");
    EXPECT_EQ(fails({ServerKind::Subsonic, fake.server.base(), "  ", "pw", std::nullopt}), "identifiant et mot de passe requis");
    // Nothing is left of this address once the spaces and "/rest/" are cut, so it is reported as
    // empty rather than invalid.
    EXPECT_EQ(fails(subsonic_input(" /rest/ ", "pw")), "adresse du serveur vide");
    EXPECT_EQ(fails(subsonic_input("ftp://host/music", "pw")), "adresse du serveur invalide");
    EXPECT_EQ(fails(subsonic_input("http://ho st:1/", "pw")), "adresse du serveur invalide");
    EXPECT_EQ(fake.server.request_count(), 0u);
    EXPECT_EQ(fails(subsonic_input(fake.server.base(), "wrong")), "identifiant ou mot de passe incorrect");

    // No scheme: https first, then http; the answer is the last one's.
    const std::string hostport = fake.server.base().substr(7);
    const auto plain = remote::login_media_server(shared, subsonic_input(hostport, fake.password));
    EXPECT_EQ(std::get<remote::SubsonicClient>(plain.client).base_url, "http://" + hostport);
    // A fragment is dropped, not refused.
    const auto fragment = remote::login_media_server(shared, subsonic_input(fake.server.base() + "/#salon", fake.password));
    EXPECT_EQ(std::get<remote::SubsonicClient>(fragment.client).base_url, fake.server.base());
}

TEST(ServerLogin, JellyfinByPasswordOrKey) {
    std::string expected_header_prefix = "MediaBrowser Client=\"Tavrelo\", Device=\"";
    // Each refusal pins one rule of the exchange: public information is asked for without an
    // authorization header, the login by name carries the header but no token yet, and the user
    // list needs the key as token. A client that breaks one of them gets a 400 or 401 and the
    // login fails.
    LoopbackHttpServer server([&](const SeenRequest& r, LoopbackConnection& c) {
        const auto auth = r.headers.count("authorization") ? r.headers.at("authorization") : "";
        if (!r.target.starts_with("/jf/")) return c.respond(404, "");
        if (r.target == "/jf/System/Info/Public") {
            if (!auth.empty()) return c.respond(400, "");
            return c.respond(200, R"({"Id":"srv","ServerName":"Salon","Version":"10.9.11"})");
        }
        if (!auth.starts_with(expected_header_prefix)) return c.respond(401, "");
        if (r.target == "/jf/Users/AuthenticateByName" && r.method == "POST") {
            const auto body = boost::json::parse(r.body).as_object();
            if (auth.find("Token=") != std::string::npos) return c.respond(400, "");
            // The name was typed as " Ann " and must arrive trimmed, while the password " secret "
            // must keep its spaces, since they may belong to it.
            if (body.at("Username").as_string() != "Ann" || body.at("Pw").as_string() != " secret ") return c.respond(401, "");
            return c.respond(200, R"({"AccessToken":"acc-1","User":{"Id":"u-ann","Name":"Ann"}})");
        }
        if (r.target == "/jf/Users") {
            if (auth.find(", Token=\"key-9\"") == std::string::npos) return c.respond(401, "");
            // The login by key looks for "ann" here and must end with "u-ann": the comparison
            // ignores case and the first match wins, even over the exact spelling further down.
            return c.respond(200, R"([{"Name":"bob","Id":"u-bob"},{"Name":"ANN","Id":"u-ann"},{"Name":"ann","Id":"second"}])");
        }
        if (r.target == "/jf/Users/u-ann/Views")
            return c.respond(200, R"({"Items":[{"Id":"v1","Name":"Musique","CollectionType":"music"},{"Id":"v2","CollectionType":"movies"}]})");
        c.respond(404, "");
    });
    const auto& shared = http::shared_http_client();
    const auto by_password = remote::login_media_server(
        shared, {ServerKind::Jellyfin, server.url("/jf/web/"), " Ann ", " secret ", std::nullopt});
    const auto& client = std::get<remote::JellyfinClient>(by_password.client);
    EXPECT_EQ(client.base_url, server.url("/jf"));
    EXPECT_EQ(client.token, "acc-1");
    EXPECT_EQ(client.user_id, "u-ann");
    EXPECT_FALSE(client.token_is_api_key);
    EXPECT_EQ(by_password.info.kind, "jellyfin");
    EXPECT_EQ(by_password.info.version, "10.9.11");
    // The view "v2" holds films and has no name; it must be left out without failing the whole
    // list.
    EXPECT_EQ(pairs_of(remote::list_remote_music_folders(shared, by_password.client)), (FolderPairs{{"v1", "Musique"}}));

    const auto by_key = remote::login_media_server(shared, {ServerKind::Jellyfin, server.url("/jf"), "ann", std::nullopt, " key-9 "});
    const auto& keyed = std::get<remote::JellyfinClient>(by_key.client);
    EXPECT_EQ(keyed.token, "key-9");
    EXPECT_EQ(keyed.user_id, "u-ann");
    EXPECT_TRUE(keyed.token_is_api_key);

    const auto fails = [&](remote::LoginInput input) {
        return failure_of([&] { remote::login_media_server(shared, input); });
    };
    // The user name is required even with a password and a key both present, since the key alone
    // does not say whose libraries to list.
    EXPECT_EQ(fails({ServerKind::Jellyfin, server.url("/jf"), " ", "pw", "key"}), "nom d'utilisateur requis");
    EXPECT_EQ(fails({ServerKind::Jellyfin, server.url("/jf"), "carol", std::nullopt, "key-9"}),
              "utilisateur introuvable sur ce serveur");
    EXPECT_EQ(fails({ServerKind::Jellyfin, server.url("/jf"), "Ann", "wrong", std::nullopt}),
              "identifiant, mot de passe ou jeton refus\u00e9");
    // Outside "/jf/" the handler answers 404, which must read as something not found rather than
    // as a refused login.
    EXPECT_EQ(fails({ServerKind::Jellyfin, server.url("/other"), "Ann", "pw", std::nullopt}),
              "\u00e9l\u00e9ment introuvable sur le serveur");
    EXPECT_EQ(fails({ServerKind::Jellyfin, "/web", "Ann", "pw", std::nullopt}), "adresse du serveur vide");
    EXPECT_EQ(fails({ServerKind::Dlna, "  ", "", std::nullopt, std::nullopt}), "adresse du serveur vide");
}

TEST(RemoteCatalogue, SubsonicSearchPagesToTheEnd) {
    const auto& shared = http::shared_http_client();
    // Pairs of a song count and the searches needed, which is count / 500 + 1: 499 songs end on a
    // short first page, 500 fill it and need a second, empty page to show the end, and 1203 need
    // three.
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 1}, {499, 1}, {500, 2}, {1203, 3}, {4000, 9}};
    for (const auto& [count, searches] : cases) {
        FakeSubsonic fake;
        fake.songs = count;
        const remote::SubsonicClient client{fake.server.base(), remote::SubsonicApiKeyAuth{"key-1"}};
        std::vector<std::uint64_t> reports;
        // The callback keeps the running count from each report; std::get throws if the walk
        // reports another kind of event.
        const auto songs = remote::fetch_remote_catalogue_page(shared, client, "f1", [&](const auto& e) {
            reports.push_back(std::get<tavrelo::entity::ImportListed>(e).found);
        });
        ASSERT_EQ(songs.size(), count);
        // Behind a full page a few more are asked for ahead: at most that
        // many requests are wasted past the end, none for a single page.
        EXPECT_GE(fake.calls_of("search3"), searches) << count;
        EXPECT_LE(fake.calls_of("search3"), searches == 1 ? 1 : searches + 4) << count;
        // With no songs the list is empty, and back() must not be called on it.
        if (count) {
            EXPECT_EQ(songs.back().id, "s" + std::to_string(count - 1));
            EXPECT_EQ(reports.back(), count);
        }
        // The size an earlier walk found makes room and bounds what is
        // asked for ahead: the same count costs no search past the end, and
        // below or above the real count the same songs come back.
        const std::size_t before = fake.calls_of("search3");
        EXPECT_EQ(remote::fetch_remote_catalogue_page(shared, client, "f1", {}, count), songs) << count;
        EXPECT_EQ(fake.calls_of("search3") - before, searches) << count;
        // One guess too low and one too high: for 1203 songs, 602 and 1210. The size is a hint and
        // must not cut the list or pad it.
        for (const std::size_t expected : {count / 2 + 1, count + 7})
            EXPECT_EQ(remote::fetch_remote_catalogue_page(shared, client, "f1", {}, expected), songs) << count;
    }
}

// Pages asked for ahead change nothing the walk reads: a failure past the
// end goes unseen, one of a page the walk needs fails it, and pages longer
// than asked for are taken from where they end.
TEST(RemoteCatalogue, SubsonicPagesAskedForAheadReadAsPageByPage) {
    const auto& shared = http::shared_http_client();
    // Comparing each id with its position catches a page that is repeated, skipped or swapped,
    // which the size alone could miss.
    const auto in_order = [](const std::vector<tavrelo::core::remote::RemoteSong>& songs, std::size_t count) {
        if (songs.size() != count) return false;
        for (std::size_t i = 0; i < count; ++i)
            if (songs[i].id != "s" + std::to_string(i)) return false;
        return true;
    };
    FakeSubsonic fake;
    const remote::SubsonicClient client{fake.server.base(), remote::SubsonicApiKeyAuth{"key-1"}};
    // Pages 0 and 500 are full and the empty page at 1000 ends the walk, so a 503 from 1500 on can
    // be met just by a page asked for ahead.
    fake.songs = 1000;
    fake.failing_offset = 1500;
    EXPECT_TRUE(in_order(remote::fetch_remote_catalogue_page(shared, client, "f1", {}), 1000));

    // Here the page at 1000 holds songs the walk still needs, so its 503 must fail the walk
    // instead of returning the first 1000 songs.
    fake.songs = 2203;
    fake.failing_offset = 1000;
    EXPECT_EQ(failure_of([&] { remote::fetch_remote_catalogue_page(shared, client, "f1", {}); }), "serveur : HTTP 503");

    fake.failing_offset = std::size_t(-1);
    // The first page brings s0 to s599, so the walk must go on from 600; a page already asked for
    // at 500 would bring s500 to s599 a second time.
    fake.page_songs = 600;
    EXPECT_TRUE(in_order(remote::fetch_remote_catalogue_page(shared, client, "f1", {}), 2203));
}

// A walk given a digest answers one per song, in the songs' order, whether
// the pages were digested where they were read, some were dropped or asked
// for again from another offset, or the songs came by another walk.
TEST(RemoteCatalogue, DigestsComeInTheOrderOfTheirSongs) {
    const auto& shared = http::shared_http_client();
    FakeSubsonic fake;
    const remote::SubsonicClient client{fake.server.base(), remote::SubsonicApiKeyAuth{"key-1"}};
    // Id and title differ from song to song, so a digest that lands beside the wrong song shows.
    const remote::SongDigest digest = [](const tavrelo::core::remote::RemoteSong& s) { return s.id + "|" + s.title; };
    struct Case {
        std::size_t songs, page_songs;
        bool search_works, ignore_offsets;
        std::size_t expected;
    };
    const Case cases[] = {
        {2203, 500, true, false, 2203},  // pages digested by the walk's threads
        {400, 500, true, false, 400},    // one page, on the walk's own thread
        {2203, 600, true, false, 2203},  // pages asked for ahead, dropped and asked for again
        {3600, 500, true, true, 500},    // the same page again: dropped with its digests
        {30, 500, false, false, 30},     // the album walk: digested once read
    };
    for (const auto& c : cases) {
        // The same fake serves the cases in turn, so each sets the four fields again and inherits
        // nothing from the one before.
        fake.songs = c.songs;
        fake.page_songs = c.page_songs;
        fake.search_works = c.search_works;
        fake.ignore_offsets = c.ignore_offsets;
        const auto catalogue = remote::fetch_remote_catalogue(shared, client, "f1", {}, 0, digest);
        // These stop the test on a wrong size, before the loop indexes both lists up to the
        // expected count.
        ASSERT_EQ(catalogue.songs.size(), c.expected) << c.songs;
        ASSERT_EQ(catalogue.digests.size(), c.expected) << c.songs;
        for (std::size_t i = 0; i < c.expected; ++i)
            ASSERT_EQ(catalogue.digests[i], digest(catalogue.songs[i])) << i << " of " << c.songs;
        // A walk without digests must give the same songs, so making them changes nothing in what
        // is read.
        EXPECT_EQ(catalogue.songs, remote::fetch_remote_catalogue_page(shared, client, "f1", {})) << c.songs;
    }
    // No digest, none made.
    EXPECT_TRUE(remote::fetch_remote_catalogue(shared, client, "f1", {}, 0, {}).digests.empty());
}

TEST(RemoteCatalogue, SubsonicAlbumWalkWhenSearchFindsNothing) {
    const auto& shared = http::shared_http_client();
    FakeSubsonic fake;
    fake.songs = 3600;  // 515 albums: two album pages
    fake.search_works = false;
    const remote::SubsonicClient client{fake.server.base(), remote::SubsonicApiKeyAuth{"key-1"}};
    // The search answers with an empty list, so the songs come by album: the first album page is
    // full with 500, the second holds 15 and ends the listing, and each of the 515 albums is then
    // read once.
    const auto songs = remote::fetch_remote_catalogue_page(shared, client, "f1", {});
    ASSERT_EQ(songs.size(), 3600u);
    EXPECT_EQ(fake.calls_of("getAlbumList2"), 2u);
    EXPECT_EQ(fake.calls_of("getAlbum"), 515u);
    // Albums hold seven songs, so index 7 is the first song of the second album.
    EXPECT_EQ(songs[7].album_id, "a1");
}

TEST(RemoteCatalogue, ServersThatIgnoreOffsetsStillEnd) {
    const auto& shared = http::shared_http_client();
    FakeSubsonic fake;
    fake.songs = 3600;  // 515 albums
    fake.ignore_offsets = true;
    const remote::SubsonicClient client{fake.server.base(), remote::SubsonicApiKeyAuth{"key-1"}};
    // The second page repeats the first, which must end the walk with the 500 songs counted once.
    // At least two searches are needed to see the repeat; up to four more may have been asked for
    // ahead.
    EXPECT_EQ(remote::fetch_remote_catalogue_page(shared, client, "f1", {}).size(), 500u);
    EXPECT_GE(fake.calls_of("search3"), 2u);
    EXPECT_LE(fake.calls_of("search3"), 6u);

    fake.search_works = false;
    // The album listing repeats its first page too: 500 distinct albums of 7 songs make 3500, and
    // the second listing is where the walk stops.
    EXPECT_EQ(remote::fetch_remote_catalogue_page(shared, client, "f1", {}).size(), 3500u);
    EXPECT_EQ(fake.calls_of("getAlbumList2"), 2u);

    // The client still holds the old key. A refused search must fail the walk rather than pass for
    // an empty folder, which would lead to the album walk.
    fake.api_key = "rotated";
    EXPECT_EQ(failure_of([&] { remote::fetch_remote_catalogue_page(shared, client, "f1", {}); }),
              "identifiant ou mot de passe incorrect");
}

TEST(RemoteCatalogue, JellyfinPagesByTotal) {
    const std::size_t total = 1100;
    bool report_total = true;
    bool reject_items = false;
    LoopbackHttpServer server([&](const SeenRequest& r, LoopbackConnection& c) {
        auto q = query_of(r.target);
        // The user id "u/1" must be encoded in the path, or its slash would split it in two, while
        // "v 1" is compared after query_of has decoded it.
        if (!r.target.starts_with("/Users/u%2F1/Items?") || q["ParentId"] != "v 1" || q["Limit"] != "500" ||
            q["IncludeItemTypes"] != "Audio" || q["Recursive"] != "true" || q["SortBy"] != "SortName")
            return c.respond(400, "");
        const std::size_t start = std::stoul(q["StartIndex"]);
        boost::json::array items;
        for (std::size_t i = start; i < total && i < start + 500; ++i) {
            // Run time is counted in ticks of 100 nanoseconds, 10,000,000 to the second, so this
            // value is the 180 seconds checked below.
            boost::json::object item{{"Name", "T" + std::to_string(i)}, {"RunTimeTicks", 1800000000}};
            if (!reject_items) item["Id"] = "i" + std::to_string(i);
            items.push_back(item);
        }
        boost::json::object reply{{"Items", items}};
        if (report_total) reply["TotalRecordCount"] = total;
        c.respond(200, boost::json::serialize(reply));
    });
    const auto& shared = http::shared_http_client();
    const remote::JellyfinClient client{server.base(), "tok", "u/1", false};
    const auto songs = remote::fetch_remote_catalogue_page(shared, client, "v 1", {});
    ASSERT_EQ(songs.size(), total);
    EXPECT_EQ(songs[1099].id, "i1099");
    EXPECT_EQ(songs[0].duration, 180.0);
    // Pages of 500, 500 and 100 reach the total of 1100, so no fourth request is made to find the
    // end. The count goes on through the test: the next two walks may add one request each.
    EXPECT_EQ(server.request_count(), 3u);

    // Without a total the walk ends after its first page, even a full one, and returns those 500
    // songs.
    report_total = false;
    EXPECT_EQ(remote::fetch_remote_catalogue_page(shared, client, "v 1", {}).size(), 500u);
    EXPECT_EQ(server.request_count(), 4u);

    report_total = true;
    reject_items = true;  // full pages of items without ids: never the same page forever
    EXPECT_TRUE(remote::fetch_remote_catalogue_page(shared, client, "v 1", {}).empty());
    EXPECT_EQ(server.request_count(), 5u);
}

}  // namespace
