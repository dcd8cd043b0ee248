// The registry of local files prepared for media-server tracks, and the
// touch that marks a reused cache file as recently written.

#include "core/remote/prepared_remote.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "support/test_support.hpp"

namespace tavrelo::core::remote {
namespace {

using Files = std::vector<std::string>;

TEST(PreparedRegistry, KeepsTheThreeNewestFilesOnceAndTheNewestEntryPerPath) {
    register_prepared_track("remote://1/a", "/cache/1/a.flac");
    register_prepared_track("remote://1/b", "/cache/1/b.flac");
    register_prepared_track("remote://1/c", "/cache/1/c.flac");
    register_prepared_track("remote://1/d", "/cache/1/d.flac");
    EXPECT_EQ(recently_prepared_files(), (Files{"/cache/1/b.flac", "/cache/1/c.flac", "/cache/1/d.flac"}));
    // The same file again moves to the end, listed once; two paths may share it.
    register_prepared_track("remote://1/b-again", "/cache/1//b.flac");
    EXPECT_EQ(recently_prepared_files(), (Files{"/cache/1/c.flac", "/cache/1/d.flac", "/cache/1//b.flac"}));
    EXPECT_EQ(lookup_prepared_remote("remote://1/b")->local_path, "/cache/1/b.flac");
    EXPECT_EQ(lookup_prepared_remote("remote://1/b-again")->local_path, "/cache/1//b.flac");
    // A later offline copy replaces the stream file; keys meet as paths.
    register_prepared_track("remote://1/a", "/offline/1/a.flac");
    EXPECT_EQ(lookup_prepared_remote("remote://1//a")->local_path, "/offline/1/a.flac");
    EXPECT_FALSE(lookup_prepared_remote("remote://1/zz").has_value());

    int entries = 0;
    for_each_prepared_remote([&](const std::string& remote, const std::string& file) {
        if (remote == "remote://1/a") EXPECT_EQ(file, "/offline/1/a.flac");
        ++entries;
    });
    EXPECT_GE(entries, 5);
}

TEST(PreparedRegistry, TouchMovesTheWriteTimeOnlyAndIgnoresWhatItCannotOpen) {
    test::TempDir dir;
    const auto file = (dir / "song.flac").string();
    std::ofstream(file) << "audio";
    struct timespec old_times[2] = {{1'000'000, 0}, {1'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), old_times, 0), 0);
    touch_file(file);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_atim.tv_sec, 1'000'000);
    EXPECT_GT(st.st_mtim.tv_sec, 1'600'000'000);
    EXPECT_EQ(st.st_size, 5);

    // Missing, a folder, a NUL inside: nothing is created or reported.
    touch_file((dir / "missing.flac").string());
    EXPECT_FALSE(std::filesystem::exists(dir / "missing.flac"));
    touch_file(dir.path().string());
    touch_file(file + std::string("\0x", 2));
    EXPECT_FALSE(std::filesystem::exists(file + "x"));
}

}  // namespace
}  // namespace tavrelo::core::remote
