// Every library but the database's and the C++ runtime's is opened on first
// use, or built in (JSON, URLs, logging): the driver's start loads none of them, and a command that
// needs them still works. The dynamic loader's own trace (LD_DEBUG=libs)
// says what was loaded.

#include <gtest/gtest.h>

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "support/test_support.hpp"

using tavrelo::test::run_process;
using tavrelo::test::TempDir;

namespace {

const std::regex kLazy(
    R"(/lib(avformat|avcodec|avutil|swresample|vips|tag|tavrelo_taglib|webkit2gtk-4\.1|javascriptcoregtk-4\.1|soup-3\.0|gtk-3|gdk-3|gdk_pixbuf-2\.0|gio-2\.0|gobject-2\.0|glib-2\.0|secret-1|notify|sdbus-c\+\+|systemd|ayatana-appindicator3|curl|crypto|icuuc|icui18n|re2|pugixml|tbb|soxr|asound|brotlidec|boost_json|boost_url|spdlog|fmt)\.so)");

struct Traced {
    tavrelo::test::ProcessResult result;
    std::set<std::string> libraries;  // every shared object initialised
};

Traced invoke_traced(const TempDir& home, const std::string& command, const std::string& args,
                     const std::string& program = tavrelo::test::built_program("tavrelo_invoke").string()) {
    const std::map<std::string, std::string> env{
        {"XDG_DATA_HOME", home.path().string()}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"LD_DEBUG", "libs"}};
    Traced t{run_process({program, command, args}, env), {}};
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

// A library of the program with a FLAC file of one title to add.
struct Library {
    TempDir home;
    std::filesystem::path file = home / "un.flac";
    std::string args = R"({"libraryId":3,"files":[")" + file.string() + R"("]})";
};

void make_library(Library& lib) {
    auto start = invoke_traced(lib.home, "take_launch_commands", "{}");
    ASSERT_EQ(start.result.exit_code, 0) << start.result.err;
    const auto db = lib.home / "io.tavrelo.desktop-player" / "tavrelo.db";
    ASSERT_EQ(run_process({"sqlite3", db.string(), "INSERT INTO library (id, profil_id, name) VALUES (3, 1, 'M')"})
                  .exit_code,
              0);
    ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.2", "-metadata", "title=Un",
                           lib.file.string()})
                  .exit_code,
              0);
}

TEST(LazyLibraries, AStartLoadsNoneAndAProbeLoadsWhatItNeeds) {
    Library lib;
    auto start = invoke_traced(lib.home, "take_launch_commands", "{}");
    ASSERT_EQ(start.result.exit_code, 0) << start.result.err;
    ASSERT_FALSE(start.libraries.empty()) << "no trace from the dynamic loader";
    EXPECT_TRUE(std::any_of(start.libraries.begin(), start.libraries.end(),
                            [](const std::string& l) { return l.find("libsqlite3.so") != std::string::npos; }));
    EXPECT_EQ(lazy_ones(start.libraries), std::set<std::string>{});

    // add_files reads the stream with FFmpeg and the tags with TagLib.
    ASSERT_NO_FATAL_FAILURE(make_library(lib));
    auto probe = invoke_traced(lib.home, "add_files", lib.args);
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

// The programs carry their own copy of the C++ runtime and must keep it to
// themselves: a symbol of it in their dynamic table would be bound by the
// shared runtime that TagLib or sdbus-c++ bring, and the two copies would
// then share half their state.
TEST(LazyLibraries, TheProgramsExportNothingOfTheirCppRuntime) {
    for (const char* name : {"tavrelo_invoke", "tavrelo"}) {
        const auto program = tavrelo::test::built_program(name).string();
        auto r = run_process({"nm", "-D", "--defined-only", program});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        std::istringstream lines(r.out);
        for (std::string line; std::getline(lines, line);) {
            const std::string symbol = line.substr(line.rfind(' ') + 1);
            EXPECT_FALSE(symbol.starts_with("_ZNS") || symbol.starts_with("_ZNKS") || symbol.starts_with("_ZSt") ||
                         symbol.starts_with("_ZTIS") || symbol.starts_with("_ZTVS") || symbol.starts_with("__cxa_") ||
                         symbol.starts_with("_Znw") || symbol.starts_with("_Zdl"))
                << name << " exports " << symbol;
        }
    }
}

// The driver copied away from the TagLib module: the file that needs it is
// skipped as unreadable, with a warning that names the module, and nothing
// crashes.
TEST(LazyLibraries, AMissingModuleSkipsTheFileThatNeedsItWithItsName) {
    Library lib;
    ASSERT_NO_FATAL_FAILURE(make_library(lib));
    TempDir bin;
    const auto program = bin / "tavrelo_invoke";
    std::filesystem::copy_file(tavrelo::test::built_program("tavrelo_invoke"), program);
    auto r = invoke_traced(lib.home, "add_files", lib.args, program.string()).result;
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(boost::json::parse(r.out), boost::json::array{});
    EXPECT_NE(r.err.find("Failed to save track " + lib.file.string() + " : bibliothèque introuvable : libtavrelo_taglib.so"),
              std::string::npos)
        << r.err;
}

}  // namespace
