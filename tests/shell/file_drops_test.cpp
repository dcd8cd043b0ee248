// The paths a desktop drop hands to the page.
#include "shell/file_drops.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "helper/files/read_scope.hpp"
#include "support/test_support.hpp"

namespace tavrelo::shell {
namespace {

// Feeds null-terminated URI arrays to the drop code in two stages. local_paths_of_uris only turns
// URIs into decoded paths, while take_dropped_paths also grants the paths it returns, which the
// read scope helpers then confirm against real files in a temporary folder.
TEST(FileDrops, KeepsOnlyLocalFilesDecoded) {
    const char* uris[] = {"file:///home/a/Musique/01%20Intro.flac",
                          "file://localhost/tmp/x%25y%23z.mp3",
                          "https://example.org/a.mp3",
                          "file://otherhost/tmp/far.mp3",
                          "not a uri",
                          "file:///tmp/%C3%A9t%C3%A9.ogg",
                          nullptr};
    EXPECT_EQ(local_paths_of_uris(uris),
              (std::vector<std::string>{"/home/a/Musique/01 Intro.flac", "/tmp/x%y#z.mp3", "/tmp/été.ogg"}));
    EXPECT_TRUE(local_paths_of_uris(nullptr).empty());
}

// A dropped file and folder become the listener's picks; nothing else does.
TEST(FileDrops, DroppedPathsAreTheListenersPicks) {
    const test::TempDir dir;
    std::filesystem::create_directories(dir / "album");
    std::ofstream(dir / "song.flac") << "fLaC";
    std::ofstream(dir / "other.flac") << "fLaC";
    const std::string song = "file://" + (dir / "song.flac").string();
    const std::string album = "file://" + (dir / "album").string();
    const char* uris[] = {song.c_str(), album.c_str(), nullptr};
    // The grant is absent before the drop, so the true answer for the same file further down can
    // only come from take_dropped_paths.
    EXPECT_FALSE(helper::files::chosen_file_granted(dir / "song.flac"));
    EXPECT_EQ(take_dropped_paths(uris), (std::vector<std::string>{(dir / "song.flac").string(), (dir / "album").string()}));
    EXPECT_TRUE(helper::files::chosen_path_granted_exactly(dir / "song.flac"));
    EXPECT_TRUE(helper::files::chosen_path_granted_exactly(dir / "album"));
    // inside.flac is never created: a granted folder covers names below it even when nothing
    // exists there yet, while other.flac gains nothing from its granted neighbour song.flac.
    EXPECT_TRUE(helper::files::chosen_file_granted(dir / "album" / "inside.flac"));
    EXPECT_FALSE(helper::files::chosen_file_granted(dir / "other.flac"));
}

}  // namespace
}  // namespace tavrelo::shell
