/*
 * Exercises the byte-level output of the AirPlay helpers and the two pieces of state that threads
 * share: the clock anchor and the selected receiver. Expected bytes are written out by hand or,
 * for metadata blocks, decoded by a separate Python process, so the encoder is not checked against
 * itself. NTP results are turned back into integers or Unix seconds by small helpers before they
 * are compared. The threaded cases look for one common anchor address and for receiver records
 * that are never a mix of two selections.
 */
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/network_player/airplay/dmap.hpp"
#include "core/network_player/airplay/ntp_clock.hpp"
#include "core/network_player/airplay/selected_receiver.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::network_player::airplay {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The buffer starts with a byte of its own to show that fields are appended. The length is four
// bytes, big-endian, and counts the payload only: "Album" gives 0, 0, 0, 5.
TEST(WriteDmapField, AppendsTagLengthAndPayload) {
    Bytes buffer = {0xAA};
    write_dmap_field(buffer, "asal", std::string_view("Album"));
    EXPECT_EQ(buffer, (Bytes{0xAA, 'a', 's', 'a', 'l', 0, 0, 0, 5, 'A', 'l', 'b', 'u', 'm'}));
    write_dmap_field(buffer, "minm", std::string_view());
    // An empty payload still writes its header: 1 + 8 + 5 = 14 bytes before, then four tag bytes
    // and four zero length bytes make 22.
    EXPECT_EQ(buffer.size(), 14u + 8u);

    // A tag must have exactly four characters. The refusal has to come before anything is
    // appended, so the size stays at 22.
    EXPECT_THROW(write_dmap_field(buffer, "min", std::string_view("x")), std::invalid_argument);
    EXPECT_EQ(buffer.size(), 22u);
}

// A payload whose length does not fit 32 bits is refused, not written with
// a wrapped length. The 4 GiB are reserved address space, never touched.
TEST(WriteDmapField, RefusesAPayloadAbove4GiB) {
    // 2^32 is the first size past the largest 32-bit length; cut to 32 bits it would be written as
    // 0.
    const std::size_t size = std::size_t{1} << 32;
    void* region = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    Bytes buffer = {1, 2};
    EXPECT_THROW(write_dmap_field(buffer, "minm", std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(region), size)),
                 std::length_error);
    // The length check precedes the tag write, otherwise a half-written header would be left
    // behind the 1 and 2.
    EXPECT_EQ(buffer, (Bytes{1, 2}));
    ::munmap(region, size);
}

// The block read back by Python's struct module, field by field.
std::string python_fields(const Bytes& block) {
    test::TempDir dir;
    std::ofstream(dir / "block", std::ios::binary).write(reinterpret_cast<const char*>(block.data()),
                                                           static_cast<std::streamsize>(block.size()));
    // '>4sI' reads a four-byte tag and a big-endian 32-bit length. Only mlit is walked as a
    // container; other bodies must be valid UTF-8. A short body trips the assert, Python exits
    // non-zero, and the caller's exit code check reports the traceback.
    const char* script = R"(
import struct, sys
data = open(sys.argv[1], 'rb').read()
def walk(data, depth):
    out = []
    while data:
        tag, n = struct.unpack('>4sI', data[:8])
        body = data[8:8 + n]
        assert len(body) == n
        if tag == b'mlit':
            out.append('mlit[' + ','.join(walk(body, depth + 1)) + ']')
        else:
            out.append(tag.decode() + '=' + body.decode('utf-8'))
        data = data[8 + n:]
    return out
print(';'.join(walk(data, 0)), end='')
)";
    const auto r = test::run_process({"/usr/bin/python3", "-c", script, (dir / "block").string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.out;
}

TEST(TrackMetadataBlock, MlitAroundThePresentFields) {
    struct Case {
        std::optional<std::string_view> title, artist, album;
        std::string fields;
    };
    // An absent value and an empty one are treated alike: the field is left out. Fields keep the
    // order title, artist, album, and the mlit container is written even with nothing inside.
    // "Été" is five bytes in UTF-8, so a length counted in characters would break the Python walk.
    const Case cases[] = {
        {"Song", "Artist", "Album", "mlit[minm=Song,asar=Artist,asal=Album]"},
        {"Été", std::nullopt, "", "mlit[minm=Été]"},
        {std::nullopt, "", std::nullopt, "mlit[]"},
        {"", "A", "B", "mlit[asar=A,asal=B]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(python_fields(track_metadata_block(c.title, c.artist, c.album)), c.fields);

    // Container header, minm header and the five letters of "Title": 21 bytes.
    EXPECT_EQ(track_metadata_block("Title", std::nullopt, std::nullopt).size(), 8u + 8u + 5u);
    EXPECT_EQ(track_metadata_block(std::nullopt, std::nullopt, std::nullopt), (Bytes{'m', 'l', 'i', 't', 0, 0, 0, 0}));
}

// Each byte is widened to unsigned before the shift, since a byte of 0x80 or more shifted by 24
// would not fit a signed int.
std::uint32_t be32(const NtpTimestamp& t, std::size_t at) {
    return (std::uint32_t{t[at]} << 24) | (std::uint32_t{t[at + 1]} << 16) | (std::uint32_t{t[at + 2]} << 8) | t[at + 3];
}

// Takes off the 2208988800 seconds between 1900 and 1970 and scales the fraction by 2^32. It holds
// for timestamps before the 2036 wrap, after which the seconds restart at 0.
double as_unix_seconds(const NtpTimestamp& t) {
    return static_cast<double>(be32(t, 0)) - 2208988800.0 + static_cast<double>(be32(t, 4)) / 4294967296.0;
}

TEST(NtpTimestamp, SecondsSince1900AndBinaryFraction) {
    struct Case {
        std::int64_t seconds;
        std::uint64_t nanos;
        std::uint32_t ntp_seconds, fraction;
    };
    // The fraction is nanos * 2^32 / 10^9, rounded down: 999'999'999 gives 4294967291.7 and is
    // stored as 4294967291. Nanoseconds of a full second or more carry over, so 1.25 s becomes one
    // second and 2^30. 2'085'978'496 + 2'208'988'800 is exactly 2^32, which leaves 0 in the
    // seconds word.
    const Case cases[] = {
        {0, 500'000'000, 2'208'988'800u, 2'147'483'648u},
        {0, 0, 2'208'988'800u, 0},
        {0, 999'999'999, 2'208'988'800u, 4'294'967'291u},
        {0, 1'250'000'000, 2'208'988'801u, 1'073'741'824u},  // carry
        {2'085'978'496, 0, 0, 0},                            // 2036: the era wraps
        {-2'208'988'800, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto t = ntp_timestamp(c.seconds, c.nanos);
        EXPECT_EQ(be32(t, 0), c.ntp_seconds) << c.seconds << " " << c.nanos;
        EXPECT_EQ(be32(t, 4), c.fraction) << c.seconds << " " << c.nanos;
    }
}

TEST(NtpNow, AgreesWithPythonTimeAndNeverGoesBack) {
    // Python's reading is taken between the two of ours, so it must lie between them, give or take
    // 10 ms.
    const double before = as_unix_seconds(ntp_now());
    const auto r = test::run_process({"/usr/bin/python3", "-c", "import time; print(repr(time.time()))"});
    const double after = as_unix_seconds(ntp_now());
    // Checked before parsing, because std::stod throws on the empty output of a failed run.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const double python = std::stod(r.out);
    EXPECT_LE(before, python + 0.01);
    EXPECT_GE(after, python - 0.01);

    auto previous = ntp_now();
    for (int i = 0; i < 200'000; ++i) {
        const auto now = ntp_now();
        // Pairs compare seconds first and the fraction second, so a carry into the next second
        // still counts as forward. Equal neighbours are allowed.
        ASSERT_GE(std::make_pair(be32(now, 0), be32(now, 4)), std::make_pair(be32(previous, 0), be32(previous, 4)));
        previous = now;
    }
}

TEST(NtpClockAnchor, WallClockReadingBecomesUnixTime) {
    using namespace std::chrono;
    const auto monotonic = steady_clock::now();
    struct Case {
        nanoseconds since_epoch;
        std::int64_t seconds;
        std::uint32_t nanos;
    } cases[] = {
        {nanoseconds(1'700'000'000'123'456'700), 1'700'000'000, 123'456'700},
        {nanoseconds(999'999'999), 0, 999'999'999},
        {nanoseconds(0), 0, 0},
        {nanoseconds(-1), 0, 0},  // a clock set before 1970 reads as the epoch
        {duration_cast<nanoseconds>(-hours(24 * 365 * 10)), 0, 0},
    };
    for (const auto& c : cases) {
        // The cast to the clock's own duration is explicit because system_clock may tick more
        // coarsely than a nanosecond.
        const auto anchor =
            make_ntp_clock_anchor(system_clock::time_point(duration_cast<system_clock::duration>(c.since_epoch)), monotonic);
        EXPECT_EQ(anchor.unix_seconds, c.seconds) << c.since_epoch.count();
        EXPECT_EQ(anchor.unix_nanoseconds, c.nanos) << c.since_epoch.count();
        // The monotonic reading is passed through untouched, also when the wall clock was clamped
        // to the epoch.
        EXPECT_EQ(anchor.monotonic, monotonic);
    }
}

// Threads that need the anchor first at the same moment all get the one
// taken, and it never changes afterwards.
TEST(NtpClockAnchor, OneAnchorForEveryThread) {
    constexpr int kThreads = 8;
    // Holds the threads in a spin until all are created, so that their first calls fall as close
    // together as possible.
    std::atomic<bool> go = false;
    std::vector<const NtpClockAnchor*> seen(kThreads);
    std::vector<NtpClockAnchor> values(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            // Each thread writes only its own slot, so the vectors need no lock; join makes the
            // results visible to the test thread. The copy keeps the values as first seen, for
            // comparison with a later read.
            seen[i] = &ntp_clock_anchor();
            values[i] = *seen[i];
        });
    go = true;
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        // Equal addresses prove a single object, equal values that no thread saw it half filled.
        EXPECT_EQ(seen[i], seen[0]);
        EXPECT_EQ(values[i].unix_seconds, values[0].unix_seconds);
        EXPECT_EQ(values[i].unix_nanoseconds, values[0].unix_nanoseconds);
        EXPECT_EQ(values[i].monotonic, values[0].monotonic);
    }
    const auto& later = ntp_clock_anchor();
    EXPECT_EQ(later.unix_seconds, values[0].unix_seconds);
    EXPECT_EQ(later.monotonic, values[0].monotonic);
    EXPECT_GE(as_unix_seconds(ntp_now()), static_cast<double>(later.unix_seconds));
}

TEST(CurrentAirPlayReceiver, CopiesTheSelectedOne) {
    // The selection outlives a single call, so the test clears it first and again at the end.
    select_airplay_receiver(std::nullopt);
    EXPECT_EQ(current_airplay_receiver(), std::nullopt);

    AirPlayReceiver a{"airplay:00AA@Salon", "Salon", "AudioAccessory", {192, 168, 1, 20}, 7000, true, true, false, false};
    AirPlayReceiver b{"airplay:00BB@Cuisine", "Cuisine", "", {10, 0, 0, 2}, 5000, false, false, false, false};
    select_airplay_receiver(a);
    EXPECT_EQ(current_airplay_receiver(), a);

    // Readers during concurrent selections only ever see a whole record.
    std::atomic<bool> stop = false;
    std::thread writer([&] {
        // Cycles through b, a and no selection, so the reader meets changes between two records as
        // well as to and from none.
        for (int i = 0; !stop; ++i)
            select_airplay_receiver(i % 3 == 2 ? std::nullopt : std::optional(i % 3 ? a : b));
    });
    for (int i = 0; i < 20'000; ++i) {
        const auto seen = current_airplay_receiver();
        // a and b differ in their strings, address and port, so a record mixed from both would
        // equal neither.
        ASSERT_TRUE(!seen || *seen == a || *seen == b);
    }
    stop = true;
    writer.join();
    select_airplay_receiver(std::nullopt);
}

}  // namespace
}  // namespace tavrelo::core::network_player::airplay
