// The folder browser's listing through the real command table, on real
// folders: what is refused, what is listed and in which order, the catalogue
// facts of the files and the previews of the sub-folders.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/library/browse_support.hpp"
#include "repository/library/library_track_repository.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
using Strings = std::vector<std::string>;

// Runs list_directory on folders made on disk, beside catalogue rows inserted by SQL, and compares
// the error text or the parsed JSON. The fixture registers root/lib for library 1 and leaves
// library 2 without a folder, which the refusal cases depend on. Each test then adds files, links
// and track rows; a row meets its file only through its stored path, so both are built from the
// same path expression. The last test skips the command and calls the path lookup itself.
std::string quoted(const fs::path& p) { return json::serialize(json::value(p.string())); }

class FolderListingTest : public BrowseTest {
protected:
    void SetUp() override {
        library(1);
        library(2);
        lib = root / "lib";
        fs::create_directories(lib);
        folder(1, lib.string(), "2026-01-01 00:00:00");
    }

    // The id joins path and library, as in "/x/lib#1", so one path can be registered for two
    // libraries without the ids colliding.
    void folder(std::int64_t library_id, const std::string& path, const std::string& created) {
        sql("INSERT INTO library_dirs (id, library_id, path, name, created_at) VALUES (" +
            sql_text(path + "#" + std::to_string(library_id)) + ", " + std::to_string(library_id) + ", " +
            sql_text(path) + ", 'd', " + sql_text(created) + ")");
    }

    // Parent folders are made first because an ofstream creates none. The byte count comes back as
    // the entry's "size".
    static void file(const fs::path& p, std::size_t size = 3) {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << std::string(size, 'x');
    }

    // The answer is "ok:" followed by JSON, or the bare error message.
    std::string list(std::int64_t library_id, const fs::path& path) {
        return call("list_directory", R"({"libraryId":)" + std::to_string(library_id) + R"(,"path":)" +
                                          quoted(path) + "}");
    }

    fs::path lib;
};

TEST_F(FolderListingTest, PathsOutsideTheLibraryOrUnreadableAreRefused) {
    fs::create_directories(root / "other");
    file(root / "other" / "x.flac");
    file(lib / "a.mp3");
    // By its text this path lies under lib, so a plain prefix comparison would accept it; only
    // resolving the link shows that it leaves the folder.
    fs::create_symlink(root / "other", lib / "escape");
    const std::string denied = "Accès refusé : ce dossier n'est pas dans la bibliothèque";
    // The two "Chemin invalide" rows name paths that do not exist: lib-sibling is never created,
    // so going through it fails although the same path shortened by text alone would be
    // root/other, which exists. a.mp3 exists inside the library, so it passes those checks and
    // fails only when read as a folder.
    struct Case {
        std::int64_t library_id;
        fs::path path;
        std::string expected;  // whole message, or its start when it ends with ": "
    } cases[] = {
        {1, root / "other", denied},
        {1, lib / "escape", denied},                 // a link inside the folder leads out
        {1, root / "lib-sibling" / ".." / "other", "Chemin invalide : "},
        {1, root.path(), denied},                         // the parent of the folder
        {2, lib, denied},                            // a library without folders
        {99, lib, denied},
        {1, lib / "missing", "Chemin invalide : "},
        {1, lib / "a.mp3", "Lecture du dossier impossible : "},
    };
    for (const auto& c : cases) {
        const std::string answer = list(c.library_id, c.path);
        // An expected text ending in ": " is only a prefix; the detail after it may vary, but must
        // not be empty.
        if (c.expected.ends_with(": ")) {
            EXPECT_EQ(answer.rfind(c.expected, 0), 0u) << c.path << " → " << answer;
            EXPECT_GT(answer.size(), c.expected.size()) << c.path;
        } else {
            EXPECT_EQ(answer, c.expected) << c.path;
        }
    }
}

TEST_F(FolderListingTest, ListsFoldersThenAudioFilesWithTheirCatalogueFactsAndPreviews) {
    fs::create_directories(lib / "b");
    fs::create_directories(lib / ".cache");
    file(lib / "a.mp3", 7);
    file(lib / "Song.FLAC", 11);
    for (const char* skipped : {"book.m4b", "notes.txt", ".hidden.flac", "noext"}) file(lib / skipped);
    file(lib / "A" / "x" / "deep.flac");
    file(lib / "A" / "dsd.dsf");
    // Both links point to entries that are themselves listed, yet neither link may appear in the
    // result.
    fs::create_symlink(lib / "A", lib / "link-dir");
    fs::create_symlink(lib / "a.mp3", lib / "link.mp3");
    file(lib / "b" / "other-library.flac");

    artist("ar", "Artiste");
    album("al", "Album", "ar", 1, {}, "/covers/al.jpg");
    TrackRow song;
    song.id = "0123456789abcdef0123456789abcdef";
    song.title = "Chanson";
    song.artist_id = "ar";
    song.album_id = "al";
    song.duration = 61.5;
    song.thumbnail = "/thumbs/song.jpg";
    song.path = (lib / "Song.FLAC").string();
    track(song);
    // This file sits two levels below lib and has no thumbnail of its own: A's preview must count
    // it from the sub-folder and show its album's cover.
    TrackRow deep;
    deep.id = "deep";
    deep.title = "Deep";
    deep.path = (lib / "A" / "x" / "deep.flac").string();
    deep.bits_per_sample = 24;
    deep.cache_sample_rate = 96000;
    deep.audio_format = "FLAC";
    deep.album_id = "al";
    track(deep);
    // One bit at 2822400 must win over deep's 24 bits at 96000, so the best format is not the one
    // with the most bits.
    TrackRow dsd;
    dsd.id = "dsd";
    dsd.title = "DSD";
    dsd.path = (lib / "A" / "dsd.dsf").string();
    dsd.bits_per_sample = 1;
    dsd.cache_sample_rate = 2822400;
    dsd.audio_format = "DSD";
    dsd.thumbnail = "/thumbs/dsd.jpg";
    track(dsd);
    TrackRow elsewhere;
    elsewhere.id = "elsewhere";
    elsewhere.library_id = 2;
    elsewhere.title = "Other";
    elsewhere.path = (lib / "b" / "other-library.flac").string();
    track(elsewhere);

    // The folder itself, spelled with a trailing separator and through a link.
    fs::create_symlink(lib, root / "alias");
    // For each spelling the entries' paths are expected in the form lib was registered with, even
    // when asked through alias.
    for (const fs::path& asked : {lib, fs::path(lib.string() + "/"), root / "alias"}) {
        const std::string answer = list(1, asked);
        ASSERT_EQ(answer.rfind("ok:", 0), 0u) << answer;
        const json::array entries = json::parse(answer.substr(3)).as_array();
        Strings names;
        for (const auto& e : entries) names.emplace_back(e.at("name").as_string());
        // Folders come first, and case is ignored: in byte order "Song.FLAC" would precede
        // "a.mp3".
        EXPECT_EQ(names, (Strings{"A", "b", "a.mp3", "Song.FLAC"})) << asked;
        // EXPECT_EQ does not end the test, so a wrong count has to skip the indexed checks below.
        if (names.size() != 4) continue;

        EXPECT_EQ(entries[0], json::parse(
                  R"({"name":"A","path":")" + (lib / "A").string() +
                      R"(","is_dir":true,"size":0,"extension":null,"title":null,"artist":null,"duration":null,)"
                      R"("thumbnail_path":null,"track_id":null,"preview":{"covers":["/thumbs/dsd.jpg","/covers/al.jpg"],)"
                      R"("track_count":2,"album_count":2,"best_format":"DSD","best_bits":1,"best_rate":2822400}})"));
        EXPECT_TRUE(entries[1].at("preview").is_null());  // only another library's track below
        // A file without a catalogue row is still listed, with null facts.
        EXPECT_EQ(entries[2], json::parse(
                  R"({"name":"a.mp3","path":")" + (lib / "a.mp3").string() +
                      R"(","is_dir":false,"size":7,"extension":"mp3","title":null,"artist":null,"duration":null,)"
                      R"("thumbnail_path":null,"track_id":null,"preview":null})"));
        // The extension is lowercased, and the track's own thumbnail is preferred to the cover of
        // its album.
        EXPECT_EQ(entries[3], json::parse(
                  R"({"name":"Song.FLAC","path":")" + (lib / "Song.FLAC").string() +
                      R"(","is_dir":false,"size":11,"extension":"flac","title":"Chanson","artist":"Artiste",)"
                      R"("duration":61.5,"thumbnail_path":"/thumbs/song.jpg","track_id":")" + song.id +
                      R"(","preview":null})"));
    }
}

TEST_F(FolderListingTest, APathResolvesAgainstTheInnermostFolderInTheFormItWasAdded) {
    fs::create_directories(lib / "inner" / "sub");
    file(lib / "inner" / "sub" / "t.flac");
    fs::create_symlink(lib, root / "alias");
    // The inner folder was added through the link: its files are stored so.
    folder(1, (root / "alias" / "inner").string(), "2025-01-01 00:00:00");
    TrackRow t;
    t.id = "t";
    t.title = "T";
    // The row holds the alias spelling, while the request below uses the real one.
    t.path = (root / "alias" / "inner" / "sub" / "t.flac").string();
    track(t);

    const std::string answer = list(1, lib / "inner" / "sub");
    ASSERT_EQ(answer.rfind("ok:", 0), 0u) << answer;
    const auto entries = json::parse(answer.substr(3)).as_array();
    ASSERT_EQ(entries.size(), 1u);
    // The entry must come back in the alias spelling: a path under lib would match no row and
    // leave track_id null.
    EXPECT_EQ(entries[0].at("path"), t.path->c_str());
    EXPECT_EQ(entries[0].at("track_id"), "t");

    // Here the path asked for is the inner folder itself, and the preview of sub must find the
    // track through the same spelling.
    const auto above = json::parse(list(1, lib / "inner").substr(3)).as_array();
    ASSERT_EQ(above.size(), 1u);
    EXPECT_EQ(above[0].at("preview").at("track_count"), 1);
}

TEST_F(FolderListingTest, PathLookupRunsPerChunkAndKeepsEveryPath) {
    std::vector<std::string> paths;
    for (int i = 0; i < 401; ++i) {
        TrackRow t;
        t.id = "t" + std::to_string(i);
        t.title = "T" + std::to_string(i);
        t.path = "/music/" + std::to_string(i) + ".flac";
        // Only the last of the 401 tracks is in library 2, so one row tests both the end of the
        // list and the library filter.
        t.library_id = i == 400 ? 2 : 1;
        track(t);
        paths.push_back(*t.path);
    }
    // Without a library all 401 paths are found; with library 1, tracks 0 to 399 remain.
    auto all = repository::library::find_tracks_by_paths(pool(), std::nullopt, paths);
    EXPECT_EQ(all.size(), 401u);
    EXPECT_EQ(all.at("/music/400.flac").title, "T400");
    auto first = repository::library::find_tracks_by_paths(pool(), 1, paths);
    EXPECT_EQ(first.size(), 400u);
    EXPECT_FALSE(first.contains("/music/400.flac"));
}

}  // namespace
}  // namespace tavrelo::test
