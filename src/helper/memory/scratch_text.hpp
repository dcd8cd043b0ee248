#pragma once
// Storage for a text of megabytes that a call writes and reads again before
// it answers (the rows of a long playlist in table order, before they are
// put in playlist order). Fresh memory costs the kernel a fault and a
// clearing per page, which for tens of megabytes weighs as much as reading
// the rows, and more where the host of a virtual machine backs memory only
// when it is first written; so the storage of the last such text is kept for
// the next one. One storage is kept, the largest given back of at least
// kScratchTextFloorBytes and at most kScratchTextMostBytes; its pages are
// released lazily, so the system takes them back when it runs short of
// memory. A call that finds it taken (two at once) writes into storage of
// its own.

#include <cstddef>
#include <string>

namespace tavrelo::helper::memory {

inline constexpr std::size_t kScratchTextFloorBytes = std::size_t{1} << 20;  // smaller texts come and go
inline constexpr std::size_t kScratchTextMostBytes = std::size_t{256} << 20;

class ScratchText {
public:
    // An empty text, with the kept storage when there is one.
    ScratchText();
    // Gives the storage back to be kept, or frees it.
    ~ScratchText();
    ScratchText(const ScratchText&) = delete;
    ScratchText& operator=(const ScratchText&) = delete;

    std::string& text() noexcept { return text_; }

private:
    std::string text_;
};

}  // namespace tavrelo::helper::memory
