/*
 * Checks the Jellyfin client in two halves. The JellyfinClient tests cover what goes out and how
 * replies are read: the authorization header, address clean-up, URL building, and the turning of
 * HTTP replies into JSON or one message. The JellyfinItems tests feed parsed JSON straight to the
 * item and view parsers, with no server involved. Tests that depend on the machine's name set it
 * through a scoped environment guard, and the reply test runs against a loopback server whose
 * recorded requests are then compared by position, so the order of the calls in that test matters.
 */
#include "core/jellyfin/client.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <cstdlib>

#include "core/jellyfin/items.hpp"
#include "helper/http/http_client.hpp"
#include "helper/string/md5.hpp"
#include "platform/system_info.hpp"
#include "support/loopback_http_server.hpp"
#include "support/remote_checks.hpp"

namespace jellyfin = tavrelo::core::jellyfin;
namespace remote = tavrelo::core::remote;
namespace http = tavrelo::helper::http;
using tavrelo::test::LoopbackConnection;
using tavrelo::test::LoopbackHttpServer;
using tavrelo::test::SeenRequest;

using tavrelo::test::FolderPairs;
using tavrelo::test::pairs_of;
using tavrelo::test::failure_of;

namespace {

// Sets or unsets the computer-name variables, and puts them back.
class ComputerName {
public:
    // Both old values are saved before either variable is changed, so the destructor has the true
    // originals. A null argument means the variable is unset, which is not the same as setting it
    // to an empty string.
    ComputerName(const char* computername, const char* hostname) {
        save("COMPUTERNAME");
        save("HOSTNAME");
        apply("COMPUTERNAME", computername);
        apply("HOSTNAME", hostname);
    }
    // A variable that did not exist before is unset again rather than left empty, so later tests
    // in the same process see the environment they would have seen without this object.
    ~ComputerName() {
        for (const auto& [name, value] : saved_) apply(name.c_str(), value ? value->c_str() : nullptr);
    }

private:
    // The value is copied into a string at once: the pointer from getenv may stop being valid as
    // soon as setenv or unsetenv touches the same variable.
    void save(const char* name) {
        const char* v = std::getenv(name);
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    static void apply(const char* name, const char* value) {
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // An empty optional records that the variable was not set, while an optional holding ""
    // records that it was set to nothing.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(JellyfinClient, AuthorizationHeaderCarriesThisComputer) {
    {
        // COMPUTERNAME wins when both variables are set, which is why the other one is given a
        // value that must not show up.
        ComputerName env("STUDIO-PC", "ignored");
        // The device id is the MD5 of "tavrelo-" followed by the computer name, so it stays the
        // same from one run to the next as long as the name does.
        const std::string id = tavrelo::helper::string::md5_hex("tavrelo-STUDIO-PC");
        EXPECT_EQ(jellyfin::jellyfin_authorization_header(std::nullopt),
                  "MediaBrowser Client=\"Tavrelo\", Device=\"STUDIO-PC\", DeviceId=\"" + id + "\", Version=\"0.4.3\"");
        // The token comes last, and with no token the whole Token field is left out rather than
        // sent empty.
        EXPECT_EQ(jellyfin::jellyfin_authorization_header("tok"),
                  "MediaBrowser Client=\"Tavrelo\", Device=\"STUDIO-PC\", DeviceId=\"" + id +
                      "\", Version=\"0.4.3\", Token=\"tok\"");
    }
    {
        // Jellyfin reads each value URL-decoded: a raw space, quote or comma
        // would cut the header.
        ComputerName env("Salon PC, \"2\"", nullptr);
        // The id is hashed from the raw name, not from its encoded form, even though the Device
        // field beside it carries the encoded one.
        const std::string id = tavrelo::helper::string::md5_hex("tavrelo-Salon PC, \"2\"");
        EXPECT_EQ(jellyfin::jellyfin_authorization_header("a b"),
                  "MediaBrowser Client=\"Tavrelo\", Device=\"Salon%20PC%2C%20%222%22\", DeviceId=\"" + id +
                      "\", Version=\"0.4.3\", Token=\"a%20b\"");
    }
    {
        // HOSTNAME is used only because COMPUTERNAME is unset here.
        ComputerName env(nullptr, "box");
        EXPECT_EQ(jellyfin::jellyfin_device_name(), "box");
    }
    {
        // With neither variable set, the name comes from the platform, and "ordinateur" stands in
        // if that gives nothing. The expected value is computed the same way because it depends on
        // the machine running the test.
        ComputerName env(nullptr, nullptr);
        const auto own = tavrelo::platform::computer_name();
        EXPECT_EQ(jellyfin::jellyfin_device_name(), own.value_or("ordinateur"));
        EXPECT_EQ(jellyfin::jellyfin_device_id("ordinateur"), tavrelo::helper::string::md5_hex("tavrelo-ordinateur"));
    }
}

TEST(JellyfinClient, AddressesAndUrls) {
    // Outer spaces and trailing slashes go, then one final /web in any letter case. Only one is
    // taken, so /web/web keeps its first, and /webb is untouched because the whole segment has to
    // match. An address without a scheme stays without one.
    const std::pair<const char*, const char*> cases[] = {
        {" http://h:8096/web/ ", "http://h:8096"}, {"http://h/WEB", "http://h"},
        {"http://h/web/web", "http://h/web"},     {"http://h/webb", "http://h/webb"},
        {"h//", "h"},
    };
    for (const auto& [typed, base] : cases) EXPECT_EQ(jellyfin::normalize_jellyfin_base_url(typed), base) << typed;

    const remote::JellyfinClient client{"http://127.0.0.1:8096", "k&y", "u1", true};
    // The path already has a query, so the added parameters continue it with & instead of opening
    // a second one with ?. Values are form-encoded here (space becomes +), unlike in the header,
    // where a space becomes %20. ApiKey follows the caller's parameters.
    EXPECT_EQ(jellyfin::jellyfin_url_with_key(client, "/Items/a/Images/Primary?x=1", {{"maxWidth", "600"}, {"q", "a b&c"}}),
              "http://127.0.0.1:8096/Items/a/Images/Primary?x=1&maxWidth=600&q=a+b%26c&ApiKey=k%26y");
    // The bit rate is given in kbit/s and sent in bit/s: 320 becomes 320000. The format appears
    // both as the path's extension and as audioCodec.
    EXPECT_EQ(jellyfin::jellyfin_stream_url(client, "abc", jellyfin::Transcoding{"mp3", 320}),
              "http://127.0.0.1:8096/Audio/abc/stream.mp3?audioCodec=mp3&audioBitRate=320000&static=false&ApiKey=k%26y");
    // Without transcoding there is no extension and static=true asks for the file as it is.
    EXPECT_EQ(jellyfin::jellyfin_stream_url(client, "abc", std::nullopt),
              "http://127.0.0.1:8096/Audio/abc/stream?static=true&ApiKey=k%26y");
    // Ids never change which resource a path names.
    EXPECT_EQ(jellyfin::jellyfin_stream_url(client, "../x/%?#", std::nullopt),
              "http://127.0.0.1:8096/Audio/..%2Fx%2F%25%3F%23/stream?static=true&ApiKey=k%26y");
    // A segment that is exactly ".." has no character that normally needs encoding, yet URL
    // resolution would read it as "go up one level", so its dots are encoded too. In the longer id
    // above, the encoded slash already keeps the dots from standing alone as a segment.
    EXPECT_EQ(jellyfin::jellyfin_path_segment(".."), "%2E%2E");
    EXPECT_EQ(jellyfin::jellyfin_path_segment("12"), "12");
    // The space inside the scheme makes the base address impossible to parse, and building a URL
    // from it has to fail rather than return something.
    const remote::JellyfinClient bad{"ht tp://h", "k", "u", false};
    EXPECT_NE(failure_of([&] { jellyfin::jellyfin_url_with_key(bad, "/x", {}); }), "(no failure)");
}

TEST(JellyfinClient, RepliesBecomeJsonOrOneMessage) {
    std::map<std::string, std::pair<int, std::string>> replies = {
        {"/ok", {200, R"({"a":1})"}},
        {"/empty", {204, ""}},
        {"/blank", {200, "  \r\n "}},
        {"/html", {200, "<html></html>"}},
        {"/missing", {404, R"({"error":"x"})"}},
        {"/refused", {401, R"({"error":"x"})"}},
        {"/forbidden", {403, ""}},
        {"/broken", {500, "oops"}},
        {"/Playlists/p%201", {204, ""}},
    };
    // Replies are looked up by path without the query. When the target has no '?', find returns
    // npos and substr keeps the whole target. The target is compared as sent, so the playlist key
    // is written with its encoded space.
    LoopbackHttpServer server([&](const SeenRequest& r, LoopbackConnection& c) {
        const auto it = replies.find(r.target.substr(0, r.target.find('?')));
        if (it == replies.end()) return c.respond(500, "");
        c.respond(it->second.first, it->second.second);
    });
    const remote::JellyfinClient client{server.base(), "tok", "u1", false};
    const auto& shared = http::shared_http_client();
    EXPECT_EQ(boost::json::serialize(jellyfin::jellyfin_get_json(shared, client, "/ok", {{"q", "a b&c"}})), R"({"a":1})");
    // A successful reply with no body, or with nothing but white space, is JSON null and not a
    // parse error.
    EXPECT_TRUE(jellyfin::jellyfin_get_json(shared, client, "/empty").is_null());
    EXPECT_TRUE(jellyfin::jellyfin_get_json(shared, client, "/blank").is_null());
    // Statuses 401 and 404 have a message of their own and other error statuses show their number;
    // the "error" text in the body is not passed on. A 200 whose body is not JSON is taken as a
    // sign that the address belongs to some other kind of server.
    const std::pair<const char*, const char*> failures[] = {
        {"/html", "ce n'est pas un serveur Jellyfin"},
        {"/missing", "\u00e9l\u00e9ment introuvable sur le serveur"},
        {"/refused", "identifiant, mot de passe ou jeton refus\u00e9"},
        {"/forbidden", "serveur : HTTP 403"},
        {"/broken", "serveur : HTTP 500"},
    };
    for (const auto& [path, message] : failures)
        EXPECT_EQ(failure_of([&] { jellyfin::jellyfin_get_json(shared, client, path); }), message) << path;

    // Name and ids are optional independently: the request body holds just the fields that were
    // given, and with neither it is an empty object, not an empty body.
    jellyfin::jellyfin_add_playlist_items(shared, client, "p 1", std::string("Road"), std::nullopt);
    jellyfin::jellyfin_add_playlist_items(shared, client, "p 1", std::nullopt, std::vector<std::string>{"a", "b"});
    jellyfin::jellyfin_add_playlist_items(shared, client, "p 1", std::nullopt, std::nullopt);

    const auto seen = server.requests();
    // Three replies read as JSON, five failures and three playlist calls make 11, so none of the
    // failing requests was repeated. The playlist calls are therefore entries 8 to 10.
    ASSERT_EQ(seen.size(), 11u);
    EXPECT_EQ(seen[0].target, "/ok?q=a+b%26c");
    EXPECT_EQ(seen[0].headers.at("authorization"), jellyfin::jellyfin_authorization_header("tok"));
    EXPECT_EQ(seen[8].method, "POST");
    EXPECT_EQ(seen[8].headers.at("content-type"), "application/json");
    EXPECT_EQ(seen[8].body, R"({"Name":"Road"})");
    EXPECT_EQ(seen[9].body, R"({"Ids":["a","b"]})");
    EXPECT_EQ(seen[10].body, "{}");

    // A token that a header line could not carry travels encoded: it can
    // never add a header of its own.
    const remote::JellyfinClient smuggler{server.base(), "tok\r\nX-Evil: 1", "u1", false};
    jellyfin::jellyfin_get_json(shared, smuggler, "/ok");
    const remote::JellyfinClient bell{server.base(), std::string("tok\x07"), "u1", false};
    jellyfin::jellyfin_get_json(shared, bell, "/ok");
    const auto all = server.requests();
    // The two odd tokens add one request each to the 11 before, at positions 11 and 12.
    ASSERT_EQ(all.size(), 13u);
    EXPECT_TRUE(all[11].headers.at("authorization").ends_with(", Token=\"tok%0D%0AX-Evil%3A%201\""));
    EXPECT_FALSE(all[11].headers.count("x-evil"));
    EXPECT_TRUE(all[12].headers.at("authorization").ends_with(", Token=\"tok%07\""));
}

TEST(JellyfinClient, ServerVersion) {
    // The version is kept exactly as received, spaces included; a version that is not text, or a
    // reply that is not an object, gives none.
    auto info = jellyfin::parse_server_version(boost::json::parse(R"({"Version":" 10.9.11 ","Id":"x"})"));
    EXPECT_EQ(info.kind, "jellyfin");
    EXPECT_EQ(info.version, " 10.9.11 ");
    EXPECT_FALSE(jellyfin::parse_server_version(boost::json::parse(R"({"Version":10})")).version);
    EXPECT_FALSE(jellyfin::parse_server_version(boost::json::parse(R"([1])")).version);
}

TEST(JellyfinItems, ItemsBecomeTracks) {
    // The item mixes usable values with ones to skip or repair, so that each expectation below
    // shows one rule. The id is trimmed, and a name made of spaces is replaced by that id.
    const auto item = jellyfin::parse_jellyfin_item(boost::json::parse(R"({
        "Id":" i1 ","Name":"  ","AlbumId":"al","Artists":["A","",3,"B"],"Album":" Alb ","AlbumArtist":"AA",
        "ProductionYear":1999.7,"Genres":["Rock","Pop"],"IndexNumber":70000,"ParentIndexNumber":2,
        "RunTimeTicks":2400000000,"Container":"mp3","Path":" /m/a.flac ",
        "MediaSources":[{"Bitrate":999,"Size":12345,"Container":"FLAC","MediaStreams":[
            {"Type":"Video","BitDepth":8},{"Type":"audio","BitDepth":99},{"Type":"Audio","BitDepth":24,"SampleRate":96000,"Channels":2}]}],
        "AlbumPrimaryImageTag":"t","ImageTags":{"Primary":"p"},"UserData":{"IsFavorite":true}})"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->id, "i1");
    EXPECT_EQ(item->title, "i1");
    // The number among the artists is dropped, while the empty string is kept and leaves a gap
    // between separators.
    EXPECT_EQ(item->artist, "A; ; B");
    EXPECT_EQ(item->album, "Alb");
    // The fraction is cut off, not rounded: 1999.7 would otherwise give 2000.
    EXPECT_EQ(item->year, 1999);
    EXPECT_EQ(item->genre, "Rock");
    // 70000 does not fit 16 bits and is held at the largest value, 65535, rather than wrapping to
    // 4464.
    EXPECT_EQ(item->track, 65535);
    EXPECT_EQ(item->disc, 2);
    // Ticks last 100 ns, so 2400000000 / 10000000 = 240 seconds.
    EXPECT_EQ(item->duration, 240.0);
    EXPECT_EQ(item->bit_rate, 0u);  // 999 bit/s is present, and 0 kbit/s
    EXPECT_EQ(item->size, 12345);
    // The media source's container takes precedence over the item's own "mp3", and is put in lower
    // case.
    EXPECT_EQ(item->suffix, "flac");
    // The stream type is matched with its exact case: "Video" and "audio" are passed over, so the
    // depth is 24 and not 8 or 99.
    EXPECT_EQ(item->bit_depth, 24u);
    EXPECT_EQ(item->sampling_rate, 96000u);
    // An album image tag together with an AlbumId makes the album's id the cover, ahead of the
    // item's own Primary image.
    EXPECT_EQ(item->cover_art, "al");
    EXPECT_TRUE(item->starred);
    EXPECT_EQ(item->server_path, "/m/a.flac");
    EXPECT_FALSE(item->user_rating);

    const auto bare = jellyfin::parse_jellyfin_item(boost::json::parse(R"({
        "Id":"i2","Genres":[1,"Pop"],"IndexNumber":0,"RunTimeTicks":-5,"Container":"OGG",
        "MediaSources":[{"Container":7}],"AlbumPrimaryImageTag":null,"ImageTags":{"Primary":null},
        "UserData":{"IsFavorite":"true"}})"));
    ASSERT_TRUE(bare);
    // Only the first genre is looked at; as it is a number, "Pop" does not take its place.
    EXPECT_FALSE(bare->genre);
    // An index of 0 counts as no track number, and the negative running time below as no duration.
    EXPECT_FALSE(bare->track);
    EXPECT_FALSE(bare->duration);
    // The source's container is not text, so the item's own "OGG" is used.
    EXPECT_EQ(bare->suffix, "ogg");
    // A null album tag counts as absent, but a Primary key counts even when its value is null, so
    // the cover is the item's own id.
    EXPECT_EQ(bare->cover_art, "i2");
    // The text "true" is not a boolean and does not mark the item as a favourite.
    EXPECT_FALSE(bare->starred);
    EXPECT_FALSE(bare->artist);

    const auto no_album = jellyfin::parse_jellyfin_item(
        boost::json::parse(R"({"Id":"i3","AlbumPrimaryImageTag":"t","ImageTags":{"Primary":"p"}})"));
    // An album tag with no AlbumId gives no cover at all: the item's own Primary image is not used
    // instead.
    EXPECT_FALSE(no_album->cover_art);
    for (const char* rejected : {R"({"Id":"  "})", R"({"Id":5})", R"({"Name":"x"})", R"("i")"})
        EXPECT_FALSE(jellyfin::parse_jellyfin_item(boost::json::parse(rejected))) << rejected;
}

TEST(JellyfinItems, OnlyMusicViewsAreFolders) {
    const auto views = boost::json::parse(R"([
        {"Id":"m1","Name":"Musique","CollectionType":"music"},{"Id":"f","Name":"Films","CollectionType":"movies"},
        {"Id":"p","Name":"Listes","CollectionType":"playlists"},{"Id":"m2","CollectionType":"music"},
        {"Id":3,"CollectionType":"music"},{"Id":"m3","Name":"X","CollectionType":"Music"},{"Id":"","Name":"","CollectionType":"music"}])");
    // The collection type must be exactly "music", so "Music" is left out, as is the view whose Id
    // is a number. A missing name becomes "Musique", but an empty name or id is kept as it is.
    EXPECT_EQ(pairs_of(jellyfin::parse_jellyfin_views(&views)), (FolderPairs{{"m1", "Musique"}, {"m2", "Musique"}, {"", ""}}));
    // Anything but an array, a null pointer included, gives an empty list.
    const auto object = boost::json::parse(R"({"Id":"m1"})");
    EXPECT_TRUE(jellyfin::parse_jellyfin_views(&object).empty());
    EXPECT_TRUE(jellyfin::parse_jellyfin_views(nullptr).empty());
}

}  // namespace
