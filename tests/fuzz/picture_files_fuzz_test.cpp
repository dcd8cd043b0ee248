// Cover and avatar pictures under the mutation driver: the guarded decode
// (open_picture with every pixel read), the thumbnail job, the AirPlay
// now-playing cover and the avatar import, on mutated small pictures made
// by ffmpeg at set-up (JPEG, PNG, WebP, GIF, BMP). The first byte of an
// input picks the file name's extension where a file is read, since the
// avatar import chooses its decoder by it; the rest is the picture.

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include "core/avatar/avatar_image.hpp"
#include "fuzz/mutation_driver.hpp"
#include "helper/library/thumbnail_helper.hpp"
#include "helper/vips/cover_jpeg.hpp"
#include "helper/vips/picture.hpp"
#include "support/pictures.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test::fuzz {
namespace {

constexpr std::array<std::string_view, 5> kPictureFuzzExtensions = {"jpg", "png", "webp", "gif", "bmp"};

const TempDir& picture_fuzz_dir() {
    static const TempDir dir;  // kept for the whole run
    return dir;
}

// Thrown (it is no std::exception, so the driver counts a finding) when a
// picture path answers success without its output: a thumbnail or avatar
// not written, or a cover that is no JPEG.
struct PictureFuzzBreach {};

// One small picture per format, led by its extension's index; made once
// for the three targets.
const std::vector<std::string>& picture_fuzz_seeds() {
    static const std::vector<std::string> seeds = [] {
        std::vector<std::string> made;
        for (std::size_t i = 0; i < kPictureFuzzExtensions.size(); ++i) {
            const auto file = picture_fuzz_dir() / ("seed." + std::string(kPictureFuzzExtensions[i]));
            if (!make_picture(file, 24 + static_cast<int>(i), 16, i % 2 ? "" : "teal")) continue;
            const auto bytes = file_bytes(file);
            made.push_back(static_cast<char>(i) + std::string(bytes.begin(), bytes.end()));
        }
        return made;
    }();
    return seeds;
}

bool picture_fuzz_is_jpeg(const std::vector<std::uint8_t>& bytes) {
    return bytes.size() >= 4 && bytes[0] == 0xFF && bytes[1] == 0xD8;
}

std::span<const std::uint8_t> picture_fuzz_bytes(std::string_view input) {
    return {reinterpret_cast<const std::uint8_t*>(input.data()), input.size()};
}

std::string picture_fuzz_write(std::string_view input, std::string_view stem) {
    const auto extension = kPictureFuzzExtensions[static_cast<unsigned char>(input[0]) % kPictureFuzzExtensions.size()];
    const std::string path = (picture_fuzz_dir() / (std::string(stem) + "." + std::string(extension))).string();
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(input.data() + 1, static_cast<std::streamsize>(input.size() - 1));
    return path;
}

const std::vector<std::string> kPictureFuzzTokens = {
    std::string("\xff\xd8\xff\xe0", 4), std::string("\xff\xc0\0\x11\x08", 5), std::string("\xff\xda", 2),
    std::string("\xff\xd9", 2), "\x89PNG\r\n\x1a\n", "IHDR", "IDAT", "IEND", "PLTE", "tRNS", "RIFF", "WEBPVP8 ",
    "VP8L", "VP8X", "ALPH", "GIF89a", "GIF87a", "NETSCAPE2.0", std::string("\x21\xf9\x04", 3), "BM",
    std::string("\x28\0\0\0", 4), std::string("\x7c\0\0\0", 4), std::string("\0\0\0\0", 4),
    std::string("\xff\xff\xff\x7f", 4), std::string("\xff\xff", 2), "<svg", "%PDF"};

std::vector<FuzzTarget> picture_fuzz_targets() {
    return {
        {"cover_pictures",
         [](std::string_view input) {
             // Every pixel decoded once, as the tag writer does with a new
             // picture, then the AirPlay cover of the same bytes.
             std::string shape;
             try {
                 helper::vips::PictureInfo info;
                 const helper::vips::Image image = helper::vips::open_picture(picture_fuzz_bytes(input), &info);
                 double mean = 0;
                 shape = vips_avg(image.get(), &mean, nullptr) == 0 ? "décodé" : "illisible";
             } catch (const std::exception& e) {
                 shape = "refus " + std::string(e.what()).substr(0, 20);
             }
             const auto cover = helper::vips::make_cover_jpeg(picture_fuzz_bytes(input), 48);
             if (const auto* jpeg = std::get_if<std::vector<std::uint8_t>>(&cover)) {
                 if (!picture_fuzz_is_jpeg(*jpeg)) throw PictureFuzzBreach{};
                 return shape + " pochette";
             }
             return shape + " " + std::get<std::string>(cover).substr(0, 20);
         },
         picture_fuzz_seeds(),
         kPictureFuzzTokens},
        {"thumbnails",
         [](std::string_view input) {
             if (input.empty()) return std::string("vide");
             const std::string source = picture_fuzz_write(input, "source");
             const auto target = picture_fuzz_dir() / "miniature.jpg";
             std::filesystem::remove(target);
             helper::library::rebuild_thumbnail_job(target.string(), source, 20);
             if (!std::filesystem::exists(target)) return std::string("aucune");
             if (!picture_fuzz_is_jpeg(file_bytes(target))) throw PictureFuzzBreach{};
             return std::string("miniature");
         },
         picture_fuzz_seeds(),
         kPictureFuzzTokens},
        {"avatar_images",
         [](std::string_view input) {
             if (input.empty()) return std::string("vide");
             const std::string source = picture_fuzz_write(input, "avatar");
             const auto folder = picture_fuzz_dir() / "avatars";
             std::string made;
             try {
                 made = core::avatar::import_avatar_image(source, folder);
             } catch (const core::avatar::AvatarError& e) {
                 return "refus " + std::string(e.what()).substr(0, 24);
             }
             const bool written = std::filesystem::exists(made);
             std::filesystem::remove(made);
             if (!written) throw PictureFuzzBreach{};
             return std::string("avatar ") + std::filesystem::path(source).extension().string();
         },
         picture_fuzz_seeds(),
         kPictureFuzzTokens},
    };
}

class PictureParserFuzz : public ::testing::TestWithParam<std::string> {};

TEST_P(PictureParserFuzz, MutatedPicturesEndWithoutFinding) { run_named_target(picture_fuzz_targets(), GetParam()); }

INSTANTIATE_TEST_SUITE_P(Targets, PictureParserFuzz, ::testing::Values("cover_pictures", "thumbnails", "avatar_images"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
}  // namespace tavrelo::test::fuzz
