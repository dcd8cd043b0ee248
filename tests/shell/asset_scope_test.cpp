// Local files for the page: only pictures in regular files whose real path
// lies in an allowed folder.

#include "shell/asset_scope.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/test_support.hpp"

namespace tavrelo::shell {
namespace {

namespace fs = std::filesystem;

// Percent-encodes spaces, percent signs and bytes from 0x80 up, leaving slashes as they are: "é"
// in UTF-8 becomes "%C3%A9". The loop variable is unsigned so that the comparison with 0x80 holds
// for those bytes.
std::string encode(const fs::path& p) {
    std::string out;
    for (unsigned char c : p.string()) {
        if (c == ' ' || c == '%' || c >= 0x80) {
            // Three characters and the terminating NUL.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

TEST(AssetScope, OnlyRegularFilesWhoseRealPathIsInsideAreServed) {
    test::TempDir tmp;
    const fs::path home = tmp / "home";
    const fs::path outside = tmp / "outside";
    fs::create_directories(home / "covers");
    fs::create_directories(outside);
    const std::string jpeg = "\xFF\xD8\xFF\xE0 jpeg";
    std::ofstream(home / "covers" / "album art é.jpg") << jpeg;
    std::ofstream(home / "covers" / "tavrelo.db") << "SQLite format 3";
    std::ofstream(outside / "secret.txt") << "secret";
    fs::create_directories(tmp / "home2");
    std::ofstream(tmp / "home2" / "x.jpg") << jpeg;  // shares the root's name as a prefix
    // The name says picture and the link sits in an allowed folder, but its target is outside;
    // judging by the requested path alone would let it through.
    fs::create_symlink(outside / "secret.txt", home / "covers" / "link-out.jpg");
    fs::create_symlink(home / "covers" / "album art é.jpg", home / "link-in.jpg");
    fs::create_directory_symlink(outside, home / "dir-out");
    fs::create_directory_symlink(home, tmp / "home-link");  // a root reached through a link
    // The root itself is a link, so it has to be resolved before the comparison: the real path of
    // a cover starts with home, not home-link.
    const std::vector<fs::path> roots{tmp / "home-link"};
    // The three served requests, direct, through the linked root and through link-in.jpg, must all
    // resolve to this one path.
    const fs::path real_cover = fs::canonical(home / "covers" / "album art é.jpg");

    struct Case {
        std::string request;
        bool served;
    };
    // Escapes are decoded before the path is judged: %2e%2e becomes "..", %ff is not valid UTF-8
    // and %00 is a NUL. A folder, a missing file, a device and a relative path are refused as
    // well.
    const Case cases[] = {
        {encode(home / "covers" / "album art é.jpg"), true},
        {encode(tmp / "home-link" / "covers" / "album art é.jpg"), true},
        {encode(home / "link-in.jpg"), true},
        {encode(home / "covers" / "link-out.jpg"), false},
        {encode(home / "dir-out" / "secret.txt"), false},
        {encode(outside / "secret.txt"), false},
        {encode(home) + "/covers/../../outside/secret.txt", false},
        {encode(home) + "/%2e%2e/outside/secret.txt", false},
        {encode(home / "covers"), false},                // a folder
        {encode(home / "covers" / "missing.jpg"), false},
        {"/dev/null", false},
        {"relative/path.jpg", false},
        {encode(home / "covers") + "/%ff.jpg", false},
        {encode(home / "covers") + "/x.jpg%00", false},
        {encode(tmp / "home2" / "x.jpg"), false},
        {encode(home / "covers" / "tavrelo.db"), false},  // inside, but no picture
    };
    for (const Case& c : cases) {
        auto file = resolve_scoped_file(c.request, roots);
        EXPECT_EQ(file.has_value(), c.served) << c.request;
        if (file && c.served) {
            EXPECT_EQ(*file, real_cover) << c.request;
        }
    }
}

}  // namespace
}  // namespace tavrelo::shell
