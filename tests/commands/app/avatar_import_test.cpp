/*
 * Imports pictures through the profile_avatar_import command and checks the JPEG files it writes
 * with outside tools. The pictures are generated once for the suite and only read, while each test
 * has its own data folder, so avatar counts start from zero. The import helper folds both outcomes
 * into one string, where a leading "!" marks a failure. The geometry test needs neither pictures
 * nor a database and calls fill_geometry directly.
 */
#include "core/avatar/avatar_image.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <regex>
#include <sstream>

#include "commands/app/app_support.hpp"
#include "core/avatar/avatar_files.hpp"

namespace tavrelo::test {
namespace {

namespace fs = std::filesystem;

class AvatarImportTest : public AppCommandTest {
protected:
    // The script writes every picture into one folder that lives until TearDownTestSuite. If it
    // fails, its error output is reported here.
    static void SetUpTestSuite() {
        pictures_ = new TempDir();
        auto r = run_process({"/usr/bin/python3", (source_dir() / "tests/commands/app/make_pictures.py").string(),
                              pictures_->path().string()});
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
    static void TearDownTestSuite() {
        delete pictures_;
        pictures_ = nullptr;
    }
    static fs::path picture(std::string_view name) { return *pictures_ / name; }

    // The command's answer: the new path, or the error text after "!".
    std::string import(const fs::path& source) {
        // The path is serialized as a JSON string, so a quote or backslash in it can't break the
        // arguments.
        std::string answer = call("profile_avatar_import",
                                  R"({"source":)" + boost::json::serialize(boost::json::string(source.string())) + "}");
        if (answer.rfind("ok:", 0) != 0) return "!" + answer;
        return std::string(boost::json::parse(answer.substr(3)).as_string());
    }
    // "R G B" of one pixel, read by ImageMagick.
    static std::string pixel(const fs::path& jpeg, int x, int y) {
        // ImageMagick gives channels from 0 to 1, so each is multiplied by 255 and cut to a whole
        // number.
        return shell_output("/usr/bin/convert " + shell_quote(jpeg.string()) + " -format '%[fx:int(255*p{" +
                            std::to_string(x) + "," + std::to_string(y) + "}.r)] %[fx:int(255*p{" + std::to_string(x) +
                            "," + std::to_string(y) + "}.g)] %[fx:int(255*p{" + std::to_string(x) + "," +
                            std::to_string(y) + "}.b)]' info:");
    }
    // JPEG is lossy, so each channel may be off by 24: an expected 128 accepts 104 to 152.
    static bool near(const std::string& rgb, int r, int g, int b) {
        std::istringstream in(rgb);
        int pr = -1, pg = -1, pb = -1;
        in >> pr >> pg >> pb;
        return std::abs(pr - r) <= 24 && std::abs(pg - g) <= 24 && std::abs(pb - b) <= 24;
    }
    std::size_t avatar_count() const {
        const fs::path dir = core::avatar::avatars_dir();
        // A directory_iterator on a missing folder would throw, and the folder doesn't exist
        // before the first import.
        if (!fs::exists(dir)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }

    static TempDir* pictures_;
};
TempDir* AvatarImportTest::pictures_ = nullptr;

// The shorter side is scaled to 512 and the excess of the longer one is halved. For 1000 by 500
// the factor is 1.024, giving 1024 by 512 and a left cut of (1024 - 512) / 2 = 256. Small pictures
// are enlarged, and 1023 by 1000 shows the rounding: 523.776 becomes 524, with a cut of 6.
TEST(AvatarGeometry, FillsTheSquareAndCutsTheCentre) {
    struct Case {
        int w, h;
        core::avatar::FillGeometry expected;
    };
    for (const Case& c : std::vector<Case>{{1000, 500, {1024, 512, 256, 0}},
                                           {300, 600, {512, 1024, 0, 256}},
                                           {512, 512, {512, 512, 0, 0}},
                                           {6000, 4000, {768, 512, 128, 0}},
                                           {10, 10, {512, 512, 0, 0}},
                                           {1, 100000, {512, 51200000, 0, 25599744}},
                                           {1023, 1000, {524, 512, 6, 0}}}) {
        auto g = core::avatar::fill_geometry(c.w, c.h);
        EXPECT_EQ((std::vector<int>{g.width, g.height, g.left, g.top}),
                  (std::vector<int>{c.expected.width, c.expected.height, c.expected.left, c.expected.top}))
            << c.w << "x" << c.h;
    }
}

TEST_F(AvatarImportTest, EveryOfferedFormatBecomesABaselineRgbJpeg) {
    // The shape of a version 4 UUID: the third group starts with 4, the fourth with 8, 9, a or b.
    const std::regex name(R"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\.jpg)");
    for (const char* source : {"wide.png", "tall.jpg", "tall_caps.JPG", "alpha.png", "grey.png", "deep.png",
                               "flat.gif", "flat.webp", "flat.bmp", "palette.bmp", "flat.tiff"}) {
        SCOPED_TRACE(source);
        const std::string path = import(picture(source));
        ASSERT_NE(path.front(), '!') << path;
        const fs::path file(path);
        EXPECT_EQ(file.parent_path(), core::avatar::avatars_dir());
        EXPECT_TRUE(std::regex_match(file.filename().string(), name)) << file.filename();
        // Index 14 follows eight digits, a dash, four digits and a dash, so it is the version
        // digit.
        EXPECT_EQ(file.filename().string()[14], '4');

        EXPECT_EQ(shell_output("identify -format '%w %h %Q' " + shell_quote(path)), "512 512 90");
        // With -s3 exiftool prints bare values, one per line. Three components are expected even
        // for the grey and transparent sources.
        const std::string exif = shell_output("exiftool -s3 -FileType -EncodingProcess -ColorComponents "
                                              "-BitsPerSample " + shell_quote(path));
        EXPECT_EQ(exif, "JPEG\nBaseline DCT, Huffman coding\n3\n8\n");
        // Decodes the whole file and discards the pixels. The verbose trace goes to stderr, which
        // is why JFIF is looked for there.
        auto djpeg = run_process({"djpeg", "-verbose", "-outfile", "/dev/null", path});
        EXPECT_EQ(djpeg.exit_code, 0) << djpeg.err;
        EXPECT_NE(djpeg.err.find("JFIF"), std::string::npos) << djpeg.err;
    }
}

TEST_F(AvatarImportTest, ThePictureIsScaledToFillAndCutAtItsCentre) {
    // 1000 × 500 → 1024 × 512, cut at left 256: only the green middle band.
    const fs::path wide = import(picture("wide.png"));
    // Columns 8 and 503 lie close to the cut edges. Column 8 comes from scaled column 264, about
    // column 258 of the source, and column 503 from about 741, so a shifted cut would show another
    // colour.
    for (int x : {8, 256, 503}) EXPECT_TRUE(near(pixel(wide, x, 256), 0, 255, 0)) << x << ": " << pixel(wide, x, 256);
    // 300 × 600 → 512 × 1024, cut at top 256.
    const fs::path tall = import(picture("tall.jpg"));
    for (int y : {8, 256, 503}) EXPECT_TRUE(near(pixel(tall, 256, y), 0, 255, 0)) << y << ": " << pixel(tall, 256, y);
    // Transparent pixels keep their stored colour: no white or black behind.
    const fs::path alpha = import(picture("alpha.png"));
    EXPECT_TRUE(near(pixel(alpha, 256, 256), 255, 0, 0)) << pixel(alpha, 256, 256);
    // Grey is copied into the three channels.
    const fs::path grey = import(picture("grey.png"));
    EXPECT_TRUE(near(pixel(grey, 100, 100), 128, 128, 128)) << pixel(grey, 100, 100);
    EXPECT_TRUE(near(pixel(import(picture("flat.bmp")), 256, 256), 0, 0, 255));

    // The same picture twice: two files.
    EXPECT_NE(import(picture("wide.png")), wide.string());
    // Two from wide.png and one each from tall.jpg, alpha.png, grey.png and flat.bmp.
    EXPECT_EQ(avatar_count(), 6u);
}

TEST_F(AvatarImportTest, UnreadablePicturesWriteNothing) {
    struct Case {
        std::string source;
        std::string error_part;
    };
    // The extension decides which format is expected, and the content must then match it:
    // png_named.jpg is refused as not being a JPEG. Where the expected text stops at the colon,
    // the rest of the message is left open.
    const std::vector<Case> cases = {
        {picture("missing.png").string(), "image illisible : No such file or directory"},
        {pictures_->path().string(), "Lecture refusée : " + pictures_->path().string() + " (pas un fichier ordinaire)"},
        {picture("noextension").string(), "image illisible : "},
        {picture("png_named.jpg").string(), "image illisible : le contenu n'est pas une image JPEG"},
        {picture("svg_named.png").string(), "image illisible : le contenu n'est pas une image PNG"},
        {picture("pdf_named.png").string(), "image illisible : le contenu n'est pas une image PNG"},
        {picture("picture.svg").string(), "image illisible : format d'image non pris en charge : svg"},
        {picture("truncated.jpg").string(), "image illisible : "},
        {picture("bomb.png").string(), "image illisible : image trop grande (30000 × 30000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        const std::string answer = import(c.source);
        // Matches only at position 0, so the "!" must come first and a successful import can't
        // pass.
        EXPECT_EQ(answer.rfind("!" + c.error_part, 0), 0u) << answer;
    }
    // Must run before the driver call below, whose successful import creates the folder.
    EXPECT_FALSE(fs::exists(core::avatar::avatars_dir()));  // not even the folder

    EXPECT_EQ(call("profile_avatar_import", R"({"source":5})")
                  .rfind("invalid args `source` for command `profile_avatar_import`", 0),
              0u);
    // Through the driver, on the same folders.
    const std::string answer = invoke("profile_avatar_import",
                                      R"({"source":)" + boost::json::serialize(boost::json::string(picture("wide.png").string())) + "}");
    ASSERT_EQ(answer.rfind("ok:\"", 0), 0u) << answer;
    // Exactly one file: the driver's process wrote to the folder this process reads, and the
    // refused imports left nothing there.
    EXPECT_EQ(avatar_count(), 1u);
}

}  // namespace
}  // namespace tavrelo::test
