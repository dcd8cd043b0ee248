#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_support.hpp"

namespace tavrelo::test {

// Runs a tool that makes a test's fixture (ffmpeg, metaflac …) and fails the
// test with the tool's own error output when it does not succeed.
inline void must_run(const std::vector<std::string>& argv) {
    auto r = run_process(argv);
    ASSERT_EQ(r.exit_code, 0) << argv[0] << ": " << r.err;
}

}  // namespace tavrelo::test
