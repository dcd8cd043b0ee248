#include "helper/string/replace.hpp"

namespace tavrelo::helper::string {

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    if (from.empty()) return text;
    std::size_t at = text.find(from);
    if (at == std::string::npos) return text;
    // One pass into a new text: replacing in place would move the tail once
    // per match.
    std::string out;
    out.reserve(text.size());
    std::size_t done = 0;
    while (at != std::string::npos) {
        out.append(text, done, at - done);
        out.append(to);
        done = at + from.size();
        at = text.find(from, done);
    }
    out.append(text, done);
    return out;
}

}  // namespace tavrelo::helper::string
