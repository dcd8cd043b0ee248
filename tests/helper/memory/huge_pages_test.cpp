#include "helper/memory/huge_pages.hpp"
#include "helper/memory/sample_buffer.hpp"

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

}  // namespace
}  // namespace tavrelo::helper::memory
