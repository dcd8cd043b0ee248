/*
 * Feeds one target's parser with seeds and then mutations of them, and turns what happens into a
 * test result. The test entry finds the target by name, reads the budget from the environment and
 * hands both to the loop. While an input is being parsed, its address sits in file-level globals,
 * so that a signal handler can write it to disk before the process dies. Those globals hold a
 * single input and a single path, so only one run may be active at a time. Other findings are
 * counted and written out, and the loop goes on.
 */
#include "fuzz/mutation_driver.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <random>
#include <set>

#include "support/test_support.hpp"

// Defined by AddressSanitizer's run-time library when the program has it.
extern "C" int __asan_address_is_poisoned(const volatile void* address) __attribute__((weak));

namespace tavrelo::test::fuzz {

namespace {

// What the signal handler writes down: the input being parsed.
const char* volatile g_fuzz_input = nullptr;
// Read by the handler only while the pointer is set, so the size left over from an earlier input
// does no harm.
volatile std::size_t g_fuzz_input_size = 0;
char g_fuzz_crash_path[4096] = {};

// Runs when the heap may already be damaged, so it uses plain system calls and fixed buffers and
// allocates nothing. Restoring the default action and raising the signal again lets the process
// end by the signal that stopped it.
void on_fuzz_crash(int signal_number) {
    // The pointer is null outside a parse, so a crash in the driver itself leaves no file that
    // blames an input.
    if (g_fuzz_input != nullptr && g_fuzz_crash_path[0] != '\0') {
        const int fd = ::open(g_fuzz_crash_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd >= 0) {
            std::size_t done = 0;
            // A write may take fewer bytes than it was given. On an error the loop gives up and
            // leaves a shorter file.
            while (done < g_fuzz_input_size) {
                const ssize_t n = ::write(fd, g_fuzz_input + done, g_fuzz_input_size - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        }
        // The size drops the closing zero. The negation before each write quiets GCC's
        // unused-result warning, which a cast to void alone does not.
        static const char kSaid[] = "fuzz : plantage, entrée écrite dans ";
        (void)!::write(2, kSaid, sizeof kSaid - 1);
        (void)!::write(2, g_fuzz_crash_path, std::strlen(g_fuzz_crash_path));
        (void)!::write(2, "\n", 1);
    }
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);
}

// Holds the crash handlers for the length of one run. Its end sets the default actions, not the
// handlers that stood before it.
class CrashNote {
public:
    // The path is built here because the handler cannot build one; anything beyond 4095 bytes is
    // cut.
    explicit CrashNote(const std::filesystem::path& file) {
        std::snprintf(g_fuzz_crash_path, sizeof g_fuzz_crash_path, "%s", file.c_str());
        for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(s, on_fuzz_crash);
    }
    CrashNote(const CrashNote&) = delete;
    CrashNote& operator=(const CrashNote&) = delete;
    ~CrashNote() {
        for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) ::signal(s, SIG_DFL);
        g_fuzz_input = nullptr;
        g_fuzz_crash_path[0] = '\0';
    }
};

// Values that find edges: 0, ±1, the signed and unsigned limits of a byte.
constexpr unsigned char kEdgeBytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFF, 0xFE, '\n', '\r', '"', '\\', '%', '/', '.'};

// Stacks one to four edits on a copy of the parent. Every choice comes from the generator, so the
// same seed and corpus give the same result. The corpus must not be empty.
std::string mutate(std::string input, const FuzzTarget& target, const std::vector<std::string>& corpus,
                   std::mt19937_64& rng) {
    // Answers 0 to n-1, and 0 for an empty range instead of dividing by zero. Callers that insert
    // pass the size plus one, since the end is a valid place.
    auto pick = [&rng](std::size_t n) { return n == 0 ? std::size_t{0} : static_cast<std::size_t>(rng() % n); };
    const int rounds = 1 + static_cast<int>(rng() % 4);
    for (int r = 0; r < rounds; ++r) {
        switch (rng() % 8) {
            case 0:  // flip a bit
                if (!input.empty()) input[pick(input.size())] ^= static_cast<char>(1u << (rng() % 8));
                break;
            case 1:  // an edge byte
                if (!input.empty()) input[pick(input.size())] = static_cast<char>(kEdgeBytes[pick(sizeof kEdgeBytes)]);
                break;
            case 2:  // cut a piece out
                if (!input.empty()) {
                    const std::size_t at = pick(input.size());
                    // The length stays inside the input: with 10 bytes and a cut at 7, it is 1 to
                    // 3.
                    input.erase(at, 1 + pick(std::min<std::size_t>(input.size() - at, 64)));
                }
                break;
            case 3: {  // copy a piece elsewhere
                if (input.empty()) break;
                const std::size_t at = pick(input.size());
                // The length may run past the end, where substr stops by itself.
                const std::string piece = input.substr(at, 1 + pick(64));
                input.insert(pick(input.size() + 1), piece);
                break;
            }
            case 4:  // a token of the format
                if (!target.dictionary.empty())
                    input.insert(pick(input.size() + 1), target.dictionary[pick(target.dictionary.size())]);
                break;
            case 5: {  // splice with another parent
                const std::string& other = corpus[pick(corpus.size())];
                if (other.empty()) break;
                // A prefix, perhaps empty, meets a non-empty tail: "abcdef" cut at 2 and "uvwxyz"
                // from 4 give "abyz".
                input = input.substr(0, pick(input.size() + 1)) + other.substr(pick(other.size()));
                break;
            }
            case 6:  // a random byte
                input.insert(pick(input.size() + 1), 1, static_cast<char>(rng() & 0xFF));
                break;
            default:  // repeat a piece many times (lengths, nesting)
                // One repetition adds at most 16 × 201 = 3216 bytes; the size test keeps inputs
                // that are already long from growing this way.
                if (!input.empty() && input.size() < 1 << 16) {
                    const std::size_t at = pick(input.size());
                    const std::string piece = input.substr(at, 1 + pick(16));
                    std::string many;
                    for (std::size_t i = 0, n = 2 + pick(200); i < n; ++i) many += piece;
                    input.insert(at, many);
                }
                break;
        }
    }
    // Kept results become parents, so growth adds up over generations; this caps it at 1 MiB.
    if (input.size() > (1u << 20)) input.resize(1u << 20);
    return input;
}

// An input that takes longer is a finding. AddressSanitizer makes the
// parsers several times slower (a refused WebP header: 0.07 s, 0.64 s under
// it), so a program that has it allows three seconds. The run-time library
// says so rather than this file's own flags: the suite's sanitized copy of
// the parsers runs them from this file built without the sanitizers.
std::chrono::seconds slow_input_limit() {
    // The weak symbol's address is null when the library is not linked in. It is only compared,
    // never called.
    return std::chrono::seconds(__asan_address_is_poisoned != nullptr ? 3 : 1);
}

void write_finding(const std::filesystem::path& file, std::string_view input) {
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    std::ofstream(file, std::ios::binary).write(input.data(), static_cast<std::streamsize>(input.size()));
}

}  // namespace

FuzzReport run_mutations(const FuzzTarget& target, const FuzzBudget& budget) {
    FuzzReport report;
    std::vector<std::string> corpus = target.seeds;
    // Both the choice of a parent and the splice take a remainder by the corpus size, which must
    // not be zero.
    if (corpus.empty()) corpus.emplace_back();
    std::set<std::string> outcomes;
    std::mt19937_64 rng(budget.rng_seed);
    std::error_code ec;
    std::filesystem::create_directories(budget.findings_dir, ec);
    // Comes after the folder is made, since the handler only opens a file in it.
    const CrashNote note(budget.findings_dir / (target.name + "-crash.bin"));
    const auto end = std::chrono::steady_clock::now() + budget.time;
    const std::chrono::seconds slow_limit = slow_input_limit();
    std::size_t next_seed = 0;
    // The index walks the whole corpus, so a newly kept input is fed once more unchanged before
    // mutation resumes. Two seeds with two new outcomes make four entries and four unmutated runs.
    while (std::chrono::steady_clock::now() < end && (budget.runs == 0 || report.executions < budget.runs)) {
        // The seeds first as they are, then mutations of the corpus.
        std::string input = next_seed < corpus.size() ? corpus[next_seed++]
                                                      : mutate(corpus[rng() % corpus.size()], target, corpus, rng);
        g_fuzz_input = input.data();
        g_fuzz_input_size = input.size();
        std::string outcome;
        const auto started = std::chrono::steady_clock::now();
        try {
            // The prefix keeps an accepted input with an empty summary apart from the empty
            // outcome of a foreign exception.
            outcome = "ok " + target.parse(input);
        } catch (const std::exception& e) {
            // Cutting the message keeps details late in the text, such as positions, from making
            // each refusal a new outcome.
            outcome = "refus " + std::string(e.what()).substr(0, 24);
        } catch (...) {
            ++report.findings;
            write_finding(budget.findings_dir / (target.name + "-exception-" + std::to_string(report.findings) + ".bin"),
                          input);
            std::fprintf(stderr, "fuzz %s : exception hors de std::exception\n", target.name.c_str());
        }
        // Cleared before the driver's own work, and before the input is moved away.
        g_fuzz_input = nullptr;
        ++report.executions;
        if (std::chrono::steady_clock::now() - started > slow_limit) {
            ++report.findings;
            write_finding(budget.findings_dir / (target.name + "-slow-" + std::to_string(report.findings) + ".bin"), input);
            std::fprintf(stderr, "fuzz %s : entrée de plus de %lld s (%zu octets)\n", target.name.c_str(),
                         static_cast<long long>(slow_limit.count()), input.size());
        }
        // The size test comes first, so at 512 entries outcomes are no longer recorded either. The
        // input is moved here, so nothing after this may read it.
        if (corpus.size() < 512 && outcomes.insert(std::move(outcome)).second) corpus.push_back(std::move(input));
    }
    report.corpus = corpus.size();
    return report;
}

FuzzBudget budget_from_environment() {
    FuzzBudget budget;
    // Fractions work: "0.5" gives 500 ms. Text that is no number gives 0, and then no input is
    // fed.
    if (const char* s = std::getenv("TAVRELO_FUZZ_SECONDS"); s && *s)
        budget.time = std::chrono::milliseconds(static_cast<std::int64_t>(std::atof(s) * 1000));
    if (const char* s = std::getenv("TAVRELO_FUZZ_RUNS"); s && *s) budget.runs = std::strtoull(s, nullptr, 10);
    if (const char* s = std::getenv("TAVRELO_FUZZ_SEED"); s && *s) budget.rng_seed = std::strtoull(s, nullptr, 10);
    if (const char* s = std::getenv("TAVRELO_FUZZ_OUT"); s && *s)
        budget.findings_dir = s;
    else
        budget.findings_dir = binary_dir() / "fuzz-findings";
    return budget;
}

void run_named_target(const std::vector<FuzzTarget>& targets, std::string_view name) {
    for (const FuzzTarget& target : targets) {
        if (target.name != name) continue;
        const FuzzBudget budget = budget_from_environment();
        const FuzzReport report = run_mutations(target, budget);
        // One line per target for the campaign script.
        std::printf("fuzz %s : %llu exécutions, %llu trouvailles, corpus %zu\n", target.name.c_str(),
                    static_cast<unsigned long long>(report.executions), static_cast<unsigned long long>(report.findings),
                    report.corpus);
        std::fflush(stdout);
        // At least one input beyond the seed count must have run, so a run bound equal to the
        // number of seeds fails the test.
        EXPECT_GT(report.executions, target.seeds.size());
        EXPECT_EQ(report.findings, 0u) << "see " << budget.findings_dir;
        return;
    }
    FAIL() << "unknown target " << name;
}

}  // namespace tavrelo::test::fuzz
