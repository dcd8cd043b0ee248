#include "helper/uuid/uuid_v7.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace uuid = tavrelo::helper::uuid;

namespace {

TEST(UuidV7, IdsSortInTheOrderTheyWereMadeAndCarryTheTimeOfDay) {
    static const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    // More than one millisecond's counter can hold, so that the run also
    // crosses the point where the ids borrow the next millisecond.
    std::vector<std::string> ids;
    for (int i = 0; i < 20'000; ++i) ids.push_back(uuid::new_uuid_v7());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ASSERT_TRUE(std::regex_match(ids[i], form)) << ids[i];
        if (i > 0) ASSERT_LT(ids[i - 1], ids[i]) << "at " << i;
    }
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    const std::string first_ms = ids.front().substr(0, 8) + ids.front().substr(9, 4);
    EXPECT_GE(std::stoll(first_ms, nullptr, 16), before);

    // Without hyphens: the 32 characters of the same kind of id, after the others.
    const std::string hex = uuid::new_uuid_v7_hex();
    ASSERT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(hex[12], '7');
    std::string last = ids.back();
    std::erase(last, '-');
    EXPECT_LT(last, hex);
}

TEST(UuidV7, ThreadsMakingIdsAtOnceNeverMakeTheSameOne) {
    std::vector<std::vector<std::string>> made(4);
    std::vector<std::thread> threads;
    for (auto& list : made)
        threads.emplace_back([&list] {
            for (int i = 0; i < 5'000; ++i) list.push_back(uuid::new_uuid_v7());
        });
    for (auto& t : threads) t.join();
    std::set<std::string> all;
    for (const auto& list : made) {
        for (std::size_t i = 1; i < list.size(); ++i) ASSERT_LT(list[i - 1], list[i]);
        all.insert(list.begin(), list.end());
    }
    EXPECT_EQ(all.size(), 20'000u);
}

// The random bytes are drawn ahead, a buffer for each thread: a forked
// child, which holds a copy of its parent's buffer, draws its own before
// its first id, so that parent and child never share the random part.
TEST(UuidV7, AForkedChildNeverHandsOutItsParentsRandomBytes) {
    (void)uuid::new_uuid_v7();  // the buffer is filled, and holds bytes to come
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const std::string id = uuid::new_uuid_v7();
        const bool written = ::write(pipe_ends[1], id.data(), id.size()) == static_cast<ssize_t>(id.size());
        ::_exit(written ? 0 : 1);
    }
    const std::string parent = uuid::new_uuid_v7();
    std::string from_child(36, '\0');
    ASSERT_EQ(::read(pipe_ends[0], from_child.data(), from_child.size()), 36);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    // The last 62 bits are the random ones.
    EXPECT_NE(from_child.substr(20), parent.substr(20));
}

}  // namespace
