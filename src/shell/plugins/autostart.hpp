#pragma once
// Starting with the session: an XDG autostart entry
// "$XDG_CONFIG_HOME/autostart/<identifier>.desktop" that runs this program.
// Needs no window.

#include <filesystem>
#include <string>

namespace tavrelo::shell::plugins {

class Autostart {
public:
    // `entry`: the desktop file; `program`: what it starts.
    Autostart(std::filesystem::path entry, std::filesystem::path program);
    // The user's entry for this program (config folder from $XDG_CONFIG_HOME
    // or ~/.config; the running executable, through its installed launcher).
    static Autostart for_this_program();

    bool is_enabled() const;
    // Both answer an error text, empty on success. Disabling an entry that
    // does not exist succeeds.
    std::string enable() const;
    std::string disable() const;

    const std::filesystem::path& entry() const noexcept { return entry_; }

private:
    std::filesystem::path entry_;
    std::filesystem::path program_;
};

// What starts `program` for the desktop: an installed program
// (<prefix>/lib/tavrelo/tavrelo, cmake/install.cmake) is started through its
// launcher <prefix>/bin/tavrelo when that leads to the same file, the path
// that stays when a package update replaces the program; any other program
// (a build tree's) by its own path.
std::filesystem::path installed_launcher(const std::filesystem::path& program);

// `arg` quoted for the Exec key of a desktop entry (a quoted string with ",
// `, $ and \ escaped, and every % doubled), so that the path is one argument
// whatever it holds.
std::string desktop_exec_quote(const std::string& arg);

// The Exec value that starts `program` with no argument: the quoted path, or
// for a path holding "%" the path handed to /bin/sh, which GLib's loader
// accepts (it looks for the first word before expanding "%%").
std::string desktop_exec_line(const std::string& program);

}  // namespace tavrelo::shell::plugins
