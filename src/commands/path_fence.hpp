#pragma once
// The paths a call may name. A script running in the page (an injected tag,
// a compromised dependency of its build) reaches the same commands as the
// page itself, so what a call of the page names on disk is fenced here,
// before the command's body touches anything:
//   - a file written or replaced: only a path the listener chose in a
//     dialog of this run (a save dialog's target) or dropped on the window;
//   - a folder or file added to a library: one the listener chose or
//     dropped (or something under a folder they chose), or one inside a
//     library's folder already;
//   - a file read or a folder listed: inside the data folder or a library's
//     folder, a file of the catalogue (added alone), or chosen or dropped;
//   - a file the player opens: the same, or one that a list the program
//     keeps names (the queue, the recent files, the likes, the tag cache of
//     loose files), which is how a file picked in an earlier run plays again;
//   - a file put in one of those lists: the same again, so that the lists
//     only ever hold what the listener chose or the libraries hold.
// A path is judged by its real form (links and ".." resolved, a missing
// tail taken as written), so no link or traversal leads out. For every
// caller, the test driver too, a path holding a NUL is refused (the file
// system would cut it there), and so is an existing path of the wrong kind
// (a device, a FIFO, a folder where a file is read, links to them), before
// any open: a FIFO named "x.png" would hold the reading thread for ever.

#include <boost/json/value.hpp>

#include <cstdint>
#include <span>
#include <string_view>

namespace tavrelo::state {
struct AppState;
}

namespace tavrelo::commands {

enum class PathUse : std::uint8_t {
    write_file,   // written or replaced
    add_folder,   // added to a library, or a library moved to it
    add_file,     // added to a library
    read_file,    // read (tags, pictures, an imported list)
    list_folder,  // listed, and its files read
    probe_file,   // opened by the player (readable, or in a kept list)
    keep_file,    // put in a kept list (the same)
};

// One argument of a command that names a path (a string, or a list of them).
struct FencedPath {
    std::string_view command;
    // The argument's key; "payload.path" is the "path" of the object (or of
    // each object of the list) under "payload".
    std::string_view key;
    PathUse use;
};

// Every fenced argument, by command.
std::span<const FencedPath> fenced_paths() noexcept;

// Whether `command` has an argument of fenced_paths().
bool has_fenced_paths(std::string_view command) noexcept;

// Checks every fenced path of `args` for `command` as said above; the page's
// calls (`from_page`) also against the fence. Throws CommandError with the
// French refusal. Values of another type than a string or a list of
// strings are left to the command's own reader. `state` may be null (the
// data folder alone is then inside). Blocking: a library's folders are read
// from the database.
void check_call_paths(std::string_view command, const boost::json::value& args, const state::AppState* state,
                      bool from_page);

}  // namespace tavrelo::commands
