// The application context: its fixed values, and the thread it is built on.

#include "shell/app_context.hpp"

#include <gtest/gtest.h>

#include <pthread.h>

#include <boost/json.hpp>

#include <atomic>
#include <stdexcept>

#include "helper/files/bounded_read.hpp"
#include "support/test_support.hpp"
#include "version.hpp"

namespace tavrelo::shell {
namespace {

TEST(AppContext, DescribesTheOneUndecoratedMainWindowAndItsProtection) {
    AppContext ctx = build_context(embedded_asset_table());
    EXPECT_EQ(ctx.product_name, "Tavrelo");
    EXPECT_EQ(ctx.identifier, "io.tavrelo.desktop-player");
    EXPECT_EQ(ctx.package_version.major, 0u);
    EXPECT_EQ(ctx.package_version.minor, 4u);
    EXPECT_EQ(ctx.package_version.patch, 3u);
    EXPECT_EQ(ctx.window.label, "main");
    EXPECT_EQ(ctx.window.url, "index.html");
    EXPECT_EQ(ctx.window.title, "Tavrelo");
    EXPECT_EQ(ctx.window.width, 1280);
    EXPECT_EQ(ctx.window.height, 900);
    EXPECT_FALSE(ctx.window.decorations);
    EXPECT_EQ(ctx.window.background, (std::array<std::uint8_t, 4>{11, 13, 12, 255}));
    // ASSERT, because the lines below index into the list. The directives are expected in
    // alphabetical order.
    ASSERT_EQ(ctx.csp.directives().size(), 3u);
    EXPECT_EQ(ctx.csp.directives()[0].first, "connect-src");
    EXPECT_EQ(ctx.csp.directives()[1].first, "default-src");
    EXPECT_EQ(ctx.csp.directives()[2].first, "img-src");
    EXPECT_EQ(ctx.asset_scope_allowed, (std::vector<std::string>{"$APPDATA/**", "$LIBRARIES/**"}));
    // Compares addresses: the context refers to the table it was given and does not hold a copy,
    // so the table must outlive it.
    EXPECT_EQ(ctx.assets, &embedded_asset_table());
    ASSERT_TRUE(ctx.default_icon);
    EXPECT_EQ(ctx.default_icon->width, 128);
    EXPECT_EQ(ctx.default_icon->height, 128);
    // Four bytes for each pixel, 65536 in all.
    EXPECT_EQ(ctx.default_icon->rgba.size(), 128u * 128u * 4u);
}

// The version is written once, in the CMake project; the page's package and
// the context the page reads carry the same.
TEST(AppContext, VersionIsTheProjectsEverywhere) {
    // The read is capped at 1 MiB, 1048576 bytes.
    const boost::json::value package = boost::json::parse(helper::files::read_bounded_text(
        (test::source_dir() / "web" / "package.json").string(), std::uint64_t{1} << 20));
    EXPECT_EQ(package.at("version").as_string(), kAppVersion);
    // Joins the three numeric constants with dots, so the numbers and the text form cannot drift
    // apart.
    EXPECT_EQ(std::to_string(kAppVersionMajor) + "." + std::to_string(kAppVersionMinor) + "." +
                  std::to_string(kAppVersionPatch),
              kAppVersion);
    const AppContext ctx = build_context(embedded_asset_table());
    EXPECT_EQ(ctx.version, kAppVersion);
    EXPECT_EQ(ctx.package_version.major, kAppVersionMajor);
    EXPECT_EQ(ctx.package_version.minor, kAppVersionMinor);
    EXPECT_EQ(ctx.package_version.patch, kAppVersionPatch);
}

TEST(AppContext, SemanticVersions) {
    // Three different numbers, so a mix-up of the parts would show. The rejected forms cover
    // missing and empty parts, a leading zero, letters, a fourth part and a pre-release suffix.
    EXPECT_EQ(parse_semver("10.20.30").minor, 20u);
    for (const char* bad : {"", "1", "1.2", "1.2.", "01.2.3", "1.2.3-rc1", "1..3", "a.b.c", "1.2.3.4"})
        EXPECT_THROW(parse_semver(bad), std::invalid_argument) << bad;
}

// Carries the measured size from the builder's thread back to the test; zero means that the
// builder has not stored one.
std::atomic<std::size_t> g_seen_stack{0};

// Stands in for the real builder: it records the stack size of the thread it runs on, uses a good
// part of that stack, then builds the normal context so that the caller can check the result.
AppContext measuring_builder(const AssetTable& table) {
    pthread_attr_t attr;
    // Reads the attributes of the running thread itself, not the defaults for new threads. The
    // attribute object must be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    std::size_t size = 0;
    pthread_attr_getstacksize(&attr, &size);
    pthread_attr_destroy(&attr);
    g_seen_stack = size;
    // Deep enough to overflow a 1 MiB stack.
    volatile char big[3 * 1024 * 1024];
    // Touches both ends of the 3 MiB array; volatile keeps the compiler from dropping the
    // accesses.
    big[0] = 1;
    big[sizeof big - 1] = big[0];
    return build_context(table);
}

TEST(AppContext, IsBuiltOnAThreadWithAnEightMebibyteStack) {
    AppContext ctx = spawn_context_thread(embedded_asset_table(), measuring_builder);
    // At least, not equal, since the system may report a larger stack than was asked for.
    EXPECT_GE(g_seen_stack.load(), kContextStackSize);
    EXPECT_EQ(ctx.product_name, "Tavrelo");
}

// The text of the exception must reappear after the prefix in the line the death test expects.
AppContext failing_builder(const AssetTable&) { throw std::invalid_argument("not a semantic version: x"); }

TEST(AppContextDeathTest, AFailingBuildEndsTheProcessWith101AndOneLine) {
    // This style runs the test again in a fresh process instead of continuing from a bare fork,
    // which suits code that starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is anchored at both ends, so further output on stderr would fail the test.
    EXPECT_EXIT(spawn_context_thread(embedded_asset_table(), failing_builder), testing::ExitedWithCode(101),
                "^failed to build the application context: not a semantic version: x\n$");
}

}  // namespace
}  // namespace tavrelo::shell
