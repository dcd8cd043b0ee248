#include "helper/memory/scratch_text.hpp"

#include <sys/mman.h>

#include <mutex>
#include <utility>

#include "helper/memory/huge_pages.hpp"

namespace tavrelo::helper::memory {

namespace {

struct KeptScratchText {
    std::mutex lock;
    std::string text;
};

// Never destroyed: a text may be given back during the exit.
KeptScratchText& kept_scratch_text() {
    static auto* kept = new KeptScratchText;
    return *kept;
}

// The whole pages of a text's storage that its `used` first bytes lie on,
// given to the kernel to take when it needs them. The pages past them were
// given when the text that wrote them last was, and have not been written
// since: a short text in long storage gives back its own few pages only.
void release_scratch_pages(std::string& text, std::size_t used) noexcept {
    const WholePages pages = whole_pages_within(text.data(), used, system_page_bytes());
    if (!pages.empty()) (void)::madvise(pages.start(), pages.bytes(), MADV_FREE);
}

}  // namespace

ScratchText::ScratchText() {
    auto& kept = kept_scratch_text();
    std::lock_guard guard(kept.lock);
    text_.swap(kept.text);
}

ScratchText::~ScratchText() {
    const std::size_t capacity = text_.capacity();
    if (capacity < kScratchTextFloorBytes || capacity > kScratchTextMostBytes) return;
    // A page the kernel took comes back as zeros, which the next text
    // writes over before it reads them.
    const std::size_t used = text_.size() + 1;  // with its terminating zero
    text_.clear();
    release_scratch_pages(text_, used);
    auto& kept = kept_scratch_text();
    std::lock_guard guard(kept.lock);
    if (kept.text.capacity() < capacity) text_.swap(kept.text);
}

}  // namespace tavrelo::helper::memory
