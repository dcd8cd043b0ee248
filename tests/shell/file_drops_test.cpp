// The paths a desktop drop hands to the page.
#include "shell/file_drops.hpp"

#include <gtest/gtest.h>

namespace tavrelo::shell {
namespace {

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

}  // namespace
}  // namespace tavrelo::shell
