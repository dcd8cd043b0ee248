// The live reader: ICY metadata split anywhere, titles, the decoder's hint,
// and the reader against stations of the test's own (titles at their
// offsets, a web page, reconnections and giving up, a stop).

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/audio_player/decoder_thread.hpp"
#include "core/audio_player/track_sources.hpp"
#include "core/radio/live_reader.hpp"
#include "helper/ffmpeg/av_handles.hpp"
#include "core/radio/live_station_support.hpp"
#include "support/log_capture.hpp"
#include "support/loopback_http_server.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

using namespace core::radio;
using namespace std::chrono_literals;

// Follows live audio from raw ICY bytes to a decoded frame. The first tests give literal bytes to
// the title parser, the demuxer and the format hint; the later ones start the reader against a
// loopback server inside the test. The reader fills a session while the test waits on a separate
// ready signal, which tells whether the start succeeded or failed. The started session is also the
// current one for the process, and the player's open finds it that way. Stations are declared
// before their server, so they outlive the handler that refers to them.
TEST(IcyStream, TitlesOfMetadataBlocks) {
    // The explicit lengths keep the zero padding, which a plain literal would lose. A title ends
    // at a quote followed by a semicolon, so the quotes in O'Brien stay, and an unclosed title
    // ends at the padding. A title of only blanks and a dash counts as none, and the key is
    // case-sensitive.
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {std::string("StreamTitle='Artist - Song';StreamUrl='';\0\0\0", 44), "Artist - Song"},
        {std::string("StreamTitle='News\0\0\0", 20), "News"},
        {"StreamTitle='  - ';", std::nullopt},
        {"StreamTitle='';", std::nullopt},
        {"StreamTitle='It''s O'Brien';", "It''s O'Brien"},
        {"StreamTitle='Caf\xE9';", "Caf\xC3\xA9"},          // Latin-1
        {"StreamTitle='Caf\xC3\xA9';", "Caf\xC3\xA9"},      // UTF-8 stays
        {"streamtitle='x';", std::nullopt},
    };
    for (const auto& [block, title] : cases) EXPECT_EQ(extract_stream_title(block), title) << block;
}

TEST(IcyStream, BlocksSplitAnywhereGiveTheSameAudioAndTitles) {
    std::string stream;
    std::string expected_audio;
    // Each run is 16 audio bytes and one metadata block. Run 1 has a single zero byte, an empty
    // block, which gives no title; hence titles at 16, 48 and 64 but none at 32.
    for (int run = 0; run < 4; ++run) {
        std::string audio(16, static_cast<char>('a' + run));
        stream += audio;
        expected_audio += audio;
        stream += run == 1 ? std::string(1, '\0') : IcyStation::metadata_block("T" + std::to_string(run));
    }
    const std::vector<std::pair<std::uint64_t, std::string>> expected_titles = {{16, "T0"}, {48, "T2"}, {64, "T3"}};
    // One-byte pieces cut through every block, and 16 ends the first piece right before a length
    // byte. The demuxer must carry its state from one call to the next.
    for (std::size_t piece : {1u, 2u, 16u, 17u, 33u, 1000u}) {
        IcyDemuxer demuxer(16);
        std::vector<std::uint8_t> audio;
        std::vector<std::pair<std::uint64_t, std::string>> titles;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            std::vector<std::uint8_t> chunk_audio;
            std::vector<std::pair<std::uint64_t, std::string>> chunk_titles;
            demuxer.feed(std::string_view(stream).substr(at, piece), chunk_audio, chunk_titles);
            // Offsets are relative to the audio of this call, so they are shifted by the audio
            // gathered so far. This has to come before the append below, or they would move too
            // far.
            for (auto& [offset, title] : chunk_titles) titles.emplace_back(audio.size() + offset, title);
            audio.insert(audio.end(), chunk_audio.begin(), chunk_audio.end());
        }
        EXPECT_EQ(std::string(audio.begin(), audio.end()), expected_audio) << piece;
        EXPECT_EQ(titles, expected_titles) << piece;
    }
    // Without an interval nothing is taken for metadata: the blocks pass through as audio.
    IcyDemuxer plain(std::nullopt);
    std::vector<std::uint8_t> audio;
    std::vector<std::pair<std::uint64_t, std::string>> titles;
    plain.feed(stream, audio, titles);
    EXPECT_EQ(audio.size(), stream.size());
    EXPECT_TRUE(titles.empty());
}

TEST(IcyStream, FormatHint) {
    // A known content type decides first, whatever its case, blanks or parameters. Otherwise the
    // extension in the address does, without query or fragment, and mp3 is the last resort.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"audio/aacp", "http://r/", "aac"},
        {" Audio/OGG ; x", "http://r/", "ogg"},
        {"", "http://r/live.opus?x=1", "ogg"},
        {"audio/wav", "http://r/stream", "mp3"},
        {"", "http://r/a.AACP#f", "aac"},
        {"audio/x-flac", "http://r/", "flac"},
    };
    for (const auto& [type, url, hint] : cases) EXPECT_EQ(live_format_hint(type, url), hint) << type << url;
}

// Five seconds of a 128 kbit/s MP3 stream as a station sends it: frames
// only, no tag.
const std::string& mp3_stream() {
    // Encoded once per process and then shared, so references to it stay valid across tests. The
    // file is read before the temporary folder goes away at the end of the lambda.
    static const std::string bytes = [] {
        TempDir dir;
        const auto path = dir / "stream.mp3";
        run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=5", "-c:a", "libmp3lame",
                     "-b:a", "128k", "-id3v2_version", "0", "-write_xing", "0", path.string()});
        return file_text(path);
    }();
    return bytes;
}

// The short reconnection step keeps the test that uses up every attempt quick.
LiveReaderTiming quick_live_timing() {
    LiveReaderTiming t;
    t.chunk_timeout = 2s;
    t.reconnect_step = 20ms;
    return t;
}

TEST(LiveReader, IcyStationGivesAudioTitlesAndBitrate) {
    IcyStation station;
    station.audio = mp3_stream();
    station.metaint = 1000;
    // More than twelve times the 16,000 bytes a second of real playback, so the waits below are
    // short.
    station.bytes_per_second = 200'000;
    station.extra_headers = {{"icy-br", "128,128"}};
    station.set_title("First Song");
    LoopbackHttpServer server([&](const SeenRequest& r, LoopbackConnection& c) { station.serve(r, c); });

    auto started = start_live_radio(server.url("/live"), std::nullopt, quick_live_timing());
    EXPECT_EQ(current_live_radio(), started.session);
    EXPECT_EQ(started.ready->wait(10s), StreamReady::Outcome::ready);
    EXPECT_EQ(started.session->format_hint(), "mp3");
    EXPECT_EQ(started.session->bitrate_kbps(), 128u);
    // With marks already present, the next wait can look at the last one without meeting an empty
    // list.
    ASSERT_TRUE(eventually([&] { return started.session->title_marks().size() >= 2; }));
    station.set_title("Second Song");
    ASSERT_TRUE(eventually([&] {
        auto marks = started.session->title_marks();
        return marks.back().title == "Second Song";
    }));
    auto marks = started.session->title_marks();
    // The first block follows 1,000 audio bytes. Offsets count audio only, without the metadata
    // bytes between, so each mark falls on a multiple of 1,000.
    EXPECT_EQ(marks.front().offset, 1000u);
    for (const auto& m : marks) EXPECT_EQ(m.offset % 1000, 0u);
    // The reader has to ask for metadata in its request.
    EXPECT_EQ(server.requests().at(0).headers.at("icy-metadata"), "1");
    end_station(started);
    station.stop = true;
}

// SHOUTcast servers' status line, with the usual ICY headers and with none.
TEST(LiveReader, IcyStatusLineStationsPlayWithTheirMetadata) {
    struct Case {
        const char* name;
        bool with_headers;
        const char* path;
        const char* hint;
    };
    // Both stations send MP3 bytes. The aac hint of the second can therefore only come from its
    // path, as it sends no content type.
    const Case cases[] = {{"ICY with headers", true, "/live", "mp3"}, {"ICY without headers", false, "/live.aac", "aac"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IcyStation station;
        station.audio = mp3_stream();
        station.metaint = 1000;
        station.bytes_per_second = 200'000;
        station.status_line = "ICY 200 OK";
        station.with_headers = c.with_headers;
        station.extra_headers = {{"icy-br", "128"}, {"icy-name", "Station"}};
        station.set_title("ICY Song");
        LoopbackHttpServer server([&](const SeenRequest& r, LoopbackConnection& conn) { station.serve(r, conn); });

        auto started = start_live_radio(server.url(c.path), std::nullopt, quick_live_timing());
        std::string failure;
        EXPECT_EQ(started.ready->wait(10s, &failure), StreamReady::Outcome::ready) << failure;
        EXPECT_EQ(started.session->format_hint(), c.hint);
        // 5,000 bytes are enough for the first title at 1,000 and for the read of 3,000 below to
        // be filled at once.
        ASSERT_TRUE(eventually([&] { return started.session->end_position() >= 5000; }));
        EXPECT_GT(mp3_stream().size(), 5000u);
        if (c.with_headers) {
            EXPECT_EQ(started.session->bitrate_kbps(), 128u);
            ASSERT_TRUE(eventually([&] { return !started.session->title_marks().empty(); }));
            EXPECT_EQ(started.session->title_marks().front().title, "ICY Song");
            EXPECT_EQ(started.session->title_marks().front().offset, 1000u);
        } else {
            // No metadata interval: every byte is audio.
            EXPECT_TRUE(started.session->title_marks().empty());
            std::uint64_t position = 0;
            std::vector<std::uint8_t> out(3000);
            EXPECT_EQ(started.session->read_at(position, out, nullptr), 3000u);
            // Equal from the very first byte: recognising the status line neither swallowed audio
            // nor left header text in it.
            EXPECT_EQ(std::string(out.begin(), out.end()), mp3_stream().substr(0, 3000));
        }
        end_station(started);
        station.stop = true;
    }
}

// Addresses that answer something else than audio, whatever their content
// type says: the start fails at once with the reason, no reconnection.
TEST(LiveReader, AStreamThatIsNotAudioFailsToStart) {
    std::string noise;
    // A generator with a fixed start value gives the same noise in every run. The unsigned
    // arithmetic wraps, and the byte is taken from higher bits because the low ones repeat
    // quickly. 40,000 bytes are more than the 32 KiB after which a stream is judged.
    for (std::uint32_t i = 0, x = 12345; i < 40'000; ++i) noise += static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    struct Case {
        const char* name;
        std::string body;
        const char* type;
    };
    // The feed already has a type that is not audio. The other two claim audio/mpeg, so only their
    // content can give them away.
    const Case cases[] = {
        {"a feed", "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>Podcast</title></channel></rss>",
         "application/rss+xml"},
        {"a page sent as audio", "<!DOCTYPE html><html><body>" + std::string(6000, 'p') + "</body></html>", "audio/mpeg"},
        {"noise sent as audio", noise, "audio/mpeg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer is complete and short for the feed, so the verdict cannot depend on receiving
        // 32 KiB.
        LoopbackHttpServer server([&](const SeenRequest&, LoopbackConnection& conn) {
            conn.respond(200, c.body, {{"Content-Type", c.type}});
        });
        auto started = start_live_radio(server.url("/"), std::nullopt, quick_live_timing());
        std::string failure;
        EXPECT_EQ(started.ready->wait(10s, &failure), StreamReady::Outcome::failed);
        EXPECT_EQ(failure, "cette adresse ne diffuse pas de l'audio");
        // A single request shows that the reader did not try again.
        EXPECT_EQ(server.request_count(), 1u);
        end_station(started);
    }
    // A stream that keeps sending noise is judged after its first 32 KiB.
    IcyStation station;
    station.audio = noise;
    // At this pace 32,768 bytes take less than a tenth of a second, far inside the 10-second wait.
    station.bytes_per_second = 400'000;
    LoopbackHttpServer server([&](const SeenRequest& r, LoopbackConnection& conn) { station.serve(r, conn); });
    auto started = start_live_radio(server.url("/"), std::nullopt, quick_live_timing());
    std::string failure;
    EXPECT_EQ(started.ready->wait(10s, &failure), StreamReady::Outcome::failed);
    EXPECT_EQ(failure, "cette adresse ne diffuse pas de l'audio");
    end_station(started);
    station.stop = true;
}

TEST(LiveReader, AWebPageGivesUpAtOnce) {
    LogCapture log;
    // The type is recognised with its charset parameter, and the reason differs from the one for
    // content that is not audio.
    LoopbackHttpServer server([](const SeenRequest&, LoopbackConnection& c) {
        c.respond(200, "<html></html>", {{"Content-Type", "text/html; charset=UTF-8"}});
    });
    auto started = start_live_radio(server.url("/"), 64u, quick_live_timing());
    std::string failure;
    EXPECT_EQ(started.ready->wait(10s, &failure), StreamReady::Outcome::failed);
    EXPECT_EQ(failure, "cette adresse est une page web, pas un flux audio");
    EXPECT_EQ(server.request_count(), 1u);
    // The log line may come slightly after the ready signal, so it is waited for.
    EXPECT_TRUE(eventually([&] { return log.contains("📻 Radio perdue : cette adresse est une page web, pas un flux audio"); }));
    // A failed start is told by the ready signal and the log; the session itself records no
    // failure. A loss after a good start, as in the next test, is recorded there.
    EXPECT_FALSE(started.session->failure());
    end_station(started);
}

TEST(LiveReader, ReconnectsFiveTimesThenFailsAfterItsAudio) {
    LogCapture log;
    // Atomic because the handler counts on the server's side while the test reads the value.
    std::atomic<int> calls{0};
    LoopbackHttpServer server([&](const SeenRequest&, LoopbackConnection& c) {
        // The first answer sends a little audio and ends; later ones fail.
        if (calls++ == 0)
            c.respond(200, mp3_stream().substr(0, 3000), {{"Content-Type", "audio/mpeg"}});
        else
            c.respond(503, "down");
    });
    auto started = start_live_radio(server.url("/s"), std::nullopt, quick_live_timing());
    EXPECT_EQ(started.ready->wait(10s), StreamReady::Outcome::ready);
    ASSERT_TRUE(eventually([&] { return started.session->failure().has_value(); }));
    // The reason is that of the last attempts, not the end of the first transfer.
    EXPECT_EQ(*started.session->failure(), "radio injoignable : HTTP 503");
    // After the audio: one silent reconnection, then five logged ones.
    EXPECT_EQ(calls.load(), 7);
    // The silent reconnection leaves no line here, so the list starts at 1/5.
    std::vector<std::string> reconnections;
    for (const auto& m : log.messages("tavrelo_lib::core::radio::live"))
        if (m.starts_with("📻 Reconnexion")) reconnections.push_back(m);
    EXPECT_EQ(reconnections, (std::vector<std::string>{"📻 Reconnexion à la radio (1/5)", "📻 Reconnexion à la radio (2/5)",
                                                       "📻 Reconnexion à la radio (3/5)", "📻 Reconnexion à la radio (4/5)",
                                                       "📻 Reconnexion à la radio (5/5)"}));
    // The retained audio still plays out, then the failure.
    std::uint64_t position = 0;
    std::vector<std::uint8_t> out(4096);
    // 4,096 bytes are asked for and 3,000 are there: the failure does not cut off the audio that
    // came before it. The next read finds nothing left and throws.
    EXPECT_EQ(started.session->read_at(position, out, nullptr), 3000u);
    EXPECT_THROW(started.session->read_at(position, out, nullptr), std::runtime_error);
    end_station(started);
}

TEST(LiveReader, AStopEndsTheReaderQuietly) {
    IcyStation station;
    station.audio = mp3_stream();
    station.bytes_per_second = 50'000;
    LoopbackHttpServer server([&](const SeenRequest& r, LoopbackConnection& c) { station.serve(r, c); });
    auto started = start_live_radio(server.url("/"), std::nullopt, quick_live_timing());
    ASSERT_EQ(started.ready->wait(10s), StreamReady::Outcome::ready);
    // The stop goes through the process-wide session. The test still holds its own pointer, so it
    // can look at the session afterwards.
    stop_live_radio();
    EXPECT_FALSE(current_live_radio());
    EXPECT_TRUE(started.session->stopped());
    // The transfer ends: the size stops growing and no reconnection comes.
    ASSERT_TRUE(eventually([&] {
        // At 50,000 bytes a second a running transfer would add about 10,000 bytes in this pause,
        // so an unchanged size means that it ended.
        const auto end = started.session->end_position();
        std::this_thread::sleep_for(200ms);
        return started.session->end_position() == end;
    }));
    // With a step of 20 ms a reconnection would have had time to show during the pause above.
    EXPECT_EQ(station.connections.load(), 1u);
    station.stop = true;
}

// The player's open of the live source and its first decoded frame: the
// codec's name, or empty when no frame came.
std::string first_live_frame_codec() {
    // No session is passed: the fixed live path leads to the current one, so a station must be
    // started before this call.
    auto opened = core::audio_player::open_track_reader(core::audio_player::select_track_source(
        std::string(core::audio_player::kLiveRadioPath), core::audio_player::AudioQualityProfile::High));
    const AVCodec* codec = avcodec_find_decoder(opened.codec_parameters().codec_id);
    helper::ffmpeg::CodecContextPtr context(avcodec_alloc_context3(codec));
    // FFmpeg reports errors as negative values. The empty result then differs from the expected
    // codec name and fails the test.
    if (avcodec_parameters_to_context(context.get(), &opened.codec_parameters()) < 0 ||
        avcodec_open2(context.get(), codec, nullptr) < 0)
        return {};
    // The handles free the packet and the frame on every way out.
    helper::ffmpeg::PacketPtr packet(av_packet_alloc());
    helper::ffmpeg::FramePtr frame(av_frame_alloc());
    AVFormatContext* format = opened.format();
    // Reading ends on an error or at the end of the stream; while the station runs, it waits for
    // more audio.
    while (av_read_frame(format, packet.get()) >= 0) {
        const bool ours = packet->stream_index == opened.stream_index();
        // A packet that is refused or gives no frame yet is no failure. The first one may be
        // damaged by the mid-frame start, and a decoder may need several packets, so the loop goes
        // on.
        const bool decoded = ours && avcodec_send_packet(context.get(), packet.get()) >= 0 &&
                             avcodec_receive_frame(context.get(), frame.get()) >= 0;
        // Released before the return and before the next read, which would otherwise overwrite a
        // packet still holding its data.
        av_packet_unref(packet.get());
        if (decoded) return codec->name;
    }
    return {};
}

// A station joined mid-frame, as a listener joins one: a burst of 40 KB,
// then a trickle. The player opens it from the burst, with the demuxer the
// content type and the first bytes agree on, or by a probe bounded to 32 KiB
// when they disagree (FFmpeg's own probe waits for 128 KiB of an MP3).
TEST(LiveReader, AStationJoinedMidFrameOpensFromItsFirstBurst) {
    // Static because the cases below only keep references to the audio.
    static const std::string adts = [] {
        TempDir dir;
        const auto path = dir / "stream.aac";
        // ADTS puts a header on each AAC frame, so a listener can join at a later frame.
        run_process({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=5", "-c:a", "aac", "-b:a",
                     "128k", "-f", "adts", path.string()});
        return file_text(path);
    }();
    // The first two cases agree in type and bytes, so the demuxer is known. In the third the type
    // says AAC while the bytes are MP3: no demuxer is fixed, yet the MP3 decoder must still be
    // found.
    struct Case {
        const char* name;
        const std::string& audio;
        const char* type;
        const char* codec;
        bool known;  // the demuxer is taken without a probe
    } cases[] = {{"MP3 as audio/mpeg", mp3_stream(), "audio/mpeg", "mp3float", true},
                 {"AAC as audio/aac", adts, "audio/aac", "aac", true},
                 {"MP3 sent as audio/aac", mp3_stream(), "audio/aac", "mp3float", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        IcyStation station;
        // An MP3 frame at this bitrate is about 418 bytes, so dropping 51 starts the stream inside
        // the first one.
        station.audio = c.audio.substr(51);
        station.content_type = c.type;
        // 40,000 bytes cover a probe of 32,768 but not one of 131,072.
        station.burst_bytes = 40'000;
        station.metaint = 1000;
        // The limit of 52,000 below leaves 12,000 bytes after the burst, about three seconds of
        // trickle. Waiting for 128 KiB would take over twenty seconds and pass it.
        station.bytes_per_second = 4'000;
        LoopbackHttpServer server([&](const SeenRequest& r, LoopbackConnection& conn) { station.serve(r, conn); });
        auto started = start_live_radio(server.url("/live"), std::nullopt, quick_live_timing());
        ASSERT_EQ(started.ready->wait(10s), StreamReady::Outcome::ready);
        EXPECT_EQ(started.session->known_demuxer().has_value(), c.known);
        // Runs while the station is still current, since the helper finds the session through the
        // process.
        EXPECT_EQ(first_live_frame_codec(), c.codec);
        // Decoded before the trickle brought much more than the burst.
        EXPECT_LT(started.session->end_position(), 52'000u);
        end_station(started);
        station.stop = true;
    }
}

}  // namespace
}  // namespace tavrelo::test
