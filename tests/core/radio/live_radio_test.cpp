// The live session: retention, title marks, reads with their deadline,
// failure and stop, moves inside the window, the pause clock and going live.

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/radio/live_radio.hpp"
#include "support/test_support.hpp"

namespace tavrelo::test {
namespace {

using namespace core::radio;
using namespace std::chrono_literals;

// Drives a live session directly with made-up bytes, without a station. One side appends audio,
// fails or stops the session; the other reads at a position that the caller holds. Both work on
// one retained window addressed by offsets from the start of the stream, which keep growing as old
// bytes drop out. The pattern made here counts up and wraps after 255, so bytes out of order show
// in a comparison.
std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t first = 0) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
    return out;
}

// A read that succeeds gives the marker text, so a missing failure shows up as a plain text
// mismatch.
std::string read_error(LiveRadioSession& s, std::uint64_t& position) {
    std::vector<std::uint8_t> out(16);
    try {
        s.read_at(position, out, nullptr);
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

TEST(LiveRadioSession, RetentionFollowsTheBitrate) {
    // 128 kbit/s is 16,000 bytes a second, so the limit holds 1,800 seconds. At 400 kbit/s the
    // same time would need 90,000,000 bytes, and the limit is capped at 80 MiB.
    EXPECT_EQ(retention_limit(128), 28'800'000u);
    EXPECT_EQ(retention_limit(0), 7'200'000u);
    EXPECT_EQ(retention_limit(400), 83'886'080u);

    LiveRadioSession s("http://r/", 0);
    // Title offsets count from the start of the pushed chunk; the session turns them into stream
    // offsets.
    s.push_audio(bytes(4'000'000), {{0, "zero"}, {100, "hundred"}});
    s.push_audio(bytes(3'000'000), {{1'000'000, "later"}});  // at offset 5,000,000
    // 7,000,000 bytes are still under the limit of 7,200,000, so nothing has been dropped.
    EXPECT_EQ(s.base_offset(), 0u);
    s.push_audio(bytes(4'200'000), {});
    // 11,200,000 appended, 7,200,000 kept: the window starts at 4,000,000.
    EXPECT_EQ(s.base_offset(), 4'000'000u);
    EXPECT_EQ(s.end_position(), 11'200'000u);
    auto marks = s.title_marks();
    // The mark at 100 lies before the window but is kept, as its title still applies at 4,000,000.
    // The mark at 0 was already replaced by it.
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].offset, 100u);
    EXPECT_EQ(marks[1].offset, 5'000'000u);

    // A reader left behind the window jumps to its start; bytes wrap in the
    // ring and still come out in order.
    std::uint64_t position = 10;
    std::vector<std::uint8_t> out(7'200'000);
    // One read may return less than asked, so the loop goes on until the whole window is out.
    std::size_t got = 0;
    while (got < out.size()) got += s.read_at(position, std::span(out).subspan(got), nullptr);
    EXPECT_EQ(position, 11'200'000u);
    EXPECT_EQ(s.read_position(), 11'200'000u);
    auto all = bytes(4'200'000);
    EXPECT_TRUE(std::equal(all.begin(), all.end(), out.end() - 4'200'000));
}

TEST(LiveRadioSession, ReadsWaitFailAndStop) {
    LiveRadioSession s("http://r/", 128);
    s.set_read_deadline(300ms);
    std::uint64_t position = 0;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(read_error(s, position), "la radio n'envoie plus rien");
    // Only a lower bound is checked, since a busy machine may wake the reader later.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);

    s.set_read_deadline(20s);
    std::thread writer([&] {
        std::this_thread::sleep_for(50ms);
        s.push_audio(bytes(5, 1));
    });
    std::vector<std::uint8_t> out(16);
    // The read returns as soon as some bytes are there; it does not wait to fill all 16.
    EXPECT_EQ(s.read_at(position, out, nullptr), 5u);
    writer.join();

    // A failure comes after the retained bytes.
    s.push_audio(bytes(3));
    s.fail("radio injoignable : x");
    EXPECT_EQ(s.read_at(position, out, nullptr), 3u);
    EXPECT_EQ(read_error(s, position), "radio injoignable : x");

    // A stop ends every read at once, waiting ones included.
    LiveRadioSession t("http://r/", 0);
    t.push_audio(bytes(10));
    // This position is the end of the audio, so the read has to wait. 99 cannot be a result with a
    // 16-byte buffer, so a 0 afterwards was written by the read.
    std::uint64_t at = 10;
    std::size_t waited = 99;
    std::thread reader([&] { waited = t.read_at(at, out, nullptr); });
    std::this_thread::sleep_for(20ms);
    t.stop();
    // The join comes before the check because the thread writes this variable.
    reader.join();
    EXPECT_EQ(waited, 0u);
    std::uint64_t from_start = 0;
    EXPECT_EQ(t.read_at(from_start, out, nullptr), 0u);  // although bytes remain
}

TEST(LiveRadioSession, SourceMovesOnlyInsideTheWindow) {
    auto s = std::make_shared<LiveRadioSession>("http://r/", 0);
    s->push_audio(bytes(7'300'000));  // window 100,000 … 7,300,000
    auto source = live_radio_source(s, 100'000);
    using O = helper::files::SeekOrigin;
    EXPECT_FALSE(source->seekable());
    EXPECT_FALSE(source->length());
    // The end of the window is itself a valid position: the next read waits there for new audio.
    EXPECT_EQ(source->seek(O::Start, 7'300'000), 7'300'000u);
    EXPECT_EQ(source->seek(O::Current, -7'200'000), 100'000u);
    // The three refusals are one byte before the window, a move from the end, which a source
    // without length does not offer, and 100,000 - 100,001 = -1.
    for (auto [origin, offset] : {std::pair{O::Start, std::int64_t(99'999)}, std::pair{O::End, std::int64_t(0)},
                                  std::pair{O::Current, std::int64_t(-100'001)}}) {
        try {
            source->seek(origin, offset);
            ADD_FAILURE() << offset;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "flux en direct");
        }
    }
    // A refused move leaves the position where it was.
    EXPECT_EQ(source->seek(O::Current, 0), 100'000u);
}

TEST(LiveRadioSession, StartPointsPauseClockAndStatus) {
    LiveRadioSession s("http://r/", 64);
    s.push_audio(bytes(100'000), {{0, "First"}, {60'000, "Second"}});
    EXPECT_EQ(s.take_start_position(), 0u);  // a fresh opening: the oldest byte
    s.go_live();                              // two seconds at 64 kbit/s before the end
    EXPECT_EQ(s.take_start_position(), 100'000u - 16'000u);
    EXPECT_EQ(s.take_start_position(), 0u);  // once only

    const auto t0 = std::chrono::steady_clock::now();
    // Times are passed in, so the test needs no real waiting. The pauses run from 0 to 10 and from
    // 20 to 40 seconds, 30 in all.
    s.note_paused(true, t0);
    s.note_paused(true, t0 + 5s);  // keeps the first start
    s.note_paused(false, t0 + 10s);
    s.note_paused(false, t0 + 11s);  // no running pause: nothing
    s.note_paused(true, t0 + 20s);
    s.note_paused(false, t0 + 40s);
    EXPECT_EQ(s.paused_total(), 30s);

    // One byte before the second mark the first title still holds; at 60,000 exactly the second
    // one takes over.
    s.set_read_position(59'999);
    auto status = s.status(t0 + 41s);
    EXPECT_EQ(status.title, "First");
    EXPECT_EQ(status.bitrate_kbps, 64u);
    EXPECT_EQ(status.behind, 30s);
    EXPECT_FALSE(status.paused);
    s.note_paused(true, t0 + 50s);
    s.set_read_position(60'000);
    status = s.status(t0 + 52s);
    EXPECT_EQ(status.title, "Second");
    // The 30 seconds of finished pauses plus 2 of the running one, from 50 to 52.
    EXPECT_EQ(status.behind, 32s);
    EXPECT_TRUE(status.paused);
    s.go_live();
    // Going live clears both the total and the running pause; otherwise this would be 40 seconds.
    EXPECT_EQ(s.status(t0 + 60s).behind, 0s);
    EXPECT_FALSE(s.paused_since());
}

}  // namespace
}  // namespace tavrelo::test
