#pragma once
// Readers of list arguments that several command families share.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <string_view>
#include <vector>

#include "commands/command.hpp"

namespace tavrelo::commands {

// `key` as an array of texts; anything else fails with the argument error
// "expected an array of strings".
std::vector<std::string> string_list_argument(const CommandArgs& args, std::string_view key);

// A list of [text, text] pairs ([source, target], [key, value]).
using TextPairs = std::vector<std::pair<std::string, std::string>>;

// `key` as an array of two-text arrays; anything else fails with "expected
// an array of [text, text] pairs".
TextPairs text_pair_list_argument(const CommandArgs& args, std::string_view key);

// `key` as a 32-bit integer: read as a 64-bit one, refused out of range with
// the decoder's text ("invalid value: integer `N`, expected i32").
std::int32_t int32_argument(const CommandArgs& args, std::string_view key);
std::optional<std::int32_t> opt_int32_argument(const CommandArgs& args, std::string_view key);

// `key` as an array of integers; anything else fails with "expected an array
// of integers".
std::vector<std::int64_t> int64_list_argument(const CommandArgs& args, std::string_view key);

}  // namespace tavrelo::commands
