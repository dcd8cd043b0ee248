#include "commands/library/cover_command.hpp"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <filesystem>
#include <fstream>

#include "helper/task/runtime.hpp"
#include "support/pictures.hpp"
#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace cmd = tavrelo::commands;
using tavrelo::test::eventually;
using tavrelo::test::file_bytes;
using tavrelo::test::make_picture;
using tavrelo::test::run_process;
using tavrelo::test::TempDir;

namespace {

struct Home {
    TempDir dir;
    tavrelo::test::ScopedEnv env{{{"XDG_DATA_HOME", dir.path().string()}}};
    fs::path covers() const { return dir / "io.tavrelo.desktop-player" / "covers"; }
};

// The answer of a synchronous command, or its error text after "ERR ".
template <class Body>
std::string call(Body body, const char* name, const std::string& args_json) {
    const boost::json::value args = boost::json::parse(args_json);
    cmd::CommandArgs command_args(name, args, false);
    cmd::CommandContext ctx{command_args, nullptr, nullptr};
    try {
        return boost::json::serialize(body(ctx));
    } catch (const std::exception& e) {
        return std::string("ERR ") + e.what();
    }
}

std::string quoted(const fs::path& p) { return boost::json::serialize(boost::json::value(p.string())); }

std::vector<std::uint8_t> base64_payload(const std::string& answer, const std::string& prefix) {
    EXPECT_TRUE(answer.starts_with("\"" + prefix)) << answer.substr(0, 60);
    const std::string payload = answer.substr(prefix.size() + 1, answer.size() - prefix.size() - 2);
    auto r = run_process({"base64", "-d"}, {}, payload);
    return {r.out.begin(), r.out.end()};
}

TEST(CoverCommands, ReadCoverAsBase64ChoosesTheMimeFromTheContent) {
    Home home;
    TempDir dir;
    struct Case {
        const char* name;
        const char* mime;
    } cases[] = {{"a.png", "image/png"}, {"a.jpg", "image/jpeg"}, {"a.webp", "image/jpeg"}, {"a.gif", "image/jpeg"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(make_picture(dir / c.name, 20, 10, "red")) << c.name;
        const auto answer = call(cmd::library::read_cover_as_base64, "read_cover_as_base64",
                                 "{\"path\":" + quoted(dir / c.name) + "}");
        EXPECT_EQ(base64_payload(answer, std::string("data:") + c.mime + ";base64,"), file_bytes(dir / c.name)) << c.name;
    }
    EXPECT_EQ(call(cmd::library::read_cover_as_base64, "read_cover_as_base64", "{\"path\":" + quoted(dir / "no.jpg") + "}"),
              "ERR No such file or directory");

    // A missing thumbnail of the cache answers its full-size picture and is made.
    const auto full = home.covers() / "albums" / "full" / "x.jpg";
    fs::create_directories(full.parent_path());
    ASSERT_TRUE(make_picture(full, 600, 300));
    const auto thumb = home.covers() / "albums" / "1x" / "x.jpg";
    const auto answer = call(cmd::library::read_cover_as_base64, "read_cover_as_base64", "{\"path\":" + quoted(thumb) + "}");
    EXPECT_EQ(base64_payload(answer, "data:image/jpeg;base64,"), file_bytes(full));
    EXPECT_TRUE(eventually([&] { return tavrelo::test::identify(thumb) == "250 125 srgb 75"; }));
}

TEST(CoverCommands, ResolveCoverThumbnail) {
    Home home;
    const auto full = home.covers() / "albums" / "full" / "y.jpg";
    fs::create_directories(full.parent_path());
    ASSERT_TRUE(make_picture(full, 100, 100, "blue"));
    const auto thumb = home.covers() / "albums" / "2x" / "y.jpg";
    auto resolve = [](const fs::path& p) {
        return call(cmd::library::resolve_cover_thumbnail, "resolve_cover_thumbnail", "{\"path\":" + quoted(p) + "}");
    };
    EXPECT_EQ(resolve(thumb), quoted(full));
    EXPECT_TRUE(eventually([&] { return tavrelo::test::identify(thumb) == "500 500 srgb 75"; }));
    EXPECT_EQ(resolve(thumb), quoted(thumb));
    const auto other = home.covers() / "albums" / "full" / "none.jpg";
    EXPECT_EQ(resolve(other), "ERR Impossible de générer la miniature pour: " + other.string());
}

TEST(CoverCommands, SaveThumbnailStoresTheBytesOnce) {
    Home home;
    const std::string args = R"({"imageData":[110,111,116,32,97,32,112,105,99]})";
    const auto first = call(cmd::library::save_thumbnail, "save_thumbnail", args);
    auto md5 = run_process({"sh", "-c", "printf 'not a pic' | md5sum | cut -c1-32 | tr -d '\\n'"}).out;
    EXPECT_EQ(first, quoted(home.covers() / "albums" / "full" / (md5 + ".jpg")));
    EXPECT_EQ(call(cmd::library::save_thumbnail, "save_thumbnail", args), first);
    for (const char* bad : {R"({"imageData":[1,256]})", R"({"imageData":[-1]})", R"({"imageData":"abc"})",
                            R"({"imageData":[1.5]})"})
        EXPECT_TRUE(call(cmd::library::save_thumbnail, "save_thumbnail", bad).starts_with("ERR invalid args `imageData`"))
            << bad;
}

TEST(CoverCommands, SaveThumbnailFromFile) {
    Home home;
    TempDir dir;
    const auto cover = dir / "cover.png";
    ASSERT_TRUE(make_picture(cover, 64, 64, "yellow"));
    const auto with = dir / "with.mp3";
    const auto without = dir / "alone" / "without.flac";
    fs::create_directories(without.parent_path());
    ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.2", "-i", cover.string(),
                           "-map", "0", "-map", "1", "-c:v", "png", "-disposition:v", "attached_pic", "-id3v2_version",
                           "3", with.string()})
                  .exit_code,
              0);
    ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=duration=0.2", without.string()}).exit_code, 0);
    auto save = [](const fs::path& p) {
        return call(cmd::library::save_thumbnail_from_file, "save_thumbnail_from_file", "{\"path\":" + quoted(p) + "}");
    };
    const auto stored = save(with);
    ASSERT_TRUE(stored.starts_with(quoted(home.covers() / "albums" / "full").substr(0, 20))) << stored;
    EXPECT_EQ(file_bytes(boost::json::parse(stored).as_string().c_str()), file_bytes(cover));
    EXPECT_EQ(save(without), "null");
    EXPECT_TRUE(save(dir / "nothing.flac").starts_with("ERR Analyse de " + (dir / "nothing.flac").string() + " : "));
}

TEST(CoverCommands, ResolveBlurredCoverRunsOnTheBlockingPool) {
    Home home;
    TempDir dir;
    ASSERT_TRUE(make_picture(dir / "p.png", 128, 64, "red"));
    tavrelo::helper::task::Runtime rt{1, 1};
    tavrelo::helper::task::set_current_runtime(&rt);
    auto blur = [&](const std::string& args_json) -> std::string {
        const boost::json::value args = boost::json::parse(args_json);
        cmd::CommandArgs command_args("resolve_blurred_cover", args, false);
        cmd::CommandContext ctx{command_args, nullptr, nullptr};
        try {
            return boost::json::serialize(rt.block_on(cmd::library::resolve_blurred_cover(ctx)));
        } catch (const std::exception& e) {
            return std::string("ERR ") + e.what();
        }
    };
    const auto answer = blur("{\"path\":" + quoted(dir / "p.png") + ",\"saturation\":1.2,\"flou\":4}");
    ASSERT_FALSE(answer.starts_with("ERR")) << answer;
    const fs::path file = boost::json::parse(answer).as_string().c_str();
    EXPECT_EQ(file.parent_path(), home.covers() / "flou");
    EXPECT_EQ(tavrelo::test::identify(file), "64 32 srgb 75");
    EXPECT_TRUE(blur("{\"path\":" + quoted(dir / "p.png") + ",\"saturation\":1,\"flou\":-2}").starts_with("ERR pochette floue : "));
    EXPECT_TRUE(blur("{\"path\":" + quoted(dir / "q.png") + ",\"saturation\":1,\"flou\":1}").starts_with("ERR ouverture de "));
    tavrelo::helper::task::set_current_runtime(nullptr);
}

}  // namespace
