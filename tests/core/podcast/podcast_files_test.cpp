/*
 * Checks how a show name, date, title, address, media type and suffix become one folder and one
 * file name below podcasts_dir(), and that hostile names stay there. The base folder follows
 * XDG_DATA_HOME, which is pointed at a temporary folder for the whole test, since expected and
 * actual paths are both built from it.
 */
#include "core/podcast/podcast_files.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::podcast {
namespace {

// An absent published_at leaves out the date prefix, and an absent suffix leaves out the
// parentheses.
struct EpisodeName {
    std::string show;
    std::optional<std::string> published_at;
    std::string title;
    std::string url;
    std::optional<std::string> type;
    std::optional<std::string> suffix;
    std::string expected;  // below podcasts_dir()
};

TEST(EpisodeFileName, ShowFolderStemAndExtension) {
    test::TempDir data;
    test::ScopedEnv env({{"XDG_DATA_HOME", data.path().string()}});
    // The title is cut to 110 characters before " (9)" is added, so the suffix survives and can
    // still tell apart long titles that begin alike.
    const std::string long_title(250, 'x');
    // The extension in the address path wins over the media type: "EP.M4A?x=1.mp3" gives m4a
    // despite audio/mpeg. "php" is passed over, so audio/ogg decides there, and mp3 is used when
    // neither helps.
    const EpisodeName cases[] = {
        {"", std::nullopt, "t", "https://a/b.mp3", std::nullopt, std::nullopt, "Podcast/t.mp3"},
        {"???", std::nullopt, "t", "https://a/b.mp3", std::nullopt, std::nullopt, "Podcast/t.mp3"},
        {"Un: deux/trois?", std::nullopt, "t", "https://a/b", std::nullopt, std::nullopt, "Un - deux - trois/t.mp3"},
        {"S", "2026-10-21 08:30:00", "Partie : fin", "https://a/b", std::nullopt, std::nullopt,
         "S/2026-10-21 Partie - fin.mp3"},
        {"S", std::nullopt, "<un> *deux*", "https://a/b", std::nullopt, std::nullopt, "S/un deux.mp3"},
        {"S", "2026-10-21 08:30:00", "Mot", "https://a/b", std::nullopt, "4711", "S/2026-10-21 Mot (4711).mp3"},
        {"S", std::nullopt, long_title, "https://a/b", std::nullopt, "9", "S/" + std::string(110, 'x') + " (9).mp3"},
        {"S", std::nullopt, "CON", "https://a/b", std::nullopt, std::nullopt, "S/_CON.mp3"},
        {"S", std::nullopt, "", "https://a/b", std::nullopt, std::nullopt, "S/.mp3"},
        {"S", std::nullopt, "t", "https://a/EP.M4A?x=1.mp3", "audio/mpeg", std::nullopt, "S/t.m4a"},
        {"S", std::nullopt, "t", "https://a/ep", "AUDIO/X-M4A", std::nullopt, "S/t.m4a"},
        {"S", std::nullopt, "t", "https://a/ep", "audio/mpeg; charset=x", std::nullopt, "S/t.mp3"},
        {"S", std::nullopt, "t", "https://a/get.php", "audio/ogg", std::nullopt, "S/t.ogg"},
        {"S", std::nullopt, "t", "https://a/e.oga", "audio/mpeg", std::nullopt, "S/t.oga"},
    };
    for (const auto& c : cases) {
        const auto path = episode_file_name(c.show, c.published_at, c.title, c.url, c.type, c.suffix);
        EXPECT_EQ(path, podcasts_dir() / c.expected) << c.title;
        EXPECT_TRUE(is_in_podcasts_dir(path.string())) << path;
        // A path equal to its normal form has no "." or ".." component left in it.
        EXPECT_EQ(path.lexically_normal(), path) << path;
    }
    // Hostile titles stay one component each, inside the podcasts folder.
    for (const auto& [show, title] : std::vector<std::pair<std::string, std::string>>{
             {"..", ".."}, {"../..", "../../../etc/passwd"}, {"/", "/"}, {"a\\..\\..", std::string(300, '.')},
             {std::string("\0x", 2), "\x01\x02"}}) {
        const auto path = episode_file_name(show, std::nullopt, title, "https://a/b", std::nullopt, std::nullopt);
        EXPECT_EQ(path.parent_path().parent_path(), podcasts_dir()) << path;
        // The parent check alone would accept podcasts_dir()/../x.mp3, whose second parent is
        // still podcasts_dir() when read as text.
        EXPECT_EQ(path.lexically_normal(), path) << path;
        EXPECT_NE(path.parent_path().filename(), "..") << path;
    }
    EXPECT_EQ(podcast_covers_dir(), data.path() / "io.tavrelo.desktop-player/covers/podcasts");
    EXPECT_TRUE(is_in_podcasts_dir(podcasts_dir().string()));
    // A sibling folder whose name merely starts with the same text must not count, so a bare
    // string prefix is not enough.
    EXPECT_FALSE(is_in_podcasts_dir(podcasts_dir().string() + "-other/x.mp3"));
}

}  // namespace
}  // namespace tavrelo::core::podcast
