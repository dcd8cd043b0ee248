#pragma once
// The path plug-in: path arithmetic for the page and the user's folders.
// Needs no window.

#include <boost/json/fwd.hpp>

#include <string_view>

#include "commands/command.hpp"

namespace tavrelo::shell::plugins {

// basename, dirname, extname, is_absolute, join, normalize, resolve and
// resolve_directory; another operation is refused.
commands::Answer path_plugin(std::string_view op, const boost::json::value& args);

}  // namespace tavrelo::shell::plugins
