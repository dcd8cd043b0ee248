// Describing files for the player through the real command table: real
// files made by ffmpeg, a cached media-server track read from its cache row
// alone, podcast files described by their episode, and hostile input.

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/library/browse_support.hpp"
#include "core/audio_metadata/folder_cover.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
namespace json = boost::json;

// Tags arrive as "key=value" and each becomes its own -metadata pair. The pairs have to stand
// before the output name, because ffmpeg applies options to the file that follows them. The codec
// follows from the file's extension. ASSERT_EQ returns from this helper alone, so after a failed
// ffmpeg the calling test is marked failed but still runs on.
void make_flac(const fs::path& file, std::vector<std::string> tags) {
    fs::create_directories(file.parent_path());
    std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=0.3"};
    for (auto& t : tags) {
        argv.push_back("-metadata");
        argv.push_back(t);
    }
    argv.push_back(file.string());
    ASSERT_EQ(run_process(argv).exit_code, 0) << file;
}

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file,
// so the bytes are on disk before the next command reads it.
void write_bytes(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

class OpenFileTest : public BrowseTest {
protected:
    // The path goes through the JSON serializer instead of being pasted in, so a quote, a
    // backslash or a control character in it still gives a valid argument.
    json::object open(std::string_view path) {
        return ok("open_file", R"({"path":)" + json::serialize(json::string(path)) + "}").as_object();
    }
    std::vector<std::string> open_folder(const fs::path& folder) {
        std::vector<std::string> names;
        // The answer needs a name here: as_array() gives a reference into it, and before C++23 a
        // temporary inside the range expression would be destroyed before the first pass of the
        // loop.
        const json::value answer =
            ok("open_files", R"({"directory":)" + json::serialize(json::string(folder.string())) + "}");
        for (const auto& r : answer.as_array())
            names.push_back(fs::relative(std::string(r.at("path").as_string()), folder).string());
        return names;
    }
    // Expected images are built with the program's own encoder under a fixed image/jpeg type. A
    // comparison therefore tells which file's bytes were chosen and under which type, not whether
    // the encoding itself is right.
    static std::string data_url_of(std::string_view bytes) {
        return core::audio_metadata::data_url("image/jpeg", std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    }
};

TEST_F(OpenFileTest, ProbedFileAndTheEmptyRecord) {
    const fs::path song = root.path() / "songs" / "one.flac";
    make_flac(song, {"title=One", "artist=Someone", "track=4"});
    const auto info = open(song.string());
    EXPECT_EQ(info.at("path"), json::value(song.string()));
    EXPECT_EQ(info.at("audio_format"), "FLAC");
    // No rate is given in make_flac, so this is the default rate of ffmpeg's sine source.
    EXPECT_EQ(info.at("sample_rate"), 44100);
    EXPECT_EQ(info.at("tags").at("title"), "One");
    EXPECT_EQ(info.at("tags").at("track_number"), 4);

    write_bytes(root.path() / "bad.mp3", std::string(3000, 'x'));
    // Kept as raw answer text, "ok:" included, so that the loop below compares whole answers. A
    // file without audio, a remote path without a cache row and an empty path must all answer
    // exactly as a missing file does.
    const std::string empty_record = call("open_file", R"({"path":"/nowhere/x.flac"})");
    for (std::string path : {(root.path() / "bad.mp3").string(), std::string("remote://9/not-cached"), std::string("")}) {
        EXPECT_EQ(call("open_file", R"({"path":)" + json::serialize(json::string(path)) + "}"), empty_record) << path;
    }
    // A NUL would cut the path at it: refused, not read as the file before it.
    EXPECT_EQ(call("open_file", R"({"path":)" + json::serialize(json::string(song.string() + std::string(1, '\0') + "x")) + "}"),
              "Lecture refusée : " + song.string() + " (caractère nul dans le chemin)");
    const auto empty = json::parse(empty_record.substr(3)).as_object();
    EXPECT_EQ(empty.at("path"), "");
    EXPECT_EQ(empty.at("audio_format"), "Unknown");
    EXPECT_EQ(empty.at("track_id"), nullptr);
    EXPECT_EQ(empty.at("tags").at("attached_images").as_array().size(), 0u);
    EXPECT_NE(call("open_file", "{}").find("path"), std::string::npos);
}

TEST_F(OpenFileTest, CachedRemoteTrackComesFromTheDatabaseAlone) {
    library(1);
    const fs::path thumb = root.path() / "covers" / "thumbs" / "a.jpg";
    write_bytes(thumb, "small");
    write_bytes(root.path() / "covers" / "2x" / "a.jpg", "large");
    struct Case {
        const char* extension;
        const char* track_number;
        const char* format;
        bool track_present;
    };
    // Track numbers -1 and 70000 come back as null while 7 is kept. The format follows the
    // extension in library_files: every cache row says 'DSF', yet flac gives FLAC, mp3 gives MP3
    // and aiff gives Unknown.
    const Case cases[] = {{"flac", "-1", "FLAC", false}, {"aiff", "70000", "Unknown", false}, {"mp3", "7", "MP3", true}};
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = "remote://3/track" + std::to_string(++n);
        // The odd values each have an expected form below: a bitrate of -5 is answered as 0, and a
        // duration of 245.9 stays fractional at the top level but is cut to 245 inside the tags.
        sql("INSERT INTO library_cache (path, title, album, track_number, duration, sample_rate, bitrate, "
            "file_size, thumbnail_path, audio_format) VALUES (" + sql_text(path) + ", 'Far', 'Al', " +
            c.track_number + ", 245.9, 48000, -5, 0, " + sql_text(thumb.string()) + ", 'DSF')");
        sql("INSERT INTO library_files (id, library_id, path, filename, extension, size, status) VALUES (" +
            sql_text(path) + ", 1, " + sql_text(path) + ", 'x', '" + c.extension + "', 1, 'indexed')");
        const auto info = open(path);
        EXPECT_EQ(info.at("path"), json::value(path));
        EXPECT_EQ(info.at("audio_format"), c.format) << c.extension;
        EXPECT_NEAR(info.at("duration").to_number<double>(), 245.9, 1e-4);
        EXPECT_EQ(info.at("sample_rate"), 48000);
        EXPECT_EQ(info.at("bitrate"), 0);
        EXPECT_EQ(info.at("tags").at("duration"), 245);
        EXPECT_EQ(info.at("tags").at("title"), "Far");
        EXPECT_EQ(info.at("tags").at("track_number").is_null(), !c.track_present) << c.track_number;
        const auto& images = info.at("tags").at("attached_images").as_array();
        ASSERT_EQ(images.size(), 1u);
        EXPECT_EQ(images[0].at("image_type"), "CoverFront");
        // Both pictures exist and share a file name; the one in the 2x folder beside the thumbs
        // folder must win over the path stored in the row.
        EXPECT_EQ(images[0].at("image_src"), json::value(data_url_of("large")));
    }
    // Without the sibling, the thumbnail's own bytes.
    fs::remove(root.path() / "covers" / "2x" / "a.jpg");
    EXPECT_EQ(open("remote://3/track1").at("tags").at("attached_images").at(0).at("image_src"), json::value(data_url_of("small")));
}

TEST_F(OpenFileTest, PodcastFilesTakeTheirEpisodeTags) {
    const fs::path cover = data_dir / "covers" / "show.jpg";
    write_bytes(cover, "cover");
    sql("INSERT INTO podcasts (id, profil_id, feed_url, title, cover_path) VALUES (1, 1, 'http://127.0.0.1/f', 'Show', " +
        sql_text(cover.string()) + ")");
    const fs::path present = data_dir / "podcasts" / "1" / "ep.flac";
    make_flac(present, {"title=Embedded"});
    // This file is not created. Its episode row alone has to supply the answer, so the format is
    // Unknown and the sample rate 0, while the duration of 99 comes from the row.
    const fs::path gone = data_dir / "podcasts" / "1" / "gone.xyz";
    sql("INSERT INTO podcast_episodes (podcast_id, guid, title, audio_url, duration, local_path) VALUES "
        "(1, 'a', 'Episode A', 'http://127.0.0.1/a', 1234, " + sql_text(present.string()) + "), "
        "(1, 'b', 'Episode B', 'http://127.0.0.1/b', 99, " + sql_text(gone.string()) + ")");

    auto a = open(present.string());
    EXPECT_EQ(a.at("audio_format"), "FLAC");
    // The file itself says "Embedded"; the episode row, found through local_path, takes precedence
    // over the tags in the file.
    EXPECT_EQ(a.at("tags").at("title"), "Episode A");
    EXPECT_EQ(a.at("tags").at("artist"), "Show");  // no author: the podcast's title
    EXPECT_EQ(a.at("tags").at("album"), "Show");
    EXPECT_EQ(a.at("tags").at("media_type"), "podcast");
    EXPECT_EQ(a.at("tags").at("genre"), "Podcast");
    EXPECT_EQ(a.at("tags").at("attached_images").at(0).at("image_src"), json::value(data_url_of("cover")));

    auto b = open(gone.string());
    EXPECT_EQ(b.at("path"), json::value(gone.string()));
    EXPECT_EQ(b.at("audio_format"), "Unknown");
    EXPECT_EQ(b.at("sample_rate"), 0);
    EXPECT_EQ(b.at("duration").to_number<double>(), 99.0);
    EXPECT_EQ(b.at("tags").at("duration"), 99);

    // An episode row deleted: the file is probed like any other.
    sql("DELETE FROM podcast_episodes");
    EXPECT_EQ(open(present.string()).at("tags").at("title"), "Embedded");
}

// File names are picked against the expected order, so sorting by name cannot pass. Within A,
// track 2 precedes 10 by number, untagged files follow by name, and disc 2 comes last although its
// track is 1. Folder A is finished before B starts. The unreadable broken.flac is left out without
// failing the listing.
TEST_F(OpenFileTest, FolderListingOrder) {
    const fs::path top = root.path() / "lib";
    make_flac(top / "A" / "b-untagged.flac", {});
    make_flac(top / "A" / "a-untagged.flac", {});
    make_flac(top / "A" / "z-track2.flac", {"track=2"});
    make_flac(top / "A" / "y-track10.flac", {"track=10"});
    make_flac(top / "A" / "c-disc2.flac", {"disc=2", "track=1"});
    make_flac(top / "B" / "0-track1.flac", {"track=1"});
    write_bytes(top / "A" / "broken.flac", "not audio");
    EXPECT_EQ(open_folder(top), (std::vector<std::string>{"A/z-track2.flac", "A/y-track10.flac", "A/a-untagged.flac",
                                                          "A/b-untagged.flac", "A/c-disc2.flac", "B/0-track1.flac"}));
    fs::create_directories(root.path() / "empty");
    // An empty folder and a missing one give the same empty list, not an error.
    EXPECT_EQ(open_folder(root.path() / "empty"), std::vector<std::string>{});
    EXPECT_EQ(call("open_files", R"({"directory":"/no/such/folder"})"), "ok:[]");
}

}  // namespace
}  // namespace tavrelo::test
