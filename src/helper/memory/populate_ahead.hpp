#pragma once
// Has the kernel back the pages of a block about to be written, on a thread
// of its own, while the caller does other work first (reads the rows the
// block will hold). Fresh memory costs a fault and a clearing per page when
// it is first written; for an answer of tens of megabytes that is a tenth
// of a second or more on a virtual machine whose host backs memory only
// then, and it need not wait for the writing. The block's content is left
// as it is (pages already there are not touched, new ones are zeros). Where
// the kernel cannot do it (before Linux 5.14) or no thread starts, nothing
// is done and the pages fault in when written, as without it.

#include <cstddef>
#include <memory>

namespace tavrelo::helper::memory {

class PopulatedAhead {
public:
    // Starts backing the whole pages of [block, block + bytes), which must
    // stay allocated until wait() returns or the object is destroyed.
    PopulatedAhead(void* block, std::size_t bytes);
    // Waits for the work.
    ~PopulatedAhead();
    PopulatedAhead(const PopulatedAhead&) = delete;
    PopulatedAhead& operator=(const PopulatedAhead&) = delete;

    // Returns once the pages are backed (or the kernel gave up on them).
    void wait() noexcept;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace tavrelo::helper::memory
