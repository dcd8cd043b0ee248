/*
 * Recognises playback commands among command-line arguments and holds them until they are
 * collected. Both parsing routes share commands_from, which asks launch_command_of about each
 * argument. parse_launch_args stores its result in the process-wide list, which
 * take_launch_commands empties, while parse_argument_list returns its result and leaves that list
 * alone.
 */
#include "core/launch_args/launch_args.hpp"

#include <algorithm>
#include <mutex>
#include <utility>

#include "helper/log/log.hpp"
#include "helper/string/ascii.hpp"

namespace tavrelo::core::launch_args {

namespace {

constexpr std::string_view kTarget = "tavrelo_lib::core::launch_args";

// Written by the start-up sequence, taken by the interface; the lock is
// held only to swap the list. Process-wide, as the command line it comes
// from (and a later start's, handed over to this process) is.
std::mutex g_mutex;
std::vector<LaunchCommand> g_launch_commands;

// Unrecognised arguments are passed over: "--play", "song.mp3", "/PLAY", "-next" give Play, Next.
// The linear search stays cheap because duplicates are refused, so the list cannot outgrow the
// enumeration.
std::vector<LaunchCommand> commands_from(std::span<const std::string> arguments) {
    std::vector<LaunchCommand> commands;
    for (const std::string& argument : arguments)
        if (auto command = launch_command_of(argument))
            if (std::find(commands.begin(), commands.end(), *command) == commands.end()) commands.push_back(*command);
    return commands;
}

}  // namespace

std::string_view to_text(LaunchCommand command) noexcept {
    switch (command) {
        case LaunchCommand::Play: return "play";
        case LaunchCommand::Pause: return "pause";
        case LaunchCommand::Toggle: return "toggle";
        case LaunchCommand::Stop: return "stop";
        case LaunchCommand::Next: return "next";
        case LaunchCommand::Previous: return "previous";
        case LaunchCommand::Show: return "show";
        case LaunchCommand::Quit: return "quit";
    }
    // Reached by a value outside the enumeration. With no default case above, compilers can warn
    // when a new enumerator lacks its text.
    return "";
}

std::optional<LaunchCommand> launch_command_of(std::string_view argument) noexcept {
    std::string_view word;
    // Tested before the single dash, or "--play" would leave "-play", which matches no alias.
    if (argument.starts_with("--"))
        word = argument.substr(2);
    else if (argument.starts_with('-') || argument.starts_with('/'))
        word = argument.substr(1);
    else
        return std::nullopt;

    // No alias is longer than this; a longer word cannot match.
    constexpr std::size_t kLongest = 9;
    // This bound also protects `folded`, which has kLongest bytes. "playpause" fills all nine, so
    // a longer alias requires raising the constant.
    if (word.empty() || word.size() > kLongest) return std::nullopt;
    char folded[kLongest];
    for (std::size_t i = 0; i < word.size(); ++i) folded[i] = helper::string::ascii_lower_char(word[i]);
    // The buffer has no terminating zero, so the length must be given.
    std::string_view key(folded, word.size());
    for (const auto& alias : launch_aliases)
        if (alias.word == key) return alias.command;
    return std::nullopt;
}

std::vector<LaunchCommand> parse_argument_list(std::span<const std::string> argv) {
    // subspan(1) on an empty span is undefined, hence the test.
    return argv.empty() ? std::vector<LaunchCommand>{} : commands_from(argv.subspan(1));
}

void parse_launch_args(int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    parse_launch_args(arguments);
}

void parse_launch_args(std::span<const std::string> arguments) {
    std::vector<LaunchCommand> commands = commands_from(arguments);
    if (!commands.empty()) {
        std::string list;
        for (LaunchCommand command : commands) {
            if (!list.empty()) list += ", ";
            list += '"';
            list += to_text(command);
            list += '"';
        }
        LOG_INFO(kTarget, "⌨️  Commandes de lancement : [{}]", list);
    }
    std::lock_guard lock(g_mutex);
    // Done even when nothing was recognised, so commands from an earlier call that were not yet
    // taken are replaced, not added to.
    g_launch_commands = std::move(commands);
}

std::vector<LaunchCommand> take_launch_commands() {
    std::lock_guard lock(g_mutex);
    // Reading and emptying happen under one lock, so two callers cannot both receive the same
    // commands.
    return std::exchange(g_launch_commands, {});
}

}  // namespace tavrelo::core::launch_args
