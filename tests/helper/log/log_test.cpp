/*
 * Checks the logger from its first set-up to its last line before a crash. Each fixture test runs
 * its body in a child process, then compares the log file with the child's captured output and
 * error. The child receives the fixture's temporary folder as its data home, so the paths worked
 * out in the parent name the very file the child writes. parse_line splits a line so that time,
 * level and message can be checked apart. Only the address test calls its function directly, with
 * no logger set up.
 */
#include "helper/log/log.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "helper/files/app_dirs.hpp"
#include "helper/log/log_child.hpp"
#include "support/test_support.hpp"

namespace tavrelo::log {
namespace {

namespace fs = std::filesystem;
using test::lines_of;
using test::file_text;
using test::run_in_child;

// parse_line reads the groups by number: 1 to 6 are the time, 7 the level, 8 the message. A new
// group in front would shift them. A DEBUG or TRACE line does not match at all.
const std::regex kLine(R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}) \[(ERROR|WARN|INFO)\] (.*)$)");

struct Parsed {
    std::time_t stamp;  // the printed time read as if it were UTC
    std::string level;
    std::string message;
};

// The function returns a value, so it cannot use ASSERT_TRUE, which needs a void function. A line
// that does not match is reported and gives an empty result, before std::stoi could throw on empty
// groups.
Parsed parse_line(const std::string& line) {
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLine)) << "line: " << line;
    if (m.empty()) return {};
    std::tm tm{};
    // std::tm counts years from 1900 and months from 0, so year 2000 becomes 100 and month 03
    // becomes 2.
    tm.tm_year = std::stoi(m[1]) - 1900;
    tm.tm_mon = std::stoi(m[2]) - 1;
    tm.tm_mday = std::stoi(m[3]);
    tm.tm_hour = std::stoi(m[4]);
    tm.tm_min = std::stoi(m[5]);
    tm.tm_sec = std::stoi(m[6]);
    // timegm ignores the parent's own time zone, so the distance between this stamp and the
    // current time is the offset the child printed with.
    return {timegm(&tm), m[7], m[8]};
}

class LoggingTest : public ::testing::Test {
protected:
    fs::path logs() const { return dir_.path() / "data" / helper::files::kAppIdentifier / "logs"; }
    fs::path log_file() const { return logs() / "tavrelo.log"; }
    fs::path previous_file() const { return logs() / "tavrelo.log.1"; }

    test::ChildRun run(const std::function<void()>& body, std::map<std::string, std::string> env = {}) {
        // emplace leaves a key that is already there, so a test that passes its own TZ keeps it
        // and the others get UTC.
        env.emplace("XDG_DATA_HOME", (dir_.path() / "data").string());
        env.emplace("TZ", "UTC");
        return run_in_child(dir_.path(), body, env);
    }

    test::TempDir dir_;
};

TEST_F(LoggingTest, FreshStartWritesLocalTimeLinesToFileAndConsole) {
    // POSIX "UTC-3" is three hours east of Greenwich.
    auto child = run(
        [] {
            init_logging();
            LOG_INFO("tavrelo_lib::core::window_geometry", "géométrie {}", 42);
            LOG_WARN("tavrelo_lib::core::x", "attention");
            LOG_ERROR("tavrelo_lib::core::x", "échec {}", "https://" "me:pw@127.0.0.4/p.rss?token=s3cr3t");
            // The counter goes up only if an argument is evaluated. The printed 0 shows that the
            // arguments of a switched-off level are never computed.
            int formatted = 0;
            auto count = [&formatted] { return ++formatted; };
            LOG_DEBUG("tavrelo_lib::core::x", "jamais {}", count());
            LOG_TRACE("tavrelo_lib::core::x", "jamais {}", count());
            std::printf("formatted=%d\n", formatted);
        },
        {{"TZ", "UTC-3"}});
    ASSERT_EQ(child.exit_code, 0) << child.err;

    auto lines = lines_of(file_text(log_file()));
    // Three records from the body, plus the line that init_logging writes itself.
    ASSERT_EQ(lines.size(), 4u) << file_text(log_file());
    std::vector<std::pair<std::string, std::string>> expected{
        {"INFO", "Logger initialisé → " + log_file().string()},
        {"INFO", "géométrie 42"},
        {"WARN", "attention"},
        {"ERROR", "échec https://127.0.0.4/p.rss"},
    };
    std::time_t now = std::time(nullptr);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        Parsed p = parse_line(lines[i]);
        EXPECT_EQ(p.level, expected[i].first);
        EXPECT_EQ(p.message, expected[i].second);
        // The printed clock must run 3 * 3600 = 10800 seconds ahead of UTC. The 120 seconds allow
        // for the time between the child's writing and this check.
        EXPECT_LT(std::abs(static_cast<long>(p.stamp - (now + 3 * 3600))), 120) << lines[i];
    }

    // INFO and WARN go to standard output and ERROR to standard error only, so three log lines and
    // the printf make four.
    auto out = lines_of(child.out);
    ASSERT_EQ(out.size(), 4u) << child.out;
    EXPECT_EQ(parse_line(out[0]).message, expected[0].second);
    EXPECT_EQ(parse_line(out[1]).message, "géométrie 42");
    EXPECT_EQ(parse_line(out[2]).message, "attention");
    EXPECT_EQ(out[3], "formatted=0");

    auto err = lines_of(child.err);
    ASSERT_EQ(err.size(), 1u) << child.err;
    EXPECT_EQ(parse_line(err[0]).level, "ERROR");
    EXPECT_EQ(parse_line(err[0]).message, "échec https://127.0.0.4/p.rss");
}

// Addresses reach the log without their user information and their query:
// a private feed's token or a server's salt stays out of every line.
TEST(LogUrls, AddressesLoseTheirUserInformationAndQuery) {
    struct Case {
        const char* given;
        const char* written;
    };
    const Case cases[] = {
        {"échec de https://127.0.0.4/p.rss?token=s3cr3t : HTTP 403", "échec de https://127.0.0.4/p.rss : HTTP 403"},
        // A user and password before the loopback host.
        {"http://" "ann:pw@127.0.0.1:4533/rest/ping.view?u=ann&t=abc&s=def", "http://127.0.0.1:4533/rest/ping.view"},
        {"« https://u@127.0.0.2/a#frag » puis ftp://127.0.0.3/x?y", "« https://127.0.0.2/a » puis ftp://127.0.0.3/x"},
        {"'http://127.0.0.1/a?b=1' \"http://127.0.0.1/c?d\"", "'http://127.0.0.1/a' \"http://127.0.0.1/c\""},
        {"rien ici :// ni là", "rien ici :// ni là"},
        {"http://127.0.0.1/p@q?x", "http://127.0.0.1/p@q"},  // an "@" in the path is no user information
        {"sans adresse", "sans adresse"},
    };
    for (const Case& c : cases) EXPECT_EQ(without_url_secrets(c.given), c.written) << c.given;
}

TEST_F(LoggingTest, RotatesOnlyAFileStrictlyLargerThanFiveMebibytes) {
    // The limit is 5 * 1024 * 1024 = 5,242,880 bytes: a file of exactly that size is kept and
    // appended to, one byte more moves it aside.
    struct Case {
        std::uintmax_t size;
        bool rotated;
    };
    for (Case c : {Case{5'242'880, false}, Case{5'242'881, true}}) {
        SCOPED_TRACE(c.size);
        // Both cases use the same folder, so files left by the first would spoil the second.
        fs::remove_all(logs());
        fs::create_directories(logs());
        { std::ofstream(previous_file()) << "ancienne génération\n"; }
        { std::ofstream create(log_file()); }
        // Growing the empty file this way fills it with zero bytes, which is what the unrotated
        // case later expects in front of the new line.
        fs::resize_file(log_file(), c.size);

        auto child = run([] { init_logging(); });
        ASSERT_EQ(child.exit_code, 0) << child.err;

        std::string current = file_text(log_file());
        if (c.rotated) {
            // The moved file takes the place of the older generation, whose text is gone.
            EXPECT_EQ(fs::file_size(previous_file()), c.size);
            auto lines = lines_of(current);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(parse_line(lines[0]).message, "Logger initialisé → " + log_file().string());
        } else {
            EXPECT_EQ(file_text(previous_file()), "ancienne génération\n");
            ASSERT_GT(current.size(), c.size);
            EXPECT_EQ(current.substr(0, c.size), std::string(c.size, '\0'));
            EXPECT_EQ(parse_line(lines_of(current.substr(c.size))[0]).message,
                      "Logger initialisé → " + log_file().string());
        }
    }
}

TEST_F(LoggingTest, TargetsAndLevelsChooseTheSinks) {
    // One bit for each sink, so that a case can name several: File | Err is 5, and each sink is
    // tested with its own mask.
    enum Where { Nowhere = 0, File = 1, Out = 2, Err = 4 };
    struct Case {
        Level level;
        std::string target;
        int where;
    };
    // Decoder targets lose their INFO records, and their warnings and errors reach the file but
    // not the console.
    std::vector<Case> cases{
        {Level::Info, "tavrelo_lib::core::radio::live", File | Out},
        {Level::Warn, "tavrelo_lib", File | Out},
        {Level::Error, "tavrelo_lib::state", File | Err},
        {Level::Info, "tavrelo_lib::curl", File | Out},  // a noise name inside a target is no prefix
        {Level::Info, std::string(target::kDecoder), Nowhere},
        {Level::Info, std::string(target::kDecoder) + "::libavformat", Nowhere},
        {Level::Warn, std::string(target::kDecoder) + "::libavformat", File},
        {Level::Error, std::string(target::kDecoder), File},
        {Level::Debug, "tavrelo_lib", Nowhere},
    };
    // Noise targets are silent even for errors. They match as plain text prefixes, so "_anything"
    // stuck to the name is silenced just like a "::" child.
    for (auto noise : kNoiseTargets) {
        cases.push_back({Level::Info, std::string(noise), Nowhere});
        cases.push_back({Level::Error, std::string(noise) + "::connection", Nowhere});
        cases.push_back({Level::Warn, std::string(noise) + "_anything", Nowhere});
    }

    auto child = run([&cases] {
        init_logging();
        for (std::size_t i = 0; i < cases.size(); ++i)
            TAVRELO_LOG(cases[i].level, cases[i].target, "record-{}.", i);
    });
    ASSERT_EQ(child.exit_code, 0) << child.err;

    std::string file = file_text(log_file());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].target);
        // The closing dot keeps "record-1." from being found inside "record-10.".
        std::string tag = "record-" + std::to_string(i) + ".";
        EXPECT_EQ(file.find(tag) != std::string::npos, (cases[i].where & File) != 0);
        EXPECT_EQ(child.out.find(tag) != std::string::npos, (cases[i].where & Out) != 0);
        EXPECT_EQ(child.err.find(tag) != std::string::npos, (cases[i].where & Err) != 0);
    }
}

TEST_F(LoggingTest, UnopenableLogFileLeavesTheProgramRunningWithoutLogging) {
    // A folder where the file should be: opening fails even for root.
    fs::create_directories(log_file());
    auto child = run([] {
        init_logging();
        LOG_ERROR("tavrelo_lib", "perdu");
        log_panic_message("a.cpp", 1, "perdue aussi");
        std::printf("suite\n");
    });
    // After the failed set-up both logging calls must do nothing: the exact comparison of standard
    // error leaves room for the set-up message alone.
    EXPECT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.err, "⚠️ Impossible d'initialiser le logger dans " + log_file().string() + "\n");
    EXPECT_EQ(child.out, "suite\n");
    EXPECT_TRUE(fs::is_directory(log_file()));
}

TEST_F(LoggingTest, UnreadableLocalOffsetFallsBackToUtcWithOneWarning) {
    auto child = run(
        [] {
            // The offset reader is passed in, so its failure can be staged. TZ still says three
            // hours east, so a line in local time would miss the check against UTC by 10800
            // seconds.
            init_logging([]() -> std::optional<long> { return std::nullopt; });
            LOG_INFO("tavrelo_lib", "heure");
        },
        {{"TZ", "UTC-3"}});
    ASSERT_EQ(child.exit_code, 0);
    EXPECT_EQ(child.err, "Fuseau local indisponible : les horodatages seront en UTC.\n");

    std::string file = file_text(log_file());
    // The warning belongs on standard error only and must not become a log record.
    EXPECT_EQ(file.find("Fuseau"), std::string::npos);
    auto lines = lines_of(file);
    ASSERT_EQ(lines.size(), 2u);
    std::time_t now = std::time(nullptr);
    for (const auto& line : lines) EXPECT_LT(std::abs(static_cast<long>(parse_line(line).stamp - now)), 120) << line;
}

TEST_F(LoggingTest, SecondInitialisationChangesNothing) {
    auto child = run([this] {
        init_logging();
        // Would be rotated by a second set-up.
        fs::resize_file(log_file(), kRotationThreshold + 1);
        init_logging();
        LOG_INFO("tavrelo_lib", "toujours là");
    });
    ASSERT_EQ(child.exit_code, 0);
    EXPECT_FALSE(fs::exists(previous_file()));
    std::string file = file_text(log_file());
    // The file is larger than the size it was stretched to, so the last record was appended to the
    // same file after the second call.
    EXPECT_GT(file.size(), kRotationThreshold + 1);
    EXPECT_NE(file.find("toujours là"), std::string::npos);
}

// Each escaping failure: how it is raised and the message the log must show.
struct PanicCase {
    const char* name;
    std::function<void()> raise;
    // Written as file:line. Failures that carry no place of their own are logged as "inconnu:0".
    std::string location;
    std::string message;
};

TEST_F(LoggingTest, EscapingFailuresAreLoggedThenThePreviousHandlerRuns) {
    // __LINE__ + 1 stands for the line of the panic call, so that call must stay directly below
    // this statement: anything put between them makes the expected place wrong.
    const std::string panic_location = std::string(__FILE__) + ":" + std::to_string(__LINE__ + 1);
    auto located_panic = [] { panic("invariant rompu"); };
    // Messages are taken from standard exceptions, std::string and string literals. Any other
    // thrown value, or a terminate with no exception, gets the fixed text.
    std::vector<PanicCase> cases{
        {"exception", [] { throw std::runtime_error("état incohérent"); }, "inconnu:0", "état incohérent"},
        {"owned string", [] { throw std::string("chaîne possédée"); }, "inconnu:0", "chaîne possédée"},
        {"fixed string", [] { throw "chaîne fixe"; }, "inconnu:0", "chaîne fixe"},
        {"other payload", [] { throw 42; }, "inconnu:0", "panique sans message"},
        {"no exception", [] { std::terminate(); }, "inconnu:0", "panique sans message"},
        {"other thread", [] { std::thread([] { throw std::logic_error("dans un fil"); }).join(); }, "inconnu:0",
         "dans un fil"},
        {"located panic", located_panic, panic_location, "invariant rompu"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no log, so that exactly two lines are expected: the set-up line
        // and the panic.
        fs::remove_all(logs());
        auto child = run([&c] {
            init_logging();
            c.raise();
        });
        // The signal shows that the failure still ends the process by abort after being logged,
        // instead of being swallowed.
        EXPECT_EQ(child.signal, SIGABRT);
        // The C++ run-time's own handler ran after ours.
        EXPECT_NE(child.err.find("terminate called"), std::string::npos) << child.err;

        std::string expected = "PANIQUE à " + c.location + " — " + c.message;
        auto lines = lines_of(file_text(log_file()));
        ASSERT_EQ(lines.size(), 2u);
        Parsed p = parse_line(lines[1]);
        EXPECT_EQ(p.level, "ERROR");
        EXPECT_EQ(p.message, expected);
        // The same record also goes to standard error, so it can be seen without opening the file.
        EXPECT_NE(child.err.find("[ERROR] " + expected + "\n"), std::string::npos);
    }
}

}  // namespace
}  // namespace tavrelo::log
