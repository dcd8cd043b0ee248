#include "core/settings_manager/settings_manager.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/metadata/web_service.hpp"
#include "helper/task/runtime.hpp"
#include "support/log_capture.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;
using core::settings_manager::Config;
using core::settings_manager::load_config;
using core::settings_manager::save_config;

class ConfigFileTest : public ::testing::Test {
protected:
    ConfigFileTest() {
        ::setenv("HOME", home.path().c_str(), 1);
        ::unsetenv("USERPROFILE");
    }
    fs::path file() const { return home / ".tavrelo" / "config.json"; }
    void write(std::string_view bytes) {
        fs::create_directories(file().parent_path());
        std::ofstream(file(), std::ios::binary) << bytes;
    }
    std::string read() const {
        std::ifstream in(file(), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    TempDir home;
};

TEST_F(ConfigFileTest, MissingFileGivesDefaultsSilentlyAndMakesTheFolder) {
    LogCapture log;
    Config c = load_config();
    EXPECT_EQ(c.volume_initial, 50);
    EXPECT_EQ(c.device_default, std::nullopt);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_TRUE(fs::is_directory(home / ".tavrelo"));
}

TEST_F(ConfigFileTest, AcceptedFormsLoad) {
    struct Case {
        const char* text;
        int volume;
        std::optional<std::string> device;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"volume_initial":70,"device_default":null})", 70, std::nullopt},
             {" \t\r\n{\"device_default\":\"hw:1\",\"volume_initial\":150}\n ", 150, "hw:1"},
             {R"({"volume_initial":70,"other":{"nested":[1,{"x":null}]},"device_default":null})", 70, std::nullopt},
             {R"([60,"Enceintes USB"])", 60, "Enceintes USB"},
             {R"([0,null])", 0, std::nullopt},
             {R"({"volume_initial":255,"device_default":"\ud83c\udfb5 \u00e9"})", 255, "🎵 é"},
         }) {
        SCOPED_TRACE(c.text);
        write(c.text);
        LogCapture log;
        Config got = load_config();
        EXPECT_EQ(got.volume_initial, c.volume);
        EXPECT_EQ(got.device_default, c.device);
        EXPECT_TRUE(log.lines().empty());
    }
}

// Each field is read on its own: one the file lacks or holds in a wrong
// form takes its default alone, with a warning that names it; an address
// the user wrote is never replaced by the public service's; the file is
// read, never repaired.
TEST_F(ConfigFileTest, EachUnreadableFieldTakesItsDefaultAloneWithAWarningNamingIt) {
    const std::string local = "http://127.0.0.1:5000";
    const std::string unusable(core::settings_manager::kUnreadableAddress);
    struct Case {
        std::string text;
        int volume;
        std::optional<std::string> device;
        std::optional<std::string> musicbrainz;
        std::vector<std::string> named;  // each warning holds one of these, in order
    };
    for (const Case& c : std::vector<Case>{
             {R"({"musicbrainz_url":")" + local + R"("})", 50, std::nullopt, local,
              {"« volume_initial » absent", "« device_default » absent"}},
             {R"({"volume_initial":"loud","device_default":"hw:1","musicbrainz_url":")" + local + R"("})", 50, "hw:1",
              local, {"« volume_initial » illisible"}},
             {R"({"volume_initial":256,"device_default":5,"junk":[1]})", 50, std::nullopt, std::nullopt,
              {"« volume_initial » illisible", "« device_default » illisible"}},
             {R"({"volume_initial":70.0,"device_default":null})", 50, std::nullopt, std::nullopt,
              {"« volume_initial » illisible"}},
             {R"({"volume_initial":70,"device_default":null,"musicbrainz_url":42})", 70, std::nullopt, unusable,
              {"« musicbrainz_url » illisible"}},
             {R"({"volume_initial":70,"volume_initial":71,"device_default":null})", 50, std::nullopt, std::nullopt,
              {"« volume_initial » donné plusieurs fois"}},
             // Cut short: the members before the cut are kept.
             {R"({"volume_initial":70,"device_default":"hw:1","musicbrainz_url":")" + local + R"(","deezer_url":"ht)",
              70, "hw:1", local, {"fin illisible"}},
             {"{\"volume_initial\":\n 70,\"device_default\":null,}", 70, std::nullopt, std::nullopt, {"fin illisible"}},
             {"\xEF\xBB\xBF{\"volume_initial\":70,\"device_default\":null}", 70, std::nullopt, std::nullopt, {}},
             // Nothing to read field by field: defaults, an address named unusable.
             {"60", 50, std::nullopt, std::nullopt, {"Config illisible"}},
             {R"([60])", 50, std::nullopt, std::nullopt, {"Config illisible"}},
             {"", 50, std::nullopt, std::nullopt, {"Config illisible"}},
             {R"(musicbrainz_url: "http://127.0.0.1")", 50, std::nullopt, std::nullopt, {"Config illisible"}},
             {R"(x "musicbrainz_url" y)", 50, std::nullopt, unusable, {"Config illisible"}},
         }) {
        SCOPED_TRACE(c.text);
        write(c.text);
        LogCapture log;
        const Config got = load_config();
        EXPECT_EQ(got.volume_initial, c.volume);
        EXPECT_EQ(got.device_default, c.device);
        EXPECT_EQ(got.musicbrainz_url, c.musicbrainz);
        const auto lines = log.lines();
        ASSERT_EQ(lines.size(), c.named.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].level, log::Level::Warn);
            EXPECT_EQ(lines[i].target, "tavrelo_lib::core::settings_manager::settings_manager");
            EXPECT_NE(lines[i].message.find(c.named[i]), std::string::npos) << lines[i].message;
            EXPECT_NE(lines[i].message.find(file().string()), std::string::npos) << lines[i].message;
        }
        EXPECT_EQ(read(), c.text);  // never repaired by a load
    }
    write("{\"volume_initial\":\n \"loud\"}");
    LogCapture log;
    load_config();
    EXPECT_NE(log.messages().at(0).find("at line 2 column"), std::string::npos) << log.messages().at(0);
}

// A save (a volume moved, a device chosen) writes the program's fields and
// keeps everything else the user wrote: unknown keys, and values it could
// not read while the program leaves those fields alone.
TEST_F(ConfigFileTest, ASaveKeepsWhatTheUserWrote) {
    namespace sm = core::settings_manager;
    const std::string text = R"({"volume_initial":"loud","musicbrainz_url":"http://127.0.0.1:5000",)"
                             R"("deezer_url":7,"junk":{"a":[1,null]}})";
    write(text);
    sm::update_config([](Config& c) { c.device_default = "Casque"; });
    const auto python = [&] {
        return run_process({"/usr/bin/python3", "-c",
                            "import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
                            "print(json.dumps(d, sort_keys=True))",
                            file().string()});
    };
    EXPECT_EQ(python().out,
              R"({"deezer_url": 7, "device_default": "Casque", "junk": {"a": [1, null]}, )"
              R"("musicbrainz_url": "http://127.0.0.1:5000", "volume_initial": "loud"})"
              "\n");
    sm::note_startup_volume(30);
    sm::write_startup_volume();
    EXPECT_EQ(python().out,
              R"({"deezer_url": 7, "device_default": "Casque", "junk": {"a": [1, null]}, )"
              R"("musicbrainz_url": "http://127.0.0.1:5000", "volume_initial": 30})"
              "\n");
    const Config back = load_config();
    EXPECT_EQ(back.musicbrainz_url, std::optional<std::string>("http://127.0.0.1:5000"));
    EXPECT_EQ(back.deezer_url, std::optional<std::string>(sm::kUnreadableAddress));
    EXPECT_FALSE(fs::exists(file().string() + ".illisible"));

    // A text cut short is kept beside the file before the first save.
    const std::string cut = R"({"volume_initial":70,"musicbrainz_url":"http://127.0.0.1:5000","lrclib_u)";
    write(cut);
    sm::update_config([](Config& c) { c.device_default = "Casque"; });
    EXPECT_EQ(read(), R"({"volume_initial":70,"device_default":"Casque","musicbrainz_url":"http://127.0.0.1:5000"})");
    std::ifstream aside(file().string() + ".illisible", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(aside), {}), cut);
}

// The look-ups follow the file: an address the user set but wrote in a
// wrong form, or a file that cannot be opened, never sends them to the
// public services.
TEST_F(ConfigFileTest, AnUnreadableAddressNeverBecomesThePublicService) {
    const std::string unusable(core::settings_manager::kUnreadableAddress);
    write(R"({"lrclib_url":"http://127.0.0.1:7/","deezer_url":["x"]})");
    auto bases = core::metadata::service_bases();
    EXPECT_EQ(bases.lrclib, "http://127.0.0.1:7");
    EXPECT_EQ(bases.deezer, unusable);
    write(R"({"musicbrainz_url":"127.0.0.1:7"})");
    EXPECT_EQ(core::metadata::service_bases().musicbrainz, "127.0.0.1:7");
    fs::remove(file());
    fs::create_directories(file());  // cannot be opened
    bases = core::metadata::service_bases();
    EXPECT_EQ(bases.lrclib, unusable);
    EXPECT_EQ(bases.musicbrainz, unusable);
    EXPECT_EQ(bases.cover_art, unusable);
    EXPECT_EQ(bases.deezer, unusable);
}

TEST_F(ConfigFileTest, UnopenableFileIsAnError) {
    fs::create_directories(file());  // a folder where the file should be
    EXPECT_THROW(load_config(), std::system_error);
}

TEST_F(ConfigFileTest, SavedFormIsExactAndRoundTrips) {
    write(R"({"volume_initial":70,"device_default":null,"junk":{"a":1}})");
    save_config(load_config());
    EXPECT_EQ(read(), R"({"volume_initial":70,"device_default":null,"junk":{"a":1}})");

    Config c;
    c.volume_initial = 150;
    c.device_default = std::string("a\"b\\c\td\x01\x7f/é\n");
    save_config(c);
    const std::string written = read();
    EXPECT_EQ(written, "{\"volume_initial\":150,\"device_default\":\"a\\\"b\\\\c\\td\\u0001\x7f/é\\n\"}");
    Config back = load_config();
    EXPECT_EQ(back.volume_initial, 150);
    EXPECT_EQ(back.device_default, c.device_default);
    save_config(back);
    EXPECT_EQ(read(), written);  // byte for byte

    // An independent reader agrees.
    auto r = run_process({"/usr/bin/python3", "-c",
                          "import json,sys; d=json.load(open(sys.argv[1],encoding='utf-8')); "
                          "print(d['volume_initial'], repr(d['device_default']))",
                          file().string()});
    EXPECT_EQ(r.out, "150 'a\"b\\\\c\\td\\x01\\x7f/é\\n'\n") << r.err;
}

TEST_F(ConfigFileTest, AFailedSaveKeepsThePreviousFile) {
    Config c;
    c.volume_initial = 33;
    save_config(c);
    const std::string before = read();
    // A file-size limit below the new text makes the write fail midway
    // (as a full disk would), even for root.
    struct rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 16;
    ::setrlimit(RLIMIT_FSIZE, &small);
    c.device_default = std::string(200, 'd');
    EXPECT_THROW(save_config(c), std::system_error);
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, old_handler);

    EXPECT_EQ(read(), before);
    EXPECT_EQ(load_config().volume_initial, 33);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(home / ".tavrelo"), fs::directory_iterator()), 1);
}

// The volume is moved from two places (the commands, an AirPlay receiver's
// remote on a thread of its own) while other keys change: the file ends
// with the last level noted even when the writes run out of order, and no
// change of another key is lost.
TEST_F(ConfigFileTest, StartUpVolumeWritesEndWithTheLastLevelNotedAndKeepOtherChanges) {
    namespace sm = core::settings_manager;
    sm::update_config([](Config& c) { c.device_default = "Casque"; });
    // The write asked for 30 runs after the one asked for 50.
    sm::note_startup_volume(30);
    sm::note_startup_volume(50);
    sm::write_startup_volume();
    sm::write_startup_volume();
    EXPECT_EQ(load_config().volume_initial, 50);
    EXPECT_EQ(load_config().device_default, std::optional<std::string>("Casque"));

    // Posted from many threads at once, beside changes of the device.
    {
        helper::task::Runtime runtime{1, 4};
        helper::task::set_current_runtime(&runtime);
        std::vector<std::thread> movers;
        for (int t = 0; t < 4; ++t)
            movers.emplace_back([t] {
                for (int i = 0; i < 25; ++i) {
                    sm::post_startup_volume(static_cast<std::uint8_t>(t * 25 + i));
                    sm::update_config([t](Config& c) { c.device_default = "Enceinte " + std::to_string(t); });
                }
            });
        for (auto& mover : movers) mover.join();
        sm::post_startup_volume(77);
        runtime.shutdown();
        helper::task::set_current_runtime(nullptr);
    }
    const Config after = load_config();
    EXPECT_EQ(after.volume_initial, 77);
    ASSERT_TRUE(after.device_default);
    EXPECT_TRUE(after.device_default->starts_with("Enceinte ")) << *after.device_default;
}

TEST_F(ConfigFileTest, HomeWinsOverUserProfile) {
    TempDir other;
    ::setenv("USERPROFILE", other.path().c_str(), 1);
    EXPECT_EQ(core::settings_manager::config_path(), file());
    ::unsetenv("HOME");
    EXPECT_EQ(core::settings_manager::config_path(), other / ".tavrelo" / "config.json");
    ::setenv("HOME", home.path().c_str(), 1);
    ::unsetenv("USERPROFILE");
}

}  // namespace
}  // namespace tavrelo::test
