/*
 * Starts two threads under one name and checks that both are listed while the calling thread is
 * not, then checks how a list of names is summed up as text.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "platform/system_info.hpp"

namespace platform = tavrelo::platform;

namespace {

TEST(ThreadNames, TheOtherThreadsAreListedByTheirNamesAndTheCallerIsNot) {
    // The first latch opens once both probes bear their name, the second keeps them alive until
    // the list is taken. Without them a thread could be missed or seen under another name.
    std::latch named(2);
    std::latch done(1);
    auto probe = [&](const char* name) {
        pthread_setname_np(pthread_self(), name);
        named.count_down();
        done.wait();
    };
    std::thread a(probe, "tavrelo-probe");
    std::thread b(probe, "tavrelo-probe");
    named.wait();
    char own[16] = {};
    pthread_getname_np(pthread_self(), own, sizeof own);
    pthread_setname_np(pthread_self(), "tavrelo-caller");
    const auto names = platform::other_thread_names();
    pthread_setname_np(pthread_self(), own);
    done.count_down();
    a.join();
    b.join();

    EXPECT_EQ(std::ranges::count(names, "tavrelo-probe"), 2);
    EXPECT_EQ(std::ranges::count(names, "tavrelo-caller"), 0);
    EXPECT_NE(platform::describe_threads(names).find("tavrelo-probe ×2"), std::string::npos);
}

TEST(ThreadNames, AreGroupedInTheirFirstOrder) {
    struct Case {
        std::vector<std::string> names;
        std::string text;
    };
    // A repeated name is counted where it first appears: tavrelo at places 0, 2 and 4 comes out
    // first, as ×3.
    for (const auto& c : std::vector<Case>{
             {{}, "aucun"},
             {{"tavrelo"}, "tavrelo"},
             {{"tavrelo", "veille", "tavrelo", "tavrelo-airplay", "tavrelo"}, "tavrelo ×3, veille, tavrelo-airplay"},
         })
        EXPECT_EQ(platform::describe_threads(c.names), c.text);
}

}  // namespace
