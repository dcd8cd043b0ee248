// Episode downloads and their reader against a real nginx of the test on
// 127.0.0.1: a throttled answer with ranges, whose far reads come from
// ranged blocks, and one that ignores ranges (max_ranges 0), whose far
// reads wait for the download itself; seeks of the player's reader into an
// MP3 still downloading.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <span>
#include <sstream>

#include "core/audio_player/decoder_thread.hpp"
#include "core/podcast/download_registry.hpp"
#include "helper/ffmpeg/av_handles.hpp"
#include "support/log_capture.hpp"
#include "support/must_run.hpp"
#include "support/nginx_server.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::podcast {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::NginxServer;

std::string read_at(helper::files::ByteSource& reader, std::uint64_t at, std::size_t size) {
    // A read may stop short (at the end of a block, of the bytes on disk):
    // the reader is asked again until `size` bytes or the end.
    std::vector<std::uint8_t> buf(size);
    reader.seek(helper::files::SeekOrigin::Start, static_cast<std::int64_t>(at));
    std::size_t got = 0;
    while (got < size) {
        const std::size_t n = reader.read(std::span(buf).subspan(got));
        if (n == 0) break;
        got += n;
    }
    return std::string(reinterpret_cast<const char*>(buf.data()), got);
}

struct Watched {
    std::shared_ptr<ProgressiveDownload> download;
    std::shared_ptr<std::promise<DownloadOutcome>> done = std::make_shared<std::promise<DownloadOutcome>>();
};

Watched start_watched(const std::string& url, const fs::path& dest) {
    Watched w;
    w.download = start_download(url, dest.string(), std::nullopt,
                                [done = w.done](const DownloadOutcome& o) { done->set_value(o); });
    return w;
}

TEST(NginxDownload, FarReadsComeFromRangedBlocksWhileTheDownloadIsThrottled) {
    test::TempDir dir;
    NginxServer nginx("1m");
    const std::string body = test::patterned_bytes(8 * 1024 * 1024);
    std::ofstream(nginx.root() / "e.mp3", std::ios::binary) << body;

    const fs::path dest = dir / "Show" / "e.mp3";
    auto w = start_watched(nginx.url("/ranged/e.mp3"), dest);
    auto outcome = w.done->get_future();
    ASSERT_TRUE(test::eventually([&] { return w.download->progress().bytes_written > 0; }));
    auto opened = open_active_download(dest.string());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->reader->length(), body.size());

    // The near bytes as the download brings them, the far ones by range.
    EXPECT_TRUE(read_at(*opened->reader, 100, 4000) == body.substr(100, 4000));
    const std::uint64_t far = 6 * 1024 * 1024 + 12'345;
    EXPECT_TRUE(read_at(*opened->reader, far, 2000) == body.substr(far, 2000));
    EXPECT_NE(w.download->chunk(far >> helper::download::chunk_shift), nullptr);
    // The last block was fetched ahead for the demuxers that read the end first.
    EXPECT_TRUE(test::eventually([&] { return w.download->chunk((body.size() - 1) >> helper::download::chunk_shift) != nullptr; }));
    EXPECT_LT(w.download->progress().bytes_written, far);

    cancel(*w.download);
    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(outcome.get().error, "téléchargement annulé");
    EXPECT_FALSE(fs::exists(dest.string() + ".part"));
    EXPECT_FALSE(fs::exists(dest));
}

TEST(NginxDownload, WithoutRangesFarReadsWaitForTheDownloadWhichCompletes) {
    test::TempDir dir;
    NginxServer nginx("1m");
    const std::string body = test::patterned_bytes(1'600'000);
    std::ofstream(nginx.root() / "w.mp3", std::ios::binary) << body;

    const fs::path dest = dir / "Show" / "w.mp3";
    auto w = start_watched(nginx.url("/whole/w.mp3"), dest);
    auto outcome = w.done->get_future();
    ASSERT_TRUE(test::eventually([&] { return w.download->progress().bytes_written > 0; }));
    auto opened = open_active_download(dest.string());
    ASSERT_TRUE(opened);
    const std::uint64_t far = 1'500'000;
    EXPECT_TRUE(read_at(*opened->reader, far, 50'000) == body.substr(far, 50'000));
    EXPECT_FALSE(w.download->ranged_ok());  // a whole answer to a range: ranges are given up

    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(outcome.get().ok());
    EXPECT_TRUE(test::file_text(dest) == body);
    EXPECT_FALSE(fs::exists(dest.string() + ".part"));
    EXPECT_EQ(w.download->progress().total_len, body.size());
}

// Seeks the player's reader of a download to `seconds` and answers where the
// first decoded frame after it starts, in seconds, and the bytes of the
// download on disk once it came.
struct LandedSeek {
    double frame_seconds = -1;
    std::uint64_t written_then = 0;
};
LandedSeek seek_in_download(const fs::path& dest, const ProgressiveDownload& download, double seconds) {
    LandedSeek landed;
    auto opened = open_active_download(dest.string());
    if (!opened) return landed;
    audio_player::TrackSource source;
    source.source = std::move(opened->reader);
    source.hint = "mp3";
    source.downloading = true;
    auto reader = audio_player::open_track_reader(std::move(source));
    AVFormatContext* format = reader.format();
    const int stream = reader.stream_index();
    const AVCodec* decoder = avcodec_find_decoder(reader.codec_parameters().codec_id);
    helper::ffmpeg::CodecContextPtr codec(avcodec_alloc_context3(decoder));
    avcodec_parameters_to_context(codec.get(), &reader.codec_parameters());
    if (avcodec_open2(codec.get(), decoder, nullptr) < 0) return landed;
    const AVRational base = format->streams[stream]->time_base;
    const std::int64_t target = av_rescale_q(static_cast<std::int64_t>(seconds * AV_TIME_BASE), AV_TIME_BASE_Q, base);
    if (av_seek_frame(format, stream, target, AVSEEK_FLAG_BACKWARD) < 0) return landed;
    helper::ffmpeg::PacketPtr packet(av_packet_alloc());
    helper::ffmpeg::FramePtr frame(av_frame_alloc());
    while (av_read_frame(format, packet.get()) >= 0) {
        const bool ours = packet->stream_index == stream;
        if (ours && avcodec_send_packet(codec.get(), packet.get()) == 0 &&
            avcodec_receive_frame(codec.get(), frame.get()) == 0) {
            landed.frame_seconds = static_cast<double>(frame->best_effort_timestamp) * av_q2d(base);
            landed.written_then = download.progress().bytes_written;
            break;
        }
        av_packet_unref(packet.get());
    }
    return landed;
}

// A seek far beyond the downloaded part of an MP3 (constant bitrate, and
// variable with its Xing table) lands there at once by a ranged request
// while the throttled download goes on from the start.
TEST(NginxDownload, SeeksIntoAnMp3AheadOfItsDownloadLandByRange) {
    test::TempDir dir;
    NginxServer nginx("100k");
    struct Case {
        const char* name;
        std::vector<std::string> encoding;
    } cases[] = {{"cbr.mp3", {"-b:a", "32k"}}, {"vbr.mp3", {"-q:a", "7"}}};
    for (const auto& c : cases) {
        std::vector<std::string> argv{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i",
                                      "sine=frequency=440:duration=900", "-ac", "1", "-c:a", "libmp3lame"};
        argv.insert(argv.end(), c.encoding.begin(), c.encoding.end());
        argv.push_back((nginx.root() / c.name).string());
        test::must_run(argv);
        const std::uint64_t size = fs::file_size(nginx.root() / c.name);

        const fs::path dest = dir / "Show" / c.name;
        auto w = start_watched(nginx.url(std::string("/ranged/") + c.name), dest);
        auto outcome = w.done->get_future();
        ASSERT_TRUE(test::eventually([&] { return w.download->progress().bytes_written > 0; }));
        const auto landed = seek_in_download(dest, *w.download, 800.0);
        EXPECT_NEAR(landed.frame_seconds, 800.0, 1.0) << c.name;
        // The download was still far from the target's bytes.
        EXPECT_LT(landed.written_then, size / 2) << c.name;
        EXPECT_TRUE(w.download->ranged_ok()) << c.name;
        EXPECT_FALSE(w.download->progress().error) << c.name;

        cancel(*w.download);
        ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
    }
}

// A server that ignores ranges: the seek waits for the download to reach the
// target, lands right, and the log says why it waited.
TEST(NginxDownload, SeeksIntoAnMp3WithoutRangesWaitForTheDownload) {
    test::TempDir dir;
    NginxServer nginx("2m");
    test::must_run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=frequency=440:duration=900", "-ac", "1",
                    "-c:a", "libmp3lame", "-b:a", "32k", (nginx.root() / "w.mp3").string()});
    const std::uint64_t size = fs::file_size(nginx.root() / "w.mp3");
    test::LogCapture log;
    const fs::path dest = dir / "Show" / "w.mp3";
    auto w = start_watched(nginx.url("/whole/w.mp3"), dest);
    auto outcome = w.done->get_future();
    ASSERT_TRUE(test::eventually([&] { return w.download->progress().bytes_written > 0; }));
    const auto landed = seek_in_download(dest, *w.download, 800.0);
    EXPECT_NEAR(landed.frame_seconds, 800.0, 1.0);
    EXPECT_GT(landed.written_then, size * 8 / 10);
    EXPECT_FALSE(w.download->ranged_ok());
    EXPECT_TRUE(log.contains("[podcasts] requêtes partielles inutilisables : lecture au fil du téléchargement"));
    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
    EXPECT_TRUE(outcome.get().ok());
}

}  // namespace
}  // namespace tavrelo::core::podcast
