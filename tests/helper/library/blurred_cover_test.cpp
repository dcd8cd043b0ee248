/*
 * Checks how a cover becomes a small blurred JPEG stored under a name derived from its path,
 * saturation and blur. Most tests draw a source picture in a temporary folder, ask for its blurred
 * path, then read size and pixels back with outside tools instead of the code under test. Results
 * stay in the output folder between calls, so a test that wants a fresh picture from the same
 * source must change the saturation or the blur.
 */
#include "helper/library/blurred_cover.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "support/pictures.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace lib = tavrelo::helper::library;
using tavrelo::test::make_picture;
using tavrelo::test::run_process;
using tavrelo::test::TempDir;

namespace {

// The pixel at (x, y) as "r g b", read by libvips's own tool.
std::string pixel(const fs::path& file, int x, int y) {
    auto r = run_process({"vips", "getpoint", file.string(), std::to_string(x), std::to_string(y)});
    std::string out = r.out;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

// If the tool prints no numbers the vector comes back empty, which is why callers assert three
// channels before indexing.
std::vector<int> channels(const fs::path& file, int x, int y) {
    std::istringstream in(pixel(file, x, y));
    std::vector<int> v;
    // Values are read as doubles so that a decimal form parses too, then cut to whole numbers.
    for (double d; in >> d;) v.push_back(static_cast<int>(d));
    return v;
}

TEST(BlurredCover, KeysAndKernelLengths) {
    EXPECT_EQ(lib::blurred_cover_key("a/b.jpg", 1.2F, 0.0F), "a/b.jpg|1.20|0.00");
    // Both numbers enter the key with two decimals: 1.204 is written 1.20 and shares a key with
    // 1.2, while 1.21 gets its own.
    EXPECT_EQ(lib::blurred_cover_key("a", 1.204F, 10.0F), lib::blurred_cover_key("a", 1.2F, 10.0F));
    EXPECT_NE(lib::blurred_cover_key("a", 1.21F, 10.0F), lib::blurred_cover_key("a", 1.2F, 10.0F));
    // The lengths are all odd, which gives the kernel a centre sample, and even a sigma of 0.1
    // keeps three.
    for (auto [sigma, length] : {std::pair{0.8, 3}, {10.0, 65}, {0.1, 3}, {2.0, 11}})
        EXPECT_EQ(lib::blur_kernel_length(sigma), length) << sigma;
}

TEST(BlurredCover, WritesASmallBlurredJpegOncePerKey) {
    TempDir dir;
    const auto flou = dir / "covers" / "flou";
    const auto wide = dir / "wide.png";
    const auto small = dir / "small.png";
    ASSERT_TRUE(make_picture(wide, 1000, 500));
    ASSERT_TRUE(make_picture(small, 40, 40, "red"));

    const auto a = lib::blurred_cover_path(wide.string(), 1.0F, 0.0F, flou);
    EXPECT_EQ(fs::path(a).parent_path(), flou);
    // The expected name is the MD5 of "<path>|1.00|0.00", computed by md5sum. printf adds no
    // newline because one would change the digest, and tr removes the one that cut leaves.
    EXPECT_EQ(fs::path(a).filename().string(),
              run_process({"sh", "-c", "printf '%s' " + tavrelo::test::shell_quote(wide.string() + "|1.00|0.00") +
                                           " | md5sum | cut -c1-32 | tr -d '\\n'"})
                      .out +
                  ".jpg");
    // The longer side becomes 64 and the ratio is kept: 1000 × 500 gives 64 × 32.
    EXPECT_EQ(tavrelo::test::identify(a), "64 32 srgb 75");
    // A 40 × 40 source is enlarged to the same 64, not left at its size.
    EXPECT_EQ(tavrelo::test::identify(lib::blurred_cover_path(small.string(), 1.0F, 3.0F, flou)), "64 64 srgb 75");

    // A known key decodes nothing: the source may even be gone.
    fs::remove(wide);
    EXPECT_EQ(lib::blurred_cover_path(wide.string(), 1.0F, 0.0F, flou), a);
    // 1.004 is written 1.00, so this finds the first call's file although the source is gone.
    EXPECT_EQ(lib::blurred_cover_path(wide.string(), 1.004F, 0.0F, flou), a);
    // Any leftover working file with another extension would show up here.
    for (const auto& entry : fs::directory_iterator(flou)) EXPECT_EQ(entry.path().extension(), ".jpg");

    // Saturation 0 gives grey; the colours stay with saturation 1.
    const auto grey = channels(lib::blurred_cover_path(small.string(), 0.0F, 1.0F, flou), 32, 32);
    ASSERT_EQ(grey.size(), 3u);
    // JPEG is lossy, so equal channels may come back a few steps apart.
    EXPECT_NEAR(grey[0], grey[1], 3);
    EXPECT_NEAR(grey[1], grey[2], 3);
    const auto red = channels(lib::blurred_cover_path(small.string(), 1.0F, 1.0F, flou), 32, 32);
    ASSERT_EQ(red.size(), 3u);
    EXPECT_GT(red[0], 200);
    EXPECT_LT(red[1], 60);
}

// Large JPEG and WebP covers are decoded already reduced: the result keeps
// its sides and colours.
TEST(BlurredCover, LargeCoversGiveTheSameSmallPicture) {
    TempDir dir;
    struct Case {
        const char* name;
        int w, h;
        const char* colour;
        const char* expected;
        int red, blue;
    } cases[] = {
        {"wide.jpg", 2000, 1000, "blue", "64 32 srgb 75", 0, 255},
        {"odd.jpg", 1999, 999, "red", "64 32 srgb 75", 255, 0},
        {"tall.webp", 700, 1400, "red", "32 64 srgb 75", 255, 0},
        {"just.jpg", 130, 65, "blue", "64 32 srgb 75", 0, 255},
    };
    // 1999 × 999 scales to 64 × 31.98 and must still come out 32 high. 130 × 65 is barely more
    // than twice the target, so halving it while decoding leaves just 65 pixels of width.
    for (const auto& c : cases) {
        ASSERT_TRUE(make_picture(dir / c.name, c.w, c.h, c.colour)) << c.name;
        const auto out = lib::blurred_cover_path((dir / c.name).string(), 1.0F, 1.0F, dir / "flou");
        EXPECT_EQ(tavrelo::test::identify(out), c.expected) << c.name;
        // The point (10, 10) lies inside both the 64 × 32 and the 32 × 64 results.
        const auto centre = channels(out, 10, 10);
        ASSERT_EQ(centre.size(), 3u) << c.name;
        EXPECT_NEAR(centre[0], c.red, 40) << c.name;
        EXPECT_NEAR(centre[2], c.blue, 40) << c.name;
    }
}

TEST(BlurredCover, ReadsTheSmallThumbnailWhenThereIsOne) {
    TempDir dir;
    const auto flou = dir / "flou";
    fs::create_directories(dir / "albums" / "full");
    fs::create_directories(dir / "albums" / "1x");
    const auto full = dir / "albums" / "full" / "c.jpg";
    ASSERT_TRUE(make_picture(full, 300, 300, "red"));
    // The two files share a name but not a colour, so the result's colour tells which one was
    // read.
    ASSERT_TRUE(make_picture(dir / "albums" / "1x" / "c.jpg", 250, 250, "blue"));
    const auto from_thumb = channels(lib::blurred_cover_path(full.string(), 1.0F, 1.0F, flou), 10, 10);
    ASSERT_EQ(from_thumb.size(), 3u);
    EXPECT_GT(from_thumb[2], 200);
    fs::remove(dir / "albums" / "1x" / "c.jpg");
    // The blur changes from 1 to 2 to get a new key; with the old one the stored blue picture
    // would be returned.
    const auto from_full = channels(lib::blurred_cover_path(full.string(), 1.0F, 2.0F, flou), 10, 10);
    ASSERT_EQ(from_full.size(), 3u);
    EXPECT_GT(from_full[0], 200);
}

TEST(BlurredCover, RefusesBadBlursAndReportsUnreadableSources) {
    TempDir dir;
    const auto flou = dir / "flou";
    const auto pic = dir / "p.png";
    ASSERT_TRUE(make_picture(pic, 20, 20, "green"));
    // The smallest denormal is positive and finite, yet is refused like the negative, infinite and
    // NaN values.
    for (float bad : {-1.0F, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN(),
                      std::numeric_limits<float>::denorm_min()})
        EXPECT_THROW(lib::blurred_cover_path(pic.string(), 1.0F, bad, flou), std::invalid_argument) << bad;
    // The refusal comes before anything is written: not even the output folder exists.
    EXPECT_FALSE(fs::exists(flou));

    const auto missing = (dir / "missing.jpg").string();
    try {
        lib::blurred_cover_path(missing, 1.0F, 1.0F, flou);
        FAIL();
    } catch (const std::runtime_error& e) {
        // The message carries the path and the system's own reason, and is compared whole.
        EXPECT_EQ(std::string(e.what()), "ouverture de " + missing + ": No such file or directory");
    }
    std::ofstream(dir / "bomb.png");
    tavrelo::test::png_bomb(dir / "bomb.png");
    try {
        lib::blurred_cover_path((dir / "bomb.png").string(), 1.0F, 1.0F, flou);
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("ouverture de ")) << e.what();
    }
}

}  // namespace
