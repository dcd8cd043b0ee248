// Two faults on purpose, built only into the suite's sanitized copy of the
// parsers (tests_fuzz_sanitized, see CMakeLists.txt): its own test
// (sanitized_copy_test.cpp) expects each to end the process with the
// sanitizer's report, which shows that the copy really is built and run
// with them.

#include <cstddef>
#include <memory>

namespace tavrelo::test::fuzz {

char read_past_the_end(std::size_t size) {
    const auto block = std::make_unique<char[]>(size);
    const char* volatile start = block.get();
    return start[size];
}

int add_past_the_top(int value, int added) { return value + added; }

}  // namespace tavrelo::test::fuzz
