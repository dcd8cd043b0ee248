/*
 * Turns outside text into a single file or folder name in ordered passes: replace or drop
 * characters, collapse runs, trim both ends, mark reserved names, then cut to length. Later passes
 * rely on earlier ones, so their order matters. Lengths are counted in characters and converted to
 * byte sizes before a cut.
 */
#include "helper/files/file_names.hpp"

#include "helper/string/ascii.hpp"
#include "helper/string/unicode.hpp"
#include "helper/string/white_space.hpp"

namespace tavrelo::helper::files {
namespace {

constexpr std::size_t kLongestName = 255;

void drop_trailing_dots_and_spaces(std::string& name) {
    while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.pop_back();
}

bool is_reserved_device_name(std::string_view name) {
    // Just the part before the first full stop counts: "Con.txt" gives "con" and matches,
    // "console" does not.
    const std::string stem = string::ascii_lower(name.substr(0, name.find('.')));
    if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul") return true;
    return stem.size() == 4 && (stem.starts_with("com") || stem.starts_with("lpt")) && stem[3] >= '1' &&
           stem[3] <= '9';
}

}  // namespace

std::string sanitize_file_name(std::string_view text) {
    std::string replaced;
    replaced.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '"': case '*': case '<': case '>': case '?': break;
            case '/': case ':': case '\\': case '|': replaced += " - "; break;
            // The cast matters where char is signed: UTF-8 bytes from 0x80 up would be negative
            // there and turn into spaces.
            default: replaced += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
    }
    std::string collapsed;
    collapsed.reserve(replaced.size());
    bool hyphen_in_run = false;
    for (char c : replaced) {
        if (c == ' ') {
            if (collapsed.empty() || collapsed.back() != ' ') collapsed += ' ';
        } else if (c == '-') {
            // A space does not end a hyphen run, so "a - - b" collapses to "a - b".
            if (!hyphen_in_run) collapsed += '-';
            hyphen_in_run = true;
        } else {
            collapsed += c;
            hyphen_in_run = false;
        }
    }
    std::string_view trimmed = string::trim_white_space(collapsed);
    while (!trimmed.empty() && trimmed.front() == '-') trimmed.remove_prefix(1);
    while (!trimmed.empty() && trimmed.back() == '-') trimmed.remove_suffix(1);
    std::string name(string::trim_white_space(trimmed));
    drop_trailing_dots_and_spaces(name);
    // Runs after the trimming, which can lay bare a reserved name, and before the length test,
    // which must count the added "_".
    if (is_reserved_device_name(name)) name.insert(name.begin(), '_');
    // A 256-character prefix longer than the 255-character one means that a 256th character
    // exists.
    if (string::prefix_size_of_characters(name, kLongestName + 1) > string::prefix_size_of_characters(name, kLongestName)) {
        name.resize(string::prefix_size_of_characters(name, kLongestName));
        // The cut can leave a new space or full stop at the end.
        drop_trailing_dots_and_spaces(name);
    }
    return name;
}

std::string truncate_name(std::string_view text, std::size_t limit) {
    std::string name(text.substr(0, string::prefix_size_of_characters(text, limit)));
    drop_trailing_dots_and_spaces(name);
    return name;
}

}  // namespace tavrelo::helper::files
