#pragma once
// A directory entry's file name as text, when it is text: names that are
// not valid UTF-8 are left out by the callers that list folders for display.

#include <filesystem>
#include <optional>
#include <string>

namespace tavrelo::helper::files {

std::optional<std::string> dir_entry_utf8_name(const std::filesystem::directory_entry& entry);

}  // namespace tavrelo::helper::files
