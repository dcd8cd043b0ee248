/*
 * Takes the last component of an entry's path and passes it on unchanged if it is valid UTF-8,
 * else nullopt.
 */
#include "helper/files/dir_entry.hpp"

#include "helper/string/unicode.hpp"

namespace tavrelo::helper::files {

std::optional<std::string> dir_entry_utf8_name(const std::filesystem::directory_entry& entry) {
    std::string name = entry.path().filename().string();
    if (!helper::string::is_valid_utf8(name)) return std::nullopt;
    return name;
}

}  // namespace tavrelo::helper::files
