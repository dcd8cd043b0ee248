#pragma once
// An in-process mutation driver for the parsers of outside input, built by
// GCC with the rest of the suite: each target starts from seeds made here,
// mutates them (bit flips, byte changes, cuts, copies, splices, tokens of
// its dictionary), feeds each result to the parser, and keeps as a new
// parent every input whose outcome (accepted, or the first words of the
// refusal) was never seen. A finding is a crash (the input is written down
// by the signal handler before the process ends), an exception that is no
// std::exception, or an input that takes more than a second (three under
// AddressSanitizer).

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrelo::test::fuzz {

struct FuzzTarget {
    std::string name;
    // Parses one input and answers a short summary of what it found (the
    // driver's cheap stand-in for coverage: a new summary keeps the input as
    // a parent); refusals are std::exception and count as outcomes too.
    std::function<std::string(std::string_view)> parse;
    std::vector<std::string> seeds;
    std::vector<std::string> dictionary;
};

struct FuzzReport {
    std::uint64_t executions = 0;
    std::uint64_t findings = 0;
    std::size_t corpus = 0;
};

struct FuzzBudget {
    std::chrono::milliseconds time{2000};
    // At most this many inputs, the seeds included (0: as many as the time
    // allows). With a fixed seed of the generator, a run bounded by count
    // rather than time feeds the same inputs on every machine.
    std::uint64_t runs = 0;
    std::uint64_t rng_seed = 1;
    std::filesystem::path findings_dir;  // where the inputs of findings go
};

FuzzReport run_mutations(const FuzzTarget& target, const FuzzBudget& budget);

// The budget of the environment: TAVRELO_FUZZ_SECONDS (default 2),
// TAVRELO_FUZZ_RUNS (default 0, no bound), TAVRELO_FUZZ_SEED (default 1: the
// suite's run is the same each time) and TAVRELO_FUZZ_OUT (default
// <build>/fuzz-findings).
FuzzBudget budget_from_environment();

// The test body of every target: runs the one named `name` among `targets`
// on the environment's budget, prints its line for the campaign script and
// expects no finding.
void run_named_target(const std::vector<FuzzTarget>& targets, std::string_view name);

}  // namespace tavrelo::test::fuzz
