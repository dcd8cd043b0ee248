/*
 * Feeds .ico files to the picture reader and checks size, colours, transparency and thumbnails,
 * then damages one and expects a refusal. Two icons come from outside programs, which must be
 * installed, and one is built byte by byte so that its exact layout is known. The same built icon
 * is the starting point of the broken ones, so the offsets used there follow its layout.
 */
#include <gtest/gtest.h>

#include <vips/vips.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "helper/vips/picture.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

namespace vips = helper::vips;

std::vector<std::uint8_t> bytes_of(const std::string& path) {
    const std::string text = file_text(path);
    return {text.begin(), text.end()};
}

// Pictures open for one pass from top to bottom: decode them whole first.
vips::Image decoded(const std::vector<std::uint8_t>& bytes, vips::PictureInfo* info = nullptr) {
    const vips::Image opened = vips::open_picture(bytes, info);
    return vips::Image(vips_image_copy_memory(opened.get()));
}

// vips_getpoint allocates one value per band, which g_free releases. Bands the image lacks stay at
// -1, so a picture without alpha cannot pass for a transparent one.
std::array<double, 4> pixel(const vips::Image& image, int x, int y) {
    double* values = nullptr;
    int n = 0;
    EXPECT_EQ(vips_getpoint(image.get(), &values, &n, x, y, nullptr), 0);
    std::array<double, 4> out{-1, -1, -1, -1};
    for (int i = 0; i < n && i < 4; ++i) out[i] = values[i];
    g_free(values);
    return out;
}

// Little-endian, written over bytes that must already exist: 24 becomes 18 00 in hexadecimal.
void put16(std::vector<std::uint8_t>& b, std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v), b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = static_cast<std::uint8_t>(v >> (8 * k));
}

// A 2 × 2 icon of 24-bit colour rows (bottom-up) and its mask, which makes
// the top-left pixel transparent.
std::vector<std::uint8_t> masked_icon() {
    // A 6-byte directory and one 16-byte entry put the image at 22. Rows are padded to 4 bytes:
    // two pixels take 6 bytes of colour, hence 8, and 2 bits of mask, hence 4. The whole is 22 +
    // 40 + 16 + 8 = 86 bytes.
    const std::size_t image_at = 6 + 16, header = 40, rows = 2 * 8, mask = 2 * 4;
    std::vector<std::uint8_t> b(image_at + header + rows + mask, 0);
    put16(b, 2, 1), put16(b, 4, 1);
    b[6] = 2, b[7] = 2;
    put16(b, 6 + 6, 24);
    put32(b, 6 + 8, static_cast<std::uint32_t>(header + rows + mask));
    put32(b, 6 + 12, static_cast<std::uint32_t>(image_at));
    // The height is 4 for a 2-pixel picture because an icon's bitmap header counts the colour rows
    // and the mask rows together.
    put32(b, image_at, 40), put32(b, image_at + 4, 2), put32(b, image_at + 8, 4);
    put16(b, image_at + 12, 1), put16(b, image_at + 14, 24);
    const std::size_t px = image_at + header;
    // Bottom row: blue, green; top row: red, white (BGR order, rows of 8 bytes).
    const std::uint8_t colours[] = {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0};
    std::copy(std::begin(colours), std::end(colours), b.begin() + static_cast<std::ptrdiff_t>(px));
    // The mask is stored bottom-up too, so the top row is its second one, 4 bytes in; the highest
    // bit is the leftmost pixel.
    b[px + rows + 4] = 0x80;  // top row's mask: first pixel transparent
    return b;
}

TEST(IconPictures, TheLargestImageIsReadWithItsTransparency) {
    vips::ensure_started();
    TempDir dir;
    const std::string made = (dir.path() / "made.ico").string();
    // ImageMagick writes 32-bit bitmap entries; Pillow writes PNG entries.
    auto im = run_process({"convert", "-size", "48x48", "xc:none", "-fill", "red", "-draw", "rectangle 0,0 23,47",
                           "-define", "icon:auto-resize=48,16", made});
    ASSERT_EQ(im.exit_code, 0) << im.err;
    const std::string pil = (dir.path() / "pil.ico").string();
    auto py = run_process({"/usr/bin/python3", "-c",
                           "import sys\nfrom PIL import Image\nim = Image.new('RGBA', (256, 256), (0, 0, 255, 255))\n"
                           "im.putpixel((0, 0), (0, 0, 0, 0))\nim.save(sys.argv[1], sizes=[(16, 16), (256, 256)])",
                           pil});
    ASSERT_EQ(py.exit_code, 0) << py.err;

    struct Case {
        std::vector<std::uint8_t> bytes;
        int side;
        std::array<double, 4> opaque;  // at (0, side - 1)
        int clear_x;                   // (clear_x, 0) is transparent
    };
    const Case cases[] = {
        {bytes_of(made), 48, {255, 0, 0, 255}, 47},  // red on the left half only
        {bytes_of(pil), 256, {0, 0, 255, 255}, 0},
        {masked_icon(), 2, {0, 0, 255, 255}, 0},
    };
    for (const auto& c : cases) {
        vips::PictureInfo info;
        const vips::Image image = decoded(c.bytes, &info);
        EXPECT_EQ(info.width, c.side);
        EXPECT_EQ(info.height, c.side);
        ASSERT_EQ(vips_image_get_bands(image.get()), 4);
        EXPECT_EQ(pixel(image, 0, c.side - 1), c.opaque) << c.side;
        // Only alpha is compared here, since the colour beneath a transparent pixel may differ
        // between the writers.
        EXPECT_EQ(pixel(image, c.clear_x, 0)[3], 0) << c.side;
        // The 2-pixel icon must also come out 8 wide, so small pictures are enlarged.
        const vips::Image small = vips::thumbnail_picture(c.bytes, 8, 8);
        EXPECT_EQ(vips_image_get_width(small.get()), 8);
    }
    // The hand-made icon's rows come bottom-up: red (masked out) and white
    // on top, blue and green below.
    const std::vector<std::uint8_t> hand_made = masked_icon();
    // Four different pixels reveal swapped rows or channels, which the two looked at in the table
    // could miss.
    const vips::Image masked = decoded(hand_made);
    EXPECT_EQ(pixel(masked, 0, 0), (std::array<double, 4>{255, 0, 0, 0}));
    EXPECT_EQ(pixel(masked, 1, 0), (std::array<double, 4>{255, 255, 255, 255}));
    EXPECT_EQ(pixel(masked, 0, 1), (std::array<double, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(masked, 1, 1), (std::array<double, 4>{0, 255, 0, 255}));
}

TEST(IconPictures, BrokenDirectoriesAreRefused) {
    vips::ensure_started();
    const std::vector<std::uint8_t> good = masked_icon();
    std::vector<std::uint8_t> too_many = good;
    put16(too_many, 4, 9);  // nine entries announced, one present
    std::vector<std::uint8_t> outside = good;
    // The entry's offset field now points far past the 86 bytes there are.
    put32(outside, 6 + 12, 4000);
    std::vector<std::uint8_t> short_rows = good;
    // The entry's size is set to the 50 bytes left, so the entry itself fits in the file; only the
    // rows run short, with 10 of the 24 bytes they need.
    short_rows.resize(6 + 16 + 40 + 10);
    put32(short_rows, 6 + 8, 50);
    std::vector<std::uint8_t> huge = good;
    // The height is kept at twice the width, so the header still agrees with itself and its sheer
    // size is what stands out.
    put32(huge, 6 + 16 + 4, 100000), put32(huge, 6 + 16 + 8, 200000);
    // No pixel is read here: opening alone has to throw.
    for (const auto* bytes : {&too_many, &outside, &short_rows, &huge})
        EXPECT_THROW(vips::open_picture(*bytes), vips::VipsError);
}

}  // namespace
}  // namespace tavrelo::test
