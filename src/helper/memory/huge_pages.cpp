/*
 * Picks the source of a block by its size alone: the heap below kHugePageBytes, a private
 * anonymous mapping from there on. Nothing stored with the block records that choice, so
 * deallocate_large and release_lazily work it out again from the byte count they are given. After
 * shrink_large, that count must be the kept size.
 */
#include "helper/memory/huge_pages.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace tavrelo::helper::memory {

namespace {

constexpr std::size_t round_up(std::size_t bytes) noexcept {
    // The division truncates: 5 MiB becomes 6 MiB, while an exact 4 MiB stays as it is.
    return (bytes + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
}

}  // namespace

void* allocate_large(std::size_t bytes) {
    if (bytes < kHugePageBytes) return ::operator new(bytes == 0 ? 1 : bytes);
    // Keeps the rounding and the extra huge page below from wrapping round to a small length.
    if (bytes > static_cast<std::size_t>(-1) - 2 * kHugePageBytes) throw std::bad_alloc();
    const std::size_t length = round_up(bytes);
    // Map one huge page more than needed and give back what lies outside
    // the aligned block.
    void* raw = ::mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    // A mapping at 3 MiB for a length of 4 MiB ends at 9 MiB: aligned is 4 MiB, so 3 to 4 and 8 to
    // 9 are unmapped.
    const std::uintptr_t aligned = (start + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::uintptr_t end = start + length + kHugePageBytes;
    if (end > aligned + length) ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    void* block = reinterpret_cast<void*>(aligned);
    (void)::madvise(block, length, MADV_HUGEPAGE);  // refused where the kernel has none: normal pages then
    return block;
}

void advise_huge_pages(void* block, std::size_t bytes) noexcept {
    const WholePages pages = whole_pages_within(block, bytes, kHugePageBytes);
    if (!pages.empty()) (void)::madvise(pages.start(), pages.bytes(), MADV_HUGEPAGE);
}

WholePages whole_pages_within(const void* block, std::size_t bytes, std::size_t page_bytes) noexcept {
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    // The start rounds up and the end down, so a block inside one page can give `to` below `from`,
    // which empty() covers.
    return WholePages{(start + page_bytes - 1) / page_bytes * page_bytes, (start + bytes) / page_bytes * page_bytes};
}

std::size_t system_page_bytes() noexcept {
    static const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return page;
}

void shrink_large(void* block, std::size_t bytes, std::size_t kept) noexcept {
    const std::size_t from = round_up(kept), to = round_up(bytes);
    if (to > from) ::munmap(static_cast<char*>(block) + from, to - from);
}

void release_lazily(void* block, std::size_t bytes) noexcept {
    // A smaller block shares its heap pages with other allocations, whose content the kernel could
    // then discard.
    if (bytes >= kHugePageBytes) (void)::madvise(block, round_up(bytes), MADV_FREE);
}

void deallocate_large(void* block, std::size_t bytes) noexcept {
    if (block == nullptr) return;
    if (bytes < kHugePageBytes) {
        ::operator delete(block);
        return;
    }
    ::munmap(block, round_up(bytes));
}

}  // namespace tavrelo::helper::memory
