#pragma once
// Readers of list arguments that several command families share.

#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"

namespace tavrelo::commands {

// `key` as an array of texts; anything else fails with the argument error
// "expected an array of strings".
std::vector<std::string> string_list_argument(const CommandArgs& args, std::string_view key);

}  // namespace tavrelo::commands
