// The start-up screen the window draws before the page paints: the same
// pixels as the page's own screen (a capture of WebKit drawing the host
// page's screen in a 1280 × 900 window is the fixture), in both themes.
#include <gtest/gtest.h>

#include <cairo.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <string>

#include "shell/start_screen.hpp"
#include "support/test_support.hpp"

namespace {

using tavrelo::shell::draw_start_screen;
using tavrelo::shell::start_screen_look;
using tavrelo::shell::StartScreenLook;
using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Rgb = std::array<int, 3>;

constexpr int kWidth = 1280;
constexpr int kHeight = 900;
// Where the fixture was cut from the window: the word mark's box, above the
// ring (which turns on the page).
constexpr int kMarkX = 540;
constexpr int kMarkY = 400;

Surface drawn(bool dark) {
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight), &cairo_surface_destroy);
    cairo_t* cr = cairo_create(surface.get());
    draw_start_screen(cr, kWidth, kHeight, start_screen_look(dark));
    cairo_destroy(cr);
    cairo_surface_flush(surface.get());
    return surface;
}

Rgb pixel(cairo_surface_t* surface, int x, int y) {
    const unsigned char* row = cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    const auto word = reinterpret_cast<const std::uint32_t*>(row)[x];
    return {static_cast<int>((word >> 16) & 0xFF), static_cast<int>((word >> 8) & 0xFF), static_cast<int>(word & 0xFF)};
}

int distance(const Rgb& a, const Rgb& b) {
    return std::max({std::abs(a[0] - b[0]), std::abs(a[1] - b[1]), std::abs(a[2] - b[2])});
}

TEST(StartScreen, TheWordMarkIsThePagesPixelForPixelButForItsEdges) {
    const std::string file = (tavrelo::test::source_dir() / "tests/fixtures/shell/start_screen_mark.png").string();
    const Surface page(cairo_image_surface_create_from_png(file.c_str()), &cairo_surface_destroy);
    ASSERT_EQ(cairo_surface_status(page.get()), CAIRO_STATUS_SUCCESS) << file;
    const Surface ours = drawn(false);
    const int w = cairo_image_surface_get_width(page.get());
    const int h = cairo_image_surface_get_height(page.get());
    long total = 0;
    int far = 0, ink = 0, ink_missed = 0;
    const Rgb background{0xF6, 0xF4, 0xEF};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const Rgb theirs = pixel(page.get(), x, y);
            const Rgb mine = pixel(ours.get(), kMarkX + x, kMarkY + y);
            const int d = distance(theirs, mine);
            total += d;
            far += d > 96 ? 1 : 0;
            // A solid pixel of the page's mark is solid in ours too.
            if (distance(theirs, background) > 200) {
                ++ink;
                ink_missed += distance(mine, background) < 100;
            }
        }
    // The page places some glyphs up to a pixel from where HarfBuzz's
    // kerning puts them: a word mark shifted by a pixel or more, another
    // colour or a missing part fails here.
    EXPECT_GT(ink, 1000);
    EXPECT_LT(ink_missed, ink / 20);
    // (Today about 10 on average, and 320 pixels far apart.)
    EXPECT_LT(static_cast<double>(total) / (w * h), 13.0);
    EXPECT_LT(far, w * h / 17);
}

TEST(StartScreen, BothThemesPaintTheirBackgroundTextAndAccent) {
    struct Case {
        bool dark;
        Rgb background, text, headphone_cup, relo_accent;
    };
    // The left cup of the headphone (grid 5, 21), the stem of the "T" (grid
    // 37.4, 15) and the "l" of "relo" (grid 82.3, 12), through the 190 / 141
    // scale from the mark's top left corner.
    for (const Case& c : {Case{false, {0xF6, 0xF4, 0xEF}, {0x1A, 0x1C, 0x1A}, {0x16, 0xA3, 0x4A}, {0x16, 0xA3, 0x4A}},
                          Case{true, {0x0B, 0x0D, 0x0C}, {0xF5, 0xF5, 0xF5}, {0x2B, 0xCC, 0x63}, {0x22, 0xC5, 0x5E}}}) {
        SCOPED_TRACE(c.dark ? "dark" : "light");
        const Surface s = drawn(c.dark);
        constexpr double scale = 190.0 / 141.0;
        const double left = (kWidth - 190) / 2.0;
        const double top = (kHeight - (28 * scale + 28 + 30)) / 2.0;
        auto at = [&](double gx, double gy) {
            return pixel(s.get(), static_cast<int>(left + gx * scale), static_cast<int>(top + gy * scale));
        };
        EXPECT_LE(distance(pixel(s.get(), 10, 10), c.background), 0);
        EXPECT_LE(distance(pixel(s.get(), kWidth - 10, kHeight / 2), c.background), 0);
        EXPECT_LE(distance(at(37.4, 15), c.text), 2);
        // In dark mode the gradient runs from the 400 to the 500 shade over
        // the glyph; the cup lies half way.
        EXPECT_LE(distance(at(5, 21), c.headphone_cup), c.dark ? 12 : 2);
        EXPECT_LE(distance(at(82.3, 12), c.relo_accent), 2);
        // The ring below: its top in the full 600 shade, its bottom faint.
        const int ring_x = kWidth / 2;
        const double ring_top = top + 28 * scale + 28;
        EXPECT_LE(distance(pixel(s.get(), ring_x, static_cast<int>(ring_top + 1.5)), {0x16, 0xA3, 0x4A}), 2);
        const Rgb faint = pixel(s.get(), ring_x, static_cast<int>(ring_top + 28.5));
        EXPECT_GT(distance(faint, c.background), 10);
        EXPECT_LT(distance(faint, c.background), 60);
    }
}

TEST(StartScreen, TheWindowDrawsOnlyTheDefaultAccentAndOnlyAHostPageScreen) {
    using tavrelo::shell::start_screen_accent_is_default;
    for (const char* accent : {"", "#22c55e", "#22C55E", "blue", "#12345", "#12345g"})
        EXPECT_TRUE(start_screen_accent_is_default(accent)) << accent;
    for (const char* accent : {"#3b82f6", "#EF4444"}) EXPECT_FALSE(start_screen_accent_is_default(accent)) << accent;
    using tavrelo::shell::host_page_has_start_screen;
    EXPECT_TRUE(host_page_has_start_screen(R"(<body><div id="demarrage" aria-busy="true">)"));
    EXPECT_FALSE(host_page_has_start_screen("<body><p>stand-in page</p>"));
}

}  // namespace
