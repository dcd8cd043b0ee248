/*
 * Checks that a file's content is replaced by way of a temporary file in the same folder, which a
 * callback fills and a rename puts over the target. Most tests go through replace_with and then
 * look at the target's text, its mode and whether the temporary is gone. Failures come from
 * injected rename errors, a callback that throws, the immutable flag, a source shorter than asked
 * for, and a foreign file under the temporary name. The injected errors and the disk step hook are
 * set through free functions and not per target, so a test that sets the hook has to take it away
 * again.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files/file_replace.hpp"
#include "support/pictures.hpp"
#include "support/test_support.hpp"

namespace files = tavrelo::platform::files;
namespace fs = std::filesystem;
using tavrelo::test::TempDir;

namespace {

void write_text(const fs::path& p, std::string_view text) { std::ofstream(p, std::ios::binary) << text; }
// The callback gets the descriptor of the temporary file, so the target keeps its old text until
// the rename that follows.
void replace_with(const fs::path& target, std::string_view text) {
    files::write_atomically(target, [&](int fd) {
        files::write_all(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    });
}
// The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so the
// result compares directly with a value such as 0444.
unsigned mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(FileReplace, TempPathSitsBesideTheTarget) {
    EXPECT_EQ(files::temp_path_beside("/music/song.flac"), fs::path("/music/song.flac.tavrelo-tmp"));
    EXPECT_EQ(files::temp_path_beside("song.mp3"), fs::path("song.mp3.tavrelo-tmp"));
    // "/" and "" have no parent folder; "/music/.." has one, but its last part names no file. The
    // texts are compared in full, so rewording a message means changing it here too.
    for (const auto& [bad, text] : {std::pair{"/", "chemin sans dossier parent"}, std::pair{"", "chemin sans dossier parent"},
                                    std::pair{"/music/..", "chemin sans nom de fichier"}}) {
        try {
            files::temp_path_beside(bad);
            ADD_FAILURE() << bad;
        } catch (const files::FileError& e) {
            EXPECT_STREQ(e.what(), text);
            EXPECT_EQ(e.code(), std::errc::invalid_argument);
        }
    }
}

TEST(FileReplace, CarriesModeAndAttributesAndRemovesALeftover) {
    TempDir dir;
    const auto target = dir / "song.mp3";
    write_text(target, "old");
    write_text(dir / "song.mp3.tavrelo-tmp", "stale leftover");
    ::chmod(target.c_str(), 0444);
    // The file system or the read-only mode may refuse the attribute; the check further down then
    // does not run.
    const bool xattrs = ::setxattr(target.c_str(), "user.tavrelo", "v", 1, 0) == 0;
    replace_with(target, "new");
    EXPECT_EQ(tavrelo::test::file_text(target), "new");
    // The new content arrives in another inode, so the old mode has to be carried over to it. A
    // read-only target is no obstacle, since a rename needs write permission on the folder and not
    // on the file.
    EXPECT_EQ(mode_of(target), 0444u);
    EXPECT_FALSE(fs::exists(dir / "song.mp3.tavrelo-tmp"));
    if (xattrs) {
        char value[4] = {};
        EXPECT_EQ(::getxattr(target.c_str(), "user.tavrelo", value, sizeof value), 1);
        EXPECT_EQ(value[0], 'v');
    }
}

TEST(FileReplace, WritesThroughALinkAndFailsCleanly) {
    TempDir dir;
    const auto real = dir / "real.flac", link = dir / "link.flac";
    write_text(real, "old");
    fs::create_symlink(real, link);
    replace_with(link, "new");
    // Renaming onto the link's own path would turn it into a regular file, so the link has to be
    // followed before the temporary is placed.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(tavrelo::test::file_text(real), "new");

    // A producer that fails leaves the target and no temporary file.
    EXPECT_THROW(files::write_atomically(real, [](int) { throw files::FileError(ENOSPC); }), files::FileError);
    EXPECT_EQ(tavrelo::test::file_text(real), "new");
    EXPECT_FALSE(fs::exists(dir / "real.flac.tavrelo-tmp"));
}

TEST(FileReplace, RetriesTheRenameThenReportsALockedFile) {
    TempDir dir;
    const auto target = dir / "song.mp3";
    write_text(target, "old");
    ::chmod(target.c_str(), 0444);

    // Five failures in a row are enough to use up the tries, so the error reaches the caller.
    files::fail_next_renames(5, EACCES);
    const auto start = std::chrono::steady_clock::now();
    try {
        replace_with(target, "new");
        FAIL();
    } catch (const files::FileError& e) {
        EXPECT_EQ(e.what(), std::string(files::kLockedFileText));
    }
    // The waits between the tries add up to at least 600 ms. No upper bound is checked, as it
    // would depend on the machine's load.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600));
    EXPECT_EQ(tavrelo::test::file_text(target), "old");
    EXPECT_EQ(mode_of(target), 0444u);
    EXPECT_FALSE(fs::exists(dir / "song.mp3.tavrelo-tmp"));

    // Another error is reported with the system's text; one failure is
    // retried after a single wait.
    files::fail_next_renames(5, EBUSY);
    try {
        replace_with(target, "new");
        FAIL();
    } catch (const files::FileError& e) {
        EXPECT_EQ(e.code(), std::errc::device_or_resource_busy);
    }
    files::fail_next_renames(1, EACCES);
    replace_with(target, "new");
    EXPECT_EQ(tavrelo::test::file_text(target), "new");
}

TEST(FileReplace, AnImmutableTargetIsLocked) {
    TempDir dir;
    const auto target = dir / "song.mp3";
    write_text(target, "old");
    if (tavrelo::test::run_process({"chattr", "+i", target.string()}).exit_code != 0)
        GTEST_SKIP() << "chattr +i needs root and a file system that supports it";
    // Stays empty if nothing is thrown, so the comparison below fails in that case, after the flag
    // has been removed.
    std::string error;
    try {
        replace_with(target, "new");
    } catch (const files::FileError& e) {
        error = e.what();
    }
    // An immutable file cannot be deleted, so the flag has to go before TempDir cleans up.
    tavrelo::test::run_process({"chattr", "-i", target.string()});
    EXPECT_EQ(error, std::string(files::kLockedFileText));
    EXPECT_EQ(tavrelo::test::file_text(target), "old");
    EXPECT_FALSE(fs::exists(dir / "song.mp3.tavrelo-tmp"));
}

}  // namespace

namespace {

TEST(FileReplace, AShortCopyIsNeverRenamedOverTheTarget) {
    TempDir dir;
    const auto target = dir / "song.flac";
    write_text(target, "0123456789");
    const files::ReadOnlyFile source(target);
    // The source holds 10 bytes where 20 were read: it was cut meanwhile.
    try {
        // The copy runs out of data after 10 of the 20 bytes. The error has to stop the
        // replacement before the rename, or the target would be swapped for an incomplete copy.
        files::write_atomically(target, [&](int fd) { files::copy_range(source.fd(), 0, 20, fd); }, &source.identity());
        FAIL();
    } catch (const files::FileError& e) {
        EXPECT_EQ(e.what(), std::string(files::kChangedMeanwhileText));
    }
    EXPECT_EQ(tavrelo::test::file_text(target), "0123456789");
    EXPECT_FALSE(fs::exists(dir / "song.flac.tavrelo-tmp"));
}

TEST(FileReplace, ATempNameHeldByAnotherUsersFileIsLeftAndRefused) {
    TempDir dir;
    const auto target = dir / "song.flac";
    const auto temp = dir / "song.flac.tavrelo-tmp";
    write_text(target, "old");
    write_text(temp, "theirs");
    // Giving a file to another user needs privilege; without it the test ends here as failed.
    ASSERT_EQ(::chown(temp.c_str(), 65534, 65534), 0);
    try {
        replace_with(target, "new");
        FAIL();
    } catch (const files::FileError& e) {
        // The message ends with the bare name of the temporary file, without its folder.
        EXPECT_EQ(e.what(), std::string(files::kForeignTempText) + "song.flac.tavrelo-tmp");
    }
    EXPECT_EQ(tavrelo::test::file_text(target), "old");
    EXPECT_EQ(tavrelo::test::file_text(temp), "theirs");
}


// The hook is handed just the name of a step, so the steps are gathered in this global; it is
// cleared before each stretch that is counted.
std::vector<std::string> g_file_replace_steps;
void remember_file_replace_step(std::string_view step) { g_file_replace_steps.emplace_back(step); }

TEST(FileReplace, ARunOfRewritesFlushesEachFolderOnceAtItsEnd) {
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    for (const char* name : {"a/1.mp3", "a/2.mp3", "b/3.mp3"}) write_text(dir / name, "old");
    const auto folder_flushes = [] {
        return std::count(g_file_replace_steps.begin(), g_file_replace_steps.end(), "sync-folder");
    };
    files::set_disk_step_hook(remember_file_replace_step);
    g_file_replace_steps.clear();
    replace_with(dir / "a/1.mp3", "alone");
    EXPECT_EQ(folder_flushes(), 1);  // a single write flushes its folder at once

    g_file_replace_steps.clear();
    {
        // Declared outside the inner block so that the collected folders outlive the scope that
        // defers their flushes and can be flushed afterwards.
        files::DeferredFolderFlushes folders;
        {
            files::FolderFlushScope deferred(folders);
            for (const char* name : {"a/1.mp3", "a/2.mp3", "b/3.mp3"}) replace_with(dir / name, "new");
            // Each copy was forced to disk before its rename, the folders not yet.
            EXPECT_EQ(std::count(g_file_replace_steps.begin(), g_file_replace_steps.end(), "fsync"), 3);
            EXPECT_EQ(folder_flushes(), 0);
        }
        // With the scope gone, a write flushes its folder at once again. That makes 1, while a and
        // b are still pending from the run, so flush() brings the count to 3.
        replace_with(dir / "b/3.mp3", "after the scope");
        EXPECT_EQ(folder_flushes(), 1);
        folders.flush();
        EXPECT_EQ(folder_flushes(), 3);  // a and b, once each
        // A second flush finds nothing pending, and the count stays at 3.
        folders.flush();
        EXPECT_EQ(folder_flushes(), 3);
    }
    // Without this, writes in later tests would go on adding to the global list.
    files::set_disk_step_hook(nullptr);
    EXPECT_EQ(tavrelo::test::file_bytes(dir / "a/2.mp3"), (std::vector<std::uint8_t>{'n', 'e', 'w'}));
}

}  // namespace
