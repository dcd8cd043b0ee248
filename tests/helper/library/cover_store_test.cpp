/*
 * Checks that album covers are stored under the MD5 of the bytes given, and that only large ones
 * are re-encoded on the way. Each storing test uses a temporary root, then compares the stored
 * file byte for byte or asks ffprobe for its codec and size. Inputs are chosen around 600,000
 * bytes, the size from which a reduction is attempted.
 */
#include "helper/library/cover_store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "support/test_support.hpp"

namespace fs = std::filesystem;
namespace lib = tavrelo::helper::library;
using tavrelo::test::run_process;
using tavrelo::test::TempDir;

namespace {

std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// "<width>x<height>" of a picture, read by ffprobe.
std::string dimensions(const fs::path& p) {
    auto r = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height",
                          "-of", "csv=s=x:p=0", p.string()});
    // Keeps the first line only; with no newline, find returns npos and the whole output is kept.
    return r.out.substr(0, r.out.find('\n'));
}

std::string codec(const fs::path& p) {
    auto r = run_process({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name",
                          "-of", "csv=p=0", p.string()});
    return r.out.substr(0, r.out.find('\n'));
}

TEST(StoreAlbumCover, SameBytesGiveOneFileNamedByTheirDigest) {
    TempDir dir;
    const std::vector<std::uint8_t> bytes = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'};
    const auto path = lib::store_album_cover(dir.path(), bytes);
    // MD5 of "not a pic", written as the file's name.
    auto md5 = run_process({"sh", "-c", "printf 'not a pic' | md5sum | cut -c1-32"}).out;
    // Drops the newline printed by cut, which would otherwise end up inside the expected file
    // name.
    md5.pop_back();
    EXPECT_EQ(path, (dir / "albums" / "full" / (md5 + ".jpg")).string());
    EXPECT_EQ(read_bytes(path), bytes);

    std::vector<std::future<std::string>> racers;
    for (int i = 0; i < 4; ++i)
        racers.push_back(std::async(std::launch::async, [&] { return lib::store_album_cover(dir.path(), bytes); }));
    // get() rethrows whatever a racing call threw, so a failure in a thread fails the test as
    // well.
    for (auto& r : racers) EXPECT_EQ(r.get(), path);
    // Counting entries also catches a temporary file left behind by one of the racers.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "albums" / "full"), {}), 1);
}

TEST(StoreAlbumCover, LargePicturesAreReducedUnderTheDigestOfTheGivenBytes) {
    TempDir dir;
    const auto big = dir / "big.png";
    // Noise does not compress: a 2000 × 1000 PNG of several megabytes.
    auto r = run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "nullsrc=s=2000x1000,geq=random(1)*255:128:128",
                          "-frames:v", "1", big.string()});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto bytes = read_bytes(big);
    // Below this size the picture would be stored untouched and the checks on the reduction would
    // fail for the wrong reason.
    ASSERT_GE(bytes.size(), 600'000u);

    const auto stored = lib::store_album_cover(dir.path(), bytes);
    EXPECT_EQ(codec(stored), "mjpeg");
    // The longer side goes from 2000 to 1500, a factor of 0.75, and the height follows from 1000
    // to 750.
    EXPECT_EQ(dimensions(stored), "1500x750");
    EXPECT_LT(fs::file_size(stored), bytes.size());

    // A small picture is kept as it came.
    const auto small = dir / "small.png";
    // A flat 3000 × 3000 picture has more pixels than the noise but compresses far better: the
    // byte count decides, not the dimensions.
    ASSERT_EQ(run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "color=c=red:s=3000x3000", "-frames:v",
                           "1", small.string()})
                  .exit_code,
              0);
    const auto small_bytes = read_bytes(small);
    ASSERT_LT(small_bytes.size(), 600'000u);
    EXPECT_EQ(read_bytes(lib::store_album_cover(dir.path(), small_bytes)), small_bytes);
}

TEST(ShrinkCoverBytes, RefusesWhatItCannotOrNeedNotReduce) {
    EXPECT_FALSE(lib::shrink_cover_bytes(std::vector<std::uint8_t>(700'000, 0x55)));  // not a picture
    // One byte under the size from which covers are reduced.
    EXPECT_FALSE(lib::shrink_cover_bytes(std::vector<std::uint8_t>(599'999, 0x55)));
}

TEST(StoreAlbumCover, AnUnwritableRootIsAnError) {
    TempDir dir;
    std::ofstream(dir / "file") << "x";
    const std::vector<std::uint8_t> bytes = {1, 2, 3};
    // The root is a regular file, so no folder can be created beneath it, whatever rights the test
    // runs with.
    EXPECT_THROW(lib::store_album_cover(dir / "file", bytes), std::system_error);
}

}  // namespace
