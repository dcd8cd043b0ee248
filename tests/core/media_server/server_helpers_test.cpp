/*
 * Checks three helpers around a media server: the default name made from its own name, type and
 * address, the appending of song parameters, and the selection of stored rows whose path is not in
 * a given set. Tables hold the rules for names and rows, edge cases included. The selection is
 * also compared with a simple loop over generated data.
 */
#include "core/media_server/server_helpers.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tavrelo::core::media_server {
namespace {

TEST(DefaultServerName, OwnNameElseTypeAndHost) {
    using Opt = std::optional<std::string>;
    struct Case {
        Opt own, type;
        std::string address, expected;
    };
    const Case cases[] = {
        {"Salon", "navidrome", "http://192.168.1.20:4533", "Salon"},
        {"", "navidrome", "http://x", ""},
        {std::nullopt, "navidrome", "http://192.168.1.20:4533/rest?x=1", "Navidrome \u00b7 192.168.1.20"},
        {std::nullopt, "DLNA", "http://10.0.0.5:8200/desc.xml", "DLNA \u00b7 10.0.0.5"},
        {std::nullopt, std::nullopt, "https://music.example.org/", "music.example.org"},
        {std::nullopt, std::nullopt, "https://Music.EXAMPLE.org:443", "music.example.org"},
        {std::nullopt, std::nullopt, "http://[fe80::1]:4533", "[fe80::1]"},
        {std::nullopt, std::nullopt, "http://user:pw@host.lan:1/", "host.lan"},
        {std::nullopt, std::nullopt, "navidrome", "navidrome"},         // not a URL: whole address
        {std::nullopt, std::nullopt, "192.168.1.20:4533", "192.168.1.20:4533"},
        {std::nullopt, std::nullopt, "file:///music", "file:///music"},  // no host
        {std::nullopt, std::nullopt, "http://bad host/", "http://bad host/"},
        {std::nullopt, "", "http://h/", " \u00b7 h"},
        {std::nullopt, "ßub", "http://h/", "SSub \u00b7 h"},
        {std::nullopt, "jellyfin", "", "Jellyfin \u00b7 "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(default_server_name(c.own, c.type, c.address), c.expected) << c.address;
}

TEST(DefaultServerName, FromWhatTheLoginLearnt) {
    tavrelo::core::remote::ServerInfo dlna;
    dlna.kind = "DLNA";
    dlna.name = "Salon";
    EXPECT_EQ(default_server_name(dlna, "http://10.0.0.2:8200/rootDesc.xml"), "Salon");
    tavrelo::core::remote::ServerInfo jellyfin;
    // No name is set here, so the kind serves as the type and the host comes from the address.
    jellyfin.kind = "jellyfin";
    EXPECT_EQ(default_server_name(jellyfin, "http://Media.LAN:8096"), "Jellyfin \u00b7 media.lan");
}

TEST(PushSongIdParams, AppendsOnePairPerIdInOrder) {
    QueryParams params = {{"playlistId", "p1"}};
    push_song_id_params(params, {});
    EXPECT_EQ(params, (QueryParams{{"playlistId", "p1"}}));
    // The repeated a stays, and the parameter already there keeps its place in front.
    push_song_id_params(params, {"a", "b", "a"});
    EXPECT_EQ(params, (QueryParams{{"playlistId", "p1"}, {"songId", "a"}, {"songId", "b"}, {"songId", "a"}}));
}

TEST(SelectStaleRemoteRows, KeepsTheUnlistedRowsInOrder) {
    using Rows = std::vector<StoredRemoteFile>;
    // Rows 1 and 4 share a path: both are left out when it was seen, and both are returned when it
    // was not.
    const Rows rows = {{"1", "remote://1/a"}, {"2", "remote://1/B"}, {"3", "remote://1/c"}, {"4", "remote://1/a"}};
    struct Case {
        std::unordered_set<std::string> seen;
        Rows expected;
    };
    const Case cases[] = {
        {{}, rows},
        {{"remote://1/a", "remote://1/B", "remote://1/c"}, {}},
        {{"remote://1/a", "remote://1/b"}, {{"2", "remote://1/B"}, {"3", "remote://1/c"}}},  // case counts
        {{"remote://1/c", "remote://9/x"}, {{"1", "remote://1/a"}, {"2", "remote://1/B"}, {"4", "remote://1/a"}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(select_stale_remote_rows(rows, c.seen), c.expected);

    // Against a plain probe loop on a random corpus.
    std::mt19937 random(7);
    Rows many;
    // 5000 rows draw from 3000 paths, so paths repeat, and a later row may mark the path of an
    // earlier one as seen. The expected rows are therefore picked in a second loop, once the set
    // is complete.
    std::unordered_set<std::string> seen;
    Rows expected;
    for (int i = 0; i < 5000; ++i) {
        StoredRemoteFile row{std::to_string(i), "remote://3/" + std::to_string(random() % 3000)};
        if (random() % 2)
            seen.insert(row.path);
        many.push_back(row);
    }
    for (const auto& row : many)
        if (!seen.contains(row.path))
            expected.push_back(row);
    EXPECT_EQ(select_stale_remote_rows(many, seen), expected);
}

}  // namespace
}  // namespace tavrelo::core::media_server
