#include "helper/memory/populate_ahead.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace tavrelo::helper::memory {
namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// How many of the pages of [block, block + bytes) are resident.
std::size_t resident_pages(void* block, std::size_t bytes) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in(bytes / page);
    if (::mincore(block, bytes, in.data()) != 0) return 0;
    std::size_t n = 0;
    for (unsigned char c : in) n += c & 1;
    return n;
}

TEST(PopulatedAhead, TheBlocksPagesAreBackedWithWhatWasWrittenLeftAsItWas) {
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    {
        void* one = ::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(one, MAP_FAILED);
        const bool can = ::madvise(one, page, MADV_POPULATE_WRITE) == 0;
        ::munmap(one, page);
        if (!can) GTEST_SKIP() << "the kernel cannot back pages ahead";
    }
    const std::size_t bytes = 512 * page;
    auto* block =
        static_cast<char*>(::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(block, MAP_FAILED);
    (void)::madvise(block, bytes, MADV_NOHUGEPAGE);  // counted in pages of their own
    std::memcpy(block + 10, "déjà écrit", 12);
    EXPECT_LE(resident_pages(block, bytes), 1u);
    {
        // From an address inside a page: the whole pages after it.
        PopulatedAhead ahead(block + 10, bytes - 10);
        ahead.wait();
        EXPECT_GE(resident_pages(block, bytes), bytes / page - 1);
        EXPECT_EQ(std::memcmp(block + 10, "déjà écrit", 12), 0);
        EXPECT_EQ(block[bytes - 1], 0);
    }
    {
        PopulatedAhead gone(block, bytes);  // destroyed at once: it waits for its thread
    }
    ::munmap(block, bytes);
    PopulatedAhead nothing(block, 0);  // no whole page: no thread, nothing to wait for
    nothing.wait();
}

}  // namespace
}  // namespace tavrelo::helper::memory
