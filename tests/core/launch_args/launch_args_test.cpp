/*
 * Checks how command-line arguments become launch commands, from parsing to the list the process
 * keeps for later. Pure parsing is tested first, then the alias table, then the stored list, which
 * parse_launch_args fills and take_launch_commands hands over and empties. The logging test runs
 * in a child process, because it needs a data directory and a log of its own.
 */
#include "core/launch_args/launch_args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "helper/files/app_dirs.hpp"
#include "helper/log/log.hpp"
#include "helper/log/log_child.hpp"
#include "support/test_support.hpp"

namespace tavrelo::core::launch_args {
namespace {

using C = LaunchCommand;

// Commands are compared as their canonical text, so a failed expectation prints words rather than
// enum values.
std::vector<std::string> texts(const std::vector<LaunchCommand>& commands) {
    std::vector<std::string> out;
    for (auto c : commands) out.emplace_back(to_text(c));
    return out;
}

TEST(LaunchArgs, ParsesAnArgumentListIntoDistinctCanonicalCommands) {
    struct Case {
        std::vector<std::string> argv;  // argv[0] is the program path
        std::vector<std::string> expected;
    };
    // A word may follow "--", "-" or "/" in any ASCII letter case. Duplicates are judged by
    // command, not by spelling, so --playpause and --toggle give one "toggle". The first
    // occurrence fixes the position: next, play, next gives next, play.
    const Case cases[] = {
        {{"tavrelo", "--PLAY"}, {"play"}},
        {{"tavrelo", "-Play"}, {"play"}},
        {{"tavrelo", "/play"}, {"play"}},
        {{"tavrelo", "/Next"}, {"next"}},
        {{"tavrelo", "-prev"}, {"previous"}},
        {{"tavrelo", "--EXIT"}, {"quit"}},
        {{"tavrelo", "--playpause", "--toggle"}, {"toggle"}},
        {{"tavrelo", "--exit", "--quit"}, {"quit"}},
        {{"tavrelo", "--next", "--play", "--next"}, {"next", "play"}},
        {{"tavrelo", "--pause", "/STOP", "-previous", "--show", "--PlayPause"},
         {"pause", "stop", "previous", "show", "toggle"}},
        // Not launch commands: no prefix, a doubled prefix, a value, bare
        // prefixes, an empty argument, an unknown word, a non-ASCII letter.
        {{"tavrelo", "play", "---play", "/-play", "--play=1", "--", "-", "/", "", "--lecture", "--plÄy", "--PLÄY",
          "--nextt", "-- play"},
         {}},
        {{"--play", "--stop"}, {"stop"}},  // the program path is never read
        {{"tavrelo"}, {}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.argv));
        EXPECT_EQ(texts(parse_argument_list(c.argv)), c.expected);
    }
}

TEST(LaunchArgs, EveryAliasNamesItsCanonicalCommand) {
    const std::vector<std::pair<std::string, std::string>> rows{
        {"play", "play"}, {"pause", "pause"}, {"playpause", "toggle"}, {"toggle", "toggle"},
        {"stop", "stop"}, {"next", "next"},   {"prev", "previous"},    {"previous", "previous"},
        {"show", "show"}, {"exit", "quit"},   {"quit", "quit"},
    };
    // The size check makes a new alias fail here until it gets a row, and it keeps the indexing
    // below within the table.
    ASSERT_EQ(launch_aliases.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Rows are compared by index, so the order of the alias table matters as well as its
        // content.
        EXPECT_EQ(launch_aliases[i].word, rows[i].first);
        auto command = launch_command_of("--" + rows[i].first);
        // Stops the test before the optional is dereferenced on the next line.
        ASSERT_TRUE(command) << rows[i].first;
        EXPECT_EQ(to_text(*command), rows[i].second);
    }
}

TEST(LaunchArgs, TakeEmptiesTheProcessList) {
    const char* argv[] = {"/usr/bin/tavrelo", "--next", "--bogus", "/PLAY"};
    // The unknown --bogus is skipped without affecting its neighbours, so next and play are stored
    // in that order.
    parse_launch_args(4, argv);
    EXPECT_EQ(texts(take_launch_commands()), (std::vector<std::string>{"next", "play"}));
    EXPECT_TRUE(take_launch_commands().empty());

    // A later parse replaces the list, it does not add to it.
    parse_launch_args(std::vector<std::string>{"--stop"});
    // Nothing is taken between these two parses, so a list that accumulated would hold stop as
    // well as show.
    parse_launch_args(std::vector<std::string>{"--show"});
    EXPECT_EQ(texts(take_launch_commands()), (std::vector<std::string>{"show"}));
    parse_launch_args(std::vector<std::string>{});
    EXPECT_TRUE(take_launch_commands().empty());
}

TEST(LaunchArgs, LogsTheListOnlyWhenThereIsOne) {
    struct Case {
        std::vector<std::string> arguments;
        // Left empty when no argument is a command: an empty list must not be announced.
        std::string expected_line;  // "" = no line
    };
    const Case cases[] = {
        {{"--next", "/PLAY", "--next"}, "⌨️  Commandes de lancement : [\"next\", \"play\"]"},
        {{"--quit"}, "⌨️  Commandes de lancement : [\"quit\"]"},
        {{"--bogus", "play"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected_line);
        test::TempDir dir;
        // XDG_DATA_HOME points the child at the temporary directory, so the log read below holds
        // this case's lines and no others.
        auto child = test::run_in_child(
            dir.path(),
            [&c] {
                // Logging has to be ready before the arguments are parsed, since the parse itself
                // writes the line under test.
                log::init_logging();
                parse_launch_args(c.arguments);
            },
            {{"XDG_DATA_HOME", dir.path().string()}});
        ASSERT_EQ(child.exit_code, 0);
        auto lines =
            test::lines_of(test::file_text(dir.path() / helper::files::kAppIdentifier / "logs" / "tavrelo.log"));
        // One line is there in every case, before the command line if there is one; hence 1 or 2,
        // with the command line at index 1.
        ASSERT_EQ(lines.size(), c.expected_line.empty() ? 1u : 2u);
        if (!c.expected_line.empty()) {
            // Only the end is compared, as what comes before the level is not fixed by this test.
            EXPECT_TRUE(lines[1].ends_with("[INFO] " + c.expected_line)) << lines[1];
        }
    }
}

}  // namespace
}  // namespace tavrelo::core::launch_args
