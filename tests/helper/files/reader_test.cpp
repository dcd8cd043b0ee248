/*
 * Runs the audio file walk on small trees built in temporary folders and checks which paths it
 * lists, in what order, what it reports as unreadable and when it calls its progress callback.
 * Most tests go through walk(), which gathers all of that in one Walk, and relative(), which cuts
 * the root off so that results can be compared with fixed text. The permission test calls the walk
 * directly in a child process, and the last test checks the path comparison alone.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "helper/files/reader.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace files = tavrelo::helper::files;
using tavrelo::test::TempDir;

namespace {

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// What one walk gave: the two lists it filled, the count passed at each progress call, and its
// return value.
struct Walk {
    std::vector<std::string> files;
    std::vector<std::string> unreadable;
    std::vector<std::size_t> calls;
    bool answer = false;
};

Walk walk(const std::string& root, std::function<bool(std::size_t)> progress = nullptr) {
    Walk w;
    // The count is recorded before the caller's callback decides, so calls also holds the count at
    // which a walk was stopped. Without a callback the walk is never stopped.
    w.answer = files::list_audio_files(root, w.files, w.unreadable, [&](std::size_t n) {
        w.calls.push_back(n);
        return progress ? progress(n) : true;
    });
    return w;
}

std::vector<std::string> relative(const std::vector<std::string>& paths, const fs::path& root) {
    std::vector<std::string> out;
    // Only the length of the root is cut, so the leading slash stays: "/tmp/x/root/a/b.mp3" under
    // "/tmp/x/root" gives "/a/b.mp3". The paths must begin with the root as it was passed.
    for (const auto& p : paths) out.push_back(p.substr(root.string().size()));
    return out;
}

struct WalkCase {
    const char* name;
    std::function<void(const fs::path&)> build;
    std::vector<std::string> files;  // relative to the root, in walk order
};

class ListAudioFiles : public ::testing::TestWithParam<WalkCase> {};

TEST_P(ListAudioFiles, ListsInWalkOrder) {
    TempDir dir;
    const auto root = dir / "root";
    fs::create_directories(root);
    GetParam().build(root);
    auto w = walk(root.string());
    EXPECT_TRUE(w.answer);
    // Each case holds at most one audio file per folder: the order within a
    // folder is the file system's.
    EXPECT_EQ(relative(w.files, root), GetParam().files);
    EXPECT_TRUE(w.unreadable.empty());
}

const WalkCase kCases[] = {
    {"extensions",
     [](const fs::path& r) {
         // Only the last extension counts, in any case: "c.mp3.txt" is out, and so is ".mp3",
         // which is a hidden name without an extension.
         for (const char* n : {"A.MP3", "c.mp3.txt", ".mp3", "e.m4b", "f.", "g.wma", "noext"}) touch(r / n);
     },
     {"/A.MP3"}},
    {"all eleven extensions, in any case",
     [](const fs::path& r) {
         // One folder each, nested, so that the order is fixed.
         fs::path at = r;
         for (const char* ext : {"mp3", "WAV", "aif", "Ogg", "m4a", "aac", "dsf", "dff", "FLAC", "aiff", "opus"}) {
             touch(at / (std::string("t.") + ext));
             at /= "d";
         }
     },
     {"/t.mp3", "/d/t.WAV", "/d/d/t.aif", "/d/d/d/t.Ogg", "/d/d/d/d/t.m4a", "/d/d/d/d/d/t.aac",
      "/d/d/d/d/d/d/t.dsf", "/d/d/d/d/d/d/d/t.dff", "/d/d/d/d/d/d/d/d/t.FLAC", "/d/d/d/d/d/d/d/d/d/t.aiff",
      "/d/d/d/d/d/d/d/d/d/d/t.opus"}},
    {"files before subfolders, subtree before the next folder",
     [](const fs::path& r) {
         // The deep file is made first and "a" sorts before "zz.ogg", yet the file at the root
         // must be listed first.
         touch(r / "a" / "b" / "deep.flac");
         touch(r / "zz.ogg");
     },
     {"/zz.ogg", "/a/b/deep.flac"}},
    {"skipped folders at any depth, in any case; a file of that name is a file",
     [](const fs::path& r) {
         touch(r / "system volume INFORMATION" / "x.mp3");
         touch(r / "sub" / "$Recycle.Bin" / "y.mp3");
         touch(r / "$RECYCLE.BIN.mp3");
     },
     {"/$RECYCLE.BIN.mp3"}},
    {"hidden folders are walked",
     [](const fs::path& r) { touch(r / ".hidden" / "h.wav"); },
     {"/.hidden/h.wav"}},
    {"a link to a folder walked once, a link to an ancestor not again, a dangling link is a file",
     [](const fs::path& r) {
         touch(r / "real" / "s.aiff");
         // The link points back to the folder that holds it; following it would list s.aiff again
         // as real/loop/s.aiff, and so on without end.
         fs::create_directory_symlink(r / "real", r / "real" / "loop");
         // The call makes the link without needing its target, so the walk meets a name that leads
         // nowhere and judges it by its extension.
         fs::create_directory_symlink("/nonexistent/x", r / "dangling.mp3");
     },
     {"/dangling.mp3", "/real/s.aiff"}},
};

// GoogleTest takes only letters, digits and underscores in a test name, so the cases are named by
// index and not by their text.
INSTANTIATE_TEST_SUITE_P(Cases, ListAudioFiles, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(ListAudioFilesOrder, OddNamesAreListedAsTheyAre) {
    TempDir dir;
    const auto root = dir / "root";
    // A line break, quotes, a backslash, an emoji and the byte FF, which is not UTF-8, must all
    // come back byte for byte.
    const std::string odd = "a\nb \"q\" \\ 🎵.flac", bad = "bad\xff.mp3";
    touch(root / odd);
    touch(root / bad);
    auto got = relative(walk(root.string()).files, root);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"/" + odd, "/" + bad}));
}

TEST(ListAudioFilesOrder, LinkedFolderCarriesTheLinkPathWhenReachedFirst) {
    TempDir dir;
    // The target lies outside the root, so the link is the only way to it.
    touch(dir / "target" / "t.mp3");
    const auto root = dir / "root";
    fs::create_directories(root);
    fs::create_directory_symlink(dir / "target", root / "link");
    auto w = walk(root.string());
    EXPECT_EQ(relative(w.files, root), std::vector<std::string>{"/link/t.mp3"});
}

TEST(ListAudioFilesOrder, MissingRootOrAFileAsRootIsReportedUnreadable) {
    TempDir dir;
    touch(dir / "file.mp3");
    for (const auto& root : {(dir / "missing").string(), (dir / "file.mp3").string()}) {
        auto w = walk(root);
        EXPECT_TRUE(w.answer);
        EXPECT_TRUE(w.files.empty());
        EXPECT_EQ(w.unreadable, std::vector<std::string>{root});
        // The final progress call comes even when nothing could be walked, with a count of 0; an
        // unreadable root does not make the answer false.
        EXPECT_EQ(w.calls, std::vector<std::size_t>{0});
    }
}

TEST(ListAudioFilesOrder, ProgressAfterEachFileAndAtTheEndAndAStopEndsTheWalk) {
    TempDir dir;
    for (const char* n : {"1.mp3", "2.mp3", "3.mp3"}) touch(dir / n);
    auto all = walk(dir.path().string());
    // One call after each of the three files, then the final call, which repeats the total.
    EXPECT_EQ(all.calls, (std::vector<std::size_t>{1, 2, 3, 3}));
    // The callback refuses at 2, when the second file is already in the list; the third is never
    // added.
    auto stopped = walk(dir.path().string(), [](std::size_t n) { return n < 2; });
    EXPECT_FALSE(stopped.answer);
    EXPECT_EQ(stopped.files.size(), 2u);
    // A stop asked at the final call only is the final answer.
    TempDir empty;
    auto none = walk(empty.path().string(), [](std::size_t) { return false; });
    EXPECT_FALSE(none.answer);
    EXPECT_EQ(none.calls, std::vector<std::size_t>{0});
}

TEST(ListAudioFilesOrder, ADeniedSubfolderIsReportedAndTheWalkGoesOn) {
    TempDir dir;
    const auto root = dir / "root";
    touch(root / "denied" / "hidden.mp3");
    touch(root / "open" / "seen.mp3");
    // The child runs as another user and needs search permission on the folders down to the root
    // of the walk.
    fs::permissions(dir.path(), fs::perms::all);
    fs::permissions(root, fs::perms::all);
    fs::permissions(root / "open", fs::perms::all);
    // This comes after the files are made, since nothing can be created in the folder without
    // permissions unless the process is root.
    fs::permissions(root / "denied", fs::perms::none);

    // Root reads every folder: the walk runs in a child that dropped it.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves only through _exit, which skips destructors: a normal return would let its
    // copy of TempDir clean up the folder the parent still uses.
    if (pid == 0) {
        ::close(fds[0]);
        // The group is dropped first, because after setuid the process no longer has the right to
        // change it.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        std::vector<std::string> found, unreadable;
        files::list_audio_files(root.string(), found, unreadable, [](std::size_t) { return true; });
        // The two lists cross the pipe as lines tagged F for a file and U for an unreadable
        // folder.
        std::string out;
        for (const auto& f : found) out += "F" + f + "\n";
        for (const auto& u : unreadable) out += "U" + u + "\n";
        if (::write(fds[1], out.data(), out.size()) < 0) ::_exit(3);
        ::_exit(0);
    }
    ::close(fds[1]);
    std::string out;
    char buf[512];
    // read() gives 0 only once every write end is closed, which is why the parent closed its own
    // first. Reading before waitpid also keeps the child from blocking on a full pipe.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The permissions come back before the assertions, since a failed ASSERT returns at once and
    // would leave a folder that an ordinary user cannot empty.
    fs::permissions(root / "denied", fs::perms::all);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(out, "F" + (root / "open" / "seen.mp3").string() + "\nU" + (root / "denied").string() + "\n");
}

TEST(PathLiesUnder, ComparesComponents) {
    struct Row {
        const char* path;
        const char* folder;
        bool under;
    } rows[] = {
        {"/music/a/x.mp3", "/music", true},   {"/music2/x.mp3", "/music", false},
        {"/music//a/x.mp3", "/music/", true}, {"/music", "/music", true},
        {"music/x.mp3", "/music", false},     {"/music\\a/x.mp3", "/music", false},
        {"/Music/x.mp3", "/music", false},    {"/x.mp3", "/", true},
        {"/music", "/music/a", false},        {"/mus/x.mp3", "/music", false},
        {"/music/a", "/music//a", true},      {"music/a/x.mp3", "music/a", true},
        {"music/ab", "music/a", false},
    };
    // Whole components are compared, so "/music2" is not under "/music". Repeated and trailing
    // slashes do not count, a folder lies under itself, case matters, and a backslash is an
    // ordinary character.
    for (const auto& row : rows) EXPECT_EQ(files::path_lies_under(row.path, row.folder), row.under) << row.path;
}

}  // namespace
