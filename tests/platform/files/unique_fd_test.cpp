#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <utility>

#include "platform/files/unique_fd.hpp"

using tavrelo::platform::files::UniqueFd;

namespace {

bool descriptor_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A descriptor has exactly one owner: a move leaves the source empty, an
// assignment closes what the target held, and a release hands the
// descriptor on without closing it.
TEST(UniqueFd, MovesAndReleasesHandTheDescriptorOnOnce) {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    const int reader = ends[0];
    const int writer = ends[1];
    {
        UniqueFd first(reader);
        UniqueFd moved(std::move(first));
        EXPECT_FALSE(first.valid());
        EXPECT_EQ(moved.get(), reader);

        UniqueFd target(writer);
        target = std::move(moved);
        EXPECT_FALSE(descriptor_open(writer));
        EXPECT_EQ(target.get(), reader);
        target = std::move(target);
        EXPECT_TRUE(descriptor_open(reader));

        EXPECT_EQ(target.release(), reader);
        EXPECT_FALSE(target.valid());
    }
    EXPECT_TRUE(descriptor_open(reader));
    ::close(reader);
}

}  // namespace
