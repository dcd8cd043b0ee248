#pragma once
// Facts about the machine and the sandbox the process runs in.

#include <optional>
#include <string>
#include <vector>

namespace tavrelo::platform {

// The number of logical processors (std::thread::hardware_concurrency, at
// least 1), or the count a test has set.
unsigned logical_processors() noexcept;
// Replaces the count for tests; none restores the machine's.
void set_logical_processors_for_tests(std::optional<unsigned> count) noexcept;

// The computer's name as gethostname() gives it; none when it fails, is
// empty or is not valid UTF-8.
std::optional<std::string> computer_name();

// The Flatpak application identifier: $FLATPAK_ID when set, valid UTF-8 and
// not empty.
std::optional<std::string> is_flatpak();

// The names of the process's threads but the caller's, as the system shows
// them (/proc/self/task/*/comm, 15 bytes at most), in thread order; empty
// when they cannot be read.
std::vector<std::string> other_thread_names();

// Those names grouped in their first order, a count after a repeated one:
// "tavrelo ×3, tavrelo-airplay, veille"; "aucun" for none.
std::string describe_threads(const std::vector<std::string>& names);

}  // namespace tavrelo::platform
