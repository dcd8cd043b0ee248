#include "helper/memory/huge_pages.hpp"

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

TEST(HugePageAllocator, LargeBlocksAreAlignedWholeAndGiveTheirPagesBack) {
    std::vector<float, HugePageAllocator<float>> samples;
    samples.reserve(3 * kHugePageBytes / sizeof(float) + 7);  // not a whole number of huge pages
    const float* data = samples.data();
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(data) % kHugePageBytes, 0u);
    for (std::size_t i = 0; i < samples.capacity(); ++i) samples.push_back(static_cast<float>(i % 1000));
    EXPECT_EQ(samples.data(), data);  // filled within the reservation
    EXPECT_EQ(samples[samples.size() - 1], static_cast<float>((samples.size() - 1) % 1000));
    const float* last = samples.data() + samples.size() - 1;
    decltype(samples)().swap(samples);
    EXPECT_FALSE(mapped(data));
    EXPECT_FALSE(mapped(last));

    // Small blocks come from the heap and work the same.
    std::vector<float, HugePageAllocator<float>> small(100, 1.5F);
    EXPECT_EQ(small[99], 1.5F);
}

}  // namespace
}  // namespace tavrelo::helper::memory
