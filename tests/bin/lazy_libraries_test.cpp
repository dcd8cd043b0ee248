// FFmpeg, libvips and TagLib are opened on first use: the driver's start
// loads none of them, and a command that needs them still works. The
// dynamic loader's own trace (LD_DEBUG=libs) says what was loaded.

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include <map>
#include <regex>
#include <set>
#include <string>

#include "support/test_support.hpp"

using tavrelo::test::run_process;
using tavrelo::test::TempDir;

namespace {

const std::regex kLazy(R"(/lib(avformat|avcodec|avutil|swresample|vips|tag|tavrelo_taglib)\.so)");

struct Traced {
    tavrelo::test::ProcessResult result;
    std::set<std::string> libraries;  // every shared object initialised
};

Traced invoke_traced(const TempDir& home, const std::string& command, const std::string& args) {
    const std::map<std::string, std::string> env{
        {"XDG_DATA_HOME", home.path().string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"LD_DEBUG", "libs"}};
    Traced t{run_process({tavrelo::test::built_program("tavrelo_invoke").string(), command, args}, env), {}};
    static const std::regex init(R"(calling init: (\S+))");
    for (std::sregex_iterator it(t.result.err.begin(), t.result.err.end(), init), end; it != end; ++it)
        t.libraries.insert((*it)[1].str());
    return t;
}

std::set<std::string> lazy_ones(const std::set<std::string>& libraries) {
    std::set<std::string> found;
    for (const auto& l : libraries)
        if (std::regex_search(l, kLazy)) found.insert(l);
    return found;
}

TEST(LazyLibraries, AStartLoadsNoneAndAProbeLoadsWhatItNeeds) {
    TempDir home;
    auto start = invoke_traced(home, "take_launch_commands", "{}");
    ASSERT_EQ(start.result.exit_code, 0) << start.result.err;
    ASSERT_FALSE(start.libraries.empty()) << "no trace from the dynamic loader";
    EXPECT_TRUE(std::any_of(start.libraries.begin(), start.libraries.end(),
                            [](const std::string& l) { return l.find("libsqlite3.so") != std::string::npos; }));
    EXPECT_EQ(lazy_ones(start.libraries), std::set<std::string>{});

    // add_files reads the stream with FFmpeg and the tags with TagLib.
    const auto db = home / "io.tavrelo.desktop-player" / "tavrelo.db";
    ASSERT_EQ(run_process({"sqlite3", db.string(), "INSERT INTO library (id, profil_id, name) VALUES (3, 1, 'M')"})
                  .exit_code,
              0);
    const auto file = home / "un.flac";
    ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.2", "-metadata", "title=Un",
                           "-metadata", "artist=Alpha", file.string()})
                  .exit_code,
              0);
    auto probe = invoke_traced(home, "add_files", R"({"libraryId":3,"files":[")" + file.string() + R"("]})");
    ASSERT_EQ(probe.result.exit_code, 0) << probe.result.err;
    const auto tracks = boost::json::parse(probe.result.out).as_array();
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0].at("title").as_string(), "Un");
    EXPECT_EQ(tracks[0].at("audio_format").as_string(), "FLAC");
    const auto loaded = lazy_ones(probe.libraries);
    for (const char* name : {"libavformat.so", "libtavrelo_taglib.so", "libtag.so"})
        EXPECT_TRUE(std::any_of(loaded.begin(), loaded.end(),
                                [&](const std::string& l) { return l.find(name) != std::string::npos; }))
            << name << " was not loaded by the probe";
}

}  // namespace
