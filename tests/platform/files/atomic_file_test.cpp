// Whole-file replacement of the exports and caches: a writer killed while
// writing leaves no temporary file beside the user's file, and one left by
// a writer killed between naming and renaming it goes at the next write to
// the same place. The kill is a real SIGKILL of a forked writer at a hook
// that runs once its bytes are written.

#include "platform/files/atomic_file.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace files = tavrelo::platform::files;
namespace fs = std::filesystem;
using tavrelo::test::TempDir;

namespace atomic_file_test {

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string text_of(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void replace_with(const fs::path& target, const std::string& text) {
    files::replace_file(target, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The id of a process that has ended and been waited for.
pid_t ended_pid() {
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

TEST(AtomicFile, AWriterKilledWhileWritingLeavesNothingBesideTheFile) {
    TempDir dir;
    const fs::path target = dir / "export.json";
    replace_with(target, "old");
    const std::string big(4 << 20, 'x');
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        files::testing::set_written_hook([] { ::raise(SIGKILL); });
        replace_with(target, big);
        ::_exit(0);  // not reached
    }
    int status = 0;
    ASSERT_EQ(::waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"export.json"}));
    EXPECT_EQ(text_of(target), "old");
}

TEST(AtomicFile, TheNextWriteToTheSamePlaceRemovesWhatAGoneWriterLeft) {
    TempDir dir;
    const fs::path target = dir / "export.json";
    const std::string gone = std::to_string(ended_pid());
    const std::string mine = std::to_string(::getpid());
    for (const std::string& name : std::vector<std::string>{"export.json." + gone + "-0.part", "export.json." + gone + "-17.part",
                                   "export.json." + mine + "-3.part", "export.json.1-0.part",
                                   "other.json." + gone + "-0.part", "export.json." + gone + "-x.part",
                                   "export.json." + gone + ".part", "export.json.bak"})
        std::ofstream(dir / name) << "half";
    EXPECT_EQ(files::remove_stale_parts(target), 2u);
    replace_with(target, "new");
    // This process's own and a live process's (pid 1) stay, and so does
    // every name that is not such a temporary file of this target.
    std::vector<std::string> kept{"export.json",          "export.json." + gone + "-x.part",
                                  "export.json." + gone + ".part", "export.json." + mine + "-3.part",
                                  "export.json.1-0.part", "export.json.bak",
                                  "other.json." + gone + "-0.part"};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(names_in(dir.path()), kept);
    EXPECT_EQ(text_of(target), "new");
}

}  // namespace atomic_file_test
