/*
 * Checks how a track becomes the record meant for an AirPlay receiver: title, scaled cover and
 * duration. The tests call airplay_now_playing_main directly instead of starting a thread, then
 * empty the pending slot it fills. A process-wide counter says which announcement is the newest,
 * so it is raised before the call and its new value passed in. Pictures are made by ffmpeg and
 * measured by ffprobe, so both programs and metaflac must be installed.
 */
#include "core/network_player/airplay/now_playing.hpp"

#include <fstream>

#include "core/audio_player/decoder_support.hpp"
#include "core/network_player/airplay/session.hpp"
#include "core/network_player/renderer_media.hpp"
#include "helper/vips/cover_jpeg.hpp"
#include "support/test_support.hpp"

namespace airplay = tavrelo::core::network_player::airplay;
namespace np = tavrelo::core::network_player;
using tavrelo::test::run_process;
using tavrelo::test::shell_quote;

namespace {

// A path that cannot be opened gives an empty vector, not an error, because the iterators then
// start at the end.
std::vector<std::uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "WxH" of a picture, read by ffprobe.
std::string picture_size(const std::vector<std::uint8_t>& bytes, const std::string& scratch) {
    // The unnamed stream is closed at the end of this statement, which flushes the bytes to disk
    // before ffprobe opens the file.
    std::ofstream(scratch, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                   static_cast<std::streamsize>(bytes.size()));
    auto r = run_process({"/bin/sh", "-c",
                          "ffprobe -v error -show_entries stream=codec_name,width,height -of csv=p=0:s=x " +
                              shell_quote(scratch)});
    // The separator is an x, so codec, width and height come out as mjpegx600x400 on the first
    // line.
    return r.out.substr(0, r.out.find('\n'));
}

// ffmpeg picks the format from the extension of the path, so the same helper makes PNG and PPM
// files; -y lets a loop reuse one name.
std::string make_picture(const std::string& path, const char* size) {
    auto r = run_process({"/bin/sh", "-c",
                          std::string("ffmpeg -v error -f lavfi -i testsrc=s=") + size + " -frames:v 1 -y " +
                              shell_quote(path)});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return path;
}

}  // namespace

TEST(NowPlaying, TitlesFallBackToTheStem) {
    struct Case {
        const char* path;
        std::optional<std::string> title;
    } cases[] = {{"/m/song.flac", "song"}, {"/m/a.b.flac", "a.b"}, {"/m/.hidden", ".hidden"}, {"/m/plain", "plain"},
                 {"/", std::nullopt}};
    // The cut is at the last dot, so a.b.flac gives a.b; a leading dot starts no extension, and
    // the root has no file name to give.
    for (const auto& c : cases) EXPECT_EQ(np::media_title_stem(c.path), c.title) << c.path;
}

TEST(NowPlaying, TheRecordCarriesTheDmapTextsTheCoverWithin600AndTheDuration) {
    tavrelo::test::TempDir dir;
    const auto track = (dir / "abc.flac").string();
    tavrelo::test::make_audio(track, "-c:a flac", 1.0);
    auto r = run_process({"metaflac", "--set-tag=ARTIST=", "--import-picture-from=" +
                                                               make_picture((dir / "c.png").string(), "1200x800"),
                          track});
    ASSERT_EQ(r.exit_code, 0) << r.err;

    // fetch_add returns the old value, so one is added to get the number the counter now holds; a
    // lower one would count as outdated.
    const auto generation = airplay::now_playing_counter().fetch_add(1) + 1;
    airplay::airplay_now_playing_main(track, generation);
    auto record = airplay::take_pending_now_playing();
    ASSERT_TRUE(record);
    // Only the title (the stem): the empty artist gives no item.
    const std::vector<std::uint8_t> dmap{0x6D, 0x6C, 0x69, 0x74, 0, 0, 0, 0x0B, 0x6D, 0x69,
                                         0x6E, 0x6D, 0,    0,    0, 3, 0x61, 0x62, 0x63};
    // Whole-vector equality also fails on an extra item, which is how an empty artist would show.
    EXPECT_EQ(record->dmap, dmap);
    ASSERT_TRUE(record->duration);
    EXPECT_NEAR(*record->duration, 1.0, 0.01);
    ASSERT_TRUE(record->cover);
    EXPECT_EQ(picture_size(*record->cover, (dir / "out.jpg").string()), "mjpegx600x400");
    EXPECT_FALSE(airplay::take_pending_now_playing());

    // After a newer announcement the older thread stores nothing.
    airplay::now_playing_counter().fetch_add(1);
    airplay::airplay_now_playing_main(track, generation);
    EXPECT_FALSE(airplay::take_pending_now_playing());
}

TEST(NowPlaying, CoversAreScaledToTheSideAndBadPicturesRefused) {
    tavrelo::test::TempDir dir;
    struct Case {
        const char* size;
        const char* expected;
    } cases[] = {{"300x300", "mjpegx600x600"}, {"600x600", "mjpegx600x600"}, {"1200x800", "mjpegx600x400"}};
    // The longer side becomes 600 in both directions: 300x300 is enlarged, 1200x800 is halved.
    for (const auto& c : cases) {
        auto png = read_all(make_picture((dir / "p.png").string(), c.size));
        auto jpeg = tavrelo::helper::vips::make_cover_jpeg(png, 600);
        ASSERT_TRUE(std::holds_alternative<std::vector<std::uint8_t>>(jpeg)) << c.size;
        EXPECT_EQ(picture_size(std::get<0>(jpeg), (dir / "o.jpg").string()), c.expected);
    }
    // Junk, a format outside the picture set (a real PPM that the decoding
    // library would read), and a GIF of a few bytes that declares
    // 65,535 × 65,535 pixels (17 GB decoded): each refused before any pixel
    // is allocated.
    const auto ppm = read_all(make_picture((dir / "p.ppm").string(), "10x10"));
    // 65,535 × 65,535 is about 4.29 billion pixels; at 4 bytes each that makes the 17 GB.
    const std::vector<std::uint8_t> huge_gif{'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0,
                                             0, 0, 0, 0xFF, 0xFF, 0xFF,
                                             0x2C, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0,
                                             0x02, 0x02, 0x4C, 0x01, 0x00, 0x3B};
    struct Refusal {
        std::vector<std::uint8_t> bytes;
        const char* text;
    };
    const Refusal refusals[] = {
        {{1, 2, 3, 4, 5}, "image invalide : format d'image non pris en charge"},
        {{ppm.begin(), ppm.end()}, "image invalide : format d'image non pris en charge"},
        {huge_gif, "image invalide : image trop grande : 65535 × 65535"},
    };
    for (const auto& r : refusals) {
        auto refused = tavrelo::helper::vips::make_cover_jpeg(r.bytes, 600);
        ASSERT_TRUE(std::holds_alternative<std::string>(refused)) << r.text;
        EXPECT_EQ(std::get<1>(refused), r.text);
    }
}

TEST(NowPlaying, WithoutASessionAnAnnouncementDoesNothing) {
    // Earlier tests in this process may have moved the counter, so it is compared with its own
    // earlier value, not with zero.
    const auto before = airplay::now_playing_counter().load();
    airplay::announce_airplay_now_playing("/m/song.flac");
    EXPECT_EQ(airplay::now_playing_counter().load(), before);
}
