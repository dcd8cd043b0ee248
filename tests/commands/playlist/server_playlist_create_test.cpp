// `create_playlist` with a server: made on the server first (a Subsonic
// server and a Jellyfin recorder of the test's own on 127.0.0.1), then
// stored and linked, the description sent after the creation.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <string>

#include "commands/library/browse_support.hpp"
#include "helper/http/http_client.hpp"
#include "helper/string/md5.hpp"
#include "support/media_server_peers.hpp"
#include "support/supysonic_server.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;

// Each test scripts an answer on one of the two peers, runs create_playlist through create(), then
// compares the calls the peer recorded with the row left in playlists. The peers are members, so
// every test starts with fresh ones and no recorded call carries over from another test.
class ServerPlaylistCreateTest : public BrowseTest {
protected:
    // The rows embed the base() address of each peer, which works because the fixture's members
    // are constructed before SetUp runs. Row 6 alone has a user_id, which comes back as UserId in
    // the Jellyfin body. Row 7 is a kind that cannot hold playlists and exists to be refused.
    void SetUp() override {
        sql("INSERT INTO media_servers (id, profil_id, kind, name, url, username, api_key, user_id) VALUES "
            "(5, 1, 'subsonic', 'Sub', '" + subsonic.base() + "', 'ann', 'k3y', NULL), "
            "(6, 1, 'jellyfin', 'Jelly', '" + jellyfin.base() + "', 'ann', 'jf-key', 'user-1'), "
            "(7, 1, 'dlna', 'Boîte', 'http://127.0.0.1:9/desc.xml', '', NULL, NULL)");
    }
    // Returns the raw answer of the command: "ok:" followed by JSON on success, the bare error
    // text otherwise. A nullopt description or source leaves its key out of the payload altogether
    // rather than sending null.
    std::string create(std::int64_t server_id, std::string_view name, std::optional<std::string> description,
                       std::optional<std::int64_t> source_id = {}) {
        json::object payload{{"profil_id", 1}, {"name", name}, {"color", "#8b5cf6"}, {"icon", "mynaui:music"},
                             {"server_id", server_id}};
        if (description) payload["description"] = *description;
        if (source_id) payload["source_id"] = *source_id;
        return call("create_playlist", json::serialize(json::object{{"payload", payload}}));
    }

    FakeSubsonicPeer subsonic;
    JellyfinRecorder jellyfin;
};

TEST_F(ServerPlaylistCreateTest, SubsonicMakesItFirstAndTheDescriptionFollows) {
    // The id is a JSON number here, yet it has to end up as the text "42" in the later
    // updatePlaylist call.
    subsonic.answer("createPlaylist", json::object{{"playlist", json::object{{"id", 42}, {"name", "Soir"}}}});
    // Source 3 is passed on purpose: the answer and the stored row must both show 5, since a
    // playlist made on a server takes that server as its source.
    const std::string answer = create(5, "  Soir ", "  un soir ", 3);
    // rfind with position 0 is a prefix test: it gives 0 when the answer starts with "ok:" and
    // npos otherwise.
    ASSERT_EQ(answer.rfind("ok:", 0), 0u) << answer;
    const json::object created = json::parse(answer.substr(3)).as_object();
    EXPECT_EQ(created.at("name"), "  Soir ");
    EXPECT_EQ(created.at("server_id"), 5);
    EXPECT_EQ(created.at("source_id"), 5);
    EXPECT_EQ(created.at("pinned"), true);
    EXPECT_EQ(created.at("track_count"), 0);
    // The local row keeps the name exactly as typed, spaces included, although the server was
    // given "Soir".
    EXPECT_EQ(cli("SELECT name, server_id, remote_id, source_id FROM playlists"), "  Soir |5|42|5\n");
    // The creation sends the trimmed name alone; the description comes next.
    ASSERT_TRUE(eventually([&] { return subsonic.calls().size() >= 2; }));
    // The whole list is compared, so the order of the calls counts too. The update carries the
    // name and the description untrimmed, unlike the creation before it.
    EXPECT_EQ(subsonic.calls(),
              (std::vector<SubsonicCall>{{"createPlaylist", {{"name", "Soir"}}},
                                         {"updatePlaylist", {{"playlistId", "42"}, {"name", "  Soir "},
                                                             {"comment", "  un soir "}}}}));

    // A blank description sends nothing after the creation.
    subsonic.clear();
    // An id that is already a string is stored as it stands, where the first reply needed a
    // conversion from 42.
    subsonic.answer("createPlaylist", json::object{{"playlist", json::object{{"id", "p-2"}}}});
    ASSERT_EQ(create(5, "Deux", " \t ").rfind("ok:", 0), 0u);
    EXPECT_EQ(subsonic.calls(), (std::vector<SubsonicCall>{{"createPlaylist", {{"name", "Deux"}}}}));
    EXPECT_EQ(cli("SELECT remote_id FROM playlists WHERE name = 'Deux'"), "p-2\n");

    // An empty reply (servers before API 1.14): the one playlist listed
    // under that name.
    subsonic.answer("createPlaylist", json::object{});
    // The lookup goes by the trimmed name: "Trois " was asked for and the entry "Trois" matches,
    // while "Autre" is passed over. The numeric 77 is stored as text like the 42 above.
    subsonic.set_playlists(json::array{json::object{{"id", "old"}, {"name", "Autre"}},
                                       json::object{{"id", 77}, {"name", "Trois"}}});
    ASSERT_EQ(create(5, "Trois ", std::nullopt).rfind("ok:", 0), 0u);
    EXPECT_EQ(cli("SELECT remote_id FROM playlists WHERE name = 'Trois '"), "77\n");
}

TEST_F(ServerPlaylistCreateTest, JellyfinGetsTheFourMemberBody) {
    jellyfin.reply("/Playlists", R"({"Id":"jf-9"})");
    ASSERT_EQ(create(6, " Nuit", std::nullopt).rfind("ok:", 0), 0u);
    const auto requests = jellyfin.requests();
    // No description was given, so the creation is the sole request. The assertion also guards the
    // requests[0] accesses below.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/Playlists");
    // Both sides are parsed first, so the order of the members in the body does not matter, but a
    // missing or additional member fails the test. UserId comes from the server row's user_id.
    EXPECT_EQ(json::parse(requests[0].body),
              json::parse(R"({"Name":"Nuit","UserId":"user-1","MediaType":"Audio","Ids":[]})"));
    EXPECT_EQ(cli("SELECT name, server_id, remote_id, source_id FROM playlists"), " Nuit|6|jf-9|6\n");
}

TEST_F(ServerPlaylistCreateTest, RefusalsStoreNothing) {
    // A numeric Id is refused from Jellyfin, while the Subsonic path accepts numbers; the reply 17
    // therefore counts as no playlist returned.
    jellyfin.reply("/Playlists", R"({"Id":17})");
    // An empty reply with no playlists listed leaves nothing to fall back on, so server 5 fails
    // too.
    subsonic.answer("createPlaylist", json::object{});
    struct Case {
        std::int64_t server;
        std::string expected;
    };
    // Server 7 is turned down for its kind and 99 because no row has that id; 6 and 5 fail on what
    // their peers reply.
    const std::vector<Case> cases = {
        {7, "un serveur DLNA n'a pas de playlists"},
        {6, "le serveur n'a pas rendu la playlist créée"},
        {5, "le serveur n'a pas rendu la playlist créée"},
        {99, "serveur inconnu"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        EXPECT_EQ(create(c.server, "X", "d"), c.expected);
    }
    // Two listed under the name after an empty reply: neither is taken.
    subsonic.set_playlists(json::array{json::object{{"id", "a"}, {"name", "X"}}, json::object{{"id", "b"}, {"name", "X"}}});
    EXPECT_EQ(create(5, "X", std::nullopt), "le serveur n'a pas rendu la playlist créée");
    // Here the peer answers with an error of its own; the test requires a failure without fixing
    // its text.
    subsonic.fail("createPlaylist", 50);
    EXPECT_NE(create(5, "X", std::nullopt).rfind("ok:", 0), 0u);
    // Six creations were tried, four in the loop and two after it, and none may leave a row
    // behind.
    EXPECT_EQ(cli("SELECT count(*) FROM playlists"), "0\n");
}

// A real Subsonic server: the playlist made there carries the trimmed
// name, then the description sent after it.
TEST_F(ServerPlaylistCreateTest, SupysonicKeepsTheNameAndTheDescription) {
    if (!SupysonicServer::installed()) GTEST_SKIP() << "supysonic is not installed (scripts/setup installs it)";
    SupysonicServer supysonic;
    ASSERT_EQ(supysonic.prepare(), "");
    ASSERT_TRUE(supysonic.start()) << "supysonic did not start";
    const std::string salt = "0123456789ab";
    // Subsonic token authentication: the token is the MD5 of the password followed by the salt.
    // The row holds token and salt, so this server is reached without the api_key used by row 5.
    const std::string token = helper::string::md5_hex(std::string(SupysonicServer::kPassword) + salt);
    sql("INSERT INTO media_servers (id, profil_id, kind, name, url, username, token, salt) VALUES "
        "(8, 1, 'subsonic', 'Supy', '" + supysonic.base() + "', 'ann', '" + token + "', '" + salt + "')");
    const std::string answer = create(8, " Matin ", "pour le café");
    ASSERT_EQ(answer.rfind("ok:", 0), 0u) << answer;
    // cli ends a row with a newline, which stays in this value. An empty string would mean that no
    // playlist row was stored at all.
    const std::string remote = cli("SELECT remote_id FROM playlists WHERE server_id = 8");
    ASSERT_NE(remote, "");
    // Reads the playlists straight from the server, bypassing the program. A failed request gives
    // a null value, which the is_array() test below turns into another try instead of an
    // exception.
    auto read_back = [&] {
        const auto r = helper::http::shared_http_client().get(supysonic.direct_url("getPlaylists", {}));
        if (!r.success()) return json::value();
        return json::parse(r.response->body).at("subsonic-response").at("playlists").at("playlist");
    };
    // The playlist exists before its description arrives, so the comment may be absent at first.
    // The checks run from the array to its size to the key, because at() throws on what is
    // missing.
    ASSERT_TRUE(eventually([&] {
        const json::value list = read_back();
        return list.is_array() && list.as_array().size() == 1 && list.at(0).as_object().if_contains("comment") &&
               list.at(0).at("comment") == "pour le café";
    })) << json::serialize(read_back());
    // Checked after the description has arrived, hence after the follow-up call, which carries a
    // name as well.
    EXPECT_EQ(read_back().at(0).at("name"), "Matin");
    // The newline is added to match the one cli left in remote. An id that is not a string gives
    // an empty text, which cannot equal remote since that was asserted non-empty.
    EXPECT_EQ(read_back().at(0).at("id").is_string() ? std::string(read_back().at(0).at("id").as_string()) + "\n"
                                                     : std::string(),
              remote);
}

}  // namespace
}  // namespace tavrelo::test
