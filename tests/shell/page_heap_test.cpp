// The page's script heap is bounded through the environment the web process
// inherits, unless the user set the engine's value already.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "shell/shell.hpp"

namespace {

constexpr const char* kName = "JSC_heapGrowthMaxIncrease";

TEST(PageHeap, TheWebProcessInheritsABoundedGrowthUnlessTheUserSetOne) {
    std::optional<std::string> saved;
    if (const char* v = std::getenv(kName)) saved = v;

    ::unsetenv(kName);
    tavrelo::shell::bound_page_heap_growth();
    ASSERT_NE(std::getenv(kName), nullptr);
    // No decimal point: the web process reads it in the user's locale.
    EXPECT_STREQ(std::getenv(kName), "6e-1");
    EXPECT_DOUBLE_EQ(std::strtod(std::getenv(kName), nullptr), 0.6);

    ::setenv(kName, "3", 1);
    tavrelo::shell::bound_page_heap_growth();
    EXPECT_STREQ(std::getenv(kName), "3");

    if (saved) ::setenv(kName, saved->c_str(), 1);
    else ::unsetenv(kName);
}

}  // namespace
