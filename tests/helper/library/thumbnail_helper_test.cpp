/*
 * Runs the thumbnail code on real pictures in temporary folders and reads the results back with
 * identify. The folders share one layout: "full", "1x" and "2x" hold files of the same name, with
 * longest sides of 250 for "1x" and 500 for "2x". rebuild_thumbnail_job has finished when it
 * returns, so its output is checked at once. regenerate_thumbnail and store_artist_image return
 * before the thumbnails need to exist, so those are polled with eventually.
 */
#include "helper/library/thumbnail_helper.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "helper/library/cover_store.hpp"
#include "support/log_capture.hpp"
#include "support/pictures.hpp"
#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace lib = tavrelo::helper::library;
using tavrelo::test::eventually;
using tavrelo::test::identify;
using tavrelo::test::make_picture;
using tavrelo::test::TempDir;

namespace {

// Compares only the start of each message, so the reason that follows a known prefix stays
// unpinned.
bool any_line_starts(const tavrelo::test::LogCapture& log, std::string_view start) {
    for (const auto& m : log.messages())
        if (m.starts_with(start)) return true;
    return false;
}

TEST(Thumbnails, SidesAreFittedAndCutTowardZero) {
    // The longer side becomes the wanted size and the other follows in proportion, with its
    // fraction dropped: 333x1000 at 250 gives 333 * 250 / 1000 = 83.25, so 83. Small pictures are
    // enlarged, as 100x100 becomes 250x250. A very thin one can lose a side: 10 * 250 / 5000 = 0.5
    // becomes 0.
    struct Case {
        int w, h;
        std::uint32_t size, out_w, out_h;
    } cases[] = {{1000, 500, 250, 250, 125}, {1000, 500, 500, 500, 250}, {100, 100, 250, 250, 250},
                 {333, 1000, 250, 83, 250},  {5000, 10, 250, 250, 0},    {0, 10, 250, 0, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(lib::thumbnail_sides(c.w, c.h, c.size), std::make_pair(c.out_w, c.out_h)) << c.w << "x" << c.h;
}

TEST(Thumbnails, RebuildWritesJpegOfTheFittedSize) {
    TempDir dir;
    struct Case {
        const char* name;
        int w, h;
        std::vector<std::string> extra;
        std::uint32_t size;
        const char* expected;
    } cases[] = {
        {"wide.jpg", 1000, 500, {}, 250, "250 125 srgb 75"},
        {"wide.png", 1000, 500, {}, 500, "500 250 srgb 75"},
        {"small.webp", 100, 100, {}, 250, "250 250 srgb 75"},
        {"alpha.png", 300, 300, {"-pix_fmt", "rgba"}, 250, "250 250 srgb 75"},
        {"deep.png", 400, 200, {"-pix_fmt", "rgb48be"}, 250, "250 125 srgb 75"},
        {"anim.gif", 200, 100, {}, 500, "500 250 srgb 75"},
        {"page.tiff", 200, 200, {"-pix_fmt", "rgb24"}, 250, "250 250 srgb 75"},
    };
    for (const auto& c : cases) {
        const auto source = dir / c.name;
        ASSERT_TRUE(make_picture(source, c.w, c.h, "", c.extra)) << c.name;
        // The test does not create "1x", so the job has to make the folder. The source's extension
        // stays in the target's name because wide.jpg and wide.png would otherwise write the same
        // file.
        const auto target = dir / "1x" / (std::string(c.name) + ".jpg");
        lib::rebuild_thumbnail_job(target.string(), source.string(), c.size);
        EXPECT_EQ(identify(target), c.expected) << c.name;
    }
    // CMYK from ImageMagick itself.
    const auto rgb = dir / "rgb.jpg";
    ASSERT_TRUE(make_picture(rgb, 300, 150));
    const auto cmyk = dir / "cmyk.jpg";
    ASSERT_EQ(tavrelo::test::run_process({"/usr/bin/convert-im6.q16", rgb.string(), "-colorspace", "CMYK", cmyk.string()})
                  .exit_code,
              0);
    lib::rebuild_thumbnail_job((dir / "1x" / "cmyk.jpg").string(), cmyk.string(), 250);
    EXPECT_EQ(identify(dir / "1x" / "cmyk.jpg"), "250 125 srgb 75");
    // No temporary file is left beside the thumbnails.
    for (const auto& entry : fs::directory_iterator(dir / "1x")) EXPECT_EQ(entry.path().extension(), ".jpg");
}

TEST(Thumbnails, HostileSourcesGiveAWarningAndNoFile) {
    TempDir dir;
    tavrelo::test::LogCapture log;
    // These three carry a picture's extension over text, SVG and PDF content, so the refusal has
    // to come from what is inside.
    std::ofstream(dir / "text.jpg") << "not a picture at all";
    std::ofstream(dir / "vector.jpg") << "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>";
    std::ofstream(dir / "doc.jpg") << "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";
    tavrelo::test::png_bomb(dir / "bomb.jpg");
    tavrelo::test::gif_frame_bomb(dir / "frame-bomb.gif");
    // The log keeps growing over the loop, so the expected start includes the source path to tie
    // each warning to its own file. missing.jpg is never created and must give the same warning.
    for (const char* name : {"text.jpg", "vector.jpg", "doc.jpg", "bomb.jpg", "frame-bomb.gif", "missing.jpg"}) {
        const auto target = dir / "1x" / name;
        lib::rebuild_thumbnail_job(target.string(), (dir / name).string(), 250);
        EXPECT_FALSE(fs::exists(target)) << name;
        EXPECT_TRUE(any_line_starts(log, "[Thumbnail] Impossible d'ouvrir " + (dir / name).string() + ": ")) << name;
    }
    // A side that comes out as zero: no file, the generation warning.
    ASSERT_TRUE(make_picture(dir / "thin.png", 5000, 10));
    // The source opens, but its height comes out as 10 * 250 / 5000 = 0.5, cut to 0, so the
    // failure arises at the resize and has another prefix.
    lib::rebuild_thumbnail_job((dir / "1x" / "thin.jpg").string(), (dir / "thin.png").string(), 250);
    EXPECT_FALSE(fs::exists(dir / "1x" / "thin.jpg"));
    EXPECT_TRUE(any_line_starts(log, "[Thumbnail] Erreur génération: Erreur resize: "));
}

TEST(Thumbnails, RegenerateQueuesOnlyInsideTheCache) {
    TempDir root;
    const auto full = root / "albums" / "full" / "ab.jpg";
    fs::create_directories(full.parent_path());
    ASSERT_TRUE(make_picture(full, 1000, 500));
    const auto thumb = root / "albums" / "1x" / "ab.jpg";

    // An existing file answers itself, marker or not.
    EXPECT_EQ(lib::regenerate_thumbnail(full.string(), root.path()), full.string());
    // A missing thumbnail answers the full-size path and appears shortly.
    EXPECT_EQ(lib::regenerate_thumbnail(thumb.string(), root.path()), full.string());
    // The picture is made in the background after the call has answered, hence the wait.
    EXPECT_TRUE(eventually([&] { return fs::exists(thumb); }));
    EXPECT_EQ(identify(thumb), "250 125 srgb 75");

    // "/1x/" is looked for first.
    fs::create_directories(root / "albums" / "full" / "2x");
    fs::copy_file(full, root / "albums" / "full" / "2x" / "ab.jpg");
    // Replacing "1x" by "full" leads to full/2x/ab.jpg, which was just copied there. Replacing
    // "2x" first would lead to 1x/full/ab.jpg, which does not exist, and the answer would be
    // nullopt.
    EXPECT_EQ(lib::regenerate_thumbnail((root / "albums" / "1x" / "2x" / "ab.jpg").string(), root.path()),
              (root / "albums" / "full" / "2x" / "ab.jpg").string());
    // The first path has a size marker but no full-size file behind it; the second has no marker
    // to replace.
    EXPECT_EQ(lib::regenerate_thumbnail((root / "albums" / "2x" / "none.jpg").string(), root.path()), std::nullopt);
    EXPECT_EQ(lib::regenerate_thumbnail((root / "albums" / "other" / "ab.jpg").string(), root.path()), std::nullopt);

    // A path outside the cache whose full-size sibling exists: nothing is made.
    TempDir elsewhere;
    fs::create_directories(elsewhere / "full");
    fs::copy_file(full, elsewhere / "full" / "x.jpg");
    EXPECT_EQ(lib::regenerate_thumbnail((elsewhere / "1x" / "x.jpg").string(), root.path()), std::nullopt);
    // The length is given because the text holds a null character: built from the literal alone,
    // the string would end after "a/1x/".
    EXPECT_EQ(lib::regenerate_thumbnail(std::string("a/1x/\0b", 7), root.path()), std::nullopt);
    EXPECT_FALSE(fs::exists(elsewhere / "1x"));
}

TEST(Thumbnails, ArtistImagesGetBothSizesFromTheStoredFile) {
    TempDir root;
    const auto dir = root / "artists";
    const auto first = root / "first.jpg";
    ASSERT_TRUE(make_picture(first, 1000, 500, "red"));
    // The original is stored byte for byte, not encoded again; only the two thumbnails are derived
    // from it.
    const auto stored = lib::store_artist_image(dir, "artist_k.jpg", tavrelo::test::file_bytes(first));
    EXPECT_EQ(stored, (dir / "full" / "artist_k.jpg").string());
    EXPECT_EQ(tavrelo::test::file_bytes(stored), tavrelo::test::file_bytes(first));
    EXPECT_TRUE(eventually([&] { return identify(dir / "2x" / "artist_k.jpg") == "500 250 srgb 75"; }));
    EXPECT_TRUE(eventually([&] { return identify(dir / "1x" / "artist_k.jpg") == "250 125 srgb 75"; }));

    // A second picture under the same name replaces all three files.
    const auto second = root / "second.png";
    // This one is upright, so its thumbnails cannot be mistaken for the earlier ones while
    // polling: the 2x width is 200 * 500 / 400 = 250. It is also a PNG stored under a .jpg name,
    // which must not hinder decoding.
    ASSERT_TRUE(make_picture(second, 200, 400, "blue"));
    lib::store_artist_image(dir, "artist_k.jpg", tavrelo::test::file_bytes(second));
    EXPECT_TRUE(eventually([&] { return identify(dir / "2x" / "artist_k.jpg") == "250 500 srgb 75"; }));
    EXPECT_TRUE(eventually([&] { return identify(dir / "1x" / "artist_k.jpg") == "125 250 srgb 75"; }));

    // The name must be a single file name: separators, the parent folder and an empty name all
    // throw.
    for (const char* bad : {"../escape.jpg", "", "..", "a/b.jpg"})
        EXPECT_THROW(lib::store_artist_image(dir, bad, tavrelo::test::file_bytes(first)), std::runtime_error) << bad;
    EXPECT_FALSE(fs::exists(root / "escape.jpg"));
}

}  // namespace
