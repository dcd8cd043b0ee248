#pragma once
// Playback commands given on the command line. The first instance reads its
// own arguments once, early at start-up, into `launch_commands`; the web
// interface takes them once it runs. A second launch hands its arguments to
// the running instance, which reads them with the same rule.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrelo::core::launch_args {

enum class LaunchCommand : std::uint8_t { Play, Pause, Toggle, Stop, Next, Previous, Show, Quit };

// The canonical text: "play", "pause", "toggle", "stop", "next", "previous",
// "show" or "quit".
std::string_view to_text(LaunchCommand command) noexcept;

struct LaunchAlias {
    std::string_view word;
    LaunchCommand command;
};

// Every accepted word, compared whole after ASCII lower-casing.
inline constexpr std::array<LaunchAlias, 11> launch_aliases{{
    {"play", LaunchCommand::Play},
    {"pause", LaunchCommand::Pause},
    {"playpause", LaunchCommand::Toggle},
    {"toggle", LaunchCommand::Toggle},
    {"stop", LaunchCommand::Stop},
    {"next", LaunchCommand::Next},
    {"prev", LaunchCommand::Previous},
    {"previous", LaunchCommand::Previous},
    {"show", LaunchCommand::Show},
    {"exit", LaunchCommand::Quit},
    {"quit", LaunchCommand::Quit},
}};

// The command one argument names: "--word", "-word" or "/word", the word
// folded to lower case (A to Z only) and found in `launch_aliases`.
// Anything else names none. Arguments are bytes: a word that is not ASCII
// never matches, whatever its encoding.
std::optional<LaunchCommand> launch_command_of(std::string_view argument) noexcept;

// The parsing rule over a whole argument list whose first element is the
// program path (never read): the commands in order of first appearance,
// each at most once.
std::vector<LaunchCommand> parse_argument_list(std::span<const std::string> argv);

// Reads the process's own arguments, logs them when there are any and
// replaces `launch_commands` with them. Called once by the start-up sequence.
void parse_launch_args(int argc, const char* const* argv);
// The same, given the arguments that follow the program path.
void parse_launch_args(std::span<const std::string> arguments);

// Moves the process-wide list out, leaving it empty: the first call after
// start-up answers the launch commands, every later one an empty list.
std::vector<LaunchCommand> take_launch_commands();

}  // namespace tavrelo::core::launch_args
