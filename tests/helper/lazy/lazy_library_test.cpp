// The stubs that open a library on its first call, over a small library of
// the tests' own (tests/support/lazy_test_library.c) stubbed three ways: as
// built, against an older build that lacks a function, and under a name that
// is not installed.

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "helper/lazy/lazy_library.hpp"

extern "C" {
int lazy_test_mix(int, double, long, float, const char*, double, int, double, double, double, double, double, double,
                  long, long);
int lazy_test_format(char*, int, const char*, ...);
extern const int lazy_test_table[4];
int lazy_test_newer();

int older_lazy_test_mix(int, double, long, float, const char*, double, int, double, double, double, double, double,
                        double, long, long);
int older_lazy_test_newer();

int absent_lazy_test_mix(int, double, long, float, const char*, double, int, double, double, double, double, double,
                         double, long, long);
extern const int absent_lazy_test_table[4];

extern tavrelo::helper::lazy::Library tavrelo_lazy_library_lazy_test;
extern tavrelo::helper::lazy::Library tavrelo_lazy_library_lazy_test_older;
extern tavrelo::helper::lazy::Library tavrelo_lazy_library_lazy_test_absent;
}

namespace {

using tavrelo::helper::lazy::is_loaded;
using tavrelo::helper::lazy::MissingLibrary;

// Integer, pointer and vector registers all carry arguments, and the last
// ones go on the stack: the first call, which runs the loader in between,
// must hand every one over untouched.
int mix(decltype(&lazy_test_mix) f) { return f(1, 2.0, 3, 4.0f, "\x05", 6.0, 7, 8.0, 9.0, 10.0, 11.0, 12.0, 13.0, 14, 15); }

TEST(LazyLibrary, TheFirstCallOpensTheLibraryAndHandsOverEveryArgument) {
    EXPECT_FALSE(is_loaded(tavrelo_lazy_library_lazy_test));
    EXPECT_EQ(mix(&lazy_test_mix), 120);
    EXPECT_TRUE(is_loaded(tavrelo_lazy_library_lazy_test));
    EXPECT_EQ(mix(&lazy_test_mix), 120);  // through the filled slot

    // A variadic call passes the count of vector registers in %rax.
    char out[64];
    EXPECT_EQ(lazy_test_format(out, sizeof out, "%d %s %.2f %.1f", 42, "deux", 3.25, -1.5), 17);
    EXPECT_STREQ(out, "42 deux 3.25 -1.5");
    EXPECT_EQ(lazy_test_newer(), 7);
    EXPECT_EQ(lazy_test_table[2], 4);
}

TEST(LazyLibrary, ThreadsCallingAtOnceAllReachTheFunction) {
    std::atomic<int> ready{0}, right{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            ++ready;
            while (ready.load() < 8) std::this_thread::yield();
            if (mix(&older_lazy_test_mix) == 120) ++right;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(right.load(), 8);
    EXPECT_TRUE(is_loaded(tavrelo_lazy_library_lazy_test_older));
}

TEST(LazyLibrary, AMissingLibraryOrFunctionThrowsAClearErrorEachTime) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            mix(&absent_lazy_test_mix);
            FAIL() << "the call returned";
        } catch (const std::exception& e) {
            EXPECT_NE(dynamic_cast<const MissingLibrary*>(&e), nullptr);
            EXPECT_NE(std::string(e.what()).find("bibliothèque introuvable : liblazy_test_absent.so.0"),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_FALSE(is_loaded(tavrelo_lazy_library_lazy_test_absent));
    // Constant tables are copied at build time and need no library.
    EXPECT_EQ(absent_lazy_test_table[0], 3);
    EXPECT_EQ(absent_lazy_test_table[3], 1);

    // The older library opens, but lacks one function.
    EXPECT_EQ(mix(&older_lazy_test_mix), 120);
    try {
        older_lazy_test_newer();
        FAIL() << "the call returned";
    } catch (const MissingLibrary& e) {
        EXPECT_STREQ(e.what(), "fonction absente de liblazy_test_library_older.so : lazy_test_newer");
    }
}

}  // namespace
