#pragma once
// An allocator for large buffers that are filled once and read often (the
// decoded copy of a track, the sample ring): blocks of 2 MiB and more are
// mapped on their own, aligned to 2 MiB and offered to the kernel's
// transparent huge pages, so that filling them takes one page fault per
// 2 MiB instead of one per 4 KiB. Where the kernel offers no huge pages the
// mapping stays on normal pages, silently; smaller blocks come from the
// ordinary heap. Only pages that are written are resident, as with the heap.

#include <cstddef>
#include <cstdint>
#include <new>

namespace tavrelo::helper::memory {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Throws std::bad_alloc when the memory cannot be had.
void* allocate_large(std::size_t bytes);
// `bytes` is the size given to allocate_large.
void deallocate_large(void* block, std::size_t bytes) noexcept;
// Gives back the pages of a block of allocate_large(bytes) beyond its first
// `kept` bytes, which it then holds as a block of allocate_large(kept).
// Both sizes at least kHugePageBytes.
void shrink_large(void* block, std::size_t bytes, std::size_t kept) noexcept;
// Lets the kernel take the pages of a block when memory runs short, while
// the block stays mapped: a page it did not take keeps its place, and
// writing to it again costs no fault; a page it took comes back as zeros.
void release_lazily(void* block, std::size_t bytes) noexcept;

// Offers the 2 MiB-aligned part of a block already allocated (the storage
// of a long text about to be written, such as a large answer) to the
// kernel's huge pages: the pages of it not yet touched then fault in 2 MiB
// at a time. Pages already written keep their size; nothing is done for a
// block holding no whole aligned 2 MiB, nor where the kernel has no huge
// pages.
void advise_huge_pages(void* block, std::size_t bytes) noexcept;

// The whole pages of `page_bytes` inside [block, block + bytes), as the
// addresses [from, to); empty when `to` <= `from`. Memory advice given on
// them leaves the allocator's own words around a block alone.
struct WholePages {
    std::uintptr_t from;
    std::uintptr_t to;
    bool empty() const noexcept { return to <= from; }
    void* start() const noexcept { return reinterpret_cast<void*>(from); }
    std::size_t bytes() const noexcept { return empty() ? 0 : to - from; }
};
WholePages whole_pages_within(const void* block, std::size_t bytes, std::size_t page_bytes) noexcept;
// The system's page size.
std::size_t system_page_bytes() noexcept;

}  // namespace tavrelo::helper::memory
