#include "helper/memory/huge_pages.hpp"
#include "helper/memory/sample_buffer.hpp"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tavrelo::helper::memory {
namespace {

// Whether an address lies in one of the process's mappings.
bool mapped(const void* p) {
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);) {
        std::uintptr_t from = 0, to = 0;
        char dash = 0;
        std::istringstream(line) >> std::hex >> from >> dash >> to;
        if (at >= from && at < to) return true;
    }
    return false;
}

TEST(SampleBuffer, LargeBuffersAreAlignedKeepTheirSamplesAndGiveTheirPagesBack) {
    SampleBuffer samples;
    samples.reserve(3 * kHugePageBytes / sizeof(float) + 7);  // not a whole number of huge pages
    const float* data = samples.data();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % kHugePageBytes, 0u);
    std::vector<float> block(1000);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<float>(i);
    while (samples.size() + block.size() <= samples.capacity()) samples.append(block);
    EXPECT_EQ(samples.data(), data);  // filled within the reservation
    EXPECT_EQ(samples[samples.size() - 1], 999.0F);
    const float* last = samples.data() + samples.size() - 1;
    SampleBuffer().swap(samples);
    EXPECT_FALSE(mapped(data));
    EXPECT_FALSE(mapped(last));
}

TEST(SampleBuffer, GrowingCopiesWhatItHoldsAndNewRoomIsSilence) {
    // Small buffers come from the heap and work the same.
    SampleBuffer small{1.0F, 2.0F, 3.0F};
    small.resize(5);
    EXPECT_EQ(small, (SampleBuffer{1.0F, 2.0F, 3.0F, 0.0F, 0.0F}));
    // Past its storage, and from its own samples: the old storage is read
    // before it goes.
    small.append(std::span<const float>(small.data(), 2));
    EXPECT_EQ(small, (SampleBuffer{1.0F, 2.0F, 3.0F, 0.0F, 0.0F, 1.0F, 2.0F}));
    // A growth across the huge-page size keeps every sample.
    std::vector<float> many(kHugePageBytes / sizeof(float) + 3);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<float>(i % 977);
    small.append(many);
    ASSERT_EQ(small.size(), 7 + many.size());
    EXPECT_EQ(small[6], 2.0F);
    EXPECT_EQ(small[7 + many.size() - 1], many.back());
    small.resize(2);
    small.resize(4);
    EXPECT_EQ(small, (SampleBuffer{1.0F, 2.0F, 0.0F, 0.0F}));
    SampleBuffer moved(std::move(small));
    EXPECT_TRUE(small.empty());
    EXPECT_EQ(moved.size(), 4u);
}

long thread_page_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// Fills `samples` to its capacity the way the decoder does, in blocks, and
// answers the page faults that cost.
long faults_to_fill(SampleBuffer& samples) {
    std::vector<float> block(4096, 0.5F);
    const long before = thread_page_faults();
    while (samples.size() + block.size() <= samples.capacity()) samples.append(block);
    return thread_page_faults() - before;
}

TEST(SampleBuffer, AFreedTrackCopyIsTheNextOnesStorageWithItsPagesInPlace) {
    // Sizes of their own, so that no other test's storage is among the kept ones.
    const std::size_t track = (std::size_t{40} << 20) / sizeof(float) + 11;
    const float* first = nullptr;
    long fresh_faults = 0;
    {
        SampleBuffer copy;
        copy.reserve(track);
        first = copy.data();
        fresh_faults = faults_to_fill(copy);
    }
    EXPECT_TRUE(mapped(first));  // kept
    {
        SampleBuffer next;
        next.reserve(track - 1000);  // a track about as long
        EXPECT_EQ(next.data(), first);
        EXPECT_EQ(next.capacity(), track);
        const long reused_faults = faults_to_fill(next);
        EXPECT_LE(reused_faults * 8, fresh_faults) << "fresh " << fresh_faults << ", reused " << reused_faults;
        EXPECT_EQ(next[next.size() - 1], 0.5F);
    }
    {
        // A buffer below the kept size comes from elsewhere; one far shorter
        // takes the kept storage cut to its size, the rest given back.
        SampleBuffer small;
        small.reserve((std::size_t{4} << 20) / sizeof(float));
        EXPECT_NE(small.data(), first);
        const std::size_t short_track = (std::size_t{18} << 20) / sizeof(float);
        SampleBuffer shorter;
        shorter.reserve(short_track);
        EXPECT_EQ(shorter.data(), first);
        EXPECT_EQ(shorter.capacity(), short_track);
        EXPECT_FALSE(mapped(first + track - 1));
    }
    {
        // Two are kept, the larger ones: a third, smaller, goes back at once.
        const std::size_t big = (std::size_t{48} << 20) / sizeof(float) + 13;
        SampleBuffer a, b, c;
        a.reserve(big);
        b.reserve(big + 4096);
        c.reserve(big / 2);
        const float* a_data = a.data();
        const float* c_data = c.data();
        SampleBuffer().swap(a);
        SampleBuffer().swap(b);
        SampleBuffer().swap(c);
        EXPECT_TRUE(mapped(a_data));
        EXPECT_FALSE(mapped(c_data));
        SampleBuffer again;
        again.reserve(big);
        EXPECT_EQ(again.data(), a_data);  // the smallest that holds it
    }
}

}  // namespace
}  // namespace tavrelo::helper::memory
