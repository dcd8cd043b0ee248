#include "helper/uuid/uuid_v7.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cstring>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>

namespace tavrelo::helper::uuid {

namespace {

using UuidBytes = std::array<std::uint8_t, 16>;

// The time and counter of the last id, so that ids never go backwards when
// the clock does and two ids of one millisecond still sort in the order
// they were made.
struct V7Clock {
    std::mutex mutex;
    std::uint64_t last_ms = 0;
    std::uint32_t counter = 0;
};

V7Clock& v7_clock() {
    static V7Clock clock;
    return clock;
}

// Random bytes drawn from OpenSSL 4 KiB at a time, for each thread: a
// draw of 16 bytes per id took more of a first import's writer than the id
// itself (OpenSSL asks the system for the process id at every draw, to
// notice a fork). A fork is noticed here instead: the child's copies of
// the buffers are thrown away before their first use.
std::atomic<std::uint64_t> g_forks{0};

struct RandomBuffer {
    std::array<std::uint8_t, 4096> bytes{};
    std::size_t used = 4096;
    std::uint64_t forks = 0;

    void take(std::uint8_t* out, std::size_t n) {
        static const bool watching = [] {
            ::pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); });
            return true;
        }();
        (void)watching;
        const std::uint64_t now = g_forks.load(std::memory_order_relaxed);
        if (used + n > bytes.size() || forks != now) {
            if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1)
                throw std::runtime_error("RAND_bytes: " + std::to_string(ERR_get_error()));
            used = 0;
            forks = now;
        }
        std::memcpy(out, bytes.data() + used, n);
        // Bytes handed out once are never handed out again.
        std::memset(bytes.data() + used, 0, n);
        used += n;
    }
};

UuidBytes v7_bytes() {
    UuidBytes id{};
    thread_local RandomBuffer random;
    random.take(id.data(), id.size());
    const auto now = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    std::uint64_t ms = 0;
    std::uint32_t counter = 0;
    {
        auto& clock = v7_clock();
        std::lock_guard hold(clock.mutex);
        if (now > clock.last_ms) {
            clock.last_ms = now;
            // A new millisecond starts its counter at a random point of the
            // lower half, leaving room for the ids that follow in it.
            clock.counter = ((static_cast<std::uint32_t>(id[6]) << 8) | id[7]) & 0x7FF;
        } else if (++clock.counter > 0xFFF) {
            // The counter ran out: the ids borrow the next millisecond.
            ++clock.last_ms;
            clock.counter = 0;
        }
        ms = clock.last_ms;
        counter = clock.counter;
    }
    for (int i = 0; i < 6; ++i) id[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms >> (40 - 8 * i));
    // Version 7 in the high nibble of byte 6, then the counter's 12 bits;
    // variant 10xx in byte 8, the rest random.
    id[6] = static_cast<std::uint8_t>(0x70 | ((counter >> 8) & 0x0F));
    id[7] = static_cast<std::uint8_t>(counter & 0xFF);
    id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);
    return id;
}

std::string v7_text(const UuidBytes& id, bool hyphens) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < id.size(); ++i) {
        if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out += '-';
        out += kHex[id[i] >> 4];
        out += kHex[id[i] & 0x0F];
    }
    return out;
}

}  // namespace

std::string new_uuid_v7() { return v7_text(v7_bytes(), true); }

std::string new_uuid_v7_hex() { return v7_text(v7_bytes(), false); }

}  // namespace tavrelo::helper::uuid
