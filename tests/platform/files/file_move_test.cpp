// Path texts of the rename batches and file moves, on real files; the move
// across file systems goes from a tmpfs (/dev/shm) to the test's folder.

#include "platform/files/file_move.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/test_support.hpp"

namespace {

namespace files = tavrelo::platform::files;
namespace fs = std::filesystem;
using tavrelo::test::TempDir;

// The unnamed stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on. Existing content is truncated first.
void write(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }
std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(PathTexts, FollowLinuxRules) {
    struct Same {
        const char* a;
        const char* b;
        bool same;
    };
    // Trailing slashes do not count, so "/" equals the empty text. Letter case does count, and a
    // backslash is an ordinary character, so the two C: spellings differ.
    const Same cases[] = {
        {"/music/A", "/music/A/", true},      {"/music/A//", "/music/A", true},
        {"/music/A", "/music/AB", false},     {"/music/a/song.flac", "/music/A/SONG.FLAC", false},
        {"/", "", true},                      {"C:\\Music\\A", "C:/Music/A", false},
    };
    for (const auto& c : cases) EXPECT_EQ(files::same_path(c.a, c.b), c.same) << c.a << " " << c.b;

    // The parent is the text before the last slash: a file at the root gives "" and not "/", and
    // "/music/Album/" gives the album folder itself.
    const std::pair<const char*, const char*> parents[] = {
        {"/music/song.flac", "/music"}, {"song.flac", ""}, {"/song.flac", ""}, {"/music/Album/", "/music/Album"}};
    for (auto [path, parent] : parents) EXPECT_EQ(files::path_parent_text(path), parent) << path;

    // The last dot decides, so "a.b.c" keeps "a.b". A leading dot counts as well: ".hidden" has an
    // empty stem here, where std::filesystem::path::stem would keep the whole name.
    const std::pair<const char*, const char*> stems[] = {
        {"song.flac", "song"}, {"a.b.c", "a.b"}, {"README", "README"}, {".hidden", ""}};
    for (auto [name, stem] : stems) EXPECT_EQ(files::strip_extension(name), stem) << name;
}

TEST(FileTimes, WholeSecondsSince1970OrNone) {
    TempDir dir;
    const fs::path file = dir / "f";
    write(file, "x");
    // The first entry is the access time, the second the modification time. They differ so that
    // reading the wrong one fails, and the 900'000 microseconds show that the fraction is cut off:
    // rounding would give ...124.
    const timeval times[2] = {{1'700'000'000, 0}, {1'700'000'123, 900'000}};
    ASSERT_EQ(::utimes(file.c_str(), times), 0);
    EXPECT_EQ(files::file_modified_unix_secs(file), 1'700'000'123);
    // A time before 1970 gives no value, the same answer as for a missing file.
    const timeval old[2] = {{-100, 0}, {-100, 0}};
    ASSERT_EQ(::utimes(file.c_str(), old), 0);
    EXPECT_EQ(files::file_modified_unix_secs(file), std::nullopt);
    EXPECT_EQ(files::file_modified_unix_secs((dir / "missing").string()), std::nullopt);
}

TEST(FileMove, RenamesIntoNewFoldersAndCopiesAcrossFileSystems) {
    TempDir dir;
    write(dir / "a.flac", "audio");
    write(dir / "taken.flac", "old");
    const auto to = dir / "new" / "deep" / "a.flac";
    // The result is an error code, so false means success. Neither "new" nor "deep" exists yet;
    // the move has to create both.
    EXPECT_FALSE(files::move_file((dir / "a.flac").string(), to.string()));
    EXPECT_EQ(read(to), "audio");
    EXPECT_FALSE(fs::exists(dir / "a.flac"));
    // An occupied target is never replaced: both files stay as they were.
    EXPECT_EQ(files::move_file(to.string(), (dir / "taken.flac").string()), std::errc::file_exists);
    EXPECT_EQ(read(dir / "taken.flac"), "old");
    EXPECT_EQ(read(to), "audio");

    // Equal device numbers would mean one file system, where a plain rename is enough and the copy
    // is not exercised.
    struct stat shm {}, here {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        GTEST_SKIP() << "no second file system at /dev/shm";
    const fs::path source = fs::path("/dev/shm") / ("tavrelo-move-" + std::to_string(::getpid()));
    const std::string bytes(300'000, 'b');
    write(source, bytes);
    const auto across = dir / "other" / "b.flac";
    EXPECT_FALSE(files::move_file(source.string(), across.string()));
    EXPECT_EQ(read(across), bytes);
    EXPECT_FALSE(fs::exists(source));

    // Across file systems an occupied target is not replaced either, and no
    // temporary is left beside it.
    write(source, "other");
    EXPECT_EQ(files::move_file(source.string(), across.string()), std::errc::file_exists);
    EXPECT_EQ(read(across), bytes);
    EXPECT_EQ(read(source), "other");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "other"), fs::directory_iterator{}), 1);

    // A source that cannot be read keeps everything as it was.
    write(source, "locked");
    ::chmod(source.c_str(), 0);
    // Root can read a file whose mode is 0, so the refusal is checked for other users only.
    const bool root = ::geteuid() == 0;
    const auto ec = files::move_file(source.string(), (dir / "c.flac").string());
    if (!root) {
        EXPECT_TRUE(ec);
        EXPECT_TRUE(fs::exists(source));
        EXPECT_FALSE(fs::exists(dir / "c.flac"));
    }
    // The source lies outside the TempDir and has to be removed here. If the move took it,
    // removing a missing file is no error.
    fs::remove(source);
}

}  // namespace
