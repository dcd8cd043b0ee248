#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <filesystem>
#include <fstream>

#include "support/test_support.hpp"

namespace fs = std::filesystem;
using tavrelo::test::run_process;
using tavrelo::test::TempDir;

namespace {

// add_files through the command driver, on the program's own database.
TEST(AddFiles, IndexesEachPathInOrderAndSkipsTheFilesItCannotRead) {
    TempDir home;
    const std::map<std::string, std::string> env{{"XDG_DATA_HOME", home.path().string()}, {"DISPLAY", ""}};
    const auto invoke = tavrelo::test::built_program("tavrelo_invoke").string();
    ASSERT_EQ(run_process({invoke, "take_launch_commands", "{}"}, env).exit_code, 0);
    const auto db = home / "io.tavrelo.desktop-player" / "tavrelo.db";
    ASSERT_EQ(run_process({"sqlite3", db.string(), "INSERT INTO library (id, profil_id, name) VALUES (7, 1, 'M')"})
                  .exit_code,
              0);

    const auto one = home / "one.flac", two = home / "two.mp3", three = home / "three.opus";
    for (const auto& [file, title] : {std::pair{one, "Un"}, std::pair{three, "Trois"}})
        ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.3", "-metadata",
                               std::string("title=") + title, "-metadata", "artist=Alpha", file.string()})
                      .exit_code,
                  0);
    std::ofstream(two) << "plain text, not audio\n";

    const std::string args = R"({"libraryId":7,"files":[")" + one.string() + R"(",")" + two.string() + R"(",")" +
                             three.string() + R"("]})";
    auto r = run_process({invoke, "add_files", args}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto tracks = boost::json::parse(r.out).as_array();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].at("title").as_string(), "Un");
    EXPECT_EQ(tracks[1].at("title").as_string(), "Trois");
    EXPECT_EQ(tracks[1].at("audio_format").as_string(), "OGG");
    EXPECT_NE(r.err.find("Failed to save track " + two.string() + " : "), std::string::npos) << r.err;

    auto rows = run_process({"sqlite3", db.string(), "SELECT filename, status FROM library_files ORDER BY filename"});
    EXPECT_EQ(rows.out, "one.flac|indexed\nthree.opus|indexed\ntwo.mp3|pending\n");
}

}  // namespace
