// The suite runs the parsers' fuzz targets a second time, in a copy of the
// parsers built with AddressSanitizer and UBSan (tests_fuzz_sanitized). A
// copy built without them would run every target just as well and find
// nothing: each sanitizer must end the process on a fault of the copy.

#include <gtest/gtest.h>

#include <climits>
#include <cstddef>

namespace tavrelo::test::fuzz {

// Defined in the sanitized copy only (sanitizer_canary.cpp); elsewhere the
// weak references stay null.
__attribute__((weak)) char read_past_the_end(std::size_t size);
__attribute__((weak)) int add_past_the_top(int value, int added);

namespace {

TEST(SanitizedCopy, EachSanitizerEndsTheProcessOnAFault) {
    if (read_past_the_end == nullptr || add_past_the_top == nullptr)
        GTEST_SKIP() << "the sanitized copy's own test (tests_fuzz_sanitized)";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(read_past_the_end(16), "heap-buffer-overflow");
    EXPECT_DEATH(add_past_the_top(INT_MAX, 1), "signed integer overflow");
}

}  // namespace
}  // namespace tavrelo::test::fuzz
