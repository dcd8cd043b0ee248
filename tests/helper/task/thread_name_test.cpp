/*
 * Names a short-lived thread, reads the name back through pthread_getname_np and compares it with
 * the part expected to survive.
 */
#include "platform/thread_name.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <string>
#include <thread>

namespace {

std::string name_seen_after(std::string_view name) {
    std::string seen;
    std::thread([&] {
        tavrelo::platform::name_this_thread(name);
        char text[64] = {};
        pthread_getname_np(pthread_self(), text, sizeof text);
        seen = text;
    }).join();
    return seen;
}

}  // namespace

TEST(ThreadName, KeepsTheFirstFifteenBytesTheKernelTakes) {
    struct Case {
        std::string_view name, seen;
    };
    // Linux holds 16 bytes with the ending zero: "tavrelo-context" is exactly 15 and stays whole,
    // while "tavrelo-airplay-rtsp" loses its last five.
    for (const Case& c : {Case{"veille", "veille"}, Case{"tavrelo-context", "tavrelo-context"},
                          Case{"tavrelo-airplay-rtsp", "tavrelo-airplay"},
                          Case{"tavrelo-wasapi-render", "tavrelo-wasapi-"}})
        EXPECT_EQ(name_seen_after(c.name), c.seen) << c.name;
}
