/*
 * Turns reply text into display text with two stateless helpers: one rebuilds a string word by
 * word around its spaces, the other collects the strings of a parsed JSON array.
 */
#include "core/amp_remote/reply_text.hpp"

#include <boost/json/value.hpp>

#include "helper/string/unicode.hpp"

namespace tavrelo::core::amp_remote {

std::string capitalize_words(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::string lowered;
    while (true) {
        const std::size_t space = text.find(' ');
        // Without a further space, `space` is npos and the word is the whole remainder, so the
        // last word takes the same path as the others.
        const std::string_view word = text.substr(0, space);
        if (!word.empty()) {
            // Cutting at the character's size instead of one byte keeps a multi-byte first letter
            // whole.
            const std::size_t first = helper::string::first_character_size(word);
            out += helper::string::to_upper_full(word.substr(0, first));
            helper::string::to_lower_full_into(word.substr(first), lowered);
            out += lowered;
        }
        if (space == std::string_view::npos)
            break;
        out += ' ';
        text.remove_prefix(space + 1);
    }
    return out;
}

std::vector<std::string> json_text_items(const boost::json::value& array) {
    std::vector<std::string> items;
    if (const auto* elements = array.if_array()) {
        for (const auto& element : *elements)
            if (const auto* text = element.if_string())
                items.emplace_back(text->data(), text->size());
    }
    return items;
}

}  // namespace tavrelo::core::amp_remote
