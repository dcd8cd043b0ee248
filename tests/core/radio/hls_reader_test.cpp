// Live HLS: transport streams cut by ffmpeg demultiplexed as ffmpeg itself
// copies their audio, packed audio behind an ID3 tag, and the reader's walk
// over playlists that a server of the test's own renews.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/radio/hls.hpp"
#include "core/radio/live_reader.hpp"
#include "core/radio/live_station_support.hpp"
#include "helper/files/byte_source.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

using namespace core::radio;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Bytes are held in a std::string so that they compare directly with the output of run_process().
std::string slurp(const fs::path& path) {
    auto bytes = helper::files::read_regular_file(path.string());
    return {bytes.begin(), bytes.end()};
}

// ffmpeg cuts 8 s of a sine into 2 s segments of `codec` in `dir`.
void cut_hls(const fs::path& dir, const std::string& codec, const std::string& extra = "") {
    // A list size of 0 keeps all segments in the playlist, and the vod type closes it with an end
    // mark. `extra` enters the shell command unquoted, so it can hold several options.
    auto r = run_process({"/bin/sh", "-c",
                          "ffmpeg -v error -f lavfi -i sine=frequency=440:sample_rate=44100:duration=8 -c:a " + codec +
                              " -b:a 128k -f hls -hls_time 2 -hls_list_size 0 -hls_playlist_type vod " + extra +
                              " -hls_segment_filename " + shell_quote((dir / "seg%d.ts").string()) + " " +
                              shell_quote((dir / "index.m3u8").string())});
    // A fatal assertion in a helper leaves only the helper; the calling test carries on.
    ASSERT_EQ(r.exit_code, 0) << r.err;
}

// ffmpeg's own copy of a segment's audio stream.
std::string ffmpeg_copy(const fs::path& segment, const char* format) {
    // The mp3 muxer would otherwise add an ID3 tag and a Xing header that are not in the segment's
    // own stream, and the byte comparison would fail.
    auto r = run_process({"/bin/sh", "-c",
                          "ffmpeg -v error -i " + shell_quote(segment.string()) + " -map 0:a -c copy " +
                              (std::string(format) == "mp3" ? "-id3v2_version 0 -write_xing 0 " : "") + "-f " + format +
                              " -"});
    return r.out;
}

std::string demux(const std::string& body) {
    auto out = demux_mpeg_ts({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()});
    return {out.begin(), out.end()};
}

TEST(HlsDemux, TransportStreamsGiveWhatFfmpegCopies) {
    // Each tuple holds the encoder name, the container ffmpeg copies into, and the hint the
    // demuxer should report.
    for (auto [codec, format, hint] : {std::tuple{"aac", "adts", "aac"}, std::tuple{"libmp3lame", "mp3", "mp3"}}) {
        TempDir dir;
        cut_hls(dir.path(), codec);
        // The second segment is given alone to a fresh demuxer, which must therefore find the
        // stream layout inside that segment.
        const std::string body = slurp(dir / "seg1.ts");
        const std::string reference = ffmpeg_copy(dir / "seg1.ts", format);
        // Without this check, a failed copy and a demuxer that yields nothing would compare as
        // equal.
        ASSERT_FALSE(reference.empty());
        TsDemuxer demuxer;
        std::vector<std::uint8_t> out;
        demuxer.demux({reinterpret_cast<const std::uint8_t*>(body.data()), body.size()}, out);
        EXPECT_EQ(demuxer.hint(), hint);
        const std::string got(out.begin(), out.end());
        EXPECT_EQ(got, reference) << codec;

        // Stray bytes between packets are skipped byte by byte.
        std::string garbled = body.substr(0, 188 * 3) + "xyz" + body.substr(188 * 3);
        // The stray bytes follow byte 564, the end of the third 188-byte packet, so each later
        // sync byte sits three bytes late. The audio must still come out unchanged.
        EXPECT_EQ(demux(garbled), got) << codec;
    }
    // Hostile packets: adaptation fields past the packet, PES headers past
    // the buffer, a body shorter than a packet.
    std::string packet(188, '\xFF');
    packet[0] = 0x47;
    // These bits announce an adaptation field followed by payload. The length set next is 200,
    // although only 183 bytes remain after the 4-byte header and the length byte itself.
    packet[3] = 0x30;
    packet[4] = static_cast<char>(200);
    EXPECT_TRUE(demux(packet + packet).empty());
    // The explicit length keeps the zero byte, which would otherwise end the string at two bytes.
    EXPECT_TRUE(demux(std::string("\x47\x40\x00", 3)).empty());
}

TEST(HlsDemux, PackedAudioSyncAndWaits) {
    // ID3 sizes use seven bits per byte: 02 01 is 2 * 128 + 1 = 257 bytes of tag body. With the
    // 10-byte header the audio starts at 267.
    std::string tagged = std::string("ID3\x04\x00\x00\x00\x00\x02\x01", 10) + std::string(257, 'x') + "\xFF\xF1rest";
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(tagged.data()), tagged.size());
    EXPECT_EQ(id3_tag_size(bytes), 267u);
    EXPECT_FALSE(looks_like_mpeg_ts(bytes));
    EXPECT_EQ(audio_sync_hint(bytes.subspan(267)), "aac");
    // FF FB is an MPEG audio Layer III sync. FF 10 has the first byte but not the sync bits of the
    // second.
    const std::uint8_t mp3[] = {0xFF, 0xFB}, other[] = {0xFF, 0x10};
    EXPECT_EQ(audio_sync_hint(mp3), "mp3");
    EXPECT_FALSE(audio_sync_hint(other));

    LiveReaderTiming timing;
    // The wait is half the duration, held between 1 s and 10 s: 6 gives 3 s, 30 would give 15 and
    // is cut to 10, and 1 is raised to 1 s. Infinity takes the upper bound and NaN the lower,
    // which needs care because comparisons with NaN are false.
    const std::pair<double, std::chrono::milliseconds> waits[] = {
        {10, 5s}, {30, 10s}, {1, 1s}, {6, 3s}, {1.0 / 0.0, 10s}, {0.0 / 0.0, 1s}};
    for (auto [duration, wait] : waits) EXPECT_EQ(hls_reload_wait(duration, timing), wait) << duration;
}

// Shortens the waits so that retries and reloads fit well inside the tests' time limits. Equal
// minimum and maximum fix the reload wait at 50 ms, whatever duration the playlist states.
LiveReaderTiming quick() {
    LiveReaderTiming t;
    t.reconnect_step = 20ms;
    t.hls_retry = 20ms;
    t.hls_reload_min = 50ms;
    t.hls_reload_max = 50ms;
    return t;
}

std::vector<std::uint8_t> drain(LiveRadioSession& session) {
    // Sized once, so bytes that arrive later are not read; the caller drains only after the
    // broadcast has ended. The loop relies on read_at() to advance `position`, as nothing here
    // does.
    std::vector<std::uint8_t> all(session.end_position());
    std::uint64_t position = 0;
    std::size_t got = 0;
    while (got < all.size()) got += session.read_at(position, std::span(all).subspan(got), nullptr);
    return all;
}

// Serves the files of a folder, and the master playlist of the test.
struct HlsFolder {
    // The folder and the master text are declared before the server, so they outlive it; its
    // handler reads both through this.
    fs::path dir;
    std::string master;
    LoopbackHttpServer server{[this](const SeenRequest& r, LoopbackConnection& c) {
        if (r.target == "/master.m3u8") return c.respond(200, master, {{"Content-Type", "application/vnd.apple.mpegurl"}});
        // The leading slash has to go, because joining an absolute path would replace `dir`
        // instead of extending it.
        const fs::path file = dir / r.target.substr(1);
        if (!fs::exists(file)) return c.respond(404, "");
        c.respond(200, slurp(file), {{"Content-Type", file.extension() == ".m3u8" ? "application/x-mpegURL" : "video/mp2t"}});
    }};
};

TEST(HlsReader, AFinishedBroadcastPlaysItsLastSegmentsThenStops) {
    TempDir dir;
    cut_hls(dir.path(), "aac");
    HlsFolder folder{dir.path(), {}};
    // The better variant is listed second, and the first leads to a playlist that does not exist.
    // The 136 kbps checked below is the bandwidth of the chosen variant, 136000, divided by 1000.
    folder.master = "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=96000,CODECS=\"mp4a.40.5\"\nnone.m3u8\n"
                    "#EXT-X-STREAM-INF:BANDWIDTH=136000,CODECS=\"mp4a.40.2\"\nindex.m3u8\n";
    LogCapture log;
    auto started = start_live_radio(folder.server.url("/master.m3u8"), std::nullopt, quick());
    ASSERT_EQ(started.ready->wait(10s), StreamReady::Outcome::ready);
    // The end mark of the playlist is reported through failure(), so a normal end is awaited in
    // the same way as a loss.
    ASSERT_TRUE(eventually([&] { return started.session->failure().has_value(); }));
    EXPECT_EQ(*started.session->failure(), "la radio a terminé sa diffusion");
    EXPECT_TRUE(log.contains("📻 Radio HLS perdue : la radio a terminé sa diffusion"));
    EXPECT_EQ(started.session->format_hint(), "aac");
    EXPECT_EQ(started.session->bitrate_kbps(), 136u);
    // The last three segments listed are fetched, in order, once.
    std::size_t listed = 0;
    while (fs::exists(dir / ("seg" + std::to_string(listed) + ".ts"))) ++listed;
    // Also protects the unsigned `listed - 3` below from wrapping around.
    ASSERT_GE(listed, 3u);
    std::vector<std::string> segments, wanted;
    for (const auto& r : folder.server.requests())
        if (r.target.ends_with(".ts")) segments.push_back(r.target);
    std::string expected;
    // Builds the wanted request order and the wanted audio together, so a segment that is skipped,
    // repeated or swapped shows up in both comparisons.
    for (std::size_t i = listed - 3; i < listed; ++i) {
        wanted.push_back("/seg" + std::to_string(i) + ".ts");
        expected += ffmpeg_copy(dir / wanted.back().substr(1), "adts");
    }
    EXPECT_EQ(segments, wanted);
    auto audio = drain(*started.session);
    EXPECT_EQ(std::string(audio.begin(), audio.end()), expected);
    end_station(started);
}

// Playlists that lead nowhere: each is refused after a few requests.
TEST(HlsReader, SelfListingLoopingAndDeepMastersAreRefusedAfterAFewFetches) {
    LoopbackHttpServer server([](const SeenRequest& r, LoopbackConnection& c) {
        auto master = [&](const std::string& variant) {
            c.respond(200, "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=64000\n" + variant + "\n",
                      {{"Content-Type", "application/vnd.apple.mpegurl"}});
        };
        if (r.target == "/self.m3u8") return master("self.m3u8");
        if (r.target == "/a.m3u8") return master("b.m3u8");
        // A loop over two playlists, which a check against the current address alone would miss.
        if (r.target == "/b.m3u8") return master("a.m3u8");
        // std::stoi() stops at the dot, so "/deep1.m3u8" leads to deep2 and so on. No address
        // repeats, so only the nesting limit can end this chain, not the loop check.
        if (r.target.starts_with("/deep")) return master("deep" + std::to_string(std::stoi(r.target.substr(5)) + 1) + ".m3u8");
        if (r.target == "/many.m3u8") {
            std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
            for (int i = 0; i < 100'000; ++i) text += "#EXTINF:2,\n" + std::to_string(i) + ".aac\n";
            return c.respond(200, text, {{"Content-Type", "application/vnd.apple.mpegurl"}});
        }
        c.respond(404, "");
    });
    const std::pair<const char*, const char*> cases[] = {
        {"/self.m3u8", "liste HLS qui renvoie à elle-même"},
        {"/a.m3u8", "liste HLS qui renvoie à elle-même"},
        {"/deep1.m3u8", "trop de listes HLS imbriquées"},
        {"/many.m3u8", "liste HLS trop longue"},  // 100,000 segments
    };
    for (const auto& [path, text] : cases) {
        SCOPED_TRACE(path);
        // The server is shared by the four cases, so each one counts from its own starting point.
        const auto before = server.request_count();
        auto started = start_live_radio(server.url(path), std::nullopt, quick());
        std::string failure;
        ASSERT_EQ(started.ready->wait(10s, &failure), StreamReady::Outcome::failed);
        EXPECT_EQ(failure, text);
        // The first answer, which shows the address is HLS, and the masters.
        EXPECT_LE(server.request_count() - before, kHlsMaxNesting + 1);
        end_station(started);
    }
}

TEST(HlsReader, FragmentedMp4IsRefusedBeforeAnyAudio) {
    TempDir dir;
    // The segments still carry .ts names although they hold fragmented MP4, so their names do not
    // give the format away.
    cut_hls(dir.path(), "aac", "-hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4");
    HlsFolder folder{dir.path(), {}};
    auto started = start_live_radio(folder.server.url("/index.m3u8"), std::nullopt, quick());
    std::string failure;
    ASSERT_EQ(started.ready->wait(10s, &failure), StreamReady::Outcome::failed);
    EXPECT_EQ(failure, "HLS en fragments MP4 : pas encore pris en charge");
    end_station(started);
}

TEST(HlsReader, SequenceNumbersPickTheNewSegments) {
    std::mutex mutex;
    std::string playlist;
    // Sequence number, file name and title all carry the same number, so a fetched path or a title
    // mark shows which segment it came from.
    auto set_playlist = [&](std::uint64_t first, int count) {
        std::string text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" + std::to_string(first) + "\n";
        for (int i = 0; i < count; ++i)
            text += "#EXTINF:2,Song " + std::to_string(first + i) + "\n" + std::to_string(first + i) + ".aac\n";
        // The server's handler reads the playlist under the same mutex; the text is built
        // beforehand so that the lock covers only the assignment.
        std::lock_guard lock(mutex);
        playlist = text;
    };
    // Lists 100 to 105, of which a newly started reader takes the last three: 103, 104 and 105.
    set_playlist(100, 6);
    std::atomic<bool> fail_107{true};
    LoopbackHttpServer server([&](const SeenRequest& r, LoopbackConnection& c) {
        if (r.target == "/live.m3u8") {
            std::lock_guard lock(mutex);
            return c.respond(200, playlist, {{"Content-Type", "application/vnd.apple.mpegurl"}});
        }
        // exchange() returns true only the first time, so segment 107 fails once and then
        // succeeds.
        if (r.target == "/107.aac" && fail_107.exchange(false)) return c.respond(500, "");
        // FF F1 is an ADTS sync, enough for the format to be recognized as aac; the rest of the
        // body is only the path.
        c.respond(200, "\xFF\xF1" + r.target, {{"Content-Type", "audio/aac"}});
    });
    auto started = start_live_radio(server.url("/live.m3u8"), std::nullopt, quick());
    ASSERT_EQ(started.ready->wait(10s), StreamReady::Outcome::ready);
    // The renewal must wait for the first three segments, or the reader might start on the new
    // list and take its last three instead.
    ASSERT_TRUE(eventually([&] { return started.session->title_marks().size() == 3; }));
    // Now 102 to 107 are listed. Segments 103 to 105 appear again and must not be fetched twice,
    // so only 106 and 107 are new and the marks grow from three to five.
    set_playlist(102, 6);
    ASSERT_TRUE(eventually([&] { return started.session->title_marks().size() == 5; }));
    std::vector<std::string> fetched;
    for (const auto& r : server.requests())
        if (!r.target.ends_with(".m3u8")) fetched.push_back(r.target);
    // 107 failed once and was fetched again while still listed.
    EXPECT_EQ(fetched, (std::vector<std::string>{"/103.aac", "/104.aac", "/105.aac", "/106.aac", "/107.aac", "/107.aac"}));
    auto marks = started.session->title_marks();
    EXPECT_EQ(marks.back().title, "Song 107");
    EXPECT_EQ(started.session->format_hint(), "aac");
    end_station(started);
}

}  // namespace
}  // namespace tavrelo::test
