#include "platform/package_owner.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/test_support.hpp"

namespace platform = tavrelo::platform;
namespace fs = std::filesystem;

namespace {

TEST(PackageOwner, DpkgsOwnFilesAreTheSystemsAndAUsersFileIsNot) {
    // dpkg's own program belongs to the package dpkg, whoever asks.
    EXPECT_TRUE(platform::owned_by_package_manager("/usr/bin/dpkg"));

    tavrelo::test::TempDir dir;
    const fs::path program = dir / "tavrelo";
    std::ofstream(program) << "#!/bin/sh\n";
    EXPECT_FALSE(platform::owned_by_package_manager(program));
    // No dpkg to ask: nothing is listed.
    EXPECT_FALSE(platform::owned_by_package_manager(program, (dir / "no-dpkg-query").string()));
    // A pattern character in the path is never handed to dpkg, which would
    // read it as a pattern (one that could match another package's file).
    const fs::path asked = dir / "asked";
    const fs::path dpkg_query = dir / "dpkg-query";
    std::ofstream(dpkg_query) << "#!/bin/sh\ntouch '" << asked.string() << "'\n";
    ::chmod(dpkg_query.c_str(), 0755);
    EXPECT_TRUE(platform::owned_by_package_manager(program, dpkg_query.string()));  // the stand-in lists all
    fs::remove(asked);
    for (const char* name : {"tav[r]elo", "tavrel?", "tav*", "tav\\relo"}) {
        std::ofstream(dir / name) << "#!/bin/sh\n";
        EXPECT_FALSE(platform::owned_by_package_manager(dir / name, dpkg_query.string())) << name;
    }
    EXPECT_FALSE(fs::exists(asked));
    // Only an absolute path of a file is anyone's.
    EXPECT_FALSE(platform::owned_by_package_manager("/usr/bin/no-such-program-here"));
    EXPECT_FALSE(platform::owned_by_package_manager("relative/tavrelo"));
    EXPECT_FALSE(platform::owned_by_package_manager(""));
}

TEST(PackageOwner, AProgramTheUserCannotReplaceIsTheSystems) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may write anywhere: only dpkg's list tells here";
    tavrelo::test::TempDir dir;
    const fs::path folder = dir / "lib";
    fs::create_directories(folder);
    const fs::path program = folder / "tavrelo";
    std::ofstream(program) << "#!/bin/sh\n";
    ::chmod(folder.c_str(), 0555);
    EXPECT_TRUE(platform::owned_by_package_manager(program));
    ::chmod(folder.c_str(), 0755);
    ::chmod(program.c_str(), 0555);
    EXPECT_TRUE(platform::owned_by_package_manager(program));
    ::chmod(program.c_str(), 0755);
    EXPECT_FALSE(platform::owned_by_package_manager(program));
}

TEST(PackageOwner, TheRunningProgramsAnswerIsItsFilesAndIsKept) {
    const bool owned = platform::owned_by_package_manager(fs::read_symlink("/proc/self/exe"));
    EXPECT_EQ(platform::this_program_owned_by_package_manager(), owned);
    EXPECT_EQ(platform::this_program_owned_by_package_manager(), owned);
}

}  // namespace
