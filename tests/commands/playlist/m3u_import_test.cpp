// M3U and M3U8 files made into playlists, through the real command table,
// with files written by the test in its own folder.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/library/browse_support.hpp"
#include "service/playlist/m3u_service.hpp"

namespace tavrelo::test {
namespace {

namespace json = boost::json;
using Strings = std::vector<std::string>;

// Writes M3U files byte by byte, imports them through the command table and checks which library
// tracks end up in the new playlists. SetUp stores paths that allow an exact match, a match on the
// last folder and file name, a tail shared by two tracks, and a track from a server. Tests write a
// file, import it for one report per file, and may read the playlist back in order. The last test
// covers the tail key alone.
class M3uImportTest : public BrowseTest {
protected:
    void SetUp() override {
        library(1);
        server(7, true);
        library(2, 1, 7);
        library(3);
        const std::pair<const char*, std::string> tracks[] = {
            {"a1", "/music/Album/01 Intro.flac"},
            {"a2", "/music/Album/02 Été.flac"},
            {"a3", "/music/Other Album/03 Song.flac"},
            {"d1", "/music/CopyA/Dup/04.flac"},
        };
        for (const auto& [id, path] : tracks) add(id, path, 1);
        // d1 and d2 both have the tail dup/04.flac, so an entry known just by its tail cannot
        // choose between them.
        add("d2", "/music/CopyB/Dup/04.flac", 3);
        add("remote", "/music/Remote/05.flac", 2);
    }
    void add(const std::string& id, const std::string& path, std::int64_t library_id) {
        TrackRow t;
        t.id = id;
        t.title = id;
        t.path = path;
        t.library_id = library_id;
        track(t);
    }
    std::filesystem::path write(const std::string& name, std::string_view bytes) {
        const std::filesystem::path dir = root.path() / "lists";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    }
    json::array import(const std::vector<std::filesystem::path>& files) {
        json::array paths;
        for (const auto& f : files) paths.emplace_back(f.string());
        return ok("playlist_import_m3u", json::serialize(json::object{{"profilId", 1}, {"paths", paths}})).as_array();
    }
    Strings items(std::int64_t playlist) {
        Strings out;
        const json::value answer = ok("get_playlist_tracks", R"({"playlistId":)" + std::to_string(playlist) + "}");
        for (const auto& t : answer.as_array())
            out.emplace_back(t.at("library_track_id").as_string());
        return out;
    }
};

TEST_F(M3uImportTest, EntriesMatchExactlyOrByTheirTail) {
    const std::string list =
        "\xEF\xBB\xBF#EXTM3U\r\n"
        "#EXTINF:12,Intro\r\n"
        "/MUSIC/album/01 intro.flac\r\n"                    // exact, letter case aside
        "file:///D:/Backup/Album/02%20%C3%89t%C3%A9.flac\r\n" // file URL of a drive path: tail
        "..\\Other Album\\03 Song.flac\r\n"                   // relative, Windows separators: tail
        "http://radio.example/stream\r\n"                     // ignored, counted nowhere
        "FILE:///music/Album/01 Intro.flac\r\n"               // not a file URL: ignored
        "/music/Album/01 Intro.flac\r\n"                      // repeat: dropped
        "/elsewhere/Dup/04.flac\r\n"                          // ambiguous tail: missing
        "/music/CopyB/Dup/04.flac\r\n"                        // exact copy still matches
        "/music/Remote/05.flac\r\n"                           // server library: missing
        "file://\r\n"                                         // empty entry: missing
        "  \r\n";
    const json::array reports = import({write("Road Trip.m3u8", list)});
    ASSERT_EQ(reports.size(), 1u);
    const json::object& r = reports.at(0).as_object();
    EXPECT_EQ(r.at("name"), "Road Trip");
    EXPECT_EQ(r.at("added"), 4);
    EXPECT_EQ(r.at("missing"), 3);
    EXPECT_EQ(items(r.at("playlist_id").as_int64()), (Strings{"a1", "a2", "a3", "d2"}));
    EXPECT_EQ(cli("SELECT track_count, position, source_id, color, icon FROM playlists"),
              "4|0|0|#8b5cf6|mynaui:music\n");
}

TEST_F(M3uImportTest, EncodingsAndLineEnds) {
    struct Case {
        std::string name;
        std::string bytes;
        int added;
        int missing;
    };
    // Bytes that are not valid UTF-8 are read as Latin-1, where C9 and E9 are É and é. A lone CR
    // ends no line, so cr-only is one long line starting with # and counts nothing. UTF-16 is not
    // decoded: the LF byte splits it into two entries, the second a lone zero byte, hence 2
    // missing. The explicit length 16 keeps the literal's zero bytes.
    const Case cases[] = {
        {"latin1.m3u", "#EXTM3U\n/music/Album/02 \xC9t\xE9.flac\n", 1, 0},
        // A mark before bytes that are not UTF-8 is Latin-1 text: the header is then an entry.
        {"bom-latin1.m3u", "\xEF\xBB\xBF#EXTM3U\n/music/Album/02 \xC9t\xE9.flac\n", 1, 1},
        {"cr-only.m3u", "#EXTM3U\r/music/Album/01 Intro.flac\r", 0, 0},
        {"utf16.m3u", std::string("\xFF\xFE/\0m\0u\0s\0i\0c\0\n\0", 16), 0, 2},
        {"no-final-lf.m3u", "/music/Album/01 Intro.flac", 1, 0},
    };
    for (const Case& c : cases) {
        const json::object r = import({write(c.name, c.bytes)}).at(0).as_object();
        EXPECT_EQ(r.at("added"), c.added) << c.name;
        EXPECT_EQ(r.at("missing"), c.missing) << c.name;
    }
}

TEST_F(M3uImportTest, NamesAreMadeUniqueAndAFailedReadStopsTheCall) {
    sql("INSERT INTO playlists (profil_id, name) VALUES (1, 'Mix'), (1, 'mix (2)'), (1, 'Été')");
    const auto mix = write("Mix.m3u8", "#EXTM3U\n");
    Strings names;
    // mix (2) blocks Mix (2) despite its case, so the first file becomes Mix (3). The same file
    // later in the call meets that new name and becomes Mix (4). A blank stem falls back to
    // Playlist, and a file without entries still makes a playlist.
    for (const auto& r : import({mix, write("Été.m3u", ""), write("   .m3u8", ""), mix}))
        names.emplace_back(r.at("name").as_string());
    EXPECT_EQ(names, (Strings{"Mix (3)", "Été", "Playlist", "Mix (4)"}));
    EXPECT_EQ(call("playlist_import_m3u", R"({"profilId":1,"paths":[]})"), "ok:[]");

    const std::string missing = (root.path() / "lists" / "gone.m3u").string();
    json::array paths{write("First.m3u", "").string(), missing, write("Third.m3u", "").string()};
    EXPECT_EQ(error("playlist_import_m3u", json::serialize(json::object{{"profilId", 1}, {"paths", paths}})),
              missing + " : No such file or directory");
    // The count is 1 because files are handled in order: First is kept, the unreadable one ends
    // the call, and Third is not reached.
    EXPECT_EQ(cli("SELECT COUNT(*) FROM playlists WHERE name IN ('First', 'Third')"), "1\n");
}

TEST(PathTailKey, KeepsTheLastTwoPiecesLowerCased) {
    // Empty pieces from doubled or trailing slashes are skipped, which is why /music/Album/ gives
    // music/album. A path of one piece is its own key.
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\Music\\Artist\\Album\\01.FLAC", "album/01.flac"},
        {"/music/Album/", "music/album"},
        {"/music//Album//01.flac", "album/01.flac"},
        {"Été.FLAC", "été.flac"},
        {"", ""},
    };
    for (const auto& [path, key] : cases) EXPECT_EQ(service::playlist::path_tail_key(path), key) << path;
}

}  // namespace
}  // namespace tavrelo::test
